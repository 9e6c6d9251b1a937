// Opening, creating, closing and flushing registry keys.
#include <platform/registry.h>
#include <platform/utf.h>

#include "registry_notify.h"
#include "registry_tree.h"
#include "registry_view.h"

using namespace platform::reg;

namespace {
// Implements the public calls that open, create, close and flush keys. open_key and create_key do
// the main work: they null the out handle, check the view flags, resolve the caller's handle to a
// KeyRef, split the path, and run the lookup or insertion inside one database read or write. Only
// after that succeeds is the KeyRef given its rights and entered in the handle table. The A forms
// convert their strings from UTF-8 and call the W forms.
constexpr DWORD kKnownCreateOptions = REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;

LONG open_key(HKEY hKey, const wchar_t* sub, REGSAM sam, PHKEY out) {
    *out = nullptr;
    bool view32 = false;
    if (LONG rc = view_of(sam, &view32)) return rc;
    KeyRef base;
    if (LONG rc = ref_from_hkey(hKey, &base)) return rc;
    std::vector<Name> parts;
    if (LONG rc = split_path(sub, &parts)) return rc;
    KeyRef opened;
    LONG rc = base.db->read([&] { return open_sub(*base.db, base, parts, view32, &opened); });
    if (rc != ERROR_SUCCESS) return rc;
    // Replaces whatever access the KeyRef held: the handle's rights come from sam, so
    // MAXIMUM_ALLOWED gives KEY_ALL_ACCESS and KEY_READ stays KEY_READ.
    opened.access = map_key_access(sam);
    *out = add_handle(std::move(opened));
    return ERROR_SUCCESS;
}

LONG create_key(HKEY hKey, const wchar_t* sub, const wchar_t* cls, DWORD options, REGSAM sam, PHKEY out,
                LPDWORD disposition) {
    *out = nullptr;
    if (options & REG_OPTION_CREATE_LINK) return ERROR_NOT_SUPPORTED;  // symbolic links are not kept
    // Of the three accepted options only REG_OPTION_VOLATILE has an effect below; the other two
    // are let through and ignored.
    if (options & ~kKnownCreateOptions) return ERROR_INVALID_PARAMETER;
    bool view32 = false;
    if (LONG rc = view_of(sam, &view32)) return rc;
    KeyRef base;
    if (LONG rc = ref_from_hkey(hKey, &base)) return rc;
    std::vector<Name> parts;
    if (LONG rc = split_path(sub, &parts)) return rc;
    std::string cls8 = platform::to_utf8(cls);
    KeyRef made;
    DWORD disp = 0;
    // base shares ownership of the database, so it stays open through the write even if another
    // thread closes hKey.
    LONG rc = base.db->write([&] {
        return create_sub(*base.db, base, parts, cls8, (options & REG_OPTION_VOLATILE) != 0, view32, &made,
                          &disp);
    });
    if (rc != ERROR_SUCCESS) return rc;
    made.access = map_key_access(sam);
    *out = add_handle(std::move(made));
    // Written only on success; a failed call leaves the caller's variable as it was.
    if (disposition) *disposition = disp;
    return ERROR_SUCCESS;
}
}  // namespace

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired,
                             PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    return open_key(hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    // Null is passed on as null, which split_path treats like an empty path: no components.
    if (!lpSubKey) return RegOpenKeyExW(hKey, nullptr, ulOptions, samDesired, phkResult);
    return RegOpenKeyExW(hKey, platform::from_utf8(lpSubKey).c_str(), ulOptions, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    if (!lpSubKey || !*lpSubKey) {
        // The old form hands back the very handle it was given.
        KeyRef ref;
        // The handle is still checked, so a closed HKEY fails and *phkResult is not written. On
        // success the caller holds one handle in two variables, and closing either closes both.
        if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    // This form has no access parameter, so it asks for everything.
    return open_key(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*Reserved*/, LPWSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
    return create_key(hKey, lpSubKey, lpClass, dwOptions, samDesired, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                               REGSAM samDesired, const SECURITY_ATTRIBUTES* lpSecurityAttributes,
                               PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::wstring sub = platform::from_utf8(lpSubKey);
    std::wstring cls = lpClass ? platform::from_utf8(lpClass) : std::wstring();
    // A null class stays null instead of becoming an empty string. Both strings must live until
    // the call returns, as only their pointers are passed.
    return RegCreateKeyExW(hKey, sub.c_str(), Reserved, lpClass ? cls.data() : nullptr, dwOptions, samDesired,
                           lpSecurityAttributes, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    // Unlike in RegOpenKeyW, only null returns the same handle; an empty string goes through
    // create_key and gets a new one.
    if (!lpSubKey) {
        KeyRef ref;
        if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    return create_key(hKey, lpSubKey, nullptr, 0, MAXIMUM_ALLOWED, phkResult, nullptr);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    // Fired before the handle goes away; otherwise a thread blocked in a synchronous
    // RegNotifyChangeKeyValue on it would sleep on until the next registry change.
    forget_notifications(hKey);
    return close_handle(hKey);
}

LSTATUS WINAPI RegOverridePredefKey(HKEY hKey, HKEY hNewHKey) { return override_predefined(hKey, hNewHKey); }

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
    // Every change is committed when its call returns; this only checks the key.
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    // The handle table knows nothing of deleted rows, so the check has to go to the database.
    return ref.db->read([&] { return bind(*ref.db, ref); });
}

}  // extern "C"
