// Time: tick counts, system and local time, sleeping. All of it reads one
// clock whose offset tests can move (for example to just before the 32-bit
// tick count wraps).
#pragma once
#include <platform/base.h>

extern "C" {
PLATFORM_API DWORD WINAPI GetTickCount(void);
PLATFORM_API ULONGLONG WINAPI GetTickCount64(void);
PLATFORM_API void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
PLATFORM_API void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
PLATFORM_API void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
PLATFORM_API BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
PLATFORM_API BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
PLATFORM_API void WINAPI Sleep(DWORD dwMilliseconds);
PLATFORM_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
PLATFORM_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// Test hooks: shift what GetTickCount(64) and the system/local time calls
// report by a number of milliseconds (process-wide). Waits and Sleep are
// not affected: they always run on the real monotonic clock.
PLATFORM_API void PlatformClockSetTickOffset(LONGLONG milliseconds);
PLATFORM_API void PlatformClockSetSystemTimeOffset(LONGLONG milliseconds);
}
