// CreateFileW: dispositions, access, share modes and the route to devices.
#include <platform/utf.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "device_open.h"
#include "files_object.h"
#include "paths.h"

namespace platform {
namespace {
// Turns a CreateFileW call into a Linux open and a handle to a FileObject. Device paths branch off
// first to the opener stored here, which is null until set_device_opener is called. Other names
// are mapped to a Linux path; folders take a short route without share locks, while files are
// opened by disposition, checked against other opens by share_acquire, truncated if asked, and
// only then inserted as a handle. Until the FileObject exists, each failure path must close the
// descriptors itself; afterwards the object's destructor does.
std::atomic<DeviceOpener> g_opener{nullptr};

HANDLE fail(DWORD error) {
    set_last_error(error);
    return INVALID_HANDLE_VALUE;
}

// Repeats an open interrupted by a signal. O_CLOEXEC keeps the descriptor from leaking into
// programs the process executes, and the process umask narrows the mode.
int open_retry(const char* path, int flags, mode_t mode = 0666) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

HANDLE open_device(const wchar_t* path, DWORD access, DWORD share, DWORD flags) {
    DeviceOpener opener = g_opener.load();
    if (!opener) return fail(ERROR_FILE_NOT_FOUND);
    DWORD error = ERROR_FILE_NOT_FOUND;
    HANDLE h = opener(path, access, share, flags, &error);
    // Both null and INVALID_HANDLE_VALUE count as failure, and an opener that cleared the error
    // still yields a nonzero one.
    if (!h || h == INVALID_HANDLE_VALUE) return fail(error ? error : ERROR_FILE_NOT_FOUND);
    set_last_error(ERROR_SUCCESS);
    return h;
}

// Opens (or creates) the file itself; *existed tells whether it was there.
int open_for_disposition(const std::string& path, int mode_flags, DWORD disposition, bool* existed, DWORD* error) {
    int fd = -1;
    switch (disposition) {
    case CREATE_NEW:
        fd = open_retry(path.c_str(), mode_flags | O_CREAT | O_EXCL);
        *existed = false;
        // error_from_errno would turn EEXIST into ERROR_ALREADY_EXISTS. GetTempFileNameW depends
        // on ERROR_FILE_EXISTS to tell a taken name from a real failure.
        if (fd < 0) *error = errno == EEXIST ? ERROR_FILE_EXISTS : error_from_errno(errno, path);
        return fd;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // Create exclusively first so "did it exist" has one answer even
        // when another process creates or deletes the file meanwhile.
        for (int attempt = 0; attempt < 16; ++attempt) {
            fd = open_retry(path.c_str(), mode_flags | O_CREAT | O_EXCL);
            if (fd >= 0) {
                *existed = false;
                return fd;
            }
            if (errno != EEXIST) break;
            fd = open_retry(path.c_str(), mode_flags);
            if (fd >= 0) {
                *existed = true;
                return fd;
            }
            // ENOENT here means the file vanished after the exclusive create saw it, so the create
            // is tried again. A dangling symbolic link gives EEXIST and then ENOENT on every
            // round; the limit of 16 ends that.
            if (errno != ENOENT) break;
        }
        *error = error_from_errno(errno, path);
        return -1;
    default:  // OPEN_EXISTING, TRUNCATE_EXISTING
        // TRUNCATE_EXISTING is only opened here; CreateFileW empties the file once the share check
        // has passed.
        fd = open_retry(path.c_str(), mode_flags);
        *existed = fd >= 0;
        if (fd < 0) *error = error_from_errno(errno, path);
        return fd;
    }
}

}  // namespace

GenericMapping file_generic_mapping() {
    return {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
}

GenericMapping DeviceFile::generic_mapping() const { return file_generic_mapping(); }

// Replaces the generic bits with the file rights they stand for and keeps the specific ones:
// GENERIC_READ | DELETE becomes FILE_GENERIC_READ | DELETE. MAXIMUM_ALLOWED is treated like
// GENERIC_ALL.
DWORD map_file_access(DWORD access) {
    GenericMapping m = file_generic_mapping();
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ) out |= m.read;
    if (access & GENERIC_WRITE) out |= m.write;
    if (access & GENERIC_EXECUTE) out |= m.execute;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= m.all;
    return out;
}

FileObject::~FileObject() {
    // Closing this descriptor is what releases the share-mode locks; it is -1 for folders and
    // attribute-only opens.
    if (share_fd_ >= 0) close(share_fd_);
    if (fd_ >= 0) close(fd_);
}

void set_device_opener(DeviceOpener opener) { g_opener.store(opener); }
DeviceOpener device_opener() { return g_opener.load(); }

}  // namespace platform

