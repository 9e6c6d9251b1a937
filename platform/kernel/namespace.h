// The machine-wide table of kernel objects: every event, semaphore, mutex and
// file mapping of one machine root, named or not, lives in one shared-memory
// table under one lock that survives the death of its holder. Holders are
// tracked per process (pid plus start time), so a name disappears when its
// last holder closes it or dies, as on Windows. 32-bit and 64-bit processes
// map the same table, so its records have one layout in both: fixed-width
// fields only, and every 64-bit field aligned to 8 (a 32-bit build would
// otherwise align it to 4). That rules out the C library's process-shared
// mutex, whose insides differ between the two builds.
//
// The table belongs to the machine's account (root, or whoever made it) and
// only that account's processes write it. Processes of every other account
// map it read-only, sleeping on its wake words in place, and have every
// change made for them by the object broker (run by the service control
// manager), which checks the descriptor kept with each object against the
// account of the asking process. So clients running as ordinary users share
// objects with services running as root, and no account reaches past what
// an object's descriptor gives it.
#pragma once
#include <platform/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "wake_word.h"

namespace platform::ns {

enum class Kind : uint32_t { Free = 0, Event = 1, Semaphore = 2, Mutex = 3, Mapping = 4 };

constexpr size_t kNameBytes = MAX_PATH * 4 + 4;  // MAX_PATH characters as UTF-8
constexpr uint32_t kMaxEntries = 8192;
constexpr uint32_t kMaxHolders = 16384;
constexpr uint32_t kEntriesPerAccount = kMaxEntries / 4;   // an ordinary account's quota
constexpr uint32_t kEntriesForOrdinaryAccounts = kMaxEntries / 2;  // all of them together
constexpr size_t kAclBytes = 256;

// How the object's access is decided on open.
enum class Dacl : uint32_t {
    Default = 0,   // no descriptor given: the creator's account, administrators and SYSTEM
    Null = 1,      // NULL DACL: everyone, all access
    Explicit = 2,  // the ACL bytes stored with the entry
};

struct Entry {
    Kind kind;
    uint32_t serial;   // bumped each time the slot is freed, so stale references are detected
    uint32_t holders;  // holder slots (process, count) that reference this entry
    uint32_t name_len; // 0 for an unnamed object
    alignas(8) uint64_t name_hash;
    char name[kNameBytes];
    // event
    uint32_t manual_reset;
    uint32_t signalled;
    // semaphore
    int32_t count;
    int32_t max_count;
    // mutex
    int32_t owner_pid;
    uint32_t owner_tid;
    uint32_t recursion;
    uint32_t abandoned;
    // file mapping
    alignas(8) uint64_t map_size;
    alignas(8) uint64_t map_id;
    // security
    uint32_t owner_uid;
    Dacl dacl;
    uint32_t acl_len;
    uint8_t acl[kAclBytes];
    // Waiters of this object sleep here; it outlives the slot's reuse so a
    // freed and reused slot never hands an old value back.
    WakeWord wake;
};

struct Holder {
    int32_t pid;
    uint32_t entry;
    uint32_t count;
    uint32_t reserved;  // for the broker's clients: which connection the slot is of
    alignas(8) uint64_t start_time;
};

struct Table {
    alignas(8) uint64_t magic;
    uint32_t version;
    uint32_t entry_high_water;
    uint32_t holder_high_water;
    uint32_t reserved;
    alignas(8) uint64_t next_map_id;
    // The table lock: 0 when free, else the holder's thread id, with
    // kLockWaiters set while someone may sleep on it (a shared futex).
    uint32_t lock_word;
    // The holder's thread id once it has noted its start time below; 0 while
    // it is noting it and after it lets go. A waiter that finds the holder's
    // thread gone (or its id taken by a newer thread) takes the lock over.
    uint32_t lock_owner_tid;
    alignas(8) uint64_t lock_owner_start;
    uint32_t lock_recoveries;  // how often a dead holder's lock was taken over
    uint32_t reserved2;
    // Drawn at random when the table is made: names the memory folder of
    // this root's sections, which a root made afresh never shares.
    alignas(8) uint64_t instance;
    alignas(64) Holder holders[kMaxHolders];
    Entry entries[kMaxEntries];
};

constexpr uint32_t kLockWaiters = 0x80000000u;  // thread ids stay below 2^22

static_assert(sizeof(Entry) == 1400 && sizeof(Holder) == 24 && sizeof(Table) == 11862080);
static_assert(offsetof(Entry, name_hash) == 16 && offsetof(Entry, name) == 24);
static_assert(offsetof(Entry, manual_reset) == 1068 && offsetof(Entry, count) == 1076);
static_assert(offsetof(Entry, owner_pid) == 1084 && offsetof(Entry, abandoned) == 1096);
static_assert(offsetof(Entry, map_size) == 1104 && offsetof(Entry, map_id) == 1112);
static_assert(offsetof(Entry, owner_uid) == 1120 && offsetof(Entry, dacl) == 1124);
static_assert(offsetof(Entry, acl_len) == 1128 && offsetof(Entry, acl) == 1132 && offsetof(Entry, wake) == 1388);
static_assert(offsetof(Holder, start_time) == 16);
static_assert(offsetof(Table, version) == 8 && offsetof(Table, next_map_id) == 24);
static_assert(offsetof(Table, lock_word) == 32 && offsetof(Table, lock_owner_tid) == 36);
static_assert(offsetof(Table, lock_owner_start) == 40 && offsetof(Table, lock_recoveries) == 48);
static_assert(offsetof(Table, instance) == 56);
static_assert(offsetof(Table, holders) == 64 && offsetof(Table, entries) == 393280);

// The table of the current machine root, mapped on first use; nullptr (with
// the last error set) when it cannot be opened.
PLATFORM_API Table* table();

// Whether this process maps the table read-only and has the broker make
// every change (its account is not the table's).
PLATFORM_API bool brokered(const Table* t);

// The process a step under the lock is taken for: this one, or (in the
// broker) the client whose request it carries out. Holder slots, mutex
// ownership, new objects' owners and access checks follow it.
struct Acting {
    int32_t pid = 0;
    uint32_t tid = 0;
    uint32_t uid = 0;
    uint64_t start_time = 0;
    uint32_t tag = 0;  // the connection: an exec'd image's new one must not drop the old one's slots
};
// Sets (nullptr: clears) the calling thread's client.
void act_for(const Acting* a);
int32_t acting_pid();
uint32_t acting_tid();
uint32_t acting_uid();
// The start time of a process (0 when it is gone), as holder slots record it.
uint64_t process_start_time(int32_t pid);

// RAII holder of the table lock (not recursive). When the holder dies with
// the lock held, the next locker takes it over and repairs what the dead one
// may have left half done: holder counts are recounted from the holder slots,
// entries nobody holds are freed and the dead process's holders are reaped.
class PLATFORM_API Lock {
public:
    explicit Lock(Table* t);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Table* t_;
};

// Splits "Global\X" / "Local\X" / "X" into the one namespace; validates the
// name. Returns false with *error set for names that cannot be objects.
bool normalize_name(const wchar_t* name, std::string* out, DWORD* error);

struct Ref {
    uint32_t index = UINT32_MAX;
    uint32_t serial = 0;
    explicit operator bool() const { return index != UINT32_MAX; }
};

// All of the following need the lock held.
Entry* entry(Table* t, Ref r);  // nullptr when the slot was freed since
// Finds a live named entry (any kind).
Ref find(Table* t, const std::string& name);
// Finds `name` as a create or open of `kind` asked for it. A file mapping
// asked for in Global\ is one the machine's own accounts made: an ordinary
// account may not make one there (as a Windows account without the right to
// create global objects), and a mapping it made under the bare name is
// passed over; one of the machine's accounts that creates the name takes it
// from such a mapping, whose holders keep it without its name.
Ref find_as_asked(Table* t, Kind kind, const std::string& name, bool global, bool create);
// Whether an ordinary account may make an object of `kind` in Global\.
bool may_create_global(Kind kind, uint32_t uid);
// Whether `uid` is one of the machine's own accounts (root, or the
// account that owns the machine root).
bool machine_account(uint32_t uid);
// Whether a name asked for names the Global\ namespace.
bool global_name(const wchar_t* name);
// Allocates a free entry of the given kind with this process as its first
// holder. The objects of an ordinary account are counted: each such account
// has a quota, and all of them together leave the machine's accounts half
// of the table (ERROR_NOT_ENOUGH_QUOTA when exceeded).
Ref allocate(Table* t, Kind kind, const std::string& name, DWORD* error);
// Adds one holder reference of this process; false when the holder table is full.
bool add_holder(Table* t, Ref r);
// Drops one holder reference of this process; frees the entry with its last holder.
void release_holder(Table* t, Ref r);
// Drops what the acting client still holds and owns (its connection ended).
void release_client(Table* t);
// Drops the holders of processes that have died, freeing what they alone held
// and abandoning what they owned (waking the waiters of those objects).
void reap_dead_holders(Table* t);
// The wake word of an entry: waiters of the object sleep on it, and whoever
// changes the object's state notifies it (lock held or not).
inline WakeRef wake_ref(Entry* e) { return {e ? &e->wake : nullptr, true}; }

// Identity of this process for holder tracking.
int32_t self_pid();
uint32_t self_tid();

// Sections live in memory, not on the machine root's disk: their backing
// files are in a folder of the system's memory file system (/dev/shm) named
// after the table's instance, open to every account as the table is (each
// file's mode guards its own bytes). Where no memory file system can be
// written, the folder is the root's run/mappings.
PLATFORM_API std::string mapping_dir(const Table* t);
PLATFORM_API std::string mapping_path(const Table* t, uint64_t map_id);
// Makes the folder ready for a new backing file (lock held).
bool prepare_mapping_dir(const Table* t);
// Removes a section's backing file, and the folder with the last of them
// (lock held).
void remove_mapping_file(const Table* t, uint64_t map_id);

}  // namespace platform::ns
