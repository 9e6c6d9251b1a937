// Handles and the per-thread last error.
#pragma once
#include <platform/winerror.h>
#include <platform/wintypes.h>

extern "C" {
// Declares the C-linkage calls for handles and the calling thread's last error, which has to be
// read on the thread that made the failing call, before another call replaces it.
PLATFORM_API DWORD WINAPI GetLastError(void);
PLATFORM_API void WINAPI SetLastError(DWORD dwErrCode);
PLATFORM_API BOOL WINAPI CloseHandle(HANDLE hObject);
PLATFORM_API HANDLE WINAPI GetCurrentProcess(void);
PLATFORM_API HANDLE WINAPI GetCurrentThread(void);

// Separate bits for dwOptions, so both can be passed together as 0x3.
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002
// Only the current process may be named as source and target.
PLATFORM_API BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle,
                                         HANDLE hTargetProcessHandle, LPHANDLE lpTargetHandle,
                                         DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwOptions);

// Separate bits as well: test them with a mask, since both may be set at once.
#define HANDLE_FLAG_INHERIT 0x00000001
#define HANDLE_FLAG_PROTECT_FROM_CLOSE 0x00000002
PLATFORM_API BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags);
}
