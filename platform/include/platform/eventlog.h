// The event log and debugger output. Events go to one text file of the
// machine, C:\Windows\Logs\EventLog.txt, a line per event; debugger output
// is appended to <root>/debug-output.log (and copied to stderr when
// PLATFORM_DEBUG_OUTPUT is set).
#pragma once
#include <platform/base.h>
#include <platform/security.h>

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

extern "C" {
// Only the local machine has an event log (NULL or empty server name).
PLATFORM_API HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName);
PLATFORM_API BOOL WINAPI DeregisterEventSource(HANDLE hEventLog);
// Line format: "<UTC time>\t<source>\t<type>\t<category>\t<event id>\t<pid>\t<strings joined by ' | '>"
// with " data=<hex>" appended when raw data is given; line breaks and tabs
// inside strings are written as \n, \r and \t. The event id is the low
// 16 bits of dwEventID, as the event viewer shows it.
PLATFORM_API BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                                      WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData);
PLATFORM_API void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
PLATFORM_API void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
}
