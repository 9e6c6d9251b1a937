// The shared object table: mapping it, its lock, names and holder tracking.
#include "namespace.h"

#include <platform/base.h>
#include <platform/utf.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "kind_ops.h"
#include "object.h"
#include "object_broker.h"
#include "root.h"

namespace platform::ns {
namespace {

constexpr uint64_t kMagic = 0x4B4F424A54424C31ULL;  // "KOBJTBL1"
constexpr uint32_t kVersion = 4;  // 3: the lock became a futex word of its own; 4: the instance

uint64_t hash_name(const std::string& s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
    return h;
}

// Reads the start time (field 22 of /proc/PID/stat) and whether the process
// is a zombie. Returns false when the process does not exist.
bool read_proc_stat(int32_t pid, uint64_t* start_time, bool* zombie) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    const char* p = strrchr(buf, ')');  // the command name may hold spaces and parentheses
    if (!p) return false;
    p += 2;  // now at field 3 (state)
    *zombie = (*p == 'Z' || *p == 'X');
    int field = 3;
    while (*p && field < 22) {
        if (*p == ' ') ++field;
        ++p;
    }
    *start_time = strtoull(p, nullptr, 10);
    return true;
}

// Who this process and thread are, read once. A child made by fork starts
// with its parent's copies, so they are forgotten in the child.
int32_t g_pid = 0;
uint64_t g_start_time = 0;
thread_local uint32_t t_tid = 0;
thread_local uint64_t t_thread_start = 0;

void forget_identity_in_child() {
    __atomic_store_n(&g_pid, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_start_time, 0, __ATOMIC_RELAXED);
    t_tid = 0;
    t_thread_start = 0;
}
[[maybe_unused]] const int g_atfork = pthread_atfork(nullptr, nullptr, forget_identity_in_child);

thread_local Acting t_acting;  // pid 0: this process

uint64_t self_start_time() {
    uint64_t st = __atomic_load_n(&g_start_time, __ATOMIC_RELAXED);
    if (st == 0) {
        bool zombie = false;
        read_proc_stat(getpid(), &st, &zombie);
        __atomic_store_n(&g_start_time, st, __ATOMIC_RELAXED);
    }
    return st;
}

// Start time of the calling thread (/proc/TID/stat describes the thread).
uint64_t self_thread_start() {
    if (t_thread_start == 0) {
        bool zombie = false;
        read_proc_stat(int32_t(self_tid()), &t_thread_start, &zombie);
    }
    return t_thread_start;
}

// Whether the process or thread `id` exists and is no zombie. *start_time is
// its start time, or 0 where /proc hides other accounts' processes (hidepid)
// and only kill(id, 0) can tell that it lives.
bool running(int32_t id, uint64_t* start_time) {
    bool zombie = false;
    if (read_proc_stat(id, start_time, &zombie)) return !zombie;
    *start_time = 0;
    return kill(id, 0) == 0 || errno == EPERM;
}

// Processes whose holders were found alive, each with a pidfd: reaping runs
// on every named create and open, and asking the pidfd whether that very
// process has ended spares reading /proc for every holder each time (a pidfd
// names one process, never a later one that gets the same id).
class KnownProcesses {
public:
    // 1 alive, 0 ended, -1 not known.
    int ask(int32_t pid, uint64_t start_time) {
        std::lock_guard lock(mu_);
        auto it = known_.find(pid);
        if (it == known_.end() || it->second.start_time != start_time) return -1;
        pollfd p{it->second.fd, POLLIN, 0};
        const int r = poll(&p, 1, 0);
        if (r == 0) return 1;
        close(it->second.fd);
        known_.erase(it);
        return r > 0 ? 0 : -1;
    }
    // Called for a process just found alive with this start time.
    void note(int32_t pid, uint64_t start_time) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return;
        // The id may have passed to a newer process since it was looked at.
        uint64_t now = 0;
        if (!running(pid, &now) || now != start_time) {
            close(fd);
            return;
        }
        std::lock_guard lock(mu_);
        // A server meets a new client process with every connection: the
        // pidfds of those that have ended go now, not when the table is
        // full, so a long-running process keeps as many as live holders.
        forget_ended();
        if (known_.size() >= kMaxKnown) {
            close(fd);
            return;
        }
        auto [it, added] = known_.try_emplace(pid, Known{start_time, fd});
        if (!added) {
            close(it->second.fd);
            it->second = Known{start_time, fd};
        }
    }

private:
    struct Known {
        uint64_t start_time;
        int fd;
    };
    static constexpr size_t kMaxKnown = 64;
    // Processes that ended after their last holder went are never asked
    // about again: their pidfds go here.
    void forget_ended() {
        for (auto it = known_.begin(); it != known_.end();) {
            pollfd p{it->second.fd, POLLIN, 0};
            if (poll(&p, 1, 0) != 0) {
                close(it->second.fd);
                it = known_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::mutex mu_;
    std::unordered_map<int32_t, Known> known_;
};

KnownProcesses& known_processes() {
    static auto* k = new KnownProcesses;  // never destroyed: reaping may run during exit
    return *k;
}

bool holder_alive(const Holder& h) {
    const int known = known_processes().ask(h.pid, h.start_time);
    if (known >= 0) return known == 1;
    uint64_t st;
    const bool alive = running(h.pid, &st) && (st == 0 || st == h.start_time);
    if (alive && st != 0) known_processes().note(h.pid, st);
    return alive;
}

// Per-process index from entry to this process's holder slot (under the table lock).
// Never destroyed: threads that outlive main (the folder watcher's, a library's
// own) still make and close handles while the exit handlers run.
std::unordered_map<uint32_t, uint32_t>& my_slots(Table* t) {
    static auto* slots = new std::map<Table*, std::unordered_map<uint32_t, uint32_t>>;
    return (*slots)[t];
}

// Clears an entry for reuse, keeping what must survive reuse: the serial
// that stale references are checked against and the wake word, which is
// left untouched (it is the last field) because waiters and notifiers reach
// it without the lock.
static_assert(sizeof(Entry) - offsetof(Entry, wake) < 2 * sizeof(WakeWord), "only padding follows the wake word");
void clear_entry(Entry& e, uint32_t serial) {
    memset(&e, 0, offsetof(Entry, wake));
    e.serial = serial;
}

void free_entry(Table* t, uint32_t index) {
    Entry& e = t->entries[index];
    if (auto destroy = platform::kind_ops(e.kind).destroy) destroy(t, e);
    clear_entry(e, e.serial + 1);
    e.kind = Kind::Free;
}

void drop_holder_slot(Table* t, uint32_t slot) {
    Holder& h = t->holders[slot];
    uint32_t index = h.entry;
    memset(&h, 0, sizeof h);
    if (index >= kMaxEntries) return;  // a slot someone wrote over
    Entry& e = t->entries[index];
    if (e.holders > 0 && --e.holders == 0) free_entry(t, index);
}

constexpr char kMemoryFs[] = "/dev/shm";
constexpr char kFolderPrefix[] = "platform-sections-";
// Beside each folder, a link to the table whose sections it holds.
constexpr char kTableLinkSuffix[] = ".table";

bool memory_fs_usable() {
    static const bool usable = access(kMemoryFs, W_OK | X_OK) == 0;
    return usable;
}

std::string memory_folder(uint64_t instance) {
    char name[64];
    snprintf(name, sizeof name, "/%s%016llx", kFolderPrefix, static_cast<unsigned long long>(instance));
    return kMemoryFs + std::string(name);
}

uint64_t new_instance() {
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v) || v == 0)
        v = (static_cast<uint64_t>(time(nullptr)) << 32) ^ static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&v);
    return v;
}

