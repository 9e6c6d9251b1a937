// Listing a key: subkeys and values by index, and the key's summary.
#include <platform/registry.h>
#include <platform/utf.h>

#include <algorithm>

#include "registry_data.h"
#include "registry_tree.h"

using namespace platform::reg;

namespace {
// Answers index-based listing calls and the summary of a key. Each call checks its arguments,
// resolves the handle, tests the access right, then gathers rows inside one read transaction.
// Conversion to wide characters and writes to the caller's buffers come after it ends, so the
// database lock is not held meanwhile. No position is kept between calls: an index counts into the
// listing as it stands at that call, so a change in between can shift entries.
void put_time(PFILETIME ft, int64_t t) {
    if (!ft) return;
    // The 64-bit time is split into halves: 0x100000002 gives a low part of 2 and a high part of
    // 1.
    ft->dwLowDateTime = static_cast<DWORD>(uint64_t(t));
    ft->dwHighDateTime = static_cast<DWORD>(uint64_t(t) >> 32);
}

// Counts wide characters without a terminator, not UTF-8 bytes: "é" takes two bytes in UTF-8 but
// counts as 1.
DWORD wide_len(const std::string& utf8) { return static_cast<DWORD>(platform::from_utf8(utf8).size()); }
}  // namespace

extern "C" {

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName || lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    KeyRow row;
    Db& db = *ref.db;
    LONG rc = db.read([&]() -> LONG {
        // ref.id is used only after bind has succeeded in this transaction.
        if (LONG rc = bind(db, ref)) return rc;
        // A plain key fetches just the row asked for. A merged key needs its whole visible list
        // built first, as the index counts across that list.
        if (!ref.merged) return child_at(db, ref.id, dwIndex, &row) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
        std::vector<KeyRow> all = visible_children(db, ref);
        if (dwIndex >= all.size()) return ERROR_NO_MORE_ITEMS;
        row = std::move(all[dwIndex]);
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // On success *lpcchName shrinks to the name's length, so a caller looping over indexes must
    // set it back to the buffer's capacity each time. The name is already written if the class
    // buffer then proves too small.
    if (LONG r = copy_name(platform::from_utf8(row.name), lpName, lpcchName)) return r;
    if (lpClass) {
        if (LONG r = copy_name(platform::from_utf8(row.cls), lpClass, lpcchClass)) return r;
    }
    put_time(lpftLastWriteTime, row.mtime);
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    ValueRow v;
    Db& db = *ref.db;
    LONG rc = db.read([&]() -> LONG {
        if (LONG rc = bind(db, ref)) return rc;
        return value_at(db, ref.id, dwIndex, &v) ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    // A name buffer that is too small ends the call before the type or data size is reported.
    if (LONG r = copy_name(platform::from_utf8(v.name), lpValueName, lpcchValueName)) return r;
    if (lpType) *lpType = v.type;
    // The size reported is that of the wide form: "ab" with its terminator is stored in 6 bytes
    // but needs 12 where wchar_t has 4.
    return copy_out(wide_from_stored(v.type, v.data), lpData, lpcbData);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
    KeyRef ref;
    if (LONG rc = ref_from_hkey(hKey, &ref)) return rc;
    if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    KeyRow self;
    std::vector<KeyRow> subs;
    std::vector<ValueRow> vals;
    Db& db = *ref.db;
    // Reading the key, its subkeys and its values in one transaction makes the counts and maximums
    // describe the same state.
    LONG rc = db.read([&]() -> LONG {
        if (LONG rc = bind(db, ref)) return rc;
        key_row(db, ref.id, &self);
        subs = visible_children(db, ref);
        vals = all_values(db, ref.id);
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;

    // These stay 0 for a key without subkeys or values. Name and class lengths are in characters
    // without the terminator, so a caller adds one when sizing a buffer; max_data is in bytes.
    DWORD max_sub = 0, max_class = 0, max_name = 0, max_data = 0;
    for (const KeyRow& k : subs) {
        max_sub = std::max(max_sub, wide_len(k.name));
        max_class = std::max(max_class, wide_len(k.cls));
    }
    for (const ValueRow& v : vals) {
        max_name = std::max(max_name, wide_len(v.name));
        max_data = std::max(max_data, static_cast<DWORD>(wide_from_stored(v.type, v.data).size()));
    }
    // A class buffer that is too small returns here, before any count is written. Without a
    // buffer, lpcchClass alone receives the class length.
    if (lpClass) {
        if (LONG r = copy_name(platform::from_utf8(self.cls), lpClass, lpcchClass)) return r;
    } else if (lpcchClass) {
        *lpcchClass = wide_len(self.cls);
    }
    if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(subs.size());
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = max_sub;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = max_class;
    if (lpcValues) *lpcValues = static_cast<DWORD>(vals.size());
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = max_name;
    if (lpcbMaxValueLen) *lpcbMaxValueLen = max_data;
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;  // no descriptors are kept on keys
    put_time(lpftLastWriteTime, self.mtime);
    return ERROR_SUCCESS;
}

}  // extern "C"
