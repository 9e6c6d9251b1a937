// The one wait loop of the layer: any mix of waitable handles, wait-any or
// wait-all, with an optional extra wake condition (a thread's message queue).
#pragma once
#include <platform/wintypes.h>

#include <functional>

#include "wake_word.h"

namespace platform {

// Something besides the handles that ends a wait: ready() is tested without
// the object lock, and whoever makes it true notifies word afterwards.
struct ExtraWake {
    WakeRef word;
    std::function<bool()> ready;
    // A second word the condition may move with (none when null).
    WakeRef word2{};
};

// Returns WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, WAIT_FAILED
// (last error set), or WAIT_OBJECT_0 + count when extra->ready() became true.
DWORD wait_handles(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds,
                   const ExtraWake* extra = nullptr);

// How many times the calling thread has come back from sleeping in a wait:
// lets tests see that a signal wakes only the waiters of its own object.
PLATFORM_API uint64_t wait_wakeups_of_this_thread();

}  // namespace platform
