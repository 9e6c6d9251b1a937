// The search order of CreateProcessW for the program it starts.
#include "process_search.h"

#include "modules_paths.h"

namespace platform {

// Hands the trimmed name to find_path or find_in_folder; an empty name fails before any lookup.
bool resolve_program(std::wstring_view name, bool search, std::string* path) {
    if (name.empty()) return false;
    std::wstring file(name);
    // One suffix goes, in any letter case: "Tool.EXE" becomes "Tool", "a.exe.exe" becomes "a.exe".
    if (ends_with_nocase(file, L".exe")) file.resize(file.size() - 4);
    if (has_folder(file)) return find_path(file, path);
    if (!search) return find_in_folder(current_folder(), file, path);
    // List order is precedence: the first folder with a match wins.
    std::vector<std::string> folders = {program_folder(), current_folder(), system_folder(), windows_folder()};
    for (auto& f : path_folders()) folders.push_back(std::move(f));
    for (const auto& folder : folders)
        if (find_in_folder(folder, file, path)) return true;
    return false;
}

}  // namespace platform
