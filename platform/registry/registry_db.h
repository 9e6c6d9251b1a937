// The registry's database: one SQLite file per machine root, opened once per
// process and shared by every key handle of that root.
#pragma once
#include <platform/wintypes.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

namespace platform::reg {

// Ids of the rows that stand for the predefined roots.
constexpr int64_t kMachineRoot = 1;
constexpr int64_t kUserRoot = 2;
constexpr int64_t kUsersRoot = 3;
constexpr int64_t kConfigRoot = 4;

// Thrown by the statement helpers below when SQLite fails; carries the
// Windows error the registry call returns. Never leaves the layer.
struct DbError {
    LONG code;
};

LONG map_sqlite_error(int rc);

class Db : public std::enable_shared_from_this<Db> {
public:
    explicit Db(std::string path);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // The database of the current machine root (PLATFORM_ROOT read now).
    static std::shared_ptr<Db> current(LONG* err);
    const std::string& path() const { return path_; }

    // Where the registry as this process reads it stands: the connection
    // (numbered across the process, so no two connections ever share one)
    // and its database's version, which moves with every change committed
    // by this connection or any other, in this process or another.
    LONG stamp(uint64_t* connection, uint64_t* version);

    // Runs fn inside a transaction with the connection's lock held; write
    // transactions take the database's write lock up front so that two
    // processes never deadlock upgrading a read. Returns fn's result, or the
    // error that stopped it (and then rolls back).
    template <class Fn>
    LONG read(Fn&& fn) { return run(false, std::forward<Fn>(fn)); }
    template <class Fn>
    LONG write(Fn&& fn) { return run(true, std::forward<Fn>(fn)); }

    // A prepared statement for sql, cached, reset and with bindings cleared.
    // sql must be a string literal (the cache is keyed by its address).
    sqlite3_stmt* stmt(const char* sql);
    void exec(const char* sql);

private:
    template <class Fn>
    LONG run(bool writing, Fn&& fn) {
        std::lock_guard<std::mutex> lock(mu_);
        LONG rc = begin(writing);
        if (rc != 0) return rc;
        try {
            rc = fn();
        } catch (const DbError& e) {
            rc = e.code;
        } catch (const std::bad_alloc&) {
            rc = 8;  // ERROR_NOT_ENOUGH_MEMORY
        }
        return finish(writing, rc);
    }
    // Opens the connection when it is not (or moves a reader of the copy to
    // the newest one); with mu_ held and outside any transaction.
    LONG connect();
    LONG begin(bool writing);
    LONG finish(bool writing, LONG rc);
    LONG ensure_ready();
    void close_connection();
    friend class CopyBatch;
    // Makes the copy for writes a batch held back.
    void publish_held_back();

    std::mutex mu_;
    std::string path_;
    sqlite3* db_ = nullptr;
    bool ready_ = false;
    bool read_only_ = false;  // another account's registry: read, never written
    ino_t snapshot_ino_ = 0;  // the copy a reader of another account has open
    int64_t changes_at_begin_ = 0;  // the connection's row changes when the write began
    uint64_t connection_ = 0;       // this connection's number, given when it became ready
    std::unordered_map<const char*, sqlite3_stmt*> stmts_;
};

// Other accounts read a copy of the database, made after each write that
// changed it; a copy costs about as much as the database is large. Writes a
// thread makes while a batch is open (a registration's run of keys and
// values, which a reader needs whole anyway) are copied once, as the
// outermost batch closes.
class CopyBatch {
public:
    CopyBatch();
    ~CopyBatch();
    CopyBatch(const CopyBatch&) = delete;
    CopyBatch& operator=(const CopyBatch&) = delete;
    // Whether a batch is open on this thread; a write then leaves its copy to
    // it (the database is remembered in the batch).
    static bool hold_back(Db& db);
};

// Statement helpers that throw DbError on failure.
// step: true when a row is available, false when done.
bool step(sqlite3_stmt* s);
void bind_int(sqlite3_stmt* s, int i, int64_t v);
void bind_text(sqlite3_stmt* s, int i, const std::string& v);
void bind_blob(sqlite3_stmt* s, int i, const std::vector<uint8_t>& v);
int64_t col_int(sqlite3_stmt* s, int i);
std::string col_text(sqlite3_stmt* s, int i);
std::vector<uint8_t> col_blob(sqlite3_stmt* s, int i);

}  // namespace platform::reg
