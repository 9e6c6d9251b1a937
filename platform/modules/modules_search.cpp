// The library search order: the program's folder, the system folder, the
// Windows folder, the current folder, then Path as it is at the time of the
// call; LOAD_LIBRARY_SEARCH_* flags narrow it.
#include <platform/modules.h>

#include "modules_loader.h"
#include "modules_paths.h"

namespace platform {

bool is_system_library(std::wstring_view name) {
    if (has_folder(name)) return false;
    // The Windows libraries whose functions this layer provides: loading one
    // by name yields the layer itself, so GetProcAddress finds its exports.
    static const wchar_t* const kSystem[] = {L"kernel32", L"user32",  L"advapi32", L"version", L"ole32",
                                             L"oleaut32", L"setupapi", L"shell32",  L"shlwapi", L"msvcrt"};
    std::wstring base(name);
    if (ends_with_nocase(base, L".dll")) base.resize(base.size() - 4);
    for (const wchar_t* s : kSystem)
        if (names_equal_nocase(base, s)) return true;
    return false;
}

HMODULE platform_module() {
    static const HMODULE h = module_from_address(reinterpret_cast<const void*>(&LoadLibraryW));
    return h;
}

bool resolve_library(std::wstring_view name, DWORD flags, std::string* path) {
    if (is_system_library(name)) return module_path(platform_module(), path);
    std::wstring file = library_file_name(name);
    if (has_folder(name)) return find_path(file, path);

    std::vector<std::string> folders;
    const DWORD search = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                         LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (flags & search) {
        // No folders are ever added with AddDllDirectory, so USER_DIRS adds none.
        if (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            folders.push_back(program_folder());
        if (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS))
            folders.push_back(system_folder());
    } else {
        folders = {program_folder(), system_folder(), windows_folder(), current_folder()};
        for (auto& f : path_folders()) folders.push_back(std::move(f));
    }
    for (const auto& folder : folders)
        if (find_in_folder(folder, file, path)) return true;
    return false;
}

}  // namespace platform
