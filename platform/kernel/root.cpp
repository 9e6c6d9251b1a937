// Locating and creating the machine root.
#include "root.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    // Most callers ask for folders that are there already (a known folder on
    // every look-up): one look then, instead of a make per component.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next;
    }
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void set_shared_mode(const std::string& path, unsigned mode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != mode)
        chmod(path.c_str(), mode);
}

bool make_owned_dir(const std::string& path, unsigned mode) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || !make_dirs(path.substr(0, slash ? slash : 1))) return false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && geteuid() == 0 && st.st_uid != 0) {
        if (S_ISDIR(st.st_mode)) {
            // Another account made it first. Its owner could remove or rename
            // every entry in it, sticky bit or not: root takes it over.
            if (lchown(path.c_str(), 0, 0) == 0)
                fprintf(stderr, "platform: %s was made by account %u; now root's\n", path.c_str(), unsigned(st.st_uid));
        } else {
            // A file or link where the folder belongs: never followed.
            const std::string aside = path + ".foreign-" + std::to_string(time(nullptr)) + "-" + std::to_string(getpid());
            if (rename(path.c_str(), aside.c_str()) == 0)
                fprintf(stderr, "platform: %s of account %u was no folder; moved aside to %s\n", path.c_str(),
                        unsigned(st.st_uid), aside.c_str());
        }
    }
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return false;
    set_shared_mode(path, mode);
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_shared_dir(const std::string& path) { return make_owned_dir(path, 01777); }

bool replace_shared_file(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}

void want_sender(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
}

long receive_trusted(int fd, void* buf, unsigned long len) {
    for (;;) {
        iovec iov{buf, len};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) return n;
        bool known = false, trusted = false;
        unsigned uid = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                memcpy(&cred, CMSG_DATA(c), sizeof cred);
                uid = cred.uid;
                known = true;
                trusted = trusted_peer(cred.uid);
            }
        }
        if (trusted) return n;
        // Told once: another account could otherwise fill the log.
        static std::atomic<bool> told{false};
        if (known && !told.exchange(true))
            fprintf(stderr, "platform: a message from account %u, which does not serve this machine, was dropped\n", uid);
    }
}

bool is_socket_entry(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool free_socket_name(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    const bool foreign = st.st_uid != geteuid();
    std::string done = "removed";
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
    } else if (rmdir(path.c_str()) != 0) {
        // Not a name any process binds: it starts with a dot.
        const size_t slash = path.rfind('/');
        const std::string aside = path.substr(0, slash + 1) + ".foreign-" + path.substr(slash + 1) + "-" +
                                  std::to_string(time(nullptr)) + "-" + std::to_string(getpid());
        if (rename(path.c_str(), aside.c_str()) != 0) return false;
        done = "moved aside to " + aside;
    }
    if (foreign)
        fprintf(stderr, "platform: %s of account %u was in the way of this process's socket; %s\n", path.c_str(),
                unsigned(st.st_uid), done.c_str());
    return true;
}

bool trusted_peer(unsigned uid) {
    if (uid == geteuid() || uid == 0) return true;
    struct stat st;
    return stat(machine_root().c_str(), &st) == 0 && st.st_uid == uid;
}

void sweep_dead_process_sockets(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || pid <= 0 || (*end && *end != '.')) continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string entry = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(entry.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(entry.c_str());
    }
    closedir(d);
}

namespace {

// The root's path as the environment names it, without making it.
std::string root_path() {
    std::string root;
    if (const char* env = getenv("PLATFORM_ROOT"); env && *env) {
        root = env;
    } else if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg) {
        root = std::string(xdg) + "/platform-root";
    } else {
        const char* home = getenv("HOME");
        root = std::string(home && *home ? home : "/tmp") + "/.local/share/platform-root";
    }
    if (root[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) root = std::string(cwd) + "/" + root;
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace

bool machine_root_made(std::string* root) {
    *root = root_path();
    // The machine tool's init makes the system folder first of all; a folder
    // without it is not a machine (a mistyped name, or someone's own files).
    struct stat st;
    return stat((*root + "/drive_c/Windows/System32").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// The folders this process made (or found there), for as long as it runs.
// Each thread remembers the last it made by a pointer into this set: no
// thread-local object of the thread's own to destroy, so that a call from an
// exit handler, after the main thread's thread-local objects are gone, finds
// nothing dead.
std::mutex g_made_lock;  // trivially destroyed: usable to the very end
const std::string* made_folder(const std::string& dir) {
    static auto* made = new std::set<std::string>;
    std::lock_guard lock(g_made_lock);
    return &*made->insert(dir).first;
}

}  // namespace

std::string machine_root() {
    const std::string root = root_path();
    // Creating the folder costs a system call per path component: do it once
    // per root and thread.
    thread_local const std::string* created = nullptr;
    if ((!created || *created != root) && make_dirs(root)) created = made_folder(root);
    return root;
}

std::string run_dir() {
    std::string dir = machine_root() + "/run";
    thread_local const std::string* created = nullptr;
    // Services (root) and clients (ordinary accounts) meet here: every account
    // may add its own files, none may remove another's (as in /tmp).
    if ((!created || *created != dir) && make_dirs(dir)) {
        set_shared_mode(dir, 01777);
        created = made_folder(dir);
    }
    return dir;
}

}  // namespace platform