// Beside each folder, a file every process that keeps sections there holds
// a shared lock on for as long as it may: the folder's owners are gone just
// when an exclusive lock can be had. The link to the table alone cannot
// tell: a table in another mount namespace (a private /tmp) is out of sight
// while its processes go on.
constexpr char kLivenessSuffix[] = ".live";

struct Liveness {
    std::mutex mu;
    std::map<uint64_t, int> held;  // instance -> the locked file
};
Liveness& liveness() {
    static auto* l = new Liveness;
    return *l;
}

bool same_file(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Takes (once per process and folder) the shared lock of the instance's
// liveness file. The file is made by the first holder; root takes over one
// another account put there first, which that account could otherwise
// replace to hide root's holders from a sweep.
bool hold_instance(uint64_t instance) {
    const std::string path = memory_folder(instance) + kLivenessSuffix;
    Liveness& l = liveness();
    std::lock_guard lock(l.mu);
    auto it = l.held.find(instance);
    if (it != l.held.end()) {
        if (same_file(it->second, path)) return true;
        close(it->second);  // swept or emptied meanwhile: a new file stands there now
        l.held.erase(it);
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        // The kernel refuses O_CREAT on another account's file in a shared folder.
        if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (geteuid() == 0 && st.st_uid != 0)) {
            if (fd >= 0) close(fd);
            if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
            continue;
        }
        if (st.st_uid == geteuid()) fchmod(fd, 0644);
        // A sweep holds the file exclusively only for a moment; anyone else
        // who does (any account may lock a file it can read) must not stall
        // this process, which may hold the table's lock.
        bool locked = false;
        for (int i = 0; i < 50 && !(locked = flock(fd, LOCK_SH | LOCK_NB) == 0); ++i) usleep(1000);
        if (!locked) {
            close(fd);
            return false;
        }
        if (same_file(fd, path)) {
            l.held[instance] = fd;
            return true;
        }
        close(fd);  // swept while this process waited
    }
    return false;
}

void release_instance(uint64_t instance) {
    Liveness& l = liveness();
    std::lock_guard lock(l.mu);
    auto it = l.held.find(instance);
    if (it == l.held.end()) return;
    close(it->second);
    l.held.erase(it);
}

// Whether a process still keeps sections of the instance in its folder. A
// folder without a liveness file (made before there were any) is judged by
// its table alone. On false, *lock_fd holds the exclusive lock, so that no
// holder arrives while the folder goes; -1 when there was no file.
bool instance_alive(uint64_t instance, int* lock_fd) {
    *lock_fd = -1;
    const std::string path = memory_folder(instance) + kLivenessSuffix;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return true;
    }
    {
        // This process's own lock would stand in its way; it gives it up
        // only when it keeps nothing in the folder (its sections of a root
        // removed under it were all closed).
        Liveness& l = liveness();
        std::lock_guard lock(l.mu);
        if (l.held.count(instance)) {
            close(fd);
            return true;
        }
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return true;
    }
    *lock_fd = fd;
    return false;
}

