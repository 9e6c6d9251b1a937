// scmd <machine root> <run folder>: the service control manager daemon of a
// machine root. It detaches from its starter, makes sure it is the only one
// (a lock file), serves run/scm.sock, and ends when asked to or when its
// socket disappears (the machine root was removed).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "manager.h"
#include "account_slots.h"
#include "service_protocol.h"

namespace scmd {
namespace {
std::string g_socket_path;
int g_lock = -1;
}

// Opens a file of the manager's own in the run folder, where every account
// may put files: never through a link, and never one another account made
// first (which it could hold locked for ever, or read the log through);
// such a file is moved aside, with a line saying so.
int open_own(const std::string& path, int flags, mode_t mode) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = open(path.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
            fchmod(fd, mode);
            return fd;
        }
        if (fd >= 0) close(fd);
        const std::string aside = path + ".foreign-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (rename(path.c_str(), aside.c_str()) != 0) return -1;
        fprintf(stderr, "scmd: %s was not the manager's own file; moved aside to %s\n", path.c_str(), aside.c_str());
    }
    return -1;
}

void leave_root() {
    unlink(g_socket_path.c_str());
    if (g_lock >= 0) close(g_lock);
    g_lock = -1;
}

void stop_daemon() {
    leave_root();
    _exit(0);
}

}  // namespace scmd

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: scmd <machine root> <run folder>\n");
        return 2;
    }
    // The root and run folder stay valid after the move to the system folder below.
    char resolved[PATH_MAX];
    setenv("PLATFORM_ROOT", realpath(argv[1], resolved) ? resolved : argv[1], 1);
    const std::string run = realpath(argv[2], resolved) ? resolved : argv[2];
    const std::string sock_path = run + "/" + platform::scm::kSocketName;
    const std::string lock_path = run + "/" + platform::scm::kLockName;
    scmd::g_socket_path = sock_path;

    // The starter waits on the pipe until the socket accepts connections,
    // then returns; the daemon lives on in its own session.
    int ready[2];
    if (pipe(ready) != 0) return 1;
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) {
        close(ready[1]);
        char c;
        ssize_t n;
        do n = read(ready[0], &c, 1);
        while (n < 0 && errno == EINTR);
        return n == 1 ? 0 : 1;
    }
    close(ready[0]);
    setsid();
    // Services start in the system folder, as Windows starts them, and
    // nothing here keeps the folder of the shell that started the machine.
    scmd::enter_system_folder();
    signal(SIGPIPE, SIG_IGN);
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        close(devnull);
    }
    int log = scmd::open_own(run + "/scmd.log", O_WRONLY | O_APPEND, 0644);
    if (log >= 0) {
        dup2(log, 2);
        close(log);
    }

    // The lock says a manager serves this root: no other account may open
    // it, or a lock it held would keep every manager from starting.
    int lock = scmd::open_own(lock_path, O_RDWR, 0600);
    if (lock < 0) {
        fprintf(stderr, "scmd: %s cannot be made the manager's own; not started\n", lock_path.c_str());
        return 1;
    }
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Another manager serves this root already.
        (void)!write(ready[1], "x", 1);
        return 0;
    }
    scmd::g_lock = lock;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (sock_path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "scmd: socket path too long: %s\n", sock_path.c_str());
        return 1;
    }
    sock_path.copy(addr.sun_path, sock_path.size());
    unlink(sock_path.c_str());  // left by a manager that died; the lock says none runs
    int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 64) != 0) {
        perror("scmd: listen");
        return 1;
    }
    // Everyone may connect; what a caller may do is decided by its
    // credentials.
    chmod(sock_path.c_str(), 0666);
    struct stat mine;
    stat(sock_path.c_str(), &mine);
    (void)!write(ready[1], "x", 1);
    close(ready[1]);

    std::thread([ino = mine.st_ino] {
        for (;;) {
            sleep(1);
            struct stat st;
            if (stat(scmd::g_socket_path.c_str(), &st) != 0 || st.st_ino != ino) {
                scmd::Manager::get().terminate_all();
                _exit(0);
            }
        }
    }).detach();

    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE) usleep(10000);
                continue;
            }
            perror("scmd: accept");
            return 1;
        }
        // Each ordinary account gets a bounded number of connections; one
        // more is closed at once, never kept waiting. The count outlives the
        // process's exit handlers, as connection threads may still run.
        static platform::AccountSlots& slots =
            *new platform::AccountSlots("the service control manager", platform::kConnectionsPerAccount);
        ucred peer{};
        socklen_t len = sizeof peer;
        const unsigned uid = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 ? peer.uid : ~0u;
        if (!slots.take(uid)) {
            close(fd);
            continue;
        }
        std::thread([fd, uid] {
            scmd::serve_connection(fd);
            slots.give(uid);
        }).detach();
    }
}
