// The table of open HKEYs and the predefined roots.
#include "registry_handles.h"

#include "registry_stamp.h"

#include <mutex>
#include <unordered_map>

namespace platform::reg {
namespace {
// Resolves HKEY values to KeyRef copies and hands out new handles. ref_from_hkey is the shared
// lookup: a predefined root gives its override if one is mapped, else a fresh KeyRef on the
// current database, and other values come from the table that add_handle fills and close_handle
// empties. The table and the override map have separate mutexes, never held together here. Callers
// get copies, so a KeyRef in use outlives the closing of its handle.
struct Table {
    std::mutex mu;
    std::unordered_map<uintptr_t, KeyRef> keys;
    // Values are never reused, so a stale HKEY fails instead of reaching a
    // key opened later.
    uintptr_t next = 0x1000;
};
Table& table() {
    static Table* t = new Table;  // keys may be closed during exit
    return *t;
}

// Predefined roots the process has mapped onto other keys, by handle value.
struct Overrides {
    std::mutex mu;
    std::unordered_map<uint32_t, KeyRef> keys;
};
Overrides& overrides() {
    static Overrides* o = new Overrides;
    return *o;
}
}  // namespace

LONG override_predefined(HKEY predefined, HKEY target) {
    auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(predefined));
    if (v < 0x80000000u || v > 0x80000005u) return ERROR_INVALID_HANDLE;
    KeyRef ref;
    if (target) {
        // Resolved before o.mu is taken: ref_from_hkey locks that same mutex when target is itself
        // a predefined root.
        if (LONG rc = ref_from_hkey(target, &ref)) return rc;
    }
    Overrides& o = overrides();
    std::lock_guard<std::mutex> lock(o.mu);
    // Counted under the lock, before the map changes: a reader that stamps the new count and then
    // looks up the root waits for the new mapping.
    note_predefined_override();
    if (!target) {
        o.keys.erase(v);
    } else {
        ref.predefined = true;  // never closed through the root's handle
        o.keys[v] = std::move(ref);
    }
    return ERROR_SUCCESS;
}

REGSAM map_key_access(REGSAM sam) {
    // Specific rights pass through unchanged, so GENERIC_WRITE | KEY_NOTIFY becomes KEY_WRITE |
    // KEY_NOTIFY.
    REGSAM out = sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED |
                         KEY_WOW64_RES);
    if (sam & (GENERIC_READ | GENERIC_EXECUTE)) out |= KEY_READ;
    if (sam & GENERIC_WRITE) out |= KEY_WRITE;
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= KEY_ALL_ACCESS;
    return out;
}

LONG ref_from_hkey(HKEY h, KeyRef* ref) {
    auto v = reinterpret_cast<uintptr_t>(h);
    int64_t root = 0;
    bool classes = false;
    switch (static_cast<uint32_t>(v)) {
    case 0x80000000u: classes = true; break;
    case 0x80000001u: root = kUserRoot; break;
    case 0x80000002u: root = kMachineRoot; break;
    case 0x80000003u: root = kUsersRoot; break;
    case 0x80000005u: root = kConfigRoot; break;
    default: break;
    }
    // Predefined values arrive sign-extended from a 32-bit LONG.
    const uint64_t high = uint64_t(v) >> 32;
    // The switch saw only the low 32 bits. 0x80000002 and 0xFFFFFFFF80000002 both mean the machine
    // root, while 0x180000002 is looked up in the table.
    bool predefined_bits = high == 0xFFFFFFFFu || high == 0;
    if ((root || classes) && predefined_bits) {
        {
            Overrides& o = overrides();
            std::lock_guard<std::mutex> lock(o.mu);
            auto it = o.keys.find(static_cast<uint32_t>(v));
            if (it != o.keys.end()) {
                *ref = it->second;
                return ERROR_SUCCESS;
            }
        }
        LONG err;
        *ref = KeyRef{};
        ref->db = Db::current(&err);
        ref->id = root;
        ref->root = root;
        ref->merged = classes;
        ref->access = KEY_ALL_ACCESS;
        ref->predefined = true;
        return err;
    }
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.keys.find(v);
    if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
    *ref = it->second;
    return ERROR_SUCCESS;
}

HKEY add_handle(KeyRef ref) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    uintptr_t v = t.next;
    t.next += 4;
    // A KeyRef copied from a root or an override has this set, and close_handle would then never
    // remove the entry.
    ref.predefined = false;
    t.keys.emplace(v, std::move(ref));
    return reinterpret_cast<HKEY>(v);
}

LONG close_handle(HKEY h) {
    KeyRef ref;
    LONG rc = ref_from_hkey(h, &ref);
    // Closing a predefined root succeeds and changes nothing.
    if (rc != ERROR_SUCCESS || ref.predefined) return rc;
    Table& t = table();
    std::unique_lock<std::mutex> lock(t.mu);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(h));
    // Another thread may have closed the handle since the lookup above released the lock.
    if (it == t.keys.end()) return ERROR_INVALID_HANDLE;
    KeyRef doomed = std::move(it->second);
    t.keys.erase(it);
    lock.unlock();  // the connection may close with the last reference
    return ERROR_SUCCESS;
}

}  // namespace platform::reg