// Whether the table file at `path` is a live table of `instance`; a table
// that cannot be read for want of rights is taken as live.
bool table_is(const char* path, uint64_t instance) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno != ENOENT && errno != ENOTDIR;
    unsigned char head[offsetof(Table, holders)];
    const bool whole = pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head);
    close(fd);
    uint64_t magic = 0, found = 0;
    uint32_t version = 0;
    memcpy(&magic, head + offsetof(Table, magic), sizeof magic);
    memcpy(&version, head + offsetof(Table, version), sizeof version);
    memcpy(&found, head + offsetof(Table, instance), sizeof found);
    return whole && magic == kMagic && version == kVersion && found == instance;
}

// A process that dies holding sections leaves their files to the next
// holder of its root to remove; when the root itself is gone, nobody is
// left to. Such folders go here, with their links.
void sweep_stale_mapping_dirs() {
    if (!memory_fs_usable()) return;
    DIR* d = opendir(kMemoryFs);
    if (!d) return;
    const size_t prefix = strlen(kFolderPrefix), suffix = strlen(kTableLinkSuffix);
    const size_t live_suffix = strlen(kLivenessSuffix);
    while (const dirent* de = readdir(d)) {
        const std::string name = de->d_name;
        if (name.size() == prefix + 16 + live_suffix && name.compare(0, prefix, kFolderPrefix) == 0 &&
            name.compare(prefix + 16, live_suffix, kLivenessSuffix) == 0) {
            // A liveness file whose folder and link are gone (a sweep of an
            // older build knew nothing of it) goes once nobody holds it.
            const uint64_t instance = strtoull(name.substr(prefix, 16).c_str(), nullptr, 16);
            const std::string folder = memory_folder(instance);
            std::error_code ec;
            int lock_fd = -1;
            if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec)) &&
                !std::filesystem::exists(std::filesystem::symlink_status(folder + kTableLinkSuffix, ec)) &&
                !instance_alive(instance, &lock_fd))
                unlink((folder + kLivenessSuffix).c_str());
            if (lock_fd >= 0) close(lock_fd);
            continue;
        }
        if (name.size() != prefix + 16 + suffix || name.compare(0, prefix, kFolderPrefix) != 0 ||
            name.compare(prefix + 16, suffix, kTableLinkSuffix) != 0)
            continue;
        const uint64_t instance = strtoull(name.substr(prefix, 16).c_str(), nullptr, 16);
        const std::string link = std::string(kMemoryFs) + "/" + name;
        char target[PATH_MAX];
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (table_is(target, instance)) continue;
        int lock_fd = -1;
        if (instance_alive(instance, &lock_fd)) continue;
        const std::string folder = memory_folder(instance);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
            unlink(link.c_str());
            unlink((folder + kLivenessSuffix).c_str());
        }
        if (lock_fd >= 0) close(lock_fd);
    }
    closedir(d);
}

void repair(Table* t);

// Whether the header still says what the rest of the table relies on; the
// bounds matter most, as every scan runs up to the high-water marks.
bool header_whole(const Table* t) {
    return t->magic == kMagic && t->version == kVersion && t->entry_high_water <= kMaxEntries &&
           t->holder_high_water <= kMaxHolders && t->next_map_id != 0 && t->instance != 0;
}

void report_damage(const std::string& path, const char* what) {
    fprintf(stderr, "platform: the object table %s %s\n", path.c_str(), what);
}

// Makes a table whose header was overwritten usable again, keeping every
// entry and holder that still makes sense, so the processes using it go on:
// the marks are found again from the slots, entries of no known kind are
// dropped, and the holder counts are rebuilt (repair). The instance is kept
// where it survived, so sections stay where their holders look for them.
void mend(Table* t) {
    t->version = kVersion;
    uint32_t entries = 0, holders = 0;
    uint64_t next_map = 1;
    for (uint32_t i = 0; i < kMaxEntries; ++i) {
        Entry& e = t->entries[i];
        if (static_cast<uint32_t>(e.kind) > static_cast<uint32_t>(Kind::Mapping) || e.name_len >= kNameBytes ||
            (e.kind == Kind::Free && e.holders != 0)) {
            clear_entry(e, e.serial + 1);
            e.kind = Kind::Free;
        }
        if (e.kind == Kind::Free) continue;
        entries = i + 1;
        if (e.kind == Kind::Mapping && e.map_id >= next_map) next_map = e.map_id + 1;
    }
    for (uint32_t s = 0; s < kMaxHolders; ++s)
        if (t->holders[s].pid != 0) holders = s + 1;
    t->entry_high_water = entries;
    t->holder_high_water = holders;
    if (t->next_map_id < next_map) t->next_map_id = next_map;
    if (t->instance == 0) t->instance = new_instance();
    __atomic_store_n(&t->magic, kMagic, __ATOMIC_RELEASE);
    repair(t);
}

