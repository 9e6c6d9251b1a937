// Machine-wide broadcasts to top-level windows. Every process that has made
// a top-level window listens on a datagram socket named after its process
// id in the machine's broadcast folder; a broadcaster sends one datagram to
// each socket there, and the listener thread posts the message to the
// process's top-level windows of that machine.
#include <platform/winuser.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "object.h"
#include "root.h"
#include "winuser_state.h"

namespace platform::user {
namespace {

// The datagram every process of the machine reads, whatever its bitness:
// WPARAM and LPARAM travel widened to 64 bits.
struct Packet {
    uint32_t msg;
    uint32_t reserved;
    alignas(8) uint64_t wparam;
    alignas(8) int64_t lparam;
};
static_assert(sizeof(Packet) == 24 && offsetof(Packet, wparam) == 8 && offsetof(Packet, lparam) == 16);

// Sockets stay open for the life of the process, one per machine root the
// process has made top-level windows on (tests switch roots).
struct Listener {
    std::mutex mu;
    std::map<std::string, int> sockets;  // machine root -> bound socket
    std::vector<std::string> paths;      // their names, removed as the process ends
    int wake_fd = -1;                    // tells the thread the set changed
    pid_t pid = 0;                       // process that owns the sockets and the thread
};

Listener& listener() {
    static Listener* l = new Listener;  // the thread outlives static destruction
    return *l;
}

std::string broadcast_dir() {
    std::string dir = run_dir() + "/broadcast";
    make_shared_dir(dir);
    return dir;
}

bool make_address(const std::string& path, sockaddr_un* addr) {
    if (path.size() >= sizeof(addr->sun_path)) return false;
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    path.copy(addr->sun_path, path.size());
    return true;
}

void deliver(const std::string& root, const Packet& p) {
    {
        std::lock_guard lock(state().mu);
        for (auto& [hwnd, w] : state().windows) {
            if (w->root == root && w->top_level() && !w->destroying)
                post_locked(*w->queue, hwnd, p.msg, WPARAM(p.wparam), LPARAM(p.lparam));
        }
    }
}

[[noreturn]] void listen_loop() {
    Listener& l = listener();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::string> roots;
        {
            std::lock_guard lock(l.mu);
            fds.push_back(pollfd{l.wake_fd, POLLIN, 0});
            roots.emplace_back();
            for (auto& [root, fd] : l.sockets) {
                fds.push_back(pollfd{fd, POLLIN, 0});
                roots.push_back(root);
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t n;
            [[maybe_unused]] ssize_t r = read(l.wake_fd, &n, sizeof n);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            Packet p;
            // Only the machine's own accounts speak to this process's windows.
            while (receive_trusted(fds[i].fd, &p, sizeof p) == long(sizeof p)) deliver(roots[i], p);
        }
    }
}

// A process that ends leaves no socket behind: one made by an ordinary
// account's program would stay in the shared folder under its owner's name.
void remove_own_sockets() {
    Listener& l = listener();
    if (!l.mu.try_lock()) return;  // ended in the middle of a bind: the next sweep takes it
    if (l.pid == getpid())
        for (const std::string& path : l.paths) unlink(path.c_str());
    l.mu.unlock();
}

}  // namespace

void ensure_broadcast_listener(const std::string& root) {
    Listener& l = listener();
    std::lock_guard lock(l.mu);
    if (l.pid != getpid()) {
        // A forked child has the parent's sockets but not its thread.
        for (auto& [r, fd] : l.sockets) close(fd);
        l.sockets.clear();
        l.paths.clear();
        if (l.wake_fd >= 0) close(l.wake_fd);
        l.wake_fd = -1;
        l.pid = getpid();
    }
    if (l.sockets.count(root)) return;
    const std::string dir = broadcast_dir();
    sweep_dead_process_sockets(dir);
    std::string path = dir + "/" + std::to_string(getpid());
    sockaddr_un addr;
    if (!make_address(path, &addr)) return;  // root path too long for a socket name
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    free_socket_name(path);  // left by a dead process that had our id, or put in our way
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return;
    }
    want_sender(fd);
    l.sockets[root] = fd;
    static const bool removed_at_exit = std::atexit(remove_own_sockets) == 0;
    (void)removed_at_exit;
    l.paths.push_back(path);
    if (l.wake_fd < 0) {
        l.wake_fd = eventfd(0, EFD_CLOEXEC);
        std::thread(listen_loop).detach();
    } else {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t r = write(l.wake_fd, &one, sizeof one);
    }
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

BOOL WINAPI PlatformBroadcastMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    std::string dir = broadcast_dir();
    DIR* d = opendir(dir.c_str());
    if (!d) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        closedir(d);
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return FALSE;
    }
    Packet p{msg, 0, uint64_t(wParam), int64_t(lParam)};
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = dir + "/" + e->d_name;
        sockaddr_un addr;
        if (!make_address(path, &addr) || !is_socket_entry(path)) continue;
        if (sendto(fd, &p, sizeof p, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                   sizeof addr) < 0 &&
            errno == ECONNREFUSED) {
            unlink(path.c_str());  // nobody listens: its process has ended
        }
    }
    close(fd);
    closedir(d);
    return TRUE;
}

}  // extern "C"
