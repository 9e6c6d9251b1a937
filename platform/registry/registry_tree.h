// Finding, creating and binding keys below a handle, including the merged
// view of HKEY_CLASSES_ROOT. Runs inside a Db transaction.
#pragma once
#include "registry_handles.h"
#include "registry_store.h"

namespace platform::reg {

// Makes ref.id name a live key: binds HKEY_CLASSES_ROOT, and answers
// ERROR_KEY_DELETED for a handle whose key was deleted.
LONG bind(Db& db, KeyRef& ref);

// Opens an existing key below base (parts may be empty: the same key), in
// the 32-bit view of the registry when view32 is set. The result has no
// access yet; the caller sets it.
LONG open_sub(Db& db, const KeyRef& base, const std::vector<Name>& parts, bool view32, KeyRef* out);

// Opens or creates; creating needs KEY_CREATE_SUB_KEY on base.
LONG create_sub(Db& db, const KeyRef& base, const std::vector<Name>& parts, const std::string& cls,
                bool is_volatile, bool view32, KeyRef* out, DWORD* disposition);

// The subkeys a handle shows, in enumeration order (both trees for a
// merged key, the user's entry winning on a name present in both).
std::vector<KeyRow> visible_children(Db& db, const KeyRef& ref);

// The key's own id is one of the predefined roots (never deleted).
inline bool is_root_row(int64_t id) { return id >= kMachineRoot && id <= kConfigRoot; }

}  // namespace platform::reg