// Moves a table file that cannot be used aside (a file another account put
// in place, or no file at all), so that a new one can be made; the name it
// gets says why.
bool set_aside(const std::string& path, bool foreign) {
    const std::string aside = path + (foreign ? ".foreign-" : ".not-a-file-") + std::to_string(time(nullptr)) + "-" +
                              std::to_string(getpid());
    if (rename(path.c_str(), aside.c_str()) != 0) return false;
    fprintf(stderr, "platform: the object table %s %s; moved aside to %s, a new table is made\n", path.c_str(),
            foreign ? "belonged to another account" : "was not a regular file", aside.c_str());
    return true;
}

// Takes the lock under which the table's owner makes, sizes and mends the
// table. It is a file of its own in the machine root, which only the
// owner's account may open: any account may read the table, and a lock
// taken on the table file itself could be held by any of them for ever.
// -1 when the lock cannot be had (a root whose folder this account may not
// write); the table is then made without it.
int lock_table_making(const std::string& table_path) {
    const std::string path = machine_root() + "/objects.lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    // Root also takes the one the machine's owning account made (only that
    // account writes the machine root).
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == geteuid() || geteuid() == 0)) {
        if (st.st_uid == geteuid() && (st.st_mode & 077)) fchmod(fd, 0600);
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        return fd;
    }
    if (fd >= 0) close(fd);
    report_damage(table_path, ("is made without its lock: " + path + " cannot be this account's own").c_str());
    return -1;
}

void unlock_table_making(int lock_fd) {
    if (lock_fd >= 0) close(lock_fd);
}

// Opens the table file, refusing what no process should map: anything but
// a regular file, and (for root) a file another account owns, which that
// account could change at will. Such a file is moved aside where this
// process may; otherwise the open fails with a message naming the file.
int open_table_file(const std::string& path, struct stat* st, int* lock_fd) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        // A link or other file in the way may also show as a refusal (the
        // kernel's protection of links and files in shared folders).
        if (fd < 0 && (errno == EACCES || errno == EPERM) && lstat(path.c_str(), st) == 0 &&
            (!S_ISREG(st->st_mode) || st->st_uid != geteuid()))
            errno = ELOOP;
        if (fd < 0 && errno != ELOOP && errno != ENXIO && errno != EISDIR) return -1;
        if (fd >= 0 && fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == geteuid()) {
            *lock_fd = lock_table_making(path);
            // Another process may have moved it aside while this one waited.
            struct stat now;
            if (stat(path.c_str(), &now) == 0 && now.st_ino == st->st_ino && now.st_dev == st->st_dev) {
                fstat(fd, st);
                return fd;
            }
            unlock_table_making(*lock_fd);
            *lock_fd = -1;
            close(fd);
            continue;
        }
        const bool foreign = fd >= 0 && S_ISREG(st->st_mode);
        if (fd >= 0) close(fd);
        if (!set_aside(path, foreign)) {
            report_damage(path, foreign ? "belongs to another account and cannot be moved aside"
                                        : "is no file and cannot be moved aside");
            errno = EACCES;
            return -1;
        }
    }
    return -1;
}

Table* map_table(const std::string& path) {
    struct stat st;
    int lock_fd = -1;
    int fd = open_table_file(path, &st, &lock_fd);
    if (fd < 0) return nullptr;
    const bool fresh = st.st_size == 0;
    // Only this account writes the table: every other account's changes
    // come through the broker (an older layer left it writable by all).
    fchmod(fd, 0644);
    if (st.st_size != static_cast<off_t>(sizeof(Table))) {
        // New (empty), or cut short or lengthened by someone: the table's
        // size is fixed, and what was cut off reads as zeros again.
        if (!fresh) report_damage(path, "had the wrong size; restored");
        if (ftruncate(fd, sizeof(Table)) != 0) {
            report_damage(path, "cannot be given its size");
            unlock_table_making(lock_fd);
            close(fd);
            return nullptr;
        }
    }
    void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        unlock_table_making(lock_fd);
        close(fd);
        return nullptr;
    }
    Table* t = static_cast<Table*>(p);
    if (fresh || (t->magic == kMagic && t->version != kVersion)) {
        // A new table, or one of another layout: start it afresh (the lock
        // word 0: free). Entries past the high-water mark (now 0) are read
        // only for their wake words, which a reused entry keeps, so those of
        // another layout are cleared; a new file reads as zeros already.
        memset(t, 0, offsetof(Table, holders));
        memset(t->holders, 0, sizeof t->holders);
        if (!fresh) memset(t->entries, 0, sizeof t->entries);
        t->version = kVersion;
        t->next_map_id = 1;
        t->instance = new_instance();
        __atomic_store_n(&t->magic, kMagic, __ATOMIC_RELEASE);
        // A new root is a good moment to look for what roots that are gone
        // left in memory.
        sweep_stale_mapping_dirs();
    } else if (!header_whole(t)) {
        report_damage(path, "had a damaged header; mended");
        mend(t);
    }
    unlock_table_making(lock_fd);
    close(fd);  // the mapping stays valid
    return t;
}

}  // namespace

int32_t self_pid() {
    int32_t pid = __atomic_load_n(&g_pid, __ATOMIC_RELAXED);
    if (pid == 0) {
        pid = getpid();
        __atomic_store_n(&g_pid, pid, __ATOMIC_RELAXED);
    }
    return pid;
}

