// Sleeping on and waking the wake words of objects: one futex word per
// object, several watched at once with futex_waitv.
#include "wake_word.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef SYS_futex_waitv
#define SYS_futex_waitv 449
#endif

namespace platform {
namespace {

// futex_waitv's flags (the futex2 ABI): a 32-bit word, optionally private.
constexpr uint32_t kFutex2U32 = 0x02;
constexpr uint32_t kFutex2Private = 128;
// The most words one wait watches: every handle plus the message queue.
constexpr size_t kMaxWords = 128;

timespec relative(uint64_t ms) { return {time_t(ms / 1000), long(ms % 1000) * 1000000L}; }

void sleep_one(WakeRef w, uint32_t expected, uint64_t ms) {
    timespec ts = relative(ms);
    int op = FUTEX_WAIT | (w.shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, &w.word->seq, op, expected, ms == UINT64_MAX ? nullptr : &ts, nullptr, 0);
}

// Kernels before futex_waitv: watch the first word and look at the others
// every few milliseconds.
constexpr uint64_t kFallbackSliceMs = 5;
bool g_no_waitv = false;

void sleep_many(const WakeRef* words, const uint32_t* expected, size_t count, uint64_t ms) {
    if (!__atomic_load_n(&g_no_waitv, __ATOMIC_RELAXED)) {
        futex_waitv v[kMaxWords] = {};
        for (size_t i = 0; i < count; ++i) {
            v[i].val = expected[i];
            v[i].uaddr = reinterpret_cast<uintptr_t>(&words[i].word->seq);
            v[i].flags = kFutex2U32 | (words[i].shared ? 0 : kFutex2Private);
        }
        timespec deadline{};
        if (ms != UINT64_MAX) {
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            uint64_t ns = uint64_t(deadline.tv_nsec) + (ms % 1000) * 1000000ULL;
            deadline.tv_sec += time_t(ms / 1000 + ns / 1000000000ULL);
            deadline.tv_nsec = long(ns % 1000000000ULL);
        }
        long rc = syscall(SYS_futex_waitv, v, count, 0, ms == UINT64_MAX ? nullptr : &deadline, CLOCK_MONOTONIC);
        if (rc >= 0 || errno != ENOSYS) return;
        __atomic_store_n(&g_no_waitv, true, __ATOMIC_RELAXED);
    }
    for (size_t i = 1; i < count; ++i)
        if (load_seq(words[i]) != expected[i]) return;
    sleep_one(words[0], expected[0], ms < kFallbackSliceMs ? ms : kFallbackSliceMs);
}
}  // namespace

void notify(WakeRef w) {
    if (!w.word) return;
    __atomic_add_fetch(&w.word->seq, 1, __ATOMIC_SEQ_CST);
    // A waiter counts itself a sleeper before it sleeps; either it sees the
    // bumped word and does not sleep, or the count is seen here.
    if (__atomic_load_n(&w.word->sleepers, __ATOMIC_SEQ_CST) == 0) return;
    int op = FUTEX_WAKE | (w.shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, &w.word->seq, op, INT_MAX, nullptr, nullptr, 0);
}

void sleep_on(const WakeRef* words, const uint32_t* expected, size_t count, uint64_t ms) {
    if (count == 0) {
        // Nothing that can move: only the time passes.
        timespec ts = relative(ms == UINT64_MAX ? 1000 : ms);
        nanosleep(&ts, nullptr);
        return;
    }
    if (count > kMaxWords) count = kMaxWords;
    for (size_t i = 0; i < count; ++i)
        if (!words[i].read_only) __atomic_add_fetch(&words[i].word->sleepers, 1, __ATOMIC_SEQ_CST);
    if (count == 1)
        sleep_one(words[0], expected[0], ms);
    else
        sleep_many(words, expected, count, ms);
    for (size_t i = 0; i < count; ++i)
        if (!words[i].read_only) __atomic_sub_fetch(&words[i].word->sleepers, 1, __ATOMIC_SEQ_CST);
}

}  // namespace platform
