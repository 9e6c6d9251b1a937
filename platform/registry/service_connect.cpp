// Connecting to the service control manager daemon; the first client of a
// machine root starts it (scmd, found beside this library or through
// PLATFORM_SCMD).
#include "service_connect.h"
#include "process_spawn.h"

#include <dlfcn.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "root.h"

extern char** environ;

namespace platform::scm {
namespace {

std::string daemon_program() {
    if (const char* p = getenv("PLATFORM_SCMD"); p && *p) return p;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&connect_manager), &info) && info.dli_fname) {
        std::string lib = info.dli_fname;
        size_t slash = lib.rfind('/');
        return (slash == std::string::npos ? std::string(".") : lib.substr(0, slash)) + "/scmd";
    }
    return "scmd";
}

// Who may serve as the machine's manager: root, or the account that owns
// the machine root. Anyone else could put a socket where the manager's
// belongs while none runs, or start one of their own, and so answer for
// the machine's services.
bool may_manage(uid_t uid) {
    struct stat st;
    return uid == 0 || (stat(machine_root().c_str(), &st) == 0 && st.st_uid == uid);
}

int try_connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    path.copy(addr.sun_path, path.size());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || !may_manage(peer.uid)) {
        fprintf(stderr, "platform: %s is served by account %u, which does not manage this machine; not used\n",
                path.c_str(), unsigned(peer.uid));
        close(fd);
        return -1;
    }
    return fd;
}

// Runs the daemon's starter half, which returns once the daemon listens (or
// another one already does).
bool start_daemon(DWORD* error) {
    if (!may_manage(geteuid())) {
        // The machine's own manager is not running; another account's would
        // not be the machine's.
        *error = ERROR_SERVICE_NOT_ACTIVE;
        return false;
    }
    const std::string program = daemon_program();
    if (access(program.c_str(), X_OK) != 0) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    const std::string root = machine_root(), run = run_dir();
    std::string a0 = program, a1 = root, a2 = run;
    char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
    pid_t pid = 0;
    int rc = spawn_with_clean_signals(&pid, program.c_str(), nullptr, argv, environ);
    if (rc != 0) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = ERROR_SERVICE_NO_THREAD;
        return false;
    }
    return true;
}

}  // namespace

int env_ms(const char* name, int fallback) {
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    return (*end || n < 0 || n > 3600L * 1000) ? fallback : static_cast<int>(n);
}

int connect_manager(bool start, DWORD* error) {
    const std::string path = run_dir() + "/" + kSocketName;
    int fd = try_connect(path);
    if (fd >= 0 || !start) {
        if (fd < 0) *error = ERROR_SERVICE_NOT_ACTIVE;
        return fd;
    }
    if (!start_daemon(error)) return -1;
    // The starter returned after the listen; a few retries cover a daemon
    // that lost the start race to one that is just binding. A starter that
    // found the lock held by a manager that is still on its way out leaves
    // no manager at all: the start is tried again until one serves.
    for (int i = 0; i < 200; ++i) {
        fd = try_connect(path);
        if (fd >= 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + i));
        if (i % 20 == 19 && !start_daemon(error)) return -1;
    }
    *error = ERROR_SERVICE_NO_THREAD;
    return -1;
}

bool call(int fd, const Writer& request, Reader* answer, DWORD* error) {
    std::vector<uint8_t> msg;
    if (!send_message(fd, request) || !receive_message(fd, &msg)) {
        *error = ERROR_BROKEN_PIPE;
        return false;
    }
    *answer = Reader(std::move(msg));
    uint32_t op = answer->u32();
    *error = answer->u32();
    if (!answer->ok() || op != Reader(request.data()).u32()) {
        *error = ERROR_BROKEN_PIPE;
        return false;
    }
    return true;
}

}  // namespace platform::scm