using namespace platform;

extern "C" {

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE /*hTemplateFile*/) {
    if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
    if (is_device_path(lpFileName)) return open_device(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    DWORD granted = map_file_access(dwDesiredAccess);
    bool want_read = granted & (FILE_READ_DATA | FILE_EXECUTE);
    bool want_write = granted & FILE_WRITE_DATA;
    // GENERIC_WRITE includes FILE_WRITE_DATA, so this holds only when the caller asked for append
    // without general write access.
    bool append_only = (granted & FILE_APPEND_DATA) && !want_write;
    if (dwCreationDisposition == TRUNCATE_EXISTING && !want_write) return fail(ERROR_INVALID_PARAMETER);
    bool inherit = lpSecurityAttributes && lpSecurityAttributes->bInheritHandle;
    bool overlapped = dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED;

    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!map_path(lpFileName, &path, &error)) return fail(error);

    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Folders open only for their attributes and only when asked for.
        if (dwCreationDisposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
        if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || dwCreationDisposition == CREATE_ALWAYS ||
            dwCreationDisposition == TRUNCATE_EXISTING) {
            return fail(ERROR_ACCESS_DENIED);
        }
        // O_DIRECTORY makes the open fail if the folder was replaced by a file since the stat.
        int fd = open_retry(path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return fail(error_from_errno(errno, path));
        HANDLE h = handle_insert(std::make_shared<FileObject>(fd, -1, overlapped, true), granted, inherit);
        set_last_error(dwCreationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return h;
    }

    // Linux needs some access mode even when no data access was asked for, so an attribute-only
    // open falls through to O_RDONLY. Append with read gives O_RDWR, append alone O_WRONLY.
    int mode_flags = (want_read && (want_write || append_only)) ? O_RDWR
                     : (want_write || append_only)                ? O_WRONLY
                                                                 : O_RDONLY;
    if (append_only) mode_flags |= O_APPEND;
    bool existed = false;
    int fd = open_for_disposition(path, mode_flags, dwCreationDisposition, &existed, &error);
    if (fd < 0) return fail(error);
    // A folder may have appeared at the path since the stat above, and Linux lets a folder be
    // opened with O_RDONLY, so the opened descriptor is checked again.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(ERROR_ACCESS_DENIED);
    }
    int share_fd = share_acquire(fd, granted, dwShareMode, &error);
    if (share_fd == -2) {
        close(fd);
        return fail(error);
    }
    // Truncation waits until the share check has passed, so a refused open leaves the contents
    // intact. A file just created is already empty.
    bool truncate = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
    if (truncate) {
        // ftruncate needs a writable descriptor. CREATE_ALWAYS with only GENERIC_READ has none, so
        // that case truncates by path.
        int rc = (mode_flags & (O_WRONLY | O_RDWR)) ? ftruncate(fd, 0) : ::truncate(path.c_str(), 0);
        if (rc != 0) {
            // Read errno before the close calls, which may change it.
            error = error_from_errno(errno, path);
            if (share_fd >= 0) close(share_fd);
            close(fd);
            return fail(error);
        }
    }
    HANDLE h = handle_insert(std::make_shared<FileObject>(fd, share_fd, overlapped, false), granted, inherit);
    bool report_existing =
        existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    set_last_error(report_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
    // Narrow names are read as UTF-8, not in a Windows code page.
    std::wstring wide = from_utf8(lpFileName);
    return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

}  // extern "C"
