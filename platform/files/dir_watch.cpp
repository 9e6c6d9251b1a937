// The process's folder watcher: one inotify descriptor read by one thread,
// started with the first watch, sleeping in read until a watched folder
// changes.
#include "dir_watch.h"

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace platform::dirwatch {
namespace {

constexpr uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;

struct Watcher {
    // Held while callbacks run, so that unwatch can wait for a running one.
    std::mutex calling;
    std::mutex mu;
    int fd = -1;  // the thread's own copy is what it reads
    uint64_t next_id = 1;
    std::map<uint64_t, std::pair<int, Callback>> subscribers;  // id -> (wd, callback)

    // Never destroyed: the thread reads it until the process ends.
    static Watcher& get() {
        static Watcher* w = new Watcher;
        return *w;
    }

    void deliver(int wd, const std::string& name, bool all) {
        std::lock_guard<std::mutex> call(calling);
        std::vector<Callback> targets;
        {
            std::lock_guard<std::mutex> lock(mu);
            for (auto& [id, sub] : subscribers)
                if (all || sub.first == wd) targets.push_back(sub.second);
        }
        for (Callback& c : targets) c(name);
    }

    void run(int fd) {
        alignas(inotify_event) char buf[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            for (char* p = buf; p < buf + n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
                p += sizeof(inotify_event) + e->len;
                if (e->mask & IN_Q_OVERFLOW) {
                    deliver(-1, {}, true);
                } else if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                    deliver(e->wd, {}, false);
                } else {
                    deliver(e->wd, e->len ? std::string(e->name) : std::string(), false);
                }
            }
        }
    }
};

}  // namespace

uint64_t watch(const std::string& linux_folder, Callback callback) {
    Watcher& w = Watcher::get();
    std::lock_guard<std::mutex> lock(w.mu);
    if (w.fd < 0) {
        int fd = inotify_init1(IN_CLOEXEC);
        if (fd < 0) return 0;
        try {
            std::thread([&w, fd] { w.run(fd); }).detach();
        } catch (...) {
            close(fd);
            errno = EAGAIN;
            return 0;
        }
        w.fd = fd;
    }
    // The same folder watched twice shares one kernel watch.
    const int wd = inotify_add_watch(w.fd, linux_folder.c_str(), kMask | IN_ONLYDIR | IN_MASK_ADD);
    if (wd < 0) return 0;
    const uint64_t id = w.next_id++;
    w.subscribers.emplace(id, std::make_pair(wd, std::move(callback)));
    return id;
}

void unwatch(uint64_t id) {
    Watcher& w = Watcher::get();
    std::lock_guard<std::mutex> call(w.calling);
    std::lock_guard<std::mutex> lock(w.mu);
    auto it = w.subscribers.find(id);
    if (it == w.subscribers.end()) return;
    const int wd = it->second.first;
    w.subscribers.erase(it);
    for (auto& [other, sub] : w.subscribers)
        if (sub.first == wd) return;
    inotify_rm_watch(w.fd, wd);
}

}  // namespace platform::dirwatch
