// The read-only copy of a machine's registry that other accounts read: the
// database and its write-ahead files stay the owner's alone, since a lock
// any reader may take on them could stop every writer.
#pragma once
#include <string>

#include <sys/types.h>

struct sqlite3;

namespace platform::reg {

// Where the copy of the database at db_path is kept (beside it, in the
// machine root, which only the owner's account writes).
std::string snapshot_path(const std::string& db_path);

// Writes the committed state of `db` (outside a transaction) as the new copy,
// replacing the old one in one step; the copies of two writers are made one
// after the other, so the last one holds every commit. False on failure.
bool publish_snapshot(sqlite3* db, const std::string& db_path);

// Whether the copy is missing or older than the database's last change.
bool snapshot_stale(const std::string& db_path);

// Opens the copy read-only and without any lock (it is never written in
// place: a new copy replaces it). *ino is the copy's inode, compared with
// snapshot_changed to see when to reopen. SQLite's result code.
int open_snapshot(const std::string& db_path, sqlite3** db, ino_t* ino);
bool snapshot_changed(const std::string& db_path, ino_t ino);

}  // namespace platform::reg
