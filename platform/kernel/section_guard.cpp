// The bus-error side of watched views (see section_guard.h). The slots are
// read by the signal handler, so they take no lock: a slot is claimed,
// filled, then published; the handler reads only published ones.
#include "section_guard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::guard {
namespace {

constexpr uint32_t kFree = 0, kClaimed = 1, kLive = 2;
constexpr size_t kSlots = 8192;

struct Slot {
    std::atomic<uint32_t> state{kFree};
    std::atomic<uintptr_t> begin{0}, end{0};
    std::atomic<int> prot{0};
    std::atomic<uint32_t> lost{0};
};
Slot g_slots[kSlots];
std::atomic<size_t> g_high_water{0};  // no live slot at or past it
struct sigaction g_previous;
std::once_flag g_installed;

// Replaces the view's pages with private zero pages in place. The raw call
// keeps the handler clear of any library's wrapper of mmap.
bool replace_pages(uintptr_t begin, uintptr_t end, int prot) {
#ifdef SYS_mmap2
    const long call = SYS_mmap2;
#else
    const long call = SYS_mmap;
#endif
    const long p = syscall(call, begin, end - begin, prot, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == long(begin);
}

void pass_on(int sig, siginfo_t* info, void* context) {
    if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
        g_previous.sa_sigaction(sig, info, context);
        return;
    }
    if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    // The fault was not a watched view's: the process ends of it as it
    // would have without this handler.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

void on_bus_error(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    // Only a fault the kernel raised names an address.
    if (info->si_code > 0) {
        const size_t high = g_high_water.load(std::memory_order_acquire);
        for (size_t i = 0; i < high; ++i) {
            Slot& s = g_slots[i];
            if (s.state.load(std::memory_order_acquire) != kLive) continue;
            const uintptr_t begin = s.begin.load(std::memory_order_relaxed);
            const uintptr_t end = s.end.load(std::memory_order_relaxed);
            if (at < begin || at >= end) continue;
            if (s.state.load(std::memory_order_acquire) != kLive) continue;
            if (replace_pages(begin, end, s.prot.load(std::memory_order_relaxed))) {
                s.lost.store(1, std::memory_order_release);
                errno = saved_errno;
                return;
            }
        }
    }
    errno = saved_errno;
    pass_on(sig, info, context);
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool watch(void* base, size_t length, int prot) {
    std::call_once(g_installed, install);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    for (size_t i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        uint32_t free = kFree;
        if (!s.state.compare_exchange_strong(free, kClaimed, std::memory_order_acquire)) continue;
        s.begin.store(begin, std::memory_order_relaxed);
        s.end.store(begin + length, std::memory_order_relaxed);
        s.prot.store(prot, std::memory_order_relaxed);
        s.lost.store(0, std::memory_order_relaxed);
        size_t high = g_high_water.load(std::memory_order_relaxed);
        while (high < i + 1 && !g_high_water.compare_exchange_weak(high, i + 1, std::memory_order_release)) {
        }
        s.state.store(kLive, std::memory_order_release);
        return true;
    }
    return false;
}

void unwatch(const void* base) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(base);
    const size_t high = g_high_water.load(std::memory_order_acquire);
    for (size_t i = 0; i < high; ++i) {
        Slot& s = g_slots[i];
        uint32_t live = kLive;
        if (s.begin.load(std::memory_order_relaxed) != begin ||
            !s.state.compare_exchange_strong(live, kClaimed, std::memory_order_acquire))
            continue;
        if (s.begin.load(std::memory_order_relaxed) != begin) {
            s.state.store(kLive, std::memory_order_release);
            continue;
        }
        s.begin.store(0, std::memory_order_relaxed);
        s.end.store(0, std::memory_order_relaxed);
        s.state.store(kFree, std::memory_order_release);
        return;
    }
}

bool lost(const void* address) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(address);
    const size_t high = g_high_water.load(std::memory_order_acquire);
    for (size_t i = 0; i < high; ++i) {
        Slot& s = g_slots[i];
        if (s.state.load(std::memory_order_acquire) != kLive) continue;
        if (at >= s.begin.load(std::memory_order_relaxed) && at < s.end.load(std::memory_order_relaxed))
            return s.lost.load(std::memory_order_acquire) != 0;
    }
    return false;
}

}  // namespace platform::guard
