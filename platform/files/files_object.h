// Open files as kernel objects, and the share-mode bookkeeping between all
// processes of the machine.
#pragma once
#include <platform/files.h>

#include <string>
#include <sys/stat.h>

#include "object.h"

namespace platform {

GenericMapping file_generic_mapping();

class FileObject : public Object {
public:
    FileObject(int fd, int share_fd, bool overlapped, bool directory)
        : fd_(fd), share_fd_(share_fd), overlapped_(overlapped), directory_(directory) {}
    ~FileObject() override;
    ObjectKind kind() const override { return ObjectKind::File; }
    GenericMapping generic_mapping() const override { return file_generic_mapping(); }
    int fd() const { return fd_; }
    bool overlapped() const { return overlapped_; }
    bool directory() const { return directory_; }

private:
    int fd_;
    int share_fd_;  // holds this open's share-mode locks; -1 when none
    bool overlapped_;
    bool directory_;
};

// Checks an open of the file behind fd with the given (mapped) access and
// share mode against every other open of it on the machine and records it.
// Returns the descriptor that holds the record (close it to drop it), -1
// when the open takes no part in sharing, or -2 with *error set
// (ERROR_SHARING_VIOLATION).
int share_acquire(int fd, DWORD access, DWORD share, DWORD* error);
// Whether the file at linux_path may be deleted or renamed now, that is,
// every open of it shares delete access.
bool share_allows_delete(const std::string& linux_path);

// Attributes and times as Windows reports them.
DWORD attributes_from_stat(const struct stat& st);
FILETIME filetime_from_timespec(const struct timespec& ts);
// Creation time: the birth time where the file system keeps one, else the
// modification time.
FILETIME creation_time(const std::string& linux_path, const struct stat& st);

}  // namespace platform

namespace platform {

// The Windows buffer rule for returned paths: the length without the
// terminator when text fits in size characters, else the size needed
// including it (and nothing is copied).
DWORD copy_path_out(const std::wstring& text, DWORD size, LPWSTR buffer);

// The access a file handle is granted for a requested access mask.
DWORD map_file_access(DWORD access);

}  // namespace platform
