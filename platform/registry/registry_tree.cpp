// Key lookup and creation below a handle, and HKEY_CLASSES_ROOT's merged view.
#include "registry_tree.h"

#include <algorithm>
#include <map>

#include "registry_view.h"

namespace platform::reg {
namespace {
// Resolves key names to row ids below a handle. A KeyRef carries logical, the path as callers
// spelled it, and for a merged key also path, the place below Software\Classes that is looked up.
// bind settles the base handle, open_sub extends both names and searches, and create_sub runs
// open_sub first, then reuses the names it left in out when the key is missing. Merged lookups try
// the user's tree before the machine's, while merged creation goes to the machine's tree alone.
const std::vector<Name>& classes_path() {
    static const std::vector<Name> p = {make_name(L"SOFTWARE"), make_name(L"Classes")};
    return p;
}

bool redirectable_root(int64_t root) { return root == kMachineRoot || root == kUserRoot; }

int64_t classes_root(Db& db, bool user) { return walk(db, user ? kUserRoot : kMachineRoot, classes_path()); }

std::vector<Name> joined(const std::vector<Name>& a, const std::vector<Name>& b) {
    std::vector<Name> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The user's key wins over the machine's, as Windows binds HKCR keys.
int64_t find_merged(Db& db, const std::vector<Name>& path) {
    if (int64_t user = walk(db, classes_root(db, true), path)) return user;
    return walk(db, classes_root(db, false), path);
}

// Both refusals can come up only at the first missing component, before anything is inserted: the
// rights stay the same, and a key just inserted has the volatility asked for. With A present and
// A\B\C requested, B is inserted without cls, C receives it, and the disposition is
// REG_CREATED_NEW_KEY.
LONG create_plain(Db& db, int64_t from, const std::vector<Name>& parts, const std::string& cls,
                  bool is_volatile, REGSAM base_access, int64_t* out, DWORD* disposition) {
    int64_t cur = from;
    bool created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (int64_t child = find_child(db, cur, parts[i].fold)) {
            cur = child;
            continue;
        }
        // Rights matter only once something must be inserted; a path that already exists passes
        // without them.
        if (!(base_access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
        KeyRow parent;
        if (!is_volatile && key_row(db, cur, &parent) && parent.is_volatile) return ERROR_CHILD_MUST_BE_VOLATILE;
        cur = insert_key(db, cur, parts[i], i + 1 == parts.size() ? cls : std::string(), is_volatile);
        created = true;
    }
    *out = cur;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}
}  // namespace

// A merged ref without an id is looked up by path, and the id found stays in ref. Other refs keep
// their id, and root rows pass without asking key_alive.
LONG bind(Db& db, KeyRef& ref) {
    if (ref.merged && ref.id == 0) {
        ref.id = find_merged(db, ref.path);
        return ref.id ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    if (is_root_row(ref.id) || key_alive(db, ref.id)) return ERROR_SUCCESS;
    return ERROR_KEY_DELETED;
}

LONG open_sub(Db& db, const KeyRef& base, const std::vector<Name>& parts, bool view32, KeyRef* out) {
    KeyRef b = base;
    if (LONG rc = bind(db, b)) return rc;
    *out = KeyRef{};
    out->db = b.db;
    out->root = b.root;
    // The names are set before the search, so they survive ERROR_FILE_NOT_FOUND for create_sub to
    // use.
    out->logical = joined(b.logical, parts);
    if (b.merged) {
        out->merged = true;
        if (view32) {
            out->path = redirect32_classes(out->logical);
            out->id = find_merged(db, out->path);
        } else {
            out->path = joined(b.path, parts);
            out->id = parts.empty() ? b.id : find_merged(db, out->path);
        }
    } else if (view32 && redirectable_root(b.root)) {
        // The view is decided on the whole name: the handle may sit on
        // either side of a redirection.
        out->id = walk(db, b.root, redirect32(b.root, out->logical));
    } else {
        out->id = walk(db, b.id, parts);
    }
    return out->id ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG create_sub(Db& db, const KeyRef& base, const std::vector<Name>& parts, const std::string& cls,
                bool is_volatile, bool view32, KeyRef* out, DWORD* disposition) {
    LONG rc = open_sub(db, base, parts, view32, out);
    if (rc == ERROR_SUCCESS) {
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        return rc;
    }
    if (rc != ERROR_FILE_NOT_FOUND) return rc;
    if (!base.merged) {
        // Same start and path as the lookup in open_sub, so the key is created where a later
        // 32-bit open searches.
        if (view32 && redirectable_root(base.root))
            return create_plain(db, base.root, redirect32(base.root, out->logical), cls, is_volatile, base.access,
                                &out->id, disposition);
        KeyRef b = base;
        bind(db, b);
        return create_plain(db, b.id, parts, cls, is_volatile, base.access, &out->id, disposition);
    }
    // Neither tree has it: new classes keys go to the machine.
    int64_t machine = classes_root(db, false);
    if (!machine) return ERROR_KEY_DELETED;
    return create_plain(db, machine, out->path, cls, is_volatile, base.access, &out->id, disposition);
}

// A plain ref must be bound already, since its id is used; a merged one is listed by path.
std::vector<KeyRow> visible_children(Db& db, const KeyRef& ref) {
    if (!ref.merged) return children(db, ref.id);
    std::map<std::string, KeyRow> merged;
    // Machine rows go in first so that the user's overwrite them on an equal fold. The map also
    // restores the order by folded name.
    if (int64_t machine = walk(db, classes_root(db, false), ref.path))
        for (KeyRow& r : children(db, machine)) merged[r.fold] = std::move(r);
    if (int64_t user = walk(db, classes_root(db, true), ref.path))
        for (KeyRow& r : children(db, user)) merged[r.fold] = std::move(r);
    std::vector<KeyRow> out;
    out.reserve(merged.size());
    for (auto& [fold, r] : merged) out.push_back(std::move(r));
    return out;
}

}  // namespace platform::reg
