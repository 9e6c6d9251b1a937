// Opening, preparing and caching the registry database of each machine root.
#include "registry_db.h"

#include <platform/winerror.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "registry_snapshot.h"
#include "root.h"

namespace platform::reg {

LONG map_sqlite_error(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK: case SQLITE_ROW: case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_CORRUPT: case SQLITE_NOTADB: case SQLITE_FORMAT: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_REGISTRY_IO_FAILED;
    }
}

namespace {
constexpr int kBusyTimeoutMs = 10000;

void check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw DbError{map_sqlite_error(rc)};
}

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', volatile INTEGER NOT NULL DEFAULT 0,"
    " mtime INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, fold))",
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold))",
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, 0, 'HKEY_USERS', 'HKEY_USERS'),"
    " (4, 0, 'HKEY_CURRENT_CONFIG', 'HKEY_CURRENT_CONFIG')",
    // HKEY_CLASSES_ROOT shows this key; Windows always has it.
    "INSERT OR IGNORE INTO keys(parent, name, fold) VALUES (1, 'SOFTWARE', 'SOFTWARE')",
    "INSERT OR IGNORE INTO keys(parent, name, fold)"
    " SELECT id, 'Classes', 'CLASSES' FROM keys WHERE parent = 1 AND fold = 'SOFTWARE'",
};

// Connections of recently used roots stay open even without key handles, so
// calls on predefined keys do not reopen the file each time; older ones close
// when their last handle does.
struct Cache {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<Db>> all;
    std::deque<std::shared_ptr<Db>> recent;
};
Cache& cache() {
    static Cache* c = new Cache;  // outlives handles closed during exit
    return *c;
}

std::atomic<uint64_t> g_connections{0};

struct Batch {
    int depth = 0;
    std::vector<std::shared_ptr<Db>> held_back;
};
thread_local Batch t_batch;
}  // namespace

CopyBatch::CopyBatch() { ++t_batch.depth; }

CopyBatch::~CopyBatch() {
    if (--t_batch.depth > 0) return;
    std::vector<std::shared_ptr<Db>> dbs;
    dbs.swap(t_batch.held_back);
    for (const auto& db : dbs) db->publish_held_back();
}

bool CopyBatch::hold_back(Db& db) {
    if (t_batch.depth == 0) return false;
    std::shared_ptr<Db> self = db.shared_from_this();
    for (const auto& d : t_batch.held_back)
        if (d == self) return true;
    t_batch.held_back.push_back(std::move(self));
    return true;
}

void Db::publish_held_back() {
    std::lock_guard<std::mutex> lock(mu_);
    if (ready_ && !read_only_ && db_) publish_snapshot(db_, path_);
}

Db::Db(std::string path) : path_(std::move(path)) {}

Db::~Db() {
    for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
    if (db_) sqlite3_close_v2(db_);
}

std::shared_ptr<Db> Db::current(LONG* err) {
    std::string root = machine_root();
    *err = ERROR_SUCCESS;
    Cache& c = cache();
    std::lock_guard<std::mutex> lock(c.mu);
    std::shared_ptr<Db> db = c.all[root].lock();
    if (!db) {
        db = std::make_shared<Db>(root + "/registry.db");
        c.all[root] = db;
    }
    if (c.recent.empty() || c.recent.front() != db) {
        for (auto it = c.recent.begin(); it != c.recent.end(); ++it)
            if (*it == db) { c.recent.erase(it); break; }
        c.recent.push_front(db);
        if (c.recent.size() > 4) c.recent.pop_back();
    }
    return db;
}

sqlite3_stmt* Db::stmt(const char* sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr));
    stmts_[sql] = s;
    return s;
}

void Db::exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

