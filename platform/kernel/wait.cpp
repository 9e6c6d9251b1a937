// The wait loop over any mix of waitable objects, and the Wait* functions.
// A waiter tests its objects under the table lock, then sleeps on the table's
// generation word; every change of state bumps that word, so the waiter
// re-tests exactly when something may have changed.
#include "wait.h"

#include <platform/synch.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "namespace.h"
#include "object.h"
#include "shared_object.h"

namespace platform {
namespace {

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void futex_sleep(uint32_t* word, uint32_t expected, uint64_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    syscall(SYS_futex, word, FUTEX_WAIT, expected, ms == UINT64_MAX ? nullptr : &ts, nullptr, 0);
}

// How often a waiter on a mutex owned by another process checks whether that
// process is still alive (its death abandons the mutex).
constexpr uint64_t kOwnerCheckMs = 250;

DWORD fail(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
}
}  // namespace

void wake_waiters() {
    ns::Table* t = ns::table();
    if (t) ns::signal_change(t);
}

DWORD wait_handles(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds,
                   const std::function<bool()>& extra) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !extra))
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<std::shared_ptr<Object>> objs(count);
    bool has_mutex = false;
    ns::Table* t = nullptr;
    for (DWORD i = 0; i < count; ++i) {
        DWORD access = 0;
        objs[i] = handle_get(handles[i], &access);
        if (!objs[i] || !objs[i]->waitable()) return fail(ERROR_INVALID_HANDLE);
        if (!(access & SYNCHRONIZE)) return fail(ERROR_ACCESS_DENIED);
        if (auto* so = dynamic_cast<SharedObject*>(objs[i].get())) {
            if (!t) t = so->table();
            has_mutex |= so->shared_kind() == ns::Kind::Mutex;
        }
        if (wait_all)
            for (DWORD j = 0; j < i; ++j)
                if (objs[j] == objs[i]) return fail(ERROR_INVALID_PARAMETER);
    }
    if (!t) t = ns::table();
    if (!t) return WAIT_FAILED;

    const DWORD tid = ns::self_tid();
    const uint64_t start = now_ms();
    uint64_t last_owner_check = start;
    for (;;) {
        uint32_t gen;
        {
            ns::Lock lock(t);
            gen = __atomic_load_n(&t->generation, __ATOMIC_SEQ_CST);
            if (wait_all) {
                bool all = std::all_of(objs.begin(), objs.end(), [&](auto& o) { return o->signalled(tid); });
                if (all && count > 0) {
                    bool abandoned = false;
                    for (auto& o : objs) abandoned |= o->satisfy(tid);
                    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
                }
            } else {
                for (DWORD i = 0; i < count; ++i) {
                    if (objs[i]->signalled(tid)) {
                        bool abandoned = objs[i]->satisfy(tid);
                        return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                    }
                }
            }
        }
        if (extra && extra()) return WAIT_OBJECT_0 + count;

        uint64_t elapsed = now_ms() - start;
        if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
        uint64_t sleep = milliseconds == INFINITE ? UINT64_MAX : milliseconds - elapsed;
        if (has_mutex) sleep = std::min(sleep, kOwnerCheckMs);

        __atomic_add_fetch(&t->waiters, 1, __ATOMIC_SEQ_CST);
        futex_sleep(&t->generation, gen, sleep);
        __atomic_sub_fetch(&t->waiters, 1, __ATOMIC_SEQ_CST);

        if (has_mutex && now_ms() - last_owner_check >= kOwnerCheckMs) {
            last_owner_check = now_ms();
            ns::Lock lock(t);
            ns::reap_dead_holders(t);
        }
    }
}

}  // namespace platform

using namespace platform;

extern "C" {

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) { return wait_handles(&h, 1, false, ms); }

DWORD WINAPI WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL) { return wait_handles(&h, 1, false, ms); }

DWORD WINAPI WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) {
    if (n == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return wait_handles(hs, n, all != FALSE, ms);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD n, const HANDLE* hs, BOOL all, DWORD ms, BOOL) {
    return WaitForMultipleObjects(n, hs, all, ms);
}

DWORD WINAPI SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait, DWORD ms, BOOL) {
    auto obj = handle_get_as<SharedObject>(to_signal);
    if (!obj) return WAIT_FAILED;
    BOOL ok = FALSE;
    switch (obj->shared_kind()) {
        case ns::Kind::Event: ok = SetEvent(to_signal); break;
        case ns::Kind::Semaphore: ok = ReleaseSemaphore(to_signal, 1, nullptr); break;
        case ns::Kind::Mutex: ok = ReleaseMutex(to_signal); break;
        default: SetLastError(ERROR_INVALID_HANDLE); break;
    }
    if (!ok) return WAIT_FAILED;
    return WaitForSingleObject(to_wait, ms);
}

}  // extern "C"
