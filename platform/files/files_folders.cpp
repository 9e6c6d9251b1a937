// Creating and removing folders.
#include <platform/base.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "files_object.h"
#include "paths.h"

using namespace platform;

namespace {
// Creates and removes folders by mapping the Windows name and calling mkdir or rmdir on the
// result. CreateDirectoryW and RemoveDirectoryW report errors through the last error by way of
// fail, while SHCreateDirectoryExW returns the error code itself and also makes missing parent
// folders.
BOOL fail(DWORD error) {
    set_last_error(error);
    return FALSE;
}
}  // namespace

extern "C" {

BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/) {
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!map_path(lpPathName, &path, &error)) return fail(error);
    // For mkdir a "not found" means that a parent folder is missing, which Windows callers expect
    // as ERROR_PATH_NOT_FOUND.
    if (mkdir(path.c_str(), 0777) != 0) return fail(error_from_errno(errno, path) == ERROR_FILE_NOT_FOUND
                                                        ? ERROR_PATH_NOT_FOUND
                                                        : error_from_errno(errno, path));
    return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName) {
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!map_path(lpPathName, &path, &error)) return fail(error);
    struct stat st;
    // lstat does not follow links, so a link to a folder is refused below as not being a folder.
    if (lstat(path.c_str(), &st) != 0) return fail(error_from_errno(errno, path));
    if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
    if (rmdir(path.c_str()) != 0) return fail(error_from_errno(errno, path));
    return TRUE;
}

int WINAPI SHCreateDirectoryExW(HWND /*hwnd*/, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* /*psa*/) {
    DWORD error = ERROR_SUCCESS;
    if (!pszPath) return ERROR_BAD_PATHNAME;
    std::wstring_view p(pszPath);
    // Only full paths are accepted; a relative one would depend on the current folder.
    bool absolute = (p.size() >= 3 && p[1] == L':' && (p[2] == L'\\' || p[2] == L'/')) || (!p.empty() && p[0] == L'/') ||
                    p.substr(0, 4) == L"\\\\?\\";
    if (!absolute) return ERROR_BAD_PATHNAME;
    std::string path;
    if (!map_path(pszPath, &path, &error)) return static_cast<int>(error);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
    // Create each missing level in turn; a file in the way stops it.
    for (size_t pos = 1; pos != std::string::npos;) {
        // For "/a/b" the first round makes "/a" and moves pos to 3; the second finds no further
        // slash, makes "/a/b" and ends the loop.
        size_t next = path.find('/', pos);
        std::string level = path.substr(0, next);
        // EEXIST is normal for the upper levels, and also covers another process making the same
        // folder meanwhile. The stat that follows tells a folder from a file.
        if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return static_cast<int>(error_from_errno(errno, level));
        if (stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
        pos = next == std::string::npos ? next : next + 1;
    }
    return ERROR_SUCCESS;
}

}  // extern "C"
