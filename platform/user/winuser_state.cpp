// Thread queues come and go with their threads: made on a thread's first
// queue call, torn down (with the thread's windows) when the thread ends.
#include "winuser_state.h"

#include <unistd.h>

#include "object.h"

namespace platform::user {
namespace {

void teardown(const std::shared_ptr<Queue>& q) {
    State& s = state();
    std::lock_guard lock(s.mu);
    q->alive = false;
    auto it = s.queues.find(q->tid);
    if (it != s.queues.end() && it->second == q) s.queues.erase(it);
    // A thread's windows die with it; no procedure can run any more.
    for (auto w = s.windows.begin(); w != s.windows.end();) {
        if (w->second->queue == q) {
            w->second->cls->windows--;
            w = s.windows.erase(w);
        } else {
            ++w;
        }
    }
    // Senders still waiting for this thread get 0 rather than hanging.
    for (auto& sm : q->sent) {
        sm->done = true;
        sm->sender->cv.notify_all();
    }
    q->sent.clear();
    q->posted.clear();
    q->timers.clear();
}

struct QueueOwner {
    std::shared_ptr<Queue> q;
    ~QueueOwner() {
        if (q) teardown(q);
    }
};

thread_local QueueOwner t_queue;

}  // namespace

State& state() {
    static State* s = new State;  // never destroyed: threads may end during exit
    return *s;
}

DWORD current_tid() { return static_cast<DWORD>(gettid()); }

std::shared_ptr<Queue> current_queue() {
    if (t_queue.q) return t_queue.q;
    auto q = std::make_shared<Queue>();
    q->tid = current_tid();
    State& s = state();
    std::lock_guard lock(s.mu);
    s.queues[q->tid] = q;
    t_queue.q = q;
    return q;
}

std::shared_ptr<Queue> find_queue_locked(DWORD tid) {
    auto it = state().queues.find(tid);
    return it == state().queues.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find_window_locked(HWND hwnd) {
    auto it = state().windows.find(hwnd);
    if (it == state().windows.end()) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return it->second;
}

}  // namespace platform::user
