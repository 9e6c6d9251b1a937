// Posting to and taking from thread queues. Retrieval order is that of
// Windows: sent messages are run first, then posted messages in order, then
// WM_QUIT once nothing else is posted, then due timers.
#include <platform/timeapi.h>

#include "object.h"
#include "queue_source.h"
#include "winuser_state.h"

namespace platform::user {
namespace {

// Windows refuses posts beyond this many waiting messages per queue.
constexpr size_t kPostLimit = 10000;

bool in_range(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

thread_local QueueSource* t_source = nullptr;

// Sleeps until the queue or the thread's source may have something, or
// until `until`. `queue_seen` was read under the lock after the queue was
// found empty, `source_seen` before the source was last asked.
void sleep_for_input(std::unique_lock<std::mutex>& lock, Queue& q, QueueSource& source, uint32_t queue_seen,
                     uint32_t source_seen, Clock::time_point until) {
    lock.unlock();
    const WakeRef words[2] = {{&q.wake, false}, source.word()};
    const uint32_t seen[2] = {queue_seen, source_seen};
    uint64_t ms = UINT64_MAX;
    if (until != Clock::time_point::max()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
        ms = left > 0 ? uint64_t(left) : 0;
    }
    if (ms > 0) sleep_on(words, seen, 2, ms);
    lock.lock();
}

// The next message matching the filters, run after all pending sent
// messages. Returns false when nothing matches.
bool take_message(std::unique_lock<std::mutex>& lock, Queue& q, HWND filter, UINT lo, UINT hi, bool remove,
                  MSG* out) {
    while (receive_sent(lock, q)) {
    }
    q.new_bits = 0;
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (window_matches(it->hwnd, filter) && in_range(it->message, lo, hi)) {
            *out = *it;
            if (remove) q.posted.erase(it);
            return true;
        }
    }
    // WM_QUIT ignores the filters, so a filtered loop still sees it.
    if (q.quit) {
        *out = MSG{nullptr, WM_QUIT, WPARAM(q.quit_code), 0, GetTickCount(), {0, 0}};
        if (remove) q.quit = false;
        return true;
    }
    return in_range(WM_TIMER, lo, hi) && take_timer_locked(q, filter, remove, out);
}

// The filter window must be one of the calling thread's windows.
bool valid_filter_locked(HWND filter, DWORD tid) {
    if (filter == nullptr || filter == kThreadOnly) return true;
    auto w = find_window_locked(filter);
    if (!w) return false;
    if (w->tid() != tid) {
        set_last_error(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

}  // namespace

bool post_locked(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!q.alive) {
        set_last_error(ERROR_INVALID_THREAD_ID);
        return false;
    }
    if (q.posted.size() >= kPostLimit) {
        set_last_error(ERROR_NOT_ENOUGH_QUOTA);
        return false;
    }
    q.posted.push_back(MSG{hwnd, msg, wp, lp, GetTickCount(), {0, 0}});
    q.new_bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    notify_queue_locked(q);
    return true;
}

void notify_queue_locked(Queue& q) {
    q.cv.notify_all();
    notify({&q.wake, false});
}

QueueSource* queue_source() { return t_source; }
void set_queue_source(QueueSource* source) { t_source = source; }

bool has_input_locked(const Queue& q, UINT mask) {
    if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
    if ((mask & QS_SENDMESSAGE) && !q.sent.empty()) return true;
    if ((mask & QS_TIMER) && next_timer_locked(q, nullptr) <= Clock::now()) return true;
    return false;
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Calling in makes the caller a thread with a queue, so posting to
    // oneself always works.
    if (idThread == current_tid()) current_queue();
    {
        std::lock_guard lock(state().mu);
        auto q = find_queue_locked(idThread);
        if (!q) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        if (!post_locked(*q, nullptr, Msg, wParam, lParam)) return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr) return PostThreadMessageW(current_queue()->tid, Msg, wParam, lParam);
    {
        std::lock_guard lock(state().mu);
        auto w = find_window_locked(hWnd);
        if (!w) return FALSE;
        if (!post_locked(*w->queue, hWnd, Msg, wParam, lParam)) return FALSE;
    }
    return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    auto q = current_queue();
    {
        std::lock_guard lock(state().mu);
        q->quit = true;
        q->quit_code = nExitCode;
        q->new_bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
        notify_queue_locked(*q);
    }
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = current_queue();
    pump_queue_source();
    std::unique_lock lock(state().mu);
    if (!valid_filter_locked(hWnd, q->tid)) return FALSE;
    return take_message(lock, *q, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, lpMsg)
               ? TRUE
               : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto q = current_queue();
    QueueSource* source = t_source;
    uint32_t source_seen = 0;
    if (source) {
        source_seen = load_seq(source->word());
        if (source->due()) source->pump();
    }
    std::unique_lock lock(state().mu);
    for (;;) {
        if (!valid_filter_locked(hWnd, q->tid)) return -1;
        const uint32_t queue_seen = load_seq({&q->wake, false});
        if (take_message(lock, *q, hWnd, wMsgFilterMin, wMsgFilterMax, true, lpMsg))
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        Clock::time_point next = in_range(WM_TIMER, wMsgFilterMin, wMsgFilterMax)
                                     ? next_timer_locked(*q, hWnd)
                                     : Clock::time_point::max();
        if (source) {
            sleep_for_input(lock, *q, *source, queue_seen, source_seen, next);
            lock.unlock();
            source_seen = load_seq(source->word());
            if (source->due()) source->pump();
            lock.lock();
        } else if (next == Clock::time_point::max())
            q->cv.wait(lock);
        else
            q->cv.wait_until(lock, next);
    }
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    // No keyboard, so there is never a character message to make.
    (void)lpMsg;
    return FALSE;
}

BOOL WINAPI WaitMessage(void) {
    auto q = current_queue();
    QueueSource* source = t_source;
    std::unique_lock lock(state().mu);
    for (;;) {
        const uint32_t source_seen = source ? load_seq(source->word()) : 0;
        const uint32_t queue_seen = load_seq({&q->wake, false});
        if (has_input_locked(*q, QS_ALLINPUT) || (source && source->due())) break;
        Clock::time_point next = next_timer_locked(*q, nullptr);
        if (source)
            sleep_for_input(lock, *q, *source, queue_seen, source_seen, next);
        else if (next == Clock::time_point::max())
            q->cv.wait(lock);
        else
            q->cv.wait_until(lock, next);
    }
    return TRUE;
}

DWORD WINAPI GetQueueStatus(UINT flags) {
    auto q = current_queue();
    std::lock_guard lock(state().mu);
    UINT now = 0;
    if (!q->posted.empty() || q->quit || (t_source && t_source->due())) now |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!q->sent.empty()) now |= QS_SENDMESSAGE;
    if (next_timer_locked(*q, nullptr) <= Clock::now()) now |= QS_TIMER;
    UINT fresh = q->new_bits & now & flags;
    q->new_bits &= ~flags;
    return (DWORD(now & flags) << 16) | fresh;
}

BOOL WINAPI GetInputState(void) {
    // There are no mouse or keyboard devices.
    return FALSE;
}

}  // extern "C"
