// The one watcher thread of the process: an epoll over the pidfds of every
// process object, so that an ending process wakes its waiters at once.
#include <map>
#include <mutex>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "process_object.h"

namespace platform {
namespace {

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

struct Watched {
    std::weak_ptr<ProcessObject> process;
    int fd;
    bool reap_only;  // the object is gone: reap the child and close the fd
};

struct Watcher {
    std::mutex mu;
    int epfd = -1;
    uint64_t next_id = 1;
    std::map<uint64_t, Watched> watched;
};

Watcher& watcher() {
    static Watcher* w = new Watcher;  // never destroyed: the thread outlives statics
    return *w;
}

[[noreturn]] void watch_loop(int epfd) {
    Watcher& w = watcher();
    epoll_event events[16];
    for (;;) {
        int n = epoll_wait(epfd, events, 16, -1);
        for (int i = 0; i < n; ++i) {
            std::shared_ptr<ProcessObject> process;
            int reap_fd = -1;
            {
                std::lock_guard lock(w.mu);
                auto it = w.watched.find(events[i].data.u64);
                if (it == w.watched.end()) continue;
                if (it->second.reap_only) {
                    reap_fd = it->second.fd;
                } else {
                    process = it->second.process.lock();
                    // An object on its way out says next what becomes of
                    // its fd; the event stays pending (level-triggered).
                    if (!process) continue;
                    process->watch_id = 0;
                }
                epoll_ctl(epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
                w.watched.erase(it);
            }
            if (reap_fd >= 0) {
                siginfo_t info{};
                waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(reap_fd), &info, WEXITED | WNOHANG);
                close(reap_fd);
            }
            if (process) process->on_ended();
        }
    }
}

}  // namespace

void watch_process(const std::shared_ptr<ProcessObject>& process) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mu);
    if (w.epfd < 0) {
        w.epfd = epoll_create1(EPOLL_CLOEXEC);
        if (w.epfd < 0) return;
        std::thread(watch_loop, w.epfd).detach();
    }
    uint64_t id = w.next_id++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (epoll_ctl(w.epfd, EPOLL_CTL_ADD, process->pidfd(), &ev) != 0) return;
    process->watch_id = id;
    w.watched[id] = Watched{process, process->pidfd(), false};
}

void unwatch_process(uint64_t watch_id) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mu);
    auto it = w.watched.find(watch_id);
    if (it == w.watched.end()) return;
    epoll_ctl(w.epfd, EPOLL_CTL_DEL, it->second.fd, nullptr);
    w.watched.erase(it);
}

void reap_when_ended(uint64_t watch_id, int pidfd) {
    Watcher& w = watcher();
    std::lock_guard lock(w.mu);
    auto it = w.watched.find(watch_id);
    if (it == w.watched.end()) {
        // The watcher is already handling its end; nothing is left to reap.
        close(pidfd);
        return;
    }
    it->second.reap_only = true;
}

}  // namespace platform
