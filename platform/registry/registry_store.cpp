// SQL for the registry's key and value rows.
#include "registry_store.h"

#include <platform/timeapi.h>
#include <sqlite3.h>

namespace platform::reg {
namespace {
// Reads and changes the rows of the keys and vals tables. Keys form a tree through their parent
// column, values belong to a key's id, and lookups match the folded name while the written one is
// kept for display. An id of 0 means no key. Nothing here begins a transaction, so a caller that
// needs several steps to act as one must run them inside a single database read or write. Times
// are FILETIME values packed into one 64-bit integer.
int64_t now_filetime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return static_cast<int64_t>((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Reads by position, so each SELECT that feeds it must list its columns in this order, as those in
// key_row, children and child_at do.
KeyRow read_key(sqlite3_stmt* s) {
    // Columns: name, fold, class, volatile, mtime.
    KeyRow r;
    r.name = col_text(s, 0);
    r.fold = col_text(s, 1);
    r.cls = col_text(s, 2);
    r.is_volatile = col_int(s, 3) != 0;
    r.mtime = col_int(s, 4);
    return r;
}

ValueRow read_value(sqlite3_stmt* s) {
    // Columns: name, type, data.
    return ValueRow{col_text(s, 0), static_cast<DWORD>(col_int(s, 1)), col_blob(s, 2)};
}
}  // namespace

bool key_alive(Db& db, int64_t id) {
    sqlite3_stmt* s = db.stmt("SELECT 1 FROM keys WHERE id = ?");
    bind_int(s, 1, id);
    return step(s);
}

bool key_row(Db& db, int64_t id, KeyRow* out) {
    sqlite3_stmt* s = db.stmt("SELECT name, fold, class, volatile, mtime FROM keys WHERE id = ?");
    bind_int(s, 1, id);
    if (!step(s)) return false;
    *out = read_key(s);
    return true;
}

// Gives 0 when the row does not exist, which callers cannot tell from a stored parent of 0.
int64_t parent_of(Db& db, int64_t id) {
    sqlite3_stmt* s = db.stmt("SELECT parent FROM keys WHERE id = ?");
    bind_int(s, 1, id);
    return step(s) ? col_int(s, 0) : 0;
}

// Expects a name already folded by fold_name: "Software" and "SOFTWARE" both arrive as "SOFTWARE"
// and find the same row.
int64_t find_child(Db& db, int64_t parent, const std::string& fold) {
    sqlite3_stmt* s = db.stmt("SELECT id FROM keys WHERE parent = ? AND fold = ?");
    bind_int(s, 1, parent);
    bind_text(s, 2, fold);
    return step(s) ? col_int(s, 0) : 0;
}

// Follows parts downward one lookup at a time. With no parts it returns from unchanged, without
// checking that the row exists.
int64_t walk(Db& db, int64_t from, const std::vector<Name>& parts) {
    int64_t cur = from;
    for (const Name& p : parts) {
        // A missing component ends the walk; going on would search for rows whose parent is 0.
        if (cur == 0) return 0;
        cur = find_child(db, cur, p.fold);
    }
    return cur;
}

// Sets the time of the new row only. The parent's mtime stays as it is unless the caller also
// calls touch.
int64_t insert_key(Db& db, int64_t parent, const Name& name, const std::string& cls, bool is_volatile) {
    sqlite3_stmt* s = db.stmt(
        "INSERT INTO keys(parent, name, fold, class, volatile, mtime) VALUES (?, ?, ?, ?, ?, ?)");
    bind_int(s, 1, parent);
    bind_text(s, 2, name.text);
    bind_text(s, 3, name.fold);
    bind_text(s, 4, cls);
    bind_int(s, 5, is_volatile ? 1 : 0);
    bind_int(s, 6, now_filetime());
    step(s);
    // The rowid belongs to the connection's latest insert, so no other insert may come between the
    // step and this call.
    return sqlite3_last_insert_rowid(sqlite3_db_handle(s));
}

int64_t child_count(Db& db, int64_t id) {
    sqlite3_stmt* s = db.stmt("SELECT count(*) FROM keys WHERE parent = ?");
    bind_int(s, 1, id);
    // count(*) gives a row even for a key without children, so the result of step needs no check.
    step(s);
    return col_int(s, 0);
}

std::vector<KeyRow> children(Db& db, int64_t id) {
    sqlite3_stmt* s = db.stmt(
        "SELECT name, fold, class, volatile, mtime FROM keys WHERE parent = ? ORDER BY fold");
    bind_int(s, 1, id);
    std::vector<KeyRow> out;
    while (step(s)) out.push_back(read_key(s));
    return out;
}

// index counts from 0 in folded-name order, as in children. Positions shift with changes: with
// subkeys A and C, index 1 is C, but once B is added it is B.
bool child_at(Db& db, int64_t id, DWORD index, KeyRow* out) {
    sqlite3_stmt* s = db.stmt(
        "SELECT name, fold, class, volatile, mtime FROM keys WHERE parent = ? ORDER BY fold"
        " LIMIT 1 OFFSET ?");
    bind_int(s, 1, id);
    bind_int(s, 2, index);
    if (!step(s)) return false;
    *out = read_key(s);
    return true;
}

// Removes a key with all its descendants and their values. With keep_key the key's own row stays,
// stripped of values and subkeys and given a new mtime.
void delete_tree(Db& db, int64_t id, bool keep_key) {
    // The subtree is collected first so that both deletes see the same set.
    db.exec("CREATE TEMP TABLE IF NOT EXISTS doomed(id INTEGER PRIMARY KEY)");
    // The temporary table lasts as long as the connection, so ids from an earlier call may still
    // be in it.
    step(db.stmt("DELETE FROM temp.doomed"));
    // Starts from id itself and adds children level by level: if 5 has children 6 and 7, and 7 has
    // child 8, the set is 5, 6, 7, 8.
    sqlite3_stmt* s = db.stmt(
        "INSERT INTO temp.doomed(id) WITH RECURSIVE sub(id) AS"
        " (SELECT ? UNION ALL SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
        " SELECT id FROM sub");
    bind_int(s, 1, id);
    step(s);
    if (keep_key) {
        // Taking the key out of the set saves its row, but also hides its values from the delete
        // below, so they are removed separately here.
        s = db.stmt("DELETE FROM temp.doomed WHERE id = ?");
        bind_int(s, 1, id);
        step(s);
        s = db.stmt("DELETE FROM vals WHERE key = ?");
        bind_int(s, 1, id);
        step(s);
        touch(db, id);
    }
    step(db.stmt("DELETE FROM vals WHERE key IN (SELECT id FROM temp.doomed)"));
    step(db.stmt("DELETE FROM keys WHERE id IN (SELECT id FROM temp.doomed)"));
}

void touch(Db& db, int64_t id) {
    sqlite3_stmt* s = db.stmt("UPDATE keys SET mtime = ? WHERE id = ?");
    bind_int(s, 1, now_filetime());
    bind_int(s, 2, id);
    step(s);
}

bool get_value(Db& db, int64_t key, const std::string& fold, ValueRow* out) {
    sqlite3_stmt* s = db.stmt("SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
    bind_int(s, 1, key);
    bind_text(s, 2, fold);
    if (!step(s)) return false;
    *out = read_value(s);
    return true;
}

void put_value(Db& db, int64_t key, const Name& name, DWORD type, const std::vector<uint8_t>& data) {
    // An existing value keeps its name's case and its place in enumeration.
    sqlite3_stmt* s = db.stmt(
        "INSERT INTO vals(key, name, fold, type, data) VALUES (?, ?, ?, ?, ?)"
        " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
    bind_int(s, 1, key);
    bind_text(s, 2, name.text);
    bind_text(s, 3, name.fold);
    bind_int(s, 4, type);
    bind_blob(s, 5, data);
    step(s);
    // The key's time moves even when the stored data was already the same.
    touch(db, key);
}

bool drop_value(Db& db, int64_t key, const std::string& fold) {
    sqlite3_stmt* s = db.stmt("DELETE FROM vals WHERE key = ? AND fold = ?");
    bind_int(s, 1, key);
    bind_text(s, 2, fold);
    step(s);
    // Must be read before touch, whose UPDATE would overwrite the count. When no row matched, the
    // key's time stays unchanged.
    if (sqlite3_changes(sqlite3_db_handle(s)) == 0) return false;
    touch(db, key);
    return true;
}

// Values are numbered from 0 by row id, not by name as subkeys are, so overwriting one does not
// move it.
bool value_at(Db& db, int64_t key, DWORD index, ValueRow* out) {
    sqlite3_stmt* s = db.stmt("SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
    bind_int(s, 1, key);
    bind_int(s, 2, index);
    if (!step(s)) return false;
    *out = read_value(s);
    return true;
}

std::vector<ValueRow> all_values(Db& db, int64_t key) {
    // Uses the same order as value_at, so element i here is the value at index i while the key is
    // unchanged.
    sqlite3_stmt* s = db.stmt("SELECT name, type, data FROM vals WHERE key = ? ORDER BY id");
    bind_int(s, 1, key);
    std::vector<ValueRow> out;
    while (step(s)) out.push_back(read_value(s));
    return out;
}

}  // namespace platform::reg
