// The clock behind every time call of the layer.
#include <platform/timeapi.h>

#include <atomic>
#include <ctime>
#include <time.h>
#include <unistd.h>

namespace {
// Both offsets are in milliseconds and start at zero. Each is a lone value that guards no other
// data, so relaxed loads are enough.
std::atomic<int64_t> g_tick_offset{0};
std::atomic<int64_t> g_system_offset{0};

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDelta100ns = 116444736000000000ULL;

uint64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint64_t filetime_now() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    // The sum is signed because a negative offset can push the time below 1601; the next line then
    // yields 0 instead of wrapping to a huge value.
    int64_t t = int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + int64_t(kEpochDelta100ns) +
                g_system_offset.load(std::memory_order_relaxed) * 10000;
    return t < 0 ? 0 : uint64_t(t);
}

// struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes 2024
// and 1. The weekday needs no shift, as both count from Sunday as 0.
void to_systemtime(const struct tm& tm, int ms, LPSYSTEMTIME st) {
    st->wYear = WORD(tm.tm_year + 1900);
    st->wMonth = WORD(tm.tm_mon + 1);
    st->wDayOfWeek = WORD(tm.tm_wday);
    st->wDay = WORD(tm.tm_mday);
    st->wHour = WORD(tm.tm_hour);
    st->wMinute = WORD(tm.tm_min);
    st->wSecond = WORD(tm.tm_sec);
    st->wMilliseconds = WORD(ms);
}

// Splits a FILETIME into Unix seconds and milliseconds.
bool filetime_to_unix(uint64_t ft, time_t* secs, int* ms) {
    if (ft < kEpochDelta100ns) {
        int64_t d = int64_t(ft) - int64_t(kEpochDelta100ns);  // negative
        int64_t s = d / 10000000;
        int64_t rem = d % 10000000;
        // Division truncates toward zero, so times before 1970 are moved down to keep the
        // milliseconds non-negative: d = -1 gives s = 0 and rem = -1, which become -1 second and
        // 999 ms.
        if (rem < 0) { rem += 10000000; --s; }
        *secs = time_t(s);
        *ms = int(rem / 10000);
        return true;
    }
    uint64_t d = ft - kEpochDelta100ns;
    *secs = time_t(d / 10000000);
    *ms = int((d % 10000000) / 10000);
    return true;
}
}  // namespace

extern "C" {

ULONGLONG WINAPI GetTickCount64(void) {
    // A negative offset still works: the cast wraps modulo 2^64, so the addition subtracts.
    return monotonic_ms() + uint64_t(g_tick_offset.load(std::memory_order_relaxed));
}

// Keeps the low 32 bits, so the count wraps to 0 about every 49.7 days.
DWORD WINAPI GetTickCount(void) { return DWORD(GetTickCount64()); }

void WINAPI GetSystemTimeAsFileTime(LPFILETIME ft) {
    if (!ft) return;
    uint64_t t = filetime_now();
    ft->dwLowDateTime = DWORD(t);
    ft->dwHighDateTime = DWORD(t >> 32);
}

void WINAPI GetSystemTime(LPSYSTEMTIME st) {
    if (!st) return;
    time_t secs;
    int ms;
    filetime_to_unix(filetime_now(), &secs, &ms);
    struct tm tm;
    gmtime_r(&secs, &tm);
    to_systemtime(tm, ms, st);
}

void WINAPI GetLocalTime(LPSYSTEMTIME st) {
    if (!st) return;
    time_t secs;
    int ms;
    filetime_to_unix(filetime_now(), &secs, &ms);
    struct tm tm;
    localtime_r(&secs, &tm);
    to_systemtime(tm, ms, st);
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t v = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    // Rejects values that would be negative as a signed 64-bit number.
    if (v >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    time_t secs;
    int ms;
    filetime_to_unix(v, &secs, &ms);
    struct tm tm;
    if (!gmtime_r(&secs, &tm)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    to_systemtime(tm, ms, st);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    // The null tests come first, so no field is read through a null pointer. wDayOfWeek is
    // ignored.
    if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601 || st->wYear > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    struct tm tm = {};
    tm.tm_year = st->wYear - 1900;
    tm.tm_mon = st->wMonth - 1;
    tm.tm_mday = st->wDay;
    tm.tm_hour = st->wHour;
    tm.tm_min = st->wMinute;
    tm.tm_sec = st->wSecond;
    // timegm takes the fields as UTC whatever the local zone, and is negative before 1970. Half a
    // second past midnight on 1970-01-01 gives 0 + 5000000 + 116444736000000000.
    time_t secs = timegm(&tm);
    int64_t v = int64_t(secs) * 10000000 + int64_t(st->wMilliseconds) * 10000 + int64_t(kEpochDelta100ns);
    ft->dwLowDateTime = DWORD(uint64_t(v));
    ft->dwHighDateTime = DWORD(uint64_t(v) >> 32);
    return TRUE;
}

void WINAPI Sleep(DWORD ms) {
    if (ms == INFINITE) {
        // pause returns after a signal handler has run, hence the loop.
        for (;;) pause();
    }
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the time left in ts, so the next round sleeps
    // only the remainder.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* c) {
    if (!c) return FALSE;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts nanoseconds, which must match the frequency reported below; the tick offset is not
    // applied.
    c->QuadPart = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* f) {
    if (!f) return FALSE;
    f->QuadPart = 1000000000;
    return TRUE;
}

// Replaces the earlier offset rather than adding to it.
void PlatformClockSetTickOffset(LONGLONG ms) { g_tick_offset.store(ms); }
void PlatformClockSetSystemTimeOffset(LONGLONG ms) { g_system_offset.store(ms); }

}  // extern "C"
