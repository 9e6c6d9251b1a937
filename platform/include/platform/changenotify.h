// Change notification of folders and registry keys: waitable handles a
// thread sleeps on instead of looking again and again. Kept apart from the
// headers every program includes; on Windows these come with windows.h.
#pragma once
#include <platform/files.h>
#include <platform/registry.h>

extern "C" {

// A waitable handle signalled when something in the folder changes; after a
// wait returns, FindNextChangeNotification asks for the next change (one
// made in between satisfies the next wait at once). Folders only, without
// their subfolders.
#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010
#define FILE_NOTIFY_CHANGE_LAST_ACCESS 0x00000020
#define FILE_NOTIFY_CHANGE_CREATION 0x00000040
#define FILE_NOTIFY_CHANGE_SECURITY 0x00000100
PLATFORM_API HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree,
                                                        DWORD dwNotifyFilter);
PLATFORM_API BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle);
PLATFORM_API BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle);

// Signals hEvent once when the key (or, with bWatchSubtree, a key below it)
// changes, is deleted or its handle is closed; without fAsynchronous the call
// itself waits for that. Call again for the next change.
#define REG_NOTIFY_CHANGE_NAME 0x00000001L
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x00000002L
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004L
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008L
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000L
PLATFORM_API LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter,
                                                    HANDLE hEvent, BOOL fAsynchronous);
}
