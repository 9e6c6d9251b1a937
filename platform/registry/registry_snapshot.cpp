// Making and opening the read-only copy of the registry other accounts read.
#include "registry_snapshot.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::reg {

// Maintains registry-copy.db beside the database for readers that take no locks. publish_snapshot
// builds a complete file under a temporary name and renames it into place, so a reader opens
// either the old copy or the new one, never a mixture. The inode from open_snapshot, passed later
// to snapshot_changed, tells a reader to reopen, while snapshot_stale compares modification times.
std::string snapshot_path(const std::string& db_path) {
    const size_t slash = db_path.rfind('/');
    // Without a slash, npos + 1 wraps to 0 and the bare file name results.
    return db_path.substr(0, slash + 1) + "registry-copy.db";
}

bool publish_snapshot(sqlite3* db, const std::string& db_path) {
    const std::string copy = snapshot_path(db_path);
    // Writers take turns, so that a copy made before another writer's
    // commit never replaces one made after it.
    const int lock = open((copy + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::string temp = copy + "." + std::to_string(getpid()) + ".new";
    // VACUUM INTO fails on an existing non-empty file, which a process with the same pid may have
    // left.
    unlink(temp.c_str());
    sqlite3_stmt* s = nullptr;
    bool ok = sqlite3_prepare_v2(db, "VACUUM INTO ?", -1, &s, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(s, 1, temp.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(s) == SQLITE_DONE;
    sqlite3_finalize(s);
    // The mode is set before the rename, so the copy never appears under its final name unreadable
    // to others.
    ok = ok && chmod(temp.c_str(), 0644) == 0 && rename(temp.c_str(), copy.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    close(lock);
    return ok;
}

namespace {
bool newer(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec != b.st_mtim.tv_sec ? a.st_mtim.tv_sec > b.st_mtim.tv_sec
                                                : a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}
}  // namespace

bool snapshot_stale(const std::string& db_path) {
    struct stat copy, db;
    if (stat(snapshot_path(db_path).c_str(), &copy) != 0) return true;
    // A commit in WAL mode can change only the -wal file until a checkpoint, so both times count.
    for (const char* suffix : {"", "-wal"})
        if (stat((db_path + suffix).c_str(), &db) == 0 && newer(db, copy)) return true;
    return false;
}

int open_snapshot(const std::string& db_path, sqlite3** db, ino_t* ino) {
    const std::string copy = snapshot_path(db_path);
    struct stat st;
    // Read before the open: if a new copy lands in between, the old inode is reported and the
    // reader reopens needlessly instead of missing a change.
    if (stat(copy.c_str(), &st) != 0) return SQLITE_CANTOPEN;
    *ino = st.st_ino;
    // immutable: no lock is taken and no journal looked for.
    std::string uri = "file:";
    for (char c : copy) {
        // These characters have a meaning in a URI; '?' (0x3F) becomes %3F.
        if (c == '%' || c == '?' || c == '#') {
            static const char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[c & 15];
        } else {
            uri += c;
        }
    }
    uri += "?immutable=1";
    return sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
}

bool snapshot_changed(const std::string& db_path, ino_t ino) {
    struct stat st;
    // A missing copy counts as unchanged, so the reader keeps the one it has open.
    return stat(snapshot_path(db_path).c_str(), &st) == 0 && st.st_ino != ino;
}

}  // namespace platform::reg
