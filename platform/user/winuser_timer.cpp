// Window and thread timers. As on Windows, a timer is not a queued message:
// WM_TIMER is made when the queue is otherwise empty and the timer is due,
// so a slow loop sees at most one pending WM_TIMER per timer.
#include <platform/timeapi.h>

#include <algorithm>

#include "object.h"
#include "winuser_state.h"

namespace platform::user {
namespace {

UINT clamp_interval(UINT ms) {
    return std::clamp<UINT>(ms, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
}

Timer* find_timer(Queue& q, HWND hwnd, UINT_PTR id) {
    for (auto& t : q.timers)
        if (t.hwnd == hwnd && t.id == id) return &t;
    return nullptr;
}

}  // namespace

Clock::time_point next_timer_locked(const Queue& q, HWND filter) {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& t : q.timers)
        if (window_matches(t.hwnd, filter)) next = std::min(next, t.due);
    return next;
}

bool take_timer_locked(Queue& q, HWND filter, bool remove, MSG* out) {
    Timer* best = nullptr;
    for (auto& t : q.timers)
        if (window_matches(t.hwnd, filter) && (!best || t.due < best->due)) best = &t;
    Clock::time_point now = Clock::now();
    if (!best || best->due > now) return false;
    *out = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), GetTickCount(), {0, 0}};
    // The next period counts from when this one was taken, as on Windows;
    // missed periods are not made up.
    if (remove) best->due = now + std::chrono::milliseconds(best->interval);
    return true;
}

void kill_window_timers_locked(Queue& q, HWND hwnd) {
    std::erase_if(q.timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    q.timer_epoch++;
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    std::shared_ptr<Queue> q = hWnd ? nullptr : current_queue();
    UINT_PTR result;
    {
        State& s = state();
        std::lock_guard lock(s.mu);
        if (hWnd) {
            auto w = find_window_locked(hWnd);
            if (!w) return 0;
            q = w->queue;
        }
        Timer* t = find_timer(*q, hWnd, nIDEvent);
        if (!hWnd && (nIDEvent == 0 || !t)) {
            // A thread timer gets an id of its own unless it names one of
            // the thread's existing timers.
            do {
                nIDEvent = s.next_thread_timer++;
                if (s.next_thread_timer == 0) s.next_thread_timer = 1;
            } while (nIDEvent == 0 || find_timer(*q, nullptr, nIDEvent));
            t = nullptr;
        }
        if (!t) {
            q->timers.push_back(Timer{hWnd, nIDEvent, 0, nullptr, {}});
            t = &q->timers.back();
        }
        t->interval = clamp_interval(uElapse);
        t->proc = lpTimerFunc;
        t->due = Clock::now() + std::chrono::milliseconds(t->interval);
        q->timer_epoch++;
        notify_queue_locked(*q);
        result = (hWnd && nIDEvent == 0) ? 1 : nIDEvent;
    }
    return result;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    std::shared_ptr<Queue> q = hWnd ? nullptr : current_queue();
    std::lock_guard lock(state().mu);
    if (hWnd) {
        auto w = find_window_locked(hWnd);
        if (!w) return FALSE;
        q = w->queue;
    }
    auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (n == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    q->timer_epoch++;
    return TRUE;
}

}  // extern "C"
