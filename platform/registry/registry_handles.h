// HKEY handles: what a handle stands for, the process's table of open keys
// and the predefined roots. HKEYs are not kernel handles and never reach the
// kernel handle table.
#pragma once
#include <platform/registry.h>

#include <memory>
#include <vector>

#include "registry_db.h"
#include "registry_names.h"

namespace platform::reg {

struct KeyRef {
    std::shared_ptr<Db> db;
    // The key row the handle is bound to. 0 only for HKEY_CLASSES_ROOT
    // itself, which binds on every call.
    int64_t id = 0;
    // Opened through HKEY_CLASSES_ROOT: path is the key's path below the
    // two Classes keys.
    bool merged = false;
    std::vector<Name> path;
    // The key as the caller named it, from its root (below the Classes keys
    // for a merged key), before any view moved it to WOW6432Node: where
    // a 32-bit view open relative to this handle starts.
    int64_t root = 0;
    std::vector<Name> logical;
    REGSAM access = 0;
    bool predefined = false;
};

// Fills ref for an open or predefined key; ERROR_INVALID_HANDLE otherwise.
// A predefined key refers to the current machine root's database.
LONG ref_from_hkey(HKEY h, KeyRef* ref);
HKEY add_handle(KeyRef ref);
// Maps a predefined root onto the key target stands for (a copy is kept,
// so target may be closed), or back to itself when target is null.
LONG override_predefined(HKEY predefined, HKEY target);
LONG close_handle(HKEY h);

// Turns the generic rights and MAXIMUM_ALLOWED into key rights and drops the
// view flags, which select where a key is found, not what the handle may do.
REGSAM map_key_access(REGSAM sam);

}  // namespace platform::reg
