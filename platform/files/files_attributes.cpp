// File attributes and times as Windows reports them, and the calls that ask for them.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "files_object.h"
#include "paths.h"

namespace platform {

// Converts what Linux stat reports into Windows attribute bits and times, and answers queries by
// file name with them. The three exported calls go through stat_path, which maps the name, follows
// links and sets the last error on failure, so they are left to convert the result. The converters
// keep no state, and folder enumeration uses them too, so both report a file alike. Read-only
// means that the owner's write bit is clear, whoever is asking.
DWORD attributes_from_stat(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY | ((st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY);
    // Files written on NTFS carry the archive bit until a backup clears it.
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FILETIME filetime_from_timespec(const struct timespec& ts) {
    // 100-nanosecond intervals since 1601-01-01.
    constexpr uint64_t kEpochDelta = 11644473600ULL;
    // The Unix epoch, 0 seconds, becomes 116444736000000000 ticks. A time before 1970 has a
    // negative tv_sec, and the unsigned addition wraps back to the right value: -1 gives
    // 11644473599 seconds.
    uint64_t ticks = (static_cast<uint64_t>(ts.tv_sec) + kEpochDelta) * 10000000ULL +
                     static_cast<uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

FILETIME creation_time(const std::string& linux_path, const struct stat& st) {
    struct statx sx;
    // The call can succeed on a filesystem that records no birth time, so the mask is checked
    // before stx_btime is used. Without one the last write time stands in.
    if (statx(AT_FDCWD, linux_path.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec ts = {static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
        return filetime_from_timespec(ts);
    }
    return filetime_from_timespec(st.st_mtim);
}

// With room for the terminator this copies and returns the length without it; otherwise it writes
// nothing and returns the size needed. For a 4-character path, size 5 copies and returns 4, while
// size 4 returns 5.
DWORD copy_path_out(const std::wstring& text, DWORD size, LPWSTR buffer) {
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return static_cast<DWORD>(text.size());
}

}  // namespace platform

using namespace platform;

namespace {
// Maps a Windows path and stats it; on failure the last error says why.
bool stat_path(LPCWSTR name, std::string* path, struct stat* st) {
    DWORD error = ERROR_SUCCESS;
    if (!map_path(name, path, &error)) {
        set_last_error(error);
        return false;
    }
    if (stat(path->c_str(), st) != 0) {
        set_last_error(error_from_errno(errno, *path));
        return false;
    }
    return true;
}
}  // namespace

extern "C" {

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    std::string path;
    struct stat st;
    if (!stat_path(lpFileName, &path, &st)) return INVALID_FILE_ATTRIBUTES;
    return attributes_from_stat(st);
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path;
    struct stat st;
    if (!stat_path(lpFileName, &path, &st)) return FALSE;
    auto* info = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    info->dwFileAttributes = attributes_from_stat(st);
    info->ftCreationTime = creation_time(path, st);
    info->ftLastAccessTime = filetime_from_timespec(st.st_atim);
    info->ftLastWriteTime = filetime_from_timespec(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    info->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    info->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL WINAPI PathFileExistsW(LPCWSTR pszPath) {
    std::string path;
    struct stat st;
    if (!stat_path(pszPath, &path, &st)) return FALSE;
    return TRUE;
}

}  // extern "C"