uint32_t self_tid() {
    if (t_tid == 0) t_tid = static_cast<uint32_t>(gettid());
    return t_tid;
}

std::string mapping_dir(const Table* t) {
    return memory_fs_usable() ? memory_folder(t->instance) : run_dir() + "/mappings";
}

std::string mapping_path(const Table* t, uint64_t map_id) {
    // A process that maps a section keeps the folder alive as its maker does.
    if (memory_fs_usable()) hold_instance(t->instance);
    return mapping_dir(t) + "/" + std::to_string(map_id);
}

bool prepare_mapping_dir(const Table* t) {
    if (!memory_fs_usable()) {
        return make_shared_dir(run_dir() + "/mappings");
    }
    // The link to the table comes first, so no folder is ever without what
    // tells a sweep whose it is.
    const std::string folder = memory_folder(t->instance);
    // Without the lock the folder is merely kept longer: a liveness file
    // that cannot be locked counts as held.
    if (!hold_instance(t->instance))
        fprintf(stderr, "platform: %s%s cannot be locked; the sections' folder is kept until it can\n", folder.c_str(),
                kLivenessSuffix);
    if (symlink((run_dir() + "/objects.tbl").c_str(), (folder + kTableLinkSuffix).c_str()) != 0 && errno != EEXIST)
        return false;
    // Any account creates sections' files here, and only a file's owner (or
    // root) removes it; what guards a section's contents is its file's mode.
    return make_shared_dir(folder);
}

void remove_mapping_file(const Table* t, uint64_t map_id) {
    const std::string dir = mapping_dir(t);
    unlink((dir + "/" + std::to_string(map_id)).c_str());
    // The last section takes the folder with it (which fails while others
    // remain, or for an account that may not remove the folder's maker's
    // folder: a later section or the sweep removes it then).
    if (memory_fs_usable() && rmdir(dir.c_str()) == 0) {
        unlink((dir + kTableLinkSuffix).c_str());
        unlink((dir + kLivenessSuffix).c_str());
        release_instance(t->instance);
    }
}

namespace {

std::mutex g_tables_mu;
// The tables this process maps read-only, asked on every wait: read without
// a lock (tables are never unmapped, and most processes have none).
constexpr int kMaxBrokered = 64;
std::atomic<const Table*> g_brokered[kMaxBrokered];
std::atomic<int> g_brokered_count{0};

// Who owns the machine root: besides root, the one account whose processes
// make and write the table.
uid_t machine_owner() {
    struct stat st;
    return stat(machine_root().c_str(), &st) == 0 ? st.st_uid : 0;
}

// Whether this process must leave the table at `path` to the broker: it
// belongs to root or the machine's owner and not to this account, or it is
// not there yet and this account may not make it. *refuse is set for a file
// of an account nobody trusts, which no process of this account may use.
bool must_broker(const std::string& path, bool* refuse) {
    *refuse = false;
    const uid_t me = geteuid();
    struct stat st;
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (me == 0) return false;
    const uid_t owner = machine_owner();
    if (!exists) return me != owner;
    if (S_ISREG(st.st_mode) && st.st_uid == me) return false;
    if (S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == owner)) return true;
    // Someone else's file, or no file: the owner moves it aside (as root
    // does); any other account may only refuse it.
    if (me == owner) return false;
    *refuse = true;
    return false;
}

