// Deleting, renaming and copying files by name.
#include <platform/base.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files_object.h"
#include "paths.h"

namespace platform {
namespace {

// Deletes, renames and copies files by mapped name. Linux would let an open file be unlinked or
// renamed, so DeleteFileW and MoveFileExW ask share_allows_delete before they touch one. CopyFileW
// goes through CreateFileW and moves the data between the two descriptors with copy_contents.
// MoveFileExW uses CopyFileW and then deletes the source when the names lie on different
// filesystems and the caller allows it.
BOOL fail(DWORD error) {
    set_last_error(error);
    return FALSE;
}

bool map_or_fail(LPCWSTR name, std::string* path) {
    DWORD error = ERROR_SUCCESS;
    if (map_path(name, path, &error)) return true;
    set_last_error(error);
    return false;
}

// Copies contents, permissions and modification time from one open file to another.
bool copy_contents(int from, int to) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        // write may take only part of the buffer, so the rest is offered again until all n bytes
        // are out.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return false;
            done += w;
        }
    }
    struct stat st;
    // Done after the data, because each write would set the modification time anew. Failures here
    // are ignored: the copy counts as made once its contents are.
    if (fstat(from, &st) == 0) {
        fchmod(to, st.st_mode & 07777);
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(to, times);
    }
    return true;
}

// The descriptor still belongs to the file object, so use it only while the handle is open, and do
// not close it. A handle without a file gives -1, on which read and write fail.
int fd_of(HANDLE h) {
    auto f = handle_get_as<FileObject>(h);
    return f ? f->fd() : -1;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    std::string path;
    if (!map_or_fail(lpFileName, &path)) return FALSE;
    struct stat st;
    // lstat looks at a link itself, so deleting a link to a folder removes the link and is not
    // refused as a folder.
    if (lstat(path.c_str(), &st) != 0) return fail(error_from_errno(errno, path));
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    if (!share_allows_delete(path)) return fail(ERROR_SHARING_VIOLATION);
    if (unlink(path.c_str()) != 0) return fail(error_from_errno(errno, path));
    return TRUE;
}

BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
    // Renames at the next boot have no meaning on this machine.
    if (!lpNewFileName || (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT)) return fail(ERROR_INVALID_PARAMETER);
    std::string from, to;
    if (!map_or_fail(lpExistingFileName, &from) || !map_or_fail(lpNewFileName, &to)) return FALSE;
    struct stat st, dst;
    if (lstat(from.c_str(), &st) != 0) return fail(error_from_errno(errno, from));
    bool target_exists = lstat(to.c_str(), &dst) == 0;
    bool same = target_exists && st.st_dev == dst.st_dev && st.st_ino == dst.st_ino;
    if (target_exists && !same) {
        if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
        // Replacing works for a file over a file; a folder on either side is refused even with
        // MOVEFILE_REPLACE_EXISTING.
        if (S_ISDIR(dst.st_mode) || S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
        if (!share_allows_delete(to)) return fail(ERROR_SHARING_VIOLATION);
    }
    if (!S_ISDIR(st.st_mode) && !share_allows_delete(from)) return fail(ERROR_SHARING_VIOLATION);
    // When no target was seen, RENAME_NOREPLACE makes the kernel check again, so a file created
    // there since the lstat gives EEXIST and is not overwritten.
    int rc = (target_exists && !same) ? rename(from.c_str(), to.c_str())
                                      : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // Some filesystems do not support the flag and answer EINVAL, so a plain rename is tried where
    // no target was seen.
    if (rc != 0 && errno == EINVAL && !target_exists) rc = rename(from.c_str(), to.c_str());
    if (rc == 0) return TRUE;
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (errno != EXDEV) return fail(error_from_errno(errno, to));
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return fail(ERROR_NOT_SAME_DEVICE);
    // The source is removed only after the copy has succeeded, so a failed copy leaves it in
    // place. An existing target was already ruled on above, hence FALSE.
    if (!CopyFileW(lpExistingFileName, lpNewFileName, FALSE)) return FALSE;
    if (unlink(from.c_str()) != 0) return fail(error_from_errno(errno, from));
    return TRUE;
}

BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    HANDLE src = CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (src == INVALID_HANDLE_VALUE) return FALSE;
    HANDLE dst = CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dst == INVALID_HANDLE_VALUE) {
        // Saved first, since closing the source may change the last error.
        DWORD error = GetLastError();
        CloseHandle(src);
        return fail(error);
    }
    bool ok = copy_contents(fd_of(src), fd_of(dst));
    // errno is turned into an error code before the handles are closed, as closing may overwrite
    // it.
    DWORD error = ok ? ERROR_SUCCESS : error_from_errno(errno);
    CloseHandle(src);
    CloseHandle(dst);
    if (!ok) {
        // A half-written copy is worse than none.
        std::string to;
        DWORD ignored;
        if (map_path(lpNewFileName, &to, &ignored)) unlink(to.c_str());
        return fail(error);
    }
    set_last_error(ERROR_SUCCESS);
    return TRUE;
}

}  // extern "C"
