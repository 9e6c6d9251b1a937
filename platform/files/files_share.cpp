// Share modes between all processes of the machine, kept as open-file-description
// locks on bytes far beyond any real file content, so the kernel drops them
// when an opener closes or dies.
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "files_object.h"

namespace platform {
namespace {

// One byte per right that an open uses, one per right it refuses to share.
// 32-bit and 64-bit processes must lock the same bytes of a file.
static_assert(sizeof(off_t) == 8, "built with 64-bit file offsets");
constexpr off_t kBase = 0x7FFFFFFFFFFF0000LL;
enum Slot : off_t { kUsesRead, kUsesWrite, kUsesDelete, kDeniesRead, kDeniesWrite, kDeniesDelete };

struct Wants {
    bool read, write, del;
};

Wants wants_of(DWORD access) {
    return {(access & (FILE_READ_DATA | FILE_EXECUTE)) != 0, (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0,
            (access & DELETE) != 0};
}

bool held_by_other(int fd, Slot slot) {
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBase + slot;
    fl.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

bool hold(int fd, Slot slot) {
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kBase + slot;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The test-and-record must be atomic across processes; a whole-file flock
// (independent of the byte locks) serialises it. An opener holds it only
// for that moment; one held longer is another account's that may read the
// file (any such account may lock it), and the open is refused as one the
// file's other opener does not share, instead of waiting for ever.
constexpr int kGuardPatienceMs = 2000;
struct Guard {
    int fd;
    bool held = false;
    explicit Guard(int f) : fd(f) {
        for (int waited = 0; !(held = flock(fd, LOCK_EX | LOCK_NB) == 0) && waited < kGuardPatienceMs; ++waited)
            usleep(1000);
    }
    ~Guard() {
        if (held) flock(fd, LOCK_UN);
    }
};

int reopen_for_locks(int fd) {
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    return open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

}  // namespace

int share_acquire(int fd, DWORD access, DWORD share, DWORD* error) {
    Wants w = wants_of(access);
    if (!w.read && !w.write && !w.del) return -1;  // attribute-only opens never conflict
    int lock_fd = reopen_for_locks(fd);
    if (lock_fd < 0) return -1;
    Guard guard(lock_fd);
    bool conflict = !guard.held || (w.read && held_by_other(lock_fd, kDeniesRead)) ||
                    (w.write && held_by_other(lock_fd, kDeniesWrite)) ||
                    (w.del && held_by_other(lock_fd, kDeniesDelete)) ||
                    (!(share & FILE_SHARE_READ) && held_by_other(lock_fd, kUsesRead)) ||
                    (!(share & FILE_SHARE_WRITE) && held_by_other(lock_fd, kUsesWrite)) ||
                    (!(share & FILE_SHARE_DELETE) && held_by_other(lock_fd, kUsesDelete));
    if (conflict) {
        close(lock_fd);
        *error = ERROR_SHARING_VIOLATION;
        return -2;
    }
    if (w.read) hold(lock_fd, kUsesRead);
    if (w.write) hold(lock_fd, kUsesWrite);
    if (w.del) hold(lock_fd, kUsesDelete);
    if (!(share & FILE_SHARE_READ)) hold(lock_fd, kDeniesRead);
    if (!(share & FILE_SHARE_WRITE)) hold(lock_fd, kDeniesWrite);
    if (!(share & FILE_SHARE_DELETE)) hold(lock_fd, kDeniesDelete);
    return lock_fd;
}

bool share_allows_delete(const std::string& linux_path) {
    int fd = open(linux_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return true;  // nothing we can lock was ever opened through it
    bool ok;
    {
        Guard guard(fd);
        ok = guard.held && !held_by_other(fd, kDeniesDelete);
    }
    close(fd);
    return ok;
}

}  // namespace platform
