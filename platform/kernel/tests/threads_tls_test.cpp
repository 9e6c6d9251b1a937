// Thread-local storage, critical sections and the test clock.
#include <platform/windows.h>

#include <thread>
#include <vector>

#include "test_root.h"

namespace {
// Appended to on the exiting thread and read by the test only after join, so it needs no lock.
std::vector<void*> g_cleaned;
void WINAPI record_cleanup(PVOID p) { g_cleaned.push_back(p); }
}  // namespace

TEST(Tls, ValuesArePerThreadAndFreshSlotsReadNull) {
    DWORD slot = TlsAlloc();
    ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
    int mine = 1, theirs = 2;
    ASSERT_TRUE(TlsSetValue(slot, &mine));
    // Both results start out as the opposite of what is expected, so a read that never happened
    // fails the checks.
    void* seen_before = &theirs;
    void* seen_after = nullptr;
    std::thread t([&] {
        seen_before = TlsGetValue(slot);
        TlsSetValue(slot, &theirs);
        seen_after = TlsGetValue(slot);
    });
    t.join();
    EXPECT_EQ(seen_before, nullptr);
    EXPECT_EQ(seen_after, &theirs);
    EXPECT_EQ(TlsGetValue(slot), &mine);
    EXPECT_TRUE(TlsFree(slot));
    // If this hands back the index just freed, the &mine this thread had stored there must not
    // show through.
    DWORD again = TlsAlloc();
    EXPECT_EQ(TlsGetValue(again), nullptr) << "a recycled slot starts empty";
    // A successful TlsGetValue clears the last error. That is how a stored null is told from a
    // failure: slot 5000 below also gives null, but with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(GetLastError(), 0u);
    TlsFree(again);
    EXPECT_FALSE(TlsFree(5000));
    EXPECT_EQ(TlsGetValue(5000), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Tls, FlsCallbackRunsAtThreadExitForNonNullValues) {
    g_cleaned.clear();
    DWORD slot = FlsAlloc(record_cleanup);
    int a = 0;
    std::thread t1([&] { FlsSetValue(slot, &a); });
    t1.join();
    // The slot is set here too, but to null, so the callback is skipped and the list keeps its
    // single entry.
    std::thread t2([&] { FlsSetValue(slot, nullptr); });
    t2.join();
    ASSERT_EQ(g_cleaned.size(), 1u);
    EXPECT_EQ(g_cleaned[0], &a);
    FlsFree(slot);
}

TEST(CriticalSections, AreRecursiveAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // The owner enters a second time, so it takes two leaves below before another thread can get
    // in.
    EXPECT_TRUE(TryEnterCriticalSection(&cs));
    BOOL other = TRUE;
    // Tried from another thread, since the owner itself would simply enter again.
    std::thread t([&] { other = TryEnterCriticalSection(&cs); });
    t.join();
    EXPECT_FALSE(other);
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    std::thread t2([&] {
        other = TryEnterCriticalSection(&cs);
        // Only the thread that entered may leave, so this happens before t2 ends.
        if (other) LeaveCriticalSection(&cs);
    });
    t2.join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&cs);
}

TEST(Clock, TickCountWrapsAsA32BitCounter) {
    DWORD before = GetTickCount();
    ULONGLONG before64 = GetTickCount64();
    // Move the clock to just before the 32-bit wrap.
    PlatformClockSetTickOffset(LONGLONG(0x100000000ULL - (before64 & 0xFFFFFFFFULL)) - 50);
    // With a low half of 1000 the offset is 4294967296 - 1000 - 50, which puts the counter at
    // 0xFFFFFFCE, 50 ms short of the wrap.
    DWORD near_wrap = GetTickCount();
    EXPECT_GE(near_wrap, 0xFFFFFFFFu - 1000u);
    // Longer than the 50 ms left, so the counter passes zero during the sleep.
    Sleep(100);
    DWORD after = GetTickCount();
    EXPECT_LT(after, near_wrap) << "wrapped";
    // From 0xFFFFFFCE to 50 the 32-bit difference is 50 + 50 = 100.
    EXPECT_GE(DWORD(after - near_wrap), 100u) << "unsigned difference still measures elapsed time";
    PlatformClockSetTickOffset(0);
    EXPECT_GE(GetTickCount64(), before64);
    (void)before;
}

TEST(Clock, SystemTimeConversionsRoundTrip) {
    // The third field is the day of the week and the fourth the day: Monday, 14 December 2026,
    // 05:30:15.250.
    SYSTEMTIME st{2026, 12, 1, 14, 5, 30, 15, 250};
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wMonth, 12);
    EXPECT_EQ(back.wDay, 14);
    // A FILETIME holds no weekday, so this one is worked out from the date.
    EXPECT_EQ(back.wDayOfWeek, 1);
    EXPECT_EQ(back.wMilliseconds, 250);
    // Milliseconds since 1601: the unix epoch is 11644473600000 ms.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two halves form one 64-bit count of 100 ns units, 10000 to the millisecond.
    uint64_t ms = ((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
    EXPECT_GT(ms, 11644473600000ULL + 1700000000000ULL);
    SYSTEMTIME bad{2026, 13, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}
