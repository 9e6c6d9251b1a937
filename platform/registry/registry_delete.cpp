// Deleting registry keys: one empty key, or a whole subtree.
#include <platform/registry.h>

#include "registry_tree.h"
#include "registry_view.h"

using namespace platform::reg;

namespace {
// Finds the key to delete: the subkey, or with no components the key itself.
LONG target_of(Db& db, const KeyRef& base, const std::vector<Name>& parts, bool view32, int64_t* id) {
    KeyRef target;
    if (LONG rc = open_sub(db, base, parts, view32, &target)) return rc;
    *id = target.id;
    return ERROR_SUCCESS;
}

// Must run before the key's row is deleted, since the parent is looked up from the key's id. A
// parent of 0, which the schema gives the predefined roots, leaves nothing to touch.
void touch_parent(Db& db, int64_t id) {
    if (int64_t parent = parent_of(db, id)) touch(db, parent);
}
}  // namespace

extern "C" {

LSTATUS WINAPI RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired, DWORD /*Reserved*/) {
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    bool view32 = false;
    if (LONG rc = view_of(samDesired, &view32)) return rc;
    KeyRef base;
    if (LONG rc = ref_from_hkey(hKey, &base)) return rc;
    std::vector<Name> parts;
    if (LONG rc = split_path(lpSubKey, &parts)) return rc;
    Db& db = *base.db;
    // The lookup, the child count and the delete share one write transaction, so no other process
    // can add a subkey between the check and the delete. An error returned from the lambda rolls
    // it back.
    return db.write([&]() -> LONG {
        int64_t id = 0;
        if (LONG rc = target_of(db, base, parts, view32, &id)) return rc;
        // Windows deletes only leaf keys this way, and never a root.
        if (is_root_row(id) || child_count(db, id) > 0) return ERROR_ACCESS_DENIED;
        touch_parent(db, id);
        delete_tree(db, id, false);
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return RegDeleteKeyExW(hKey, lpSubKey, 0, 0); }

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    KeyRef base;
    if (LONG rc = ref_from_hkey(hKey, &base)) return rc;
    constexpr REGSAM kNeeded = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
    // All three rights are required, hence the comparison with the whole mask; a plain nonzero
    // test would admit a handle holding just one of them.
    if ((base.access & kNeeded) != kNeeded) return ERROR_ACCESS_DENIED;
    std::vector<Name> parts;
    if (LONG rc = split_path(lpSubKey, &parts)) return rc;
    // Only a null lpSubKey keeps the key and empties it; an empty string does not.
    bool keep = lpSubKey == nullptr;
    Db& db = *base.db;
    return db.write([&]() -> LONG {
        int64_t id = 0;
        if (LONG rc = target_of(db, base, parts, process_view32(), &id)) return rc;
        // A predefined root may be emptied but not removed.
        if (!keep && is_root_row(id)) return ERROR_ACCESS_DENIED;
        if (!keep) touch_parent(db, id);
        delete_tree(db, id, keep);
        return ERROR_SUCCESS;
    });
}

}  // extern "C"
