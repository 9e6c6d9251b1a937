// Locating and creating the machine root.
#include "root.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool make_dirs(const std::string& path) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        size_t next = path.find('/', pos + 1);
        cur = path.substr(0, next);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        pos = next;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void set_shared_mode(const std::string& path, unsigned mode) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 07777) != mode)
        chmod(path.c_str(), mode);
}

std::string machine_root() {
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
    // Creating the folder costs a system call per path component: do it once
    // per root and thread.
    thread_local std::string created;
    if (created != root && make_dirs(root)) created = root;
    return root;
}

std::string run_dir() {
    std::string dir = machine_root() + "/run";
    thread_local std::string created;
    // Services (root) and clients (ordinary accounts) meet here: every account
    // may add its own files, none may remove another's (as in /tmp).
    if (created != dir && make_dirs(dir)) {
        set_shared_mode(dir, 01777);
        created = dir;
    }
    return dir;
}

}  // namespace platform
