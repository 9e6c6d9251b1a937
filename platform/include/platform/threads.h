// Threads, thread-local storage and process/thread identity.
#pragma once
#include <platform/base.h>

extern "C" {
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef LPTHREAD_START_ROUTINE PTHREAD_START_ROUTINE;
typedef void(WINAPI* PFLS_CALLBACK_FUNCTION)(PVOID lpFlsData);

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define FLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define THREAD_GET_CONTEXT 0x0008
#define THREAD_SET_CONTEXT 0x0010
#define THREAD_SET_INFORMATION 0x0020
#define THREAD_QUERY_INFORMATION 0x0040
#define THREAD_IMPERSONATE 0x0100
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

PLATFORM_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                        LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                        DWORD dwCreationFlags, LPDWORD lpThreadId);
PLATFORM_API void WINAPI ExitThread(DWORD dwExitCode);
PLATFORM_API BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// There is no safe forced termination of a thread on Linux. This stand-in
// marks the thread ended with the given exit code (its handle signals at
// once) and leaves the real thread running detached until it returns by
// itself; nothing may rely on its resources being released.
PLATFORM_API BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode);
PLATFORM_API DWORD WINAPI ResumeThread(HANDLE hThread);
PLATFORM_API BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
PLATFORM_API int WINAPI GetThreadPriority(HANDLE hThread);
PLATFORM_API DWORD WINAPI GetThreadId(HANDLE Thread);
PLATFORM_API DWORD WINAPI GetCurrentThreadId(void);
PLATFORM_API DWORD WINAPI GetCurrentProcessId(void);
PLATFORM_API BOOL WINAPI SwitchToThread(void);

PLATFORM_API DWORD WINAPI TlsAlloc(void);
PLATFORM_API BOOL WINAPI TlsFree(DWORD dwTlsIndex);
PLATFORM_API LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex);
PLATFORM_API BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue);
// Fiber-local storage: as TLS, with a callback run for each thread's non-NULL
// value when that thread ends and when the index is freed.
PLATFORM_API DWORD WINAPI FlsAlloc(PFLS_CALLBACK_FUNCTION lpCallback);
PLATFORM_API BOOL WINAPI FlsFree(DWORD dwFlsIndex);
PLATFORM_API PVOID WINAPI FlsGetValue(DWORD dwFlsIndex);
PLATFORM_API BOOL WINAPI FlsSetValue(DWORD dwFlsIndex, PVOID lpFlsData);
}