LONG Db::ensure_ready() {
    if (ready_) return ERROR_SUCCESS;
    if (!db_ && faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        // Another account than the machine's owner reads the registry (as a
        // user reads HKLM) from the owner's latest copy, and never writes it.
        // Without a copy yet (a machine not started since it had none),
        // the database itself is read where its mode still allows.
        int rc = open_snapshot(path_, &db_, &snapshot_ino_);
        if (rc == SQLITE_OK) {
            read_only_ = true;
            ready_ = true;
            return ERROR_SUCCESS;
        }
        sqlite3_close_v2(db_);
        db_ = nullptr;
        snapshot_ino_ = 0;
    }
    if (!db_) {
        int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                     SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return map_sqlite_error(rc);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // An account other than the machine's owner may read the registry but
        // not change it (as a user reads HKLM): the file opened read-only. The
        // owner made it, so its journal mode and tables are already there.
        read_only_ = sqlite3_db_readonly(db_, "main") == 1;
        if (read_only_) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
            if (rc != SQLITE_OK) {
                sqlite3_close_v2(db_);
                db_ = nullptr;
                return map_sqlite_error(rc);
            }
            sqlite3_busy_timeout(db_, kBusyTimeoutMs);
            ready_ = true;
            return ERROR_SUCCESS;
        }
    }
    try {
        // Switching to WAL needs a moment alone with the file, which the busy
        // handler does not wait for; retry for as long as it would.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        for (;;) {
            int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) { check(rc); break; }
            if (std::chrono::steady_clock::now() > deadline) check(rc);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // The write-ahead files stay when the last connection closes: an
        // account that may only read cannot make them again.
        int persist = 1;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        exec("PRAGMA synchronous=NORMAL");
        // The files are the owner's alone: a lock another account took on
        // them (any reader may lock) would stop every writer. Other
        // accounts read the copy made after each change.
        for (const char* suffix : {"", "-wal", "-shm"}) chmod((path_ + suffix).c_str(), 0600);
        exec("BEGIN IMMEDIATE");
        try {
            for (const char* sql : kSchema) exec(sql);
            exec("COMMIT");
        } catch (const DbError&) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    } catch (const DbError& e) {
        // Drop the connection: the file may be replaced before the next call.
        for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
        stmts_.clear();
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return e.code;
    }
    ready_ = true;
    if (snapshot_stale(path_)) publish_snapshot(db_, path_);
    return ERROR_SUCCESS;
}

void Db::close_connection() {
    for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
    stmts_.clear();
    sqlite3_close_v2(db_);
    db_ = nullptr;
    ready_ = false;
}

LONG Db::connect() {
    // A reader of the copy moves to the newest one between transactions.
    if (ready_ && read_only_ && snapshot_ino_ && snapshot_changed(path_, snapshot_ino_)) close_connection();
    const bool fresh = !ready_;
    LONG rc = ensure_ready();
    if (rc != ERROR_SUCCESS) return rc;
    if (fresh) connection_ = g_connections.fetch_add(1, std::memory_order_relaxed) + 1;
    return ERROR_SUCCESS;
}

LONG Db::begin(bool writing) {
    LONG rc = connect();
    if (rc != ERROR_SUCCESS) return rc;
    if (writing && read_only_) return ERROR_ACCESS_DENIED;
    changes_at_begin_ = sqlite3_total_changes64(db_);
    return map_sqlite_error(
        sqlite3_exec(db_, writing ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr));
}

LONG Db::finish(bool writing, LONG rc) {
    for (auto& [sql, s] : stmts_) sqlite3_reset(s);
    if (rc == ERROR_SUCCESS || !writing) {
        int c = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (c == SQLITE_OK) {
            // A write that found everything as it wanted it (a key that was
            // there already) leaves the copy as it is.
            const bool changed = sqlite3_total_changes64(db_) != changes_at_begin_;
            if (writing && changed && !CopyBatch::hold_back(*this)) publish_snapshot(db_, path_);
            return rc;
        }
        if (rc == ERROR_SUCCESS) rc = map_sqlite_error(c);
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

LONG Db::stamp(uint64_t* connection, uint64_t* version) {
    std::lock_guard<std::mutex> lock(mu_);
    LONG rc = connect();
    if (rc != ERROR_SUCCESS) return rc;
    // One statement, a read of its own: while it holds its row the version
    // has taken in what other connections committed before it began.
    sqlite3_stmt* s = nullptr;
    try {
        s = stmt("SELECT 1 FROM keys WHERE id = 1");
        step(s);
        unsigned v = 0;
        check(sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &v));
        sqlite3_reset(s);
        *connection = connection_;
        *version = v;
        return ERROR_SUCCESS;
    } catch (const DbError& e) {
        if (s) sqlite3_reset(s);
        return e.code;
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

bool step(sqlite3_stmt* s) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{map_sqlite_error(rc)};
}

void bind_int(sqlite3_stmt* s, int i, int64_t v) { check(sqlite3_bind_int64(s, i, v)); }

void bind_text(sqlite3_stmt* s, int i, const std::string& v) {
    check(sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
}

void bind_blob(sqlite3_stmt* s, int i, const std::vector<uint8_t>& v) {
    // A zero-length blob must not be bound from a null pointer (that binds NULL).
    static const uint8_t kEmpty = 0;
    check(sqlite3_bind_blob(s, i, v.empty() ? &kEmpty : v.data(), static_cast<int>(v.size()),
                            SQLITE_TRANSIENT));
}

int64_t col_int(sqlite3_stmt* s, int i) { return sqlite3_column_int64(s, i); }

std::string col_text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, i)) : std::string();
}

std::vector<uint8_t> col_blob(sqlite3_stmt* s, int i) {
    const auto* b = static_cast<const uint8_t*>(sqlite3_column_blob(s, i));
    int n = sqlite3_column_bytes(s, i);
    return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>();
}

}  // namespace platform::reg
