// The current folder, full path names and temporary files.
#include <platform/base.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files_object.h"
#include "paths.h"
#include "root.h"

using namespace platform;

namespace {

// Answers questions about the current folder, full names and temporary names in Windows form while
// working on Linux paths. The current folder is the Linux process's own, so a change through
// SetCurrentDirectoryW affects how map_path resolves relative names afterwards. Returned paths
// mostly go through copy_path_out and its buffer rule; GetTempFileNameW instead copies into a
// buffer assumed to hold MAX_PATH characters.
BOOL fail(DWORD error) {
    set_last_error(error);
    return FALSE;
}

std::string linux_cwd() {
    std::vector<char> buf(PATH_MAX);
    // Only ERANGE means the buffer is too small and worth doubling; other failures, such as a
    // deleted current folder, give "/".
    while (!getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE) return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

}  // namespace

extern "C" {

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    return copy_path_out(unmap_path(linux_cwd()), nBufferLength, lpBuffer);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName) {
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!map_path(lpPathName, &path, &error)) return fail(error);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(error_from_errno(errno, path));
    // Checked apart from chdir, whose ENOTDIR would come out as ERROR_PATH_NOT_FOUND.
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    if (chdir(path.c_str()) != 0) return fail(error_from_errno(errno, path));
    return TRUE;
}

DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
    if (lpFilePart) *lpFilePart = nullptr;
    std::wstring full;
    DWORD error = ERROR_SUCCESS;
    if (!full_windows_path(lpFileName, &full, &error)) {
        set_last_error(error);
        return 0;
    }
    DWORD n = copy_path_out(full, nBufferLength, lpBuffer);
    // Only a return equal to the length means the buffer was filled. For "C:\a\b.txt" that is 10;
    // a buffer too small gives 11. With the last separator at index 4, the file part starts at 5.
    if (n == full.size() && lpFilePart) {
        size_t sep = full.find_last_of(L"\\/");
        // A path that ends in a separator has no file part.
        if (sep != std::wstring::npos && sep + 1 < full.size()) *lpFilePart = lpBuffer + sep + 1;
    }
    return n;
}

DWORD WINAPI GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
    make_dirs(machine_root() + "/drive_c/Windows/Temp");
    return copy_path_out(L"C:\\Windows\\Temp\\", nBufferLength, lpBuffer);
}

UINT WINAPI GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
    if (!lpPathName || !lpTempFileName) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string dir;
    DWORD error = ERROR_SUCCESS;
    struct stat st;
    if (!map_path(lpPathName, &dir, &error) || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_last_error(ERROR_DIRECTORY);
        return 0;
    }
    std::wstring base(lpPathName);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    std::wstring prefix = lpPrefixString ? std::wstring(lpPrefixString).substr(0, 3) : std::wstring();
    auto name_for = [&](UINT unique) {
        wchar_t hex[8];
        swprintf(hex, 8, L"%X", unique & 0xFFFF);
        return base + prefix + hex + L".TMP";
    };
    auto finish = [&](const std::wstring& name, UINT unique) -> UINT {
        if (name.size() >= MAX_PATH) {
            set_last_error(ERROR_BUFFER_OVERFLOW);
            return 0;
        }
        wcscpy(lpTempFileName, name.c_str());
        return unique;
    };
    // A number chosen by the caller only forms the name; no file is created or looked for.
    if (uUnique != 0) return finish(name_for(uUnique), uUnique & 0xFFFF);

    // Start somewhere different each time so that processes rarely collide,
    // then walk the 65535 names until one can be created.
    static std::atomic<UINT> counter{static_cast<UINT>(time(nullptr) ^ getpid())};
    UINT start = counter.fetch_add(1);
    for (UINT i = 0; i < 0xFFFF; ++i) {
        // Yields 1 to 65535 and never 0, which signals failure. A start of 65534 gives 65535, then
        // 1.
        UINT unique = (start + i) % 0xFFFF + 1;
        std::wstring name = name_for(unique);
        // Checked before creating, so no file is left behind under a name that cannot be returned.
        if (name.size() >= MAX_PATH) return finish(name, unique);
        // CREATE_NEW claims the name atomically between processes; the empty file stays after the
        // close to keep it reserved.
        HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return finish(name, unique);
        }
        // Any other error would likely recur for the next name, so the search stops with
        // CreateFileW's error still set.
        if (GetLastError() != ERROR_FILE_EXISTS) return 0;
    }
    set_last_error(ERROR_FILE_EXISTS);
    return 0;
}

}  // extern "C"
