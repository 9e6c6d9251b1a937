// MsgWaitForMultipleObjects(Ex): the kernel-object wait with the calling
// thread's queue as one more thing to wake for.
#include <platform/synch.h>

#include "object.h"
#include "queue_source.h"
#include "wait.h"
#include "winuser_state.h"

using namespace platform;
using namespace platform::user;

namespace {

// Time left until t in whole milliseconds, rounded up so that a wait of this length does not end
// before t: 2.4 ms left is cut to 2, then raised to 3.
DWORD ms_until(Clock::time_point t) {
    auto now = Clock::now();
    if (t <= now) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1;
    // INFINITE itself would mean no timeout, so a very distant time stops one short of it.
    return ms >= INFINITE ? INFINITE - 1 : DWORD(ms);
}

}  // namespace

extern "C" {

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags) {
    // One handle fewer than the maximum, because the queue takes the index after the last handle
    // as its own result.
    if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (nCount > 0 && !pHandles) ||
        (dwFlags & ~DWORD(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto q = current_queue();
    const bool timers = (dwWakeMask & QS_TIMER) != 0;
    // What the thread's source brings in counts as posted messages.
    QueueSource* source = (dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) ? queue_source() : nullptr;
    // Fixed once, so going round the loop again does not lengthen the caller's timeout.
    const Clock::time_point deadline = dwMilliseconds == INFINITE
                                           ? Clock::time_point::max()
                                           : Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    for (;;) {
        // Timers are not kernel objects: sleep no longer than until the next
        // one is due, and wake early when the thread's timers change.
        uint64_t epoch;
        Clock::time_point wake = deadline;
        {
            std::lock_guard lock(state().mu);
            // Read under the same lock as the next due time, so a later timer change shows up as a
            // different epoch.
            epoch = q->timer_epoch;
            if (timers) wake = std::min(wake, next_timer_locked(*q, nullptr));
        }
        bool input = false;
        // This check takes the state lock itself, so the lock must be free before the wait starts.
        ExtraWake extra{{&q->wake, false}, [&] {
                            {
                                std::lock_guard lock(state().mu);
                                input = has_input_locked(*q, dwWakeMask);
                                // A changed epoch alone ends the wait with input still false,
                                // which is how the loop tells it from real input.
                                if (input || q->timer_epoch != epoch) return true;
                            }
                            return input = source && source->due();
                        }};
        if (source) extra.word2 = source->word();
        DWORD slice = wake == Clock::time_point::max() ? INFINITE : ms_until(wake);
        DWORD r = wait_handles(pHandles, nCount, (dwFlags & MWMO_WAITALL) != 0, slice, &extra);
        if (r == WAIT_OBJECT_0 + nCount && !input) continue;  // timers changed
        // The slice ended for a timer, not for the caller's deadline; the next round finds that
        // timer due and reports it as input.
        if (r == WAIT_TIMEOUT && Clock::now() < deadline) continue;
        return r;
    }
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask,
                                       fWaitAll ? MWMO_WAITALL : 0);
}

}  // extern "C"
