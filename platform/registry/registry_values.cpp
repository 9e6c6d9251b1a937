// Querying, setting and deleting registry values.
#include "registry_values.h"

#include <platform/registry.h>
#include <platform/utf.h>

#include "registry_data.h"
#include "registry_tree.h"

using namespace platform::reg;

namespace platform::reg {

// Moves one value between a caller's buffer and its database row. The query, set and delete calls
// turn the HKEY into a local KeyRef; load_value and store_value then check the handle's rights and
// run the database work in a single read or write transaction, while RegDeleteValueW does these
// steps itself. The wide and narrow calls differ in how they convert the name and the data. The
// KeyRef travels by reference because bind may fill in its id.
LONG load_value(KeyRef& ref, const wchar_t* name, ValueRow* out) {
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    std::string fold = fold_name(name ? name : L"");
    Db& db = *ref.db;
    return db.read([&]() -> LONG {
        // A merged key may not have a row yet, and get_value needs an id, so only this case binds
        // before the lookup.
        if (ref.id == 0) {
            if (LONG rc = bind(db, ref)) return rc;
        }
        if (get_value(db, ref.id, fold, out)) return ERROR_SUCCESS;
        // Only a miss pays for telling a deleted key apart.
        if (LONG rc = bind(db, ref)) return rc;
        return ERROR_FILE_NOT_FOUND;
    });
}

LONG store_value(KeyRef& ref, const wchar_t* name, DWORD type, std::vector<uint8_t> data) {
    // Rights and name are checked before the write transaction starts, so a refused call never
    // opens one.
    if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (LONG rc = check_value_name(name)) return rc;
    Name n = make_name(name ? name : L"");
    Db& db = *ref.db;
    return db.write([&]() -> LONG {
        // Unlike the read path, a write binds first: put_value must not attach a row to a key that
        // was deleted.
        if (LONG rc = bind(db, ref)) return rc;
        put_value(db, ref.id, n, type, data);
        return ERROR_SUCCESS;
    });
}

}  // namespace platform::reg

namespace {
using Convert = std::vector<uint8_t> (*)(DWORD, const std::vector<uint8_t>&);

// convert turns the stored bytes into the caller's wide or narrow form before copy_out sees them,
// so the size is judged on the converted data.
LONG query(HKEY hKey, const wchar_t* name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cb,
           Convert convert) {
    // data may be NULL, but a buffer without a count has no known capacity and is refused.
    if (reserved || (data && !cb)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    ValueRow v;
    if (LONG rc = load_value(ref, name, &v)) return rc;
    // Set before the copy, so the caller learns the type whatever copy_out returns.
    if (type) *type = v.type;
    return copy_out(convert(v.type, v.data), data, cb);
}
}  // namespace

extern "C" {

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    return query(hKey, lpValueName, lpReserved, lpType, lpData, lpcbData, wide_from_stored);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    std::wstring name = platform::from_utf8(lpValueName ? lpValueName : "");
    return query(hKey, name.c_str(), lpReserved, lpType, lpData, lpcbData, narrow_from_stored);
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    // NULL data is accepted only with a zero count, which stores a value without caller bytes.
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    return store_value(ref, lpValueName, dwType, stored_from_wide(dwType, lpData, cbData));
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD /*Reserved*/, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    std::wstring name = platform::from_utf8(lpValueName ? lpValueName : "");
    return store_value(ref, name.c_str(), dwType, stored_from_narrow(dwType, lpData, cbData));
}

LSTATUS WINAPI RegSetKeyValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValueName, DWORD dwType, LPCVOID lpData,
                               DWORD cbData) {
    if (!lpSubKey || !*lpSubKey)
        return RegSetValueExW(hKey, lpValueName, 0, dwType, static_cast<const BYTE*>(lpData), cbData);
    HKEY sub = nullptr;
    LONG rc = RegCreateKeyExW(hKey, lpSubKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    // The result is kept in rc so that the temporary handle is closed on failure as well.
    rc = RegSetValueExW(sub, lpValueName, 0, dwType, static_cast<const BYTE*>(lpData), cbData);
    RegCloseKey(sub);
    return rc;
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    std::string fold = fold_name(lpValueName ? lpValueName : L"");
    Db& db = *ref.db;
    return db.write([&]() -> LONG {
        if (LONG rc = bind(db, ref)) return rc;
        // bind has already ruled out a deleted key, so a miss here means that the value itself is
        // absent.
        return drop_value(db, ref.id, fold) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

}  // extern "C"
