// Folder change notification (FindFirstChangeNotificationW and friends): an
// auto-reset event that the process's folder watcher sets on every change,
// so a change made between a wait and the next FindNextChangeNotification is
// not lost.
#include <platform/changenotify.h>
#include <platform/synch.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "dir_watch.h"
#include "paths.h"

namespace {

// Hands out an auto-reset event as the notification handle and ties it to a folder watch whose
// callback sets that event. A map guarded by g_lock pairs the event with its watch id: opening
// adds the pair, and closing removes it, then ends the watch and the event. A handle that is not
// in the map is refused with ERROR_INVALID_HANDLE.
std::mutex g_lock;
// Allocated once and never destroyed, so calls made while static objects are torn down at exit
// still find it. Callers hold g_lock.
std::map<HANDLE, uint64_t>& handles() {
    static auto* m = new std::map<HANDLE, uint64_t>;
    return *m;
}

}  // namespace

extern "C" {

HANDLE WINAPI FindFirstChangeNotificationW(LPCWSTR lpPathName, BOOL bWatchSubtree, DWORD dwNotifyFilter) {
    const DWORD filters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                          FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                          FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;
    if (!lpPathName || dwNotifyFilter == 0 || (dwNotifyFilter & ~filters)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (bWatchSubtree) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    std::string folder;
    DWORD error = 0;
    if (!platform::map_path(lpPathName, &folder, &error)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) return INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> lock(g_lock);
    const uint64_t id = platform::dirwatch::watch(folder, [event](const std::string&) { SetEvent(event); });
    if (!id) {
        CloseHandle(event);
        SetLastError(platform::error_from_errno(errno, folder));
        return INVALID_HANDLE_VALUE;
    }
    handles()[event] = id;
    return event;
}

BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!handles().count(hChangeHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Nothing needs re-arming: a satisfied wait has already reset the event, and the watch keeps
    // running.
    return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle) {
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        auto it = handles().find(hChangeHandle);
        if (it == handles().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        id = it->second;
        // Erasing under the lock lets only one of two concurrent closes go on; the other finds no
        // entry.
        handles().erase(it);
    }
    // The watch ends before its event is closed, because its callback signals the event by handle
    // value.
    platform::dirwatch::unwatch(id);
    return CloseHandle(hChangeHandle);
}

}  // extern "C"
