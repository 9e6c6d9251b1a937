// Rows of the registry database: keys by id, their values and children.
// Every function here runs inside a Db transaction and throws DbError.
#pragma once
#include <platform/wintypes.h>

#include <string>
#include <vector>

#include "registry_db.h"
#include "registry_names.h"

namespace platform::reg {

struct KeyRow {
    std::string name, fold, cls;
    bool is_volatile = false;
    int64_t mtime = 0;
};

struct ValueRow {
    std::string name;
    DWORD type = 0;
    std::vector<uint8_t> data;
};

bool key_alive(Db& db, int64_t id);
bool key_row(Db& db, int64_t id, KeyRow* out);
int64_t parent_of(Db& db, int64_t id);
int64_t find_child(Db& db, int64_t parent, const std::string& fold);
// Follows parts down from a key; 0 when a component is missing.
int64_t walk(Db& db, int64_t from, const std::vector<Name>& parts);
int64_t insert_key(Db& db, int64_t parent, const Name& name, const std::string& cls, bool is_volatile);
int64_t child_count(Db& db, int64_t id);
// Children ordered by folded name (the enumeration order).
std::vector<KeyRow> children(Db& db, int64_t id);
bool child_at(Db& db, int64_t id, DWORD index, KeyRow* out);
// Deletes a key with everything under it, or only what is under it.
void delete_tree(Db& db, int64_t id, bool keep_key);
void touch(Db& db, int64_t id);

bool get_value(Db& db, int64_t key, const std::string& fold, ValueRow* out);
void put_value(Db& db, int64_t key, const Name& name, DWORD type, const std::vector<uint8_t>& data);
bool drop_value(Db& db, int64_t key, const std::string& fold);
// Values in the order they were first written.
bool value_at(Db& db, int64_t key, DWORD index, ValueRow* out);
std::vector<ValueRow> all_values(Db& db, int64_t key);

}  // namespace platform::reg
