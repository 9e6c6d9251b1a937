// The library search order: the program's folder, the system folder, the
// Windows folder, the current folder, then Path as it is at the time of the
// call (SafeDllSearchMode); SetDllDirectoryW puts its folder in place of the
// current folder, and LOAD_LIBRARY_SEARCH_* flags narrow the search. A
// process running as the machine's root never takes a library from where
// another account could have put or replaced it.
#include <platform/modules.h>
#include <platform/utf.h>

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "modules_loader.h"
#include "modules_paths.h"
#include "paths.h"

namespace platform {
namespace {

struct DllDirectory {
    std::mutex mu;
    bool set = false;     // SetDllDirectoryW was given a string (maybe empty)
    std::wstring folder;  // as given, a Windows or Linux path
};

DllDirectory& dll_directory() {
    static DllDirectory* d = new DllDirectory;  // never destroyed: loads may run during exit
    return *d;
}

// The folder SetDllDirectoryW named, mapped; *set tells whether the current
// folder has left the search (it has for any string, even an empty one).
std::string dll_directory_folder(bool* set) {
    DllDirectory& d = dll_directory();
    std::lock_guard lock(d.mu);
    *set = d.set;
    if (!d.set || d.folder.empty()) return {};
    std::string out;
    DWORD error = 0;
    return map_path(d.folder.c_str(), &out, &error) ? out : std::string();
}

// Whether an account other than root could have written the file or
// swapped it in its folder: either is not root's, or is writable by others
// (a folder with the sticky bit lets nobody remove what is not theirs).
bool writable_by_others(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return true;
    if (st.st_uid != 0 || (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0)) return true;
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash ? slash : 1);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) return true;
    const bool others_write = (dir.st_mode & S_IWOTH) || ((dir.st_mode & S_IWGRP) && dir.st_gid != 0);
    return dir.st_uid != 0 || (others_write && !(dir.st_mode & S_ISVTX));
}

// Whether this process may take the file found at path.
bool trusted(const std::string& path) { return geteuid() != 0 || !writable_by_others(path); }

}  // namespace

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

std::vector<std::string> library_search_folders(DWORD flags) {
    std::vector<std::string> folders;
    const DWORD search = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                         LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    bool dll_dir_set = false;
    const std::string dll_dir = dll_directory_folder(&dll_dir_set);
    if (flags & search) {
        // The folders the flags name, in the documented order; the one folder
        // of SetDllDirectoryW is the only user folder (AddDllDirectory adds none).
        const bool defaults = flags & LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
        if (defaults || (flags & LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) folders.push_back(program_folder());
        if ((defaults || (flags & LOAD_LIBRARY_SEARCH_USER_DIRS)) && !dll_dir.empty()) folders.push_back(dll_dir);
        if (defaults || (flags & LOAD_LIBRARY_SEARCH_SYSTEM32)) folders.push_back(system_folder());
        return folders;
    }
    folders.push_back(program_folder());
    if (!dll_dir.empty()) folders.push_back(dll_dir);
    folders.push_back(system_folder());
    folders.push_back(windows_folder());
    if (!dll_dir_set) folders.push_back(current_folder());
    for (auto& f : path_folders()) folders.push_back(std::move(f));
    return folders;
}

bool resolve_library(std::wstring_view name, DWORD flags, std::string* path) {
    if (is_system_library(name)) return module_path(platform_module(), path);
    std::wstring file = library_file_name(name);
    if (has_folder(name)) {
        std::string found;
        if (!find_path(file, &found)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return false;
        }
        if (!trusted(found)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        *path = found;
        return true;
    }
    for (const auto& folder : library_search_folders(flags)) {
        std::string found;
        if (find_in_folder(folder, file, &found) && trusted(found)) {
            *path = found;
            return true;
        }
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
}

}  // namespace platform

using namespace platform;

extern "C" {

BOOL WINAPI SetDllDirectoryW(LPCWSTR lpPathName) {
    DllDirectory& d = dll_directory();
    std::lock_guard lock(d.mu);
    d.set = lpPathName != nullptr;
    d.folder = lpPathName ? lpPathName : L"";
    return TRUE;
}

BOOL WINAPI SetDllDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName) return SetDllDirectoryW(nullptr);
    return SetDllDirectoryW(from_utf8(lpPathName).c_str());
}

DWORD WINAPI GetDllDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    DllDirectory& d = dll_directory();
    std::lock_guard lock(d.mu);
    const DWORD needed = static_cast<DWORD>(d.folder.size() + 1);
    if (!lpBuffer || nBufferLength < needed) {
        if (lpBuffer && nBufferLength) lpBuffer[0] = L'\0';
        return needed;
    }
    wmemcpy(lpBuffer, d.folder.c_str(), needed);
    return needed - 1;
}

}  // extern "C"