// Maps the table another account writes: read-only, after the broker has
// made sure it exists. Nothing here writes it, so nothing is mended or
// sized either; that is for its owner's processes.
Table* map_table_read_only(const std::string& path) {
    if (!platform::broker::connect_for_table()) {
        fprintf(stderr,
                "platform: the object table %s is kept by the service control manager for this account (%u), "
                "and no manager serves this machine\n",
                path.c_str(), unsigned(geteuid()));
        SetLastError(ERROR_SERVICE_NOT_ACTIVE);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    const char* fault = nullptr;
    if (fd < 0 || fstat(fd, &st) != 0) fault = "cannot be opened";
    else if (!S_ISREG(st.st_mode)) fault = "is not a regular file";
    else if (st.st_uid != 0 && st.st_uid != machine_owner()) fault = "belongs to an account that does not keep this machine";
    else if (st.st_mode & 022) fault = "can be written by other accounts";
    else if (st.st_size != static_cast<off_t>(sizeof(Table))) fault = "has the wrong size";
    void* p = MAP_FAILED;
    if (!fault) {
        p = mmap(nullptr, sizeof(Table), PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) fault = "cannot be mapped";
        else if (!header_whole(static_cast<Table*>(p))) fault = "has a damaged header";
    }
    if (fd >= 0) close(fd);
    if (fault) {
        if (p != MAP_FAILED) munmap(p, sizeof(Table));
        report_damage(path, (std::string(fault) + "; not used (its owner's next process mends it)").c_str());
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    return static_cast<Table*>(p);
}

}  // namespace

Table* table() {
    static std::map<std::string, Table*>* tables = new std::map<std::string, Table*>;
    std::string root = machine_root();
    std::lock_guard lock(g_tables_mu);
    auto it = tables->find(root);
    if (it != tables->end()) return it->second;
    const std::string path = run_dir() + "/objects.tbl";
    bool refuse = false;
    const bool via_broker = must_broker(path, &refuse);
    if (refuse) {
        report_damage(path, "belongs to an account that does not keep this machine; not used");
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    Table* t = via_broker ? map_table_read_only(path) : map_table(path);
    if (!t) {
        if (!via_broker) SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return nullptr;
    }
    (*tables)[root] = t;  // never unmapped: handles made from it may outlive a root switch
    if (via_broker) {
        platform::broker::bind_table(t);
        const int n = g_brokered_count.load(std::memory_order_relaxed);
        if (n < kMaxBrokered) {
            g_brokered[n].store(t, std::memory_order_relaxed);
            g_brokered_count.store(n + 1, std::memory_order_release);
        }
    }
    return t;
}

bool brokered(const Table* t) {
    const int n = g_brokered_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (g_brokered[i].load(std::memory_order_relaxed) == t) return true;
    return false;
}

void act_for(const Acting* a) { t_acting = a ? *a : Acting{}; }
int32_t acting_pid() { return t_acting.pid ? t_acting.pid : self_pid(); }
uint32_t acting_tid() { return t_acting.pid ? t_acting.tid : self_tid(); }
uint32_t acting_uid() { return t_acting.pid ? t_acting.uid : static_cast<uint32_t>(getuid()); }
uint64_t process_start_time(int32_t pid) {
    uint64_t st = 0;
    bool zombie = false;
    return read_proc_stat(pid, &st, &zombie) && !zombie ? st : 0;
}

namespace {

// A holder of the lock is looked at after this long asleep behind it: the
// lock is only ever held for short steps, so a longer wait hints at a death.
constexpr long kOwnerCheckNs = 20 * 1000000L;

long futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    // Shared (not private) operations: the word is waited on across processes.
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Whether the thread that holds the lock as `tid` has gone: its /proc entry
// is missing or a zombie, or the id now names a thread started at another
// time than the one that took the lock.
bool lock_owner_gone(Table* t, uint32_t tid) {
    uint64_t start = 0;
    if (!running(int32_t(tid), &start)) return true;
    if (start == 0 || __atomic_load_n(&t->lock_owner_tid, __ATOMIC_ACQUIRE) != tid) return false;  // hidden, or not noted yet
    return __atomic_load_n(&t->lock_owner_start, __ATOMIC_RELAXED) != start;
}

// Takes the lock; true when it was taken over from a holder that died.
bool acquire(Table* t) {
    const uint32_t me = self_tid();
    uint32_t v = 0;
    if (__atomic_compare_exchange_n(&t->lock_word, &v, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return false;
    for (;;) {
        v = __atomic_load_n(&t->lock_word, __ATOMIC_RELAXED);
        if (v == 0) {
            // Others may be asleep behind us: keep the waiters bit so our
            // release wakes one of them.
            if (__atomic_compare_exchange_n(&t->lock_word, &v, me | kLockWaiters, false, __ATOMIC_ACQUIRE,
                                            __ATOMIC_RELAXED))
                return false;
            continue;
        }
        if (!(v & kLockWaiters)) {
            if (!__atomic_compare_exchange_n(&t->lock_word, &v, v | kLockWaiters, false, __ATOMIC_RELAXED,
                                             __ATOMIC_RELAXED))
                continue;
            v |= kLockWaiters;
        }
        timespec ts{0, kOwnerCheckNs};
        if (futex(&t->lock_word, FUTEX_WAIT, v, &ts) == 0 || errno == EAGAIN) continue;
        if (!lock_owner_gone(t, v & ~kLockWaiters)) continue;
        // Only one waiter wins the take-over; the word still holds the dead
        // thread's id, so nobody else can have taken the lock meanwhile.
        if (__atomic_compare_exchange_n(&t->lock_word, &v, me | kLockWaiters, false, __ATOMIC_ACQUIRE,
                                        __ATOMIC_RELAXED))
            return true;
    }
}

// Makes the table whole again after its lock holder died mid-step. Each step
// under the lock leaves either a holder slot without its count on the entry
// or a count without its slot, so the counts are rebuilt from the slots.
void repair(Table* t) {
    std::vector<uint32_t> counts(t->entry_high_water, 0);
    for (uint32_t s = 0; s < t->holder_high_water; ++s) {
        Holder& h = t->holders[s];
        if (h.pid == 0) continue;
        if (h.entry >= t->entry_high_water || h.count == 0 || t->entries[h.entry].kind == Kind::Free)
            memset(&h, 0, sizeof h);  // half made or half cleared
        else
            ++counts[h.entry];
    }
    for (uint32_t i = 0; i < t->entry_high_water; ++i) {
        Entry& e = t->entries[i];
        if (e.kind == Kind::Free) continue;
        e.holders = counts[i];
        if (e.holders == 0) free_entry(t, i);
    }
    reap_dead_holders(t);
}

}  // namespace

Lock::Lock(Table* t) : t_(t) {
    bool taken_over = acquire(t_);
    __atomic_store_n(&t_->lock_owner_start, self_thread_start(), __ATOMIC_RELAXED);
    __atomic_store_n(&t_->lock_owner_tid, self_tid(), __ATOMIC_RELEASE);
    if (taken_over) {
        ++t_->lock_recoveries;
        repair(t_);
    }
    // Someone wrote over the header while the table was in use: nothing
    // under the lock may scan past bounds it no longer keeps.
    if (!header_whole(t_)) [[unlikely]] {
        report_damage(run_dir() + "/objects.tbl", "was damaged while in use; mended");
        mend(t_);
    }
}

Lock::~Lock() {
    __atomic_store_n(&t_->lock_owner_tid, 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&t_->lock_word, 0, __ATOMIC_RELEASE) & kLockWaiters)
        futex(&t_->lock_word, FUTEX_WAKE, 1, nullptr);
}

bool normalize_name(const wchar_t* name, std::string* out, DWORD* error) {
    std::wstring_view v(name);
    if (v.size() > MAX_PATH) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    static constexpr std::wstring_view kGlobal = L"Global\\";
    static constexpr std::wstring_view kLocal = L"Local\\";
    if (v.substr(0, kGlobal.size()) == kGlobal) v.remove_prefix(kGlobal.size());
    else if (v.substr(0, kLocal.size()) == kLocal) v.remove_prefix(kLocal.size());
    // Any other backslash names a namespace that does not exist.
    if (v.find(L'\\') != std::wstring_view::npos) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (v.empty()) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    *out = to_utf8(v);
    return true;
}

Entry* entry(Table* t, Ref r) {
    if (!r || r.index >= kMaxEntries) return nullptr;
    Entry* e = &t->entries[r.index];
    return (e->kind != Kind::Free && e->serial == r.serial) ? e : nullptr;
}

Ref find(Table* t, const std::string& name) {
    uint64_t h = hash_name(name);
    for (uint32_t i = 0; i < t->entry_high_water; ++i) {
        const Entry& e = t->entries[i];
        if (e.kind != Kind::Free && e.name_len == name.size() && e.name_hash == h &&
            memcmp(e.name, name.data(), name.size()) == 0)
            return Ref{i, e.serial};
    }
    return Ref{};
}

bool machine_account(uint32_t uid) { return uid == 0 || uid == machine_owner(); }

bool global_name(const wchar_t* name) { return name && wcsncmp(name, L"Global\\", 7) == 0; }

namespace {
// Whether an account's refusal for `cause` is yet untold in this process:
// each is told once, or the account could fill the log.
bool untold(const char* cause, uint32_t uid) {
    static std::mutex mu;
    static std::set<std::pair<std::string, uint32_t>> told;
    std::lock_guard lock(mu);
    return told.emplace(cause, uid).second;
}
}  // namespace

bool may_create_global(Kind kind, uint32_t uid) {
    if (kind != Kind::Mapping || machine_account(uid)) return true;
    if (untold("global mapping", uid))
        fprintf(stderr, "platform: account %u may not make file mappings in Global\\; refused\n", unsigned(uid));
    return false;
}

Ref find_as_asked(Table* t, Kind kind, const std::string& name, bool global, bool create) {
    const Ref r = find(t, name);
    if (!r || !global || kind != Kind::Mapping) return r;
    Entry* e = entry(t, r);
    if (e->kind != Kind::Mapping || machine_account(e->owner_uid)) return r;
    if (create && machine_account(acting_uid())) {
        // No name an object can have starts with a backslash.
        e->name[0] = '\\';
        e->name_hash = hash_name(std::string(e->name, e->name_len));
        fprintf(stderr, "platform: the file mapping %s of account %u stood in a name of the machine's own; it keeps "
                        "its holders without the name\n", name.c_str(), unsigned(e->owner_uid));
    }
    return Ref{};
}

namespace {
// Whether an ordinary account may have one more object; refusals are told
// once per account and process.
bool within_quota(Table* t, uint32_t uid) {
    if (machine_account(uid)) return true;
    const uint32_t owner = machine_owner();
    uint32_t mine = 0, ordinary = 0;
    for (uint32_t i = 0; i < t->entry_high_water; ++i) {
        const Entry& e = t->entries[i];
        if (e.kind == Kind::Free || e.owner_uid == 0 || e.owner_uid == owner) continue;
        if (e.owner_uid == uid) ++mine;
        ++ordinary;
    }
    if (mine < kEntriesPerAccount && ordinary < kEntriesForOrdinaryAccounts) return true;
    if (untold("quota", uid))
        fprintf(stderr, "platform: account %u holds %u objects of the table, %s; its next ones are refused\n",
                unsigned(uid), unsigned(mine),
                mine >= kEntriesPerAccount ? "its quota" : "with other accounts all theirs");
    return false;
}
}  // namespace

Ref allocate(Table* t, Kind kind, const std::string& name, DWORD* error) {
    if (!within_quota(t, acting_uid())) {
        *error = ERROR_NOT_ENOUGH_QUOTA;
        return Ref{};
    }
    uint32_t i = 0;
    while (i < t->entry_high_water && t->entries[i].kind != Kind::Free) ++i;
    if (i == kMaxEntries) {
        reap_dead_holders(t);
        for (i = 0; i < kMaxEntries && t->entries[i].kind != Kind::Free; ++i) {
        }
        if (i == kMaxEntries) {
            *error = ERROR_NO_SYSTEM_RESOURCES;
            return Ref{};
        }
    }
    if (i == t->entry_high_water) ++t->entry_high_water;
    Entry& e = t->entries[i];
    clear_entry(e, e.serial);
    e.kind = kind;
    e.name_len = static_cast<uint32_t>(name.size());
    e.name_hash = hash_name(name);
    memcpy(e.name, name.data(), name.size());
    e.owner_uid = acting_uid();
    Ref r{i, e.serial};
    if (!add_holder(t, r)) {
        free_entry(t, i);
        *error = ERROR_NO_SYSTEM_RESOURCES;
        return Ref{};
    }
    return r;
}

namespace {
// The acting client's slot for an entry (the broker keeps no index of its
// clients' slots: they are few, and looked for only on their requests).
uint32_t client_slot(Table* t, uint32_t index) {
    for (uint32_t s = 0; s < t->holder_high_water; ++s) {
        const Holder& h = t->holders[s];
        if (h.pid == t_acting.pid && h.reserved == t_acting.tag && h.entry == index &&
            h.start_time == t_acting.start_time && h.count > 0)
            return s;
    }
    return UINT32_MAX;
}
}  // namespace

bool add_holder(Table* t, Ref r) {
    const bool client = t_acting.pid != 0;
    if (client) {
        if (uint32_t s = client_slot(t, r.index); s != UINT32_MAX) {
            ++t->holders[s].count;
            return true;
        }
    }
    auto& slots = my_slots(t);
    auto it = client ? slots.end() : slots.find(r.index);
    if (it != slots.end()) {
        Holder& h = t->holders[it->second];
        if (h.pid == self_pid() && h.entry == r.index && h.count > 0) {
            ++h.count;
            return true;
        }
        slots.erase(it);
    }
    uint32_t s = 0;
    while (s < t->holder_high_water && t->holders[s].pid != 0) ++s;
    if (s == kMaxHolders) return false;
    if (s == t->holder_high_water) ++t->holder_high_water;
    Holder& h = t->holders[s];
    h.pid = client ? t_acting.pid : self_pid();
    h.entry = r.index;
    h.count = 1;
    h.start_time = client ? t_acting.start_time : self_start_time();
    h.reserved = client ? t_acting.tag : 0;
    ++t->entries[r.index].holders;
    if (!client) slots[r.index] = s;
    return true;
}

void release_holder(Table* t, Ref r) {
    if (!entry(t, r)) return;
    if (t_acting.pid != 0) {
        const uint32_t s = client_slot(t, r.index);
        if (s != UINT32_MAX && --t->holders[s].count == 0) drop_holder_slot(t, s);
        return;
    }
    auto& slots = my_slots(t);
    auto it = slots.find(r.index);
    if (it == slots.end()) return;
    uint32_t s = it->second;
    Holder& h = t->holders[s];
    if (h.pid != self_pid() || h.entry != r.index) {
        slots.erase(it);
        return;
    }
    if (--h.count == 0) {
        slots.erase(it);
        drop_holder_slot(t, s);
    }
}

void release_client(Table* t) {
    for (uint32_t s = 0; s < t->holder_high_water; ++s) {
        const Holder& h = t->holders[s];
        if (h.pid == t_acting.pid && h.reserved == t_acting.tag && h.start_time == t_acting.start_time && h.pid != 0)
            drop_holder_slot(t, s);
    }
    for (uint32_t i = 0; i < t->entry_high_water; ++i) {
        Entry& e = t->entries[i];
        const platform::KindOps& ops = platform::kind_ops(e.kind);
        if (!ops.owner || ops.owner(e).pid != t_acting.pid) continue;
        ops.abandon(e);
        platform::notify(wake_ref(&e));
    }
}

void reap_dead_holders(Table* t) {
    std::vector<std::pair<int32_t, bool>> seen;  // pid -> alive, for this pass
    for (uint32_t s = 0; s < t->holder_high_water; ++s) {
        Holder& h = t->holders[s];
        if (h.pid == 0 || h.pid == self_pid()) continue;
        bool alive = false, known = false;
        for (auto& [pid, a] : seen)
            if (pid == h.pid) {
                alive = a;
                known = true;
                break;
            }
        if (!known) {
            alive = holder_alive(h);
            seen.emplace_back(h.pid, alive);
        }
        if (!alive) drop_holder_slot(t, s);
    }
    // What a dead process owned is abandoned: the next waiter gets it.
    for (uint32_t i = 0; i < t->entry_high_water; ++i) {
        Entry& e = t->entries[i];
        const platform::KindOps& ops = platform::kind_ops(e.kind);
        if (!ops.owner) continue;
        int32_t owner = ops.owner(e).pid;
        if (owner == 0 || owner == self_pid()) continue;
        bool alive = false, known = false;
        for (auto& [pid, a] : seen)
            if (pid == owner) {
                alive = a;
                known = true;
                break;
            }
        if (!known) alive = kill(owner, 0) == 0 || errno == EPERM;
        if (!alive) {
            ops.abandon(e);
            platform::notify(wake_ref(&e));
        }
    }
}

}  // namespace platform::ns
