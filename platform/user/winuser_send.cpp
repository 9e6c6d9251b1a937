// Calling window procedures: SendMessage (directly on the owning thread,
// through the owner's queue from any other thread) and DispatchMessage.
#include <platform/timeapi.h>

#include "object.h"
#include "winuser_state.h"

namespace platform::user {

LRESULT call_window(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    WNDPROC proc;
    {
        std::lock_guard lock(state().mu);
        auto w = find_window_locked(hwnd);
        if (!w) return 0;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

bool receive_sent(std::unique_lock<std::mutex>& lock, Queue& q) {
    if (q.sent.empty()) return false;
    std::shared_ptr<SentMessage> sm = q.sent.front();
    q.sent.pop_front();
    lock.unlock();
    // A window destroyed while the message waited answers 0.
    LRESULT r = call_window(sm->hwnd, sm->msg, sm->wp, sm->lp);
    lock.lock();
    sm->result = r;
    sm->done = true;
    sm->sender->cv.notify_all();
    return true;
}

}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto self = current_queue();
    auto sm = std::make_shared<SentMessage>();
    {
        std::lock_guard lock(state().mu);
        auto w = find_window_locked(hWnd);
        if (!w) return 0;
        if (w->queue == self) {
            sm.reset();
        } else {
            if (!w->queue->alive) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            *sm = SentMessage{hWnd, Msg, wParam, lParam, 0, false, self};
            w->queue->sent.push_back(sm);
            w->queue->new_bits |= QS_SENDMESSAGE;
            notify_queue_locked(*w->queue);
        }
    }
    if (!sm) return call_window(hWnd, Msg, wParam, lParam);
    // While waiting for the answer, run what other threads send to us, so
    // that two threads sending to each other do not deadlock.
    std::unique_lock lock(state().mu);
    while (!sm->done) {
        if (!receive_sent(lock, *self)) self->cv.wait(lock);
    }
    return sm->result;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd) return 0;  // a thread message has no procedure
    {
        std::lock_guard lock(state().mu);
        auto w = find_window_locked(lpMsg->hwnd);
        if (!w) return 0;
        if (w->tid() != current_tid()) {
            // A window's procedure only ever runs on its own thread.
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    return call_window(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!lpPrevWndFunc) return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

}  // extern "C"
