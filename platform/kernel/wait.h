// The one wait loop of the layer: any mix of waitable handles, wait-any or
// wait-all, with an optional extra wake condition (a thread's message queue).
#pragma once
#include <platform/wintypes.h>
#include <functional>

namespace platform {

// Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, WAIT_FAILED
// (last error set), or WAIT_OBJECT_0 + count when extra() became true.
// extra is evaluated without the object lock; whoever makes it true must
// call wake_waiters() afterwards.
DWORD wait_handles(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds,
                   const std::function<bool()>& extra = {});

// Wakes every waiter of the machine root so that it re-tests its objects.
// Call it after changing anything a waiter may be waiting for that is not
// a shared object (a thread or process ending, a message posted).
void wake_waiters();

}  // namespace platform
