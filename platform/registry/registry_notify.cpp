// RegNotifyChangeKeyValue: every committed change replaces the registry's
// read-only copy beside the database, so a watch of that folder wakes the
// notifier exactly when something was written; it then compares each watched
// key's state (its last write time and counts, over the subtree when asked)
// with what it was when the notification was asked for.
#include <platform/changenotify.h>
#include <platform/synch.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dir_watch.h"
#include "registry_handles.h"
#include "registry_notify.h"
#include "registry_snapshot.h"

namespace platform::reg {
namespace {

// The key's state as far as a change of it shows; "" when it cannot be read
// (deleted, or its handle gone), which differs from any readable state.
std::string state_of(HKEY key, bool subtree, int depth = 0) {
    DWORD subkeys = 0, values = 0, longest = 0;
    FILETIME written{};
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest, nullptr, &values, nullptr, nullptr,
                         nullptr, &written) != ERROR_SUCCESS) {
        return {};
    }
    std::string state = std::to_string(subkeys) + "/" + std::to_string(values) + "/" +
                        std::to_string((uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    if (!subtree || depth > 64) return state;
    std::vector<wchar_t> name(longest + 2);
    for (DWORD i = 0;; ++i) {
        DWORD len = DWORD(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY child = nullptr;
        state += "{";
        if (RegOpenKeyExW(key, name.data(), 0, KEY_READ, &child) == ERROR_SUCCESS) {
            state += state_of(child, true, depth + 1);
            // Not RegCloseKey: that would come back into the notifier.
            close_handle(child);
        }
        state += "}";
    }
    return state;
}

struct Watch {
    std::string folder;
    HKEY key;
    bool subtree;
    HANDLE event;  // the notifier's own duplicate
    std::string seen;
};

struct Notifier {
    std::mutex mu;
    std::map<std::string, uint64_t> folders;  // folders watched, for as long as the process runs
    std::vector<Watch> watches;

    static Notifier& get() {
        static Notifier* n = new Notifier;  // the folder watcher may call in until the very end
        return *n;
    }

    void changed(const std::string& folder, const std::string& name, const std::string& copy_name) {
        if (!name.empty() && name != copy_name) return;
        std::lock_guard<std::mutex> lock(mu);
        for (size_t i = 0; i < watches.size();) {
            Watch& w = watches[i];
            if (w.folder == folder && state_of(w.key, w.subtree) != w.seen) {
                fire(w);
                watches.erase(watches.begin() + ptrdiff_t(i));
            } else {
                ++i;
            }
        }
    }

    static void fire(Watch& w) {
        SetEvent(w.event);
        CloseHandle(w.event);
    }
};

}  // namespace

void forget_notifications(HKEY h) {
    Notifier& n = Notifier::get();
    std::lock_guard<std::mutex> lock(n.mu);
    for (size_t i = 0; i < n.watches.size();) {
        if (n.watches[i].key == h) {
            Notifier::fire(n.watches[i]);
            n.watches.erase(n.watches.begin() + ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

}  // namespace platform::reg

using namespace platform::reg;

extern "C" {

LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY hKey, BOOL bWatchSubtree, DWORD dwNotifyFilter, HANDLE hEvent,
                                       BOOL fAsynchronous) {
    const DWORD filters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                          REG_NOTIFY_CHANGE_SECURITY;
    if ((dwNotifyFilter & filters) == 0 || (dwNotifyFilter & ~(filters | REG_NOTIFY_THREAD_AGNOSTIC)) != 0)
        return ERROR_INVALID_PARAMETER;
    if (fAsynchronous && !hEvent) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    if (!ref.predefined && !(ref.access & KEY_NOTIFY)) return ERROR_ACCESS_DENIED;

    HANDLE own = nullptr;
    HANDLE wait_on = nullptr;
    if (fAsynchronous) {
        if (!DuplicateHandle(GetCurrentProcess(), hEvent, GetCurrentProcess(), &own, 0, FALSE,
                             DUPLICATE_SAME_ACCESS))
            return LSTATUS(GetLastError());
    } else {
        own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!own || !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &wait_on, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS)) {
            if (own) CloseHandle(own);
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }

    const std::string copy = snapshot_path(ref.db->path());
    const size_t slash = copy.rfind('/');
    const std::string folder = copy.substr(0, slash == std::string::npos ? 0 : slash);
    const std::string copy_name = copy.substr(slash + 1);
    Notifier& n = Notifier::get();
    {
        std::lock_guard<std::mutex> lock(n.mu);
        // The folder is watched before the key's state is taken, so that no
        // change made after this call can go unseen.
        if (!n.folders.count(folder)) {
            uint64_t id = platform::dirwatch::watch(
                folder, [folder, copy_name](const std::string& name) {
                    Notifier::get().changed(folder, name, copy_name);
                });
            if (!id) {
                CloseHandle(own);
                if (wait_on) CloseHandle(wait_on);
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            n.folders.emplace(folder, id);
        }
        n.watches.push_back(Watch{folder, hKey, bWatchSubtree != FALSE, own, state_of(hKey, bWatchSubtree != FALSE)});
    }
    if (!fAsynchronous) {
        WaitForSingleObject(wait_on, INFINITE);
        CloseHandle(wait_on);
    }
    return ERROR_SUCCESS;
}

}  // extern "C"
