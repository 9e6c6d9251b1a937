// The machine-wide object table across processes and accounts: its lock
// outlives a holder that dies with it, stays consistent under many
// processes at once, and the table serves clients of other accounts as far
// as each object's descriptor allows.
#include <platform/machine.h>
#include <platform/windows.h>

#include <linux/magic.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../namespace.h"
#include "../root.h"
#include "child_process.h"
#include "test_root.h"

namespace ns = platform::ns;

namespace {
class ObjectTable : public RootedTest {};

// What the table holds for live processes, read under its lock. A client of
// another account that ended is let go by the broker when it sees the
// connection close, which may come after the test has reaped the client;
// the holders of dead processes are dropped first by a named open, which
// reaps them as every named create and open does.
struct Census {
    uint32_t entries = 0;
    uint32_t holders = 0;
};
Census census(ns::Table* t) {
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\NoSuchObject"), nullptr);
    ns::Lock lock(t);
    Census c;
    for (uint32_t i = 0; i < t->entry_high_water; ++i) c.entries += t->entries[i].kind != ns::Kind::Free;
    for (uint32_t s = 0; s < t->holder_high_water; ++s) c.holders += t->holders[s].pid != 0;
    return c;
}

ns::Entry* find_by_name(ns::Table* t, const std::string& name) {
    for (uint32_t i = 0; i < t->entry_high_water; ++i) {
        ns::Entry& e = t->entries[i];
        if (e.kind != ns::Kind::Free && std::string(e.name, e.name_len) == name) return &e;
    }
    return nullptr;
}

bool exited(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == pid;
}
}  // namespace

TEST_F(ObjectTable, LockOfAHolderKilledWithItIsTakenOverAndTheTableRepaired) {
    ns::Table* t = ns::table();
    ASSERT_NE(t, nullptr);
    HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Kept");
    ASSERT_NE(kept, nullptr);
    const uint32_t recoveries = t->lock_recoveries;

    const pid_t pid = spawn_helper({"hold_table_lock", "Global\\HeldByTheDead"});
    ASSERT_GT(pid, 0);
    // The helper is single-threaded: its thread id is its pid.
    while ((__atomic_load_n(&t->lock_word, __ATOMIC_ACQUIRE) & ~ns::kLockWaiters) != uint32_t(pid)) {
        ASSERT_FALSE(exited(pid)) << "the helper ended without taking the lock";
        usleep(1000);
    }
    // What a holder may leave when it dies between the two halves of a step:
    // a count on an entry without the holder slot that goes with it.
    ns::Entry* e = find_by_name(t, "Kept");
    ASSERT_NE(e, nullptr);
    ++e->holders;
    kill(pid, SIGKILL);  // left unreaped: a zombie holds nothing

    // The next locker takes the lock over and repairs the table: the dead
    // process's event is gone and the stray count is dropped.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\HeldByTheDead"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(t->lock_recoveries, recoveries + 1);
    EXPECT_EQ(wait_child(pid), 128 + SIGKILL);

    // The table works on: a new object signals, and the last close of
    // "Kept" removes its name.
    HANDLE fresh = CreateEventW(nullptr, FALSE, FALSE, L"Global\\AfterRecovery");
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(SetEvent(fresh));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
    CloseHandle(fresh);
    CloseHandle(kept);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Kept"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    const Census c = census(t);
    EXPECT_EQ(c.entries, 0u);
    EXPECT_EQ(c.holders, 0u);
    EXPECT_EQ(t->lock_recoveries, recoveries + 1) << "a live holder's lock was taken over";
}

TEST_F(ObjectTable, ManyProcessesCreatingOpeningAndClosingLeaveConsistentCountsAndAnEmptyTable) {
    constexpr int kProcesses = 6, kRounds = 300;
    HANDLE counter = CreateSemaphoreW(nullptr, 0, kProcesses * kRounds + 1, L"Global\\Rounds");
    ASSERT_NE(counter, nullptr);
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; ++i)
        pids.push_back(spawn_helper({"churn", "Global\\Churn", "4", std::to_string(kRounds), "Global\\Rounds"}));
    for (pid_t pid : pids) EXPECT_EQ(wait_child(pid), 0);

    // Every release counted: none was lost to a torn update.
    LONG count = -1;
    ASSERT_TRUE(ReleaseSemaphore(counter, 1, &count));
    EXPECT_EQ(count, kProcesses * kRounds) << "releases lost under contention";
    CloseHandle(counter);

    ns::Table* t = ns::table();
    const Census c = census(t);
    EXPECT_EQ(c.entries, 0u);
    EXPECT_EQ(c.holders, 0u);
}

TEST_F(ObjectTable, SectionsLiveInMemoryAndLeaveNothingBehindTheirLastHolderOrTheirRoot) {
    ns::Table* t = ns::table();
    ASSERT_NE(t, nullptr);
    const std::string folder = ns::mapping_dir(t);
    struct statfs fs;
    ASSERT_EQ(statfs("/dev/shm", &fs), 0);
    ASSERT_EQ(fs.f_type, TMPFS_MAGIC) << "this machine has no memory file system at /dev/shm";
    EXPECT_EQ(folder.rfind(root(), 0), std::string::npos) << "sections are kept on the root's disk";

    // Each section is a file in memory; the last close of the last section
    // takes the folder along.
    HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, L"Global\\A");
    HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, L"Global\\B");
    ASSERT_TRUE(a && b);
    for (const char* name : {"A", "B"}) {
        ns::Entry* e = find_by_name(t, name);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(statfs(ns::mapping_path(t, e->map_id).c_str(), &fs), 0) << name;
        EXPECT_EQ(fs.f_type, TMPFS_MAGIC) << name;
    }
    CloseHandle(a);
    EXPECT_TRUE(std::filesystem::exists(folder)) << "the folder went while a section was left in it";
    CloseHandle(b);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + ".table")));

    // A holder killed with its section, in a root removed after it: the next
    // root made on this machine clears what it left in memory.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Ready");
    ASSERT_NE(ready, nullptr);
    const pid_t pid = spawn_helper({"hold_mapping", "Global\\Orphan", "Global\\Ready"});
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
    CloseHandle(ready);
    ASSERT_TRUE(std::filesystem::exists(folder));
    kill_child(pid);
    std::error_code ec;
    std::filesystem::remove_all(root(), ec);

    char tmpl[] = "/tmp/platform-test-XXXXXX";
    const char* next = mkdtemp(tmpl);
    ASSERT_NE(next, nullptr);
    setenv("PLATFORM_ROOT", next, 1);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(ev, nullptr);
    CloseHandle(ev);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a removed root's section stayed in memory";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + ".table")));
    std::filesystem::remove_all(next, ec);
    setenv("PLATFORM_ROOT", root().c_str(), 1);
}

// Root stands for the services here; the helper drops to "nobody" as a client.
class ObjectTableAcrossAccounts : public ObjectTable {
protected:
    void SetUp() override {
        ObjectTable::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a service and switch to another account";
        // The temporary machine root is private to its maker; a machine root
        // is open to its accounts.
        ASSERT_EQ(chmod(root().c_str(), 0755), 0);
        start_manager();
    }

    // Other accounts' processes change objects through the machine's
    // service control manager, which a started machine runs.
    static void start_manager() {
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(m, nullptr) << GetLastError();
        CloseServiceHandle(m);
    }

    static PSECURITY_DESCRIPTOR null_dacl(SECURITY_DESCRIPTOR* sd) {
        InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(sd, TRUE, nullptr, FALSE);
        return sd;
    }
};

// The folders are open to every account (each entry stays its owner's);
// the table is only readable by others, who change it through the broker.
TEST_F(ObjectTableAcrossAccounts, TheTableAndItsFoldersAreOpenToEveryAccountWhateverTheUmask) {
    const mode_t old = umask(077);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, L"Global\\UnderATightUmask");
    HANDLE map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\Tight");
    umask(old);
    ASSERT_NE(ev, nullptr);
    ASSERT_NE(map, nullptr);
    struct Case {
        std::string path;
        mode_t mode;
    } cases[] = {{platform::run_dir(), 01777},
                   {platform::run_dir() + "/objects.tbl", 0644},
                   {ns::mapping_dir(ns::table()), 01777}};
    for (const Case& c : cases) {
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
    CloseHandle(map);
    CloseHandle(ev);
}

TEST_F(ObjectTableAcrossAccounts, AnotherAccountUsesWhatTheDescriptorAllowsAndNoMore) {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, null_dacl(&sd), FALSE};
    const mode_t old = umask(077);  // what a service's umask is does not matter
    HANDLE open_event = CreateEventW(&open_to_all, TRUE, FALSE, L"Global\\OpenEvent");
    HANDLE own_event = CreateEventW(nullptr, TRUE, FALSE, L"Global\\OwnEvent");
    HANDLE open_map = CreateFileMappingW(INVALID_HANDLE_VALUE, &open_to_all, PAGE_READWRITE, 0, 4096,
                                         L"Global\\OpenMapping");
    HANDLE own_map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        L"Global\\OwnMapping");
    umask(old);
    ASSERT_TRUE(open_event && own_event && open_map && own_map);
    auto* open_view = static_cast<char*>(MapViewOfFile(open_map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(open_view, nullptr);
    strcpy(open_view, "from the service");
    // The sections' files follow their descriptors too, so nothing reaches
    // a guarded section's bytes around its descriptor.
    for (auto [name, mode] : {std::pair{"OpenMapping", 0666}, std::pair{"OwnMapping", 0600}}) {
        ns::Entry* e = find_by_name(ns::table(), name);
        ASSERT_NE(e, nullptr);
        struct stat st;
        ASSERT_EQ(stat(ns::mapping_path(ns::table(), e->map_id).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode_t(mode)) << name;
    }

    struct Case {
        std::vector<std::string> args;
        int exit;  // 0 done, 5 refused with ERROR_ACCESS_DENIED
    } cases[] = {
        {{"use_event", "Global\\OpenEvent"}, 0},
        {{"use_event", "Global\\OwnEvent"}, 5},
        {{"use_mapping", "Global\\OpenMapping", "from the service", "from the client"}, 0},
        {{"use_mapping", "Global\\OwnMapping", "", "from the client"}, 5},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"as_nobody"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(run_helper(args), c.exit) << c.args[0] << " " << c.args[1];
    }
    // The client's writes reached the service's view; its set and reset of
    // the event left it as it was.
    EXPECT_STREQ(open_view, "from the client");
    EXPECT_EQ(WaitForSingleObject(open_event, 0), DWORD(WAIT_TIMEOUT));
    UnmapViewOfFile(open_view);
    for (HANDLE h : {open_event, own_event, open_map, own_map}) CloseHandle(h);
    const Census c = census(ns::table());
    EXPECT_EQ(c.entries, 0u);
    EXPECT_EQ(c.holders, 0u);
}

// A descriptor that lets every account wait on the object and nothing more.
struct SynchronizeOnly {
    SECURITY_DESCRIPTOR sd;
    alignas(4) BYTE acl_bytes[64];
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    SynchronizeOnly() {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyone = nullptr;
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
        auto* acl = reinterpret_cast<PACL>(acl_bytes);
        InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION);
        AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE, everyone);
        FreeSid(everyone);
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
    }
};

// The broker decides, not the client's library: requests the library
// would never send are refused just the same.
TEST_F(ObjectTableAcrossAccounts, TheBrokerChecksEveryRequestItself) {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, null_dacl(&sd), FALSE};
    HANDLE open_event = CreateEventW(&open_to_all, TRUE, FALSE, L"Global\\Open");
    HANDLE guarded = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Guarded");
    ASSERT_TRUE(open_event && guarded);
    EXPECT_EQ(run_helper({"as_nobody", "broker_forge", "Open", "Guarded"}), 0);
    // Nothing the forger did changed either event or left a holder behind.
    EXPECT_EQ(WaitForSingleObject(open_event, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(guarded, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE h : {open_event, guarded}) CloseHandle(h);
    const Census c = census(ns::table());
    EXPECT_EQ(c.entries, 0u);
    EXPECT_EQ(c.holders, 0u);
}

// What another account's process does through the broker works as it does
// for root's own: it opens as far as each descriptor allows (a NULL DACL
// stays open to all, a descriptor that grants waiting grants only that),
// waits in place and is woken, owns mutexes that are abandoned when its
// thread or process ends, and what it alone held goes with it.
TEST_F(ObjectTableAcrossAccounts, AnotherAccountWaitsSignalsAndOwnsThroughTheBroker) {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, null_dacl(&sd), FALSE};
    SynchronizeOnly wait_only;
    HANDLE ping = CreateEventW(&open_to_all, FALSE, FALSE, L"Global\\Ping");
    HANDLE pong = CreateEventW(&open_to_all, FALSE, FALSE, L"Global\\Pong");
    HANDLE ready = CreateEventW(&open_to_all, TRUE, FALSE, L"Global\\Ready");
    HANDLE mutex = CreateMutexW(&open_to_all, FALSE, L"Global\\SharedMutex");
    HANDLE watched = CreateEventW(&wait_only.sa, TRUE, FALSE, L"Global\\Watched");
    ASSERT_TRUE(ping && pong && ready && mutex && watched);

    EXPECT_EQ(run_helper({"as_nobody", "open_event", "Watched"}), 0);
    EXPECT_EQ(run_helper({"as_nobody", "use_event", "Watched"}), 5);
    EXPECT_EQ(run_helper({"as_nobody", "set_event", "Watched"}), 2);
    EXPECT_EQ(WaitForSingleObject(watched, 0), DWORD(WAIT_TIMEOUT));

    // Rounds of waiting and waking both ways.
    const pid_t player = spawn_helper({"as_nobody", "ping_pong", "Global\\Ping", "Global\\Pong", "200"});
    ASSERT_GT(player, 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(SetEvent(ping));
        ASSERT_EQ(WaitForSingleObject(pong, 60000), WAIT_OBJECT_0) << "round " << i;
    }
    EXPECT_EQ(wait_child(player), 0);

    // A waiter asleep on several objects is woken by its own object only.
    HANDLE others[3];
    for (int i = 0; i < 3; ++i) {
        others[i] = CreateEventW(&open_to_all, TRUE, FALSE, (L"Global\\Other" + std::to_wstring(i)).c_str());
        ASSERT_NE(others[i], nullptr);
    }
    const pid_t counter = spawn_helper({"as_nobody", "count_wakeups", "Global\\Ready", "Global\\Other0", "Global\\Other1"});
    ASSERT_GT(counter, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    ResetEvent(ready);
    for (int i = 0; i < 50; ++i) {
        SetEvent(others[2]);  // not one the helper waits for
        ResetEvent(others[2]);
    }
    SetEvent(others[1]);
    const int wakeups = wait_child(counter);
    EXPECT_GE(wakeups, 0);
    EXPECT_LE(wakeups, 3) << "woken by objects it does not wait for";

    // Ownership ends with the owning thread, and with the owning process.
    const pid_t thread_owner = spawn_helper({"as_nobody", "own_mutex_in_thread", "Global\\SharedMutex", "Global\\Ready"});
    ASSERT_GT(thread_owner, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    ResetEvent(ready);
    EXPECT_EQ(WaitForSingleObject(mutex, 60000), DWORD(WAIT_ABANDONED_0));
    ASSERT_TRUE(ReleaseMutex(mutex));
    kill_child(thread_owner);
    const pid_t owner = spawn_helper({"as_nobody", "hold_mutex", "Global\\SharedMutex", "Global\\Ready"});
    ASSERT_GT(owner, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    ResetEvent(ready);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT));
    kill_child(owner);
    EXPECT_EQ(WaitForSingleObject(mutex, 60000), DWORD(WAIT_ABANDONED_0));
    ASSERT_TRUE(ReleaseMutex(mutex));

    // An object of the other account's own: root may open it; it goes with
    // its last holder.
    const pid_t maker = spawn_helper({"as_nobody", "hold_event", "Global\\ItsOwn", "Global\\Ready"});
    ASSERT_GT(maker, 0);
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
    HANDLE its_own = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\ItsOwn");
    EXPECT_NE(its_own, nullptr);
    kill_child(maker);
    if (its_own) CloseHandle(its_own);
    EXPECT_EQ(run_helper({"open_event", "Global\\ItsOwn"}), 1);

    for (HANDLE h : {ping, pong, ready, mutex, watched, others[0], others[1], others[2]}) CloseHandle(h);
    const Census c = census(ns::table());
    EXPECT_EQ(c.entries, 0u);
    EXPECT_EQ(c.holders, 0u);
}

// Files another account put where the manager keeps its lock and log,
// before the machine's first start: they are moved aside, the manager
// starts, and the account's objects go through it as ever.
TEST_F(ObjectTableAcrossAccounts, FilesAnotherAccountPutInTheManagersPlaceDoNotKeepItFromStarting) {
    char tmpl[] = "/tmp/platform-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    ASSERT_EQ(chmod(other.c_str(), 0755), 0);
    setenv("PLATFORM_ROOT", other.c_str(), 1);
    const std::string run = platform::run_dir();
    // A lock file of its own (which it could hold locked), and a link that
    // would lead root's log into a file of its choosing.
    EXPECT_EQ(run_helper({"as_nobody", "tamper", "create", run + "/scm.lock"}), 0);
    EXPECT_EQ(run_helper({"as_nobody", "tamper", "symlink", run + "/scmd.log"}), 0);
    start_manager();
    for (const char* name : {"scm.lock", "scmd.log"}) {
        struct stat st;
        ASSERT_EQ(lstat((run + "/" + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_uid, 0u) << name;
    }
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, null_dacl(&sd), FALSE};
    HANDLE ev = CreateEventW(&open_to_all, TRUE, FALSE, L"Global\\AfterTheSquat");
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(run_helper({"as_nobody", "use_event", "Global\\AfterTheSquat"}), 0);
    CloseHandle(ev);
    setenv("PLATFORM_ROOT", root().c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(other, ec);
}

// Every file of a root-run machine that another account can reach, tried
// the ways that account could: nothing of root's is removed or renamed,
// nothing is written past its descriptor, and a table written over is
// mended by root's next use, with nothing it held blocking a restart.
TEST_F(ObjectTableAcrossAccounts, AnotherAccountCannotRemoveRootsFilesAndAnOverwrittenTableIsMended) {
    SECURITY_DESCRIPTOR sd;
    SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, null_dacl(&sd), FALSE};
    HANDLE running = CreateEventW(nullptr, TRUE, FALSE, L"Global\\ServiceRunning");
    HANDLE own_map = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\Own");
    HANDLE open_map =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &open_to_all, PAGE_READWRITE, 0, 4096, L"Global\\Open");
    ASSERT_TRUE(running && own_map && open_map);
    const std::string table = platform::run_dir() + "/objects.tbl";
    const std::string sections = ns::mapping_dir(ns::table());
    const std::string open_file = ns::mapping_path(ns::table(), find_by_name(ns::table(), "Open")->map_id);

    std::vector<std::string> files;
    for (const std::string& folder : {platform::run_dir(), sections})
        for (const auto& f : std::filesystem::recursive_directory_iterator(folder)) files.push_back(f.path());
    ASSERT_GE(files.size(), 3u);
    for (const std::string& f : files) {
        EXPECT_EQ(run_helper({"as_nobody", "tamper", "unlink", f}), 1) << f;
        EXPECT_EQ(run_helper({"as_nobody", "tamper", "rename", f}), 1) << f;
        // A section open to all is writable by all, as its descriptor makes
        // it; nothing else is (a socket has no bytes to write).
        struct stat st;
        ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
        if (f != open_file && !S_ISSOCK(st.st_mode)) {
            EXPECT_EQ(run_helper({"as_nobody", "tamper", "write", f}), 1) << f;
        }
    }
    for (const char* action : {"zeros", "truncate"}) EXPECT_EQ(run_helper({"as_nobody", "tamper", action, table}), 1);
    EXPECT_EQ(run_helper({"as_nobody", "tamper", "rename", sections}), 1);
    EXPECT_EQ(run_helper({"as_nobody", "tamper", "rename", platform::run_dir()}), 1);

    // Written over from the start (by something of root's own: only root
    // can): root's next step under the lock mends the header; what the
    // wiped holder slots held is let go.
    ASSERT_EQ(run_helper({"tamper", "zeros", table}), 0);
    HANDLE after = CreateEventW(nullptr, FALSE, FALSE, L"Global\\AfterDamage");
    ASSERT_NE(after, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(SetEvent(after));
    EXPECT_EQ(WaitForSingleObject(after, 0), WAIT_OBJECT_0);
    EXPECT_EQ(run_helper({"as_nobody", "churn", "Global\\ClientChurn", "3", "2", "Global\\ClientRounds"}), 2)
        << "a counter that does not exist";
    HANDLE rounds = CreateSemaphoreW(&open_to_all, 0, 100, L"Global\\ClientRounds");
    ASSERT_NE(rounds, nullptr);
    EXPECT_EQ(run_helper({"as_nobody", "churn", "Global\\ClientChurn", "3", "2", "Global\\ClientRounds"}), 0);
    CloseHandle(rounds);

    // The service stops and starts again: its event is its own, not one left
    // over from before the damage.
    for (HANDLE h : {running, own_map, open_map, after}) CloseHandle(h);
    HANDLE again = CreateEventW(nullptr, TRUE, FALSE, L"Global\\ServiceRunning");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CloseHandle(again);
    const Census c = census(ns::table());
    EXPECT_EQ(c.entries, 0u);
    EXPECT_EQ(c.holders, 0u);
}

// A table file another account put in place before root's first use, or
// something that is no file: root moves it aside, says so, and makes its own.
TEST_F(ObjectTableAcrossAccounts, ATableFileRootDoesNotOwnIsMovedAsideAndReplaced) {
    for (const char* action : {"create", "symlink"}) {
        char tmpl[] = "/tmp/platform-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string other = tmpl;
        ASSERT_EQ(chmod(other.c_str(), 0755), 0);
        setenv("PLATFORM_ROOT", other.c_str(), 1);
        const std::string table = platform::run_dir() + "/objects.tbl";
        EXPECT_EQ(run_helper({"as_nobody", "tamper", action, table}), 0) << action;
        HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, L"Global\\AfterSquat");
        EXPECT_NE(ev, nullptr) << action << " " << GetLastError();
        struct stat st;
        ASSERT_EQ(lstat(table.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << action;
        EXPECT_EQ(st.st_uid, 0u) << action;
        int aside = 0;
        for (const auto& f : std::filesystem::directory_iterator(platform::run_dir()))
            aside += f.path().filename().string().rfind("objects.tbl.", 0) == 0;
        EXPECT_EQ(aside, 1) << action;
        CloseHandle(ev);
        setenv("PLATFORM_ROOT", root().c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(other, ec);
    }
}

// A table cut short while no process used it: root's next process gives it
// its size again and mends it; nothing of the old contents is trusted.
TEST_F(ObjectTableAcrossAccounts, ATableCutShortIsRestoredAtTheNextStart) {
    char tmpl[] = "/tmp/platform-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string other = tmpl;
    ASSERT_EQ(chmod(other.c_str(), 0755), 0);
    setenv("PLATFORM_ROOT", other.c_str(), 1);
    HANDLE counter = nullptr;
    {
        // Made by a process of its own, so this one maps it only afterwards.
        const std::string table = platform::run_dir() + "/objects.tbl";
        ASSERT_EQ(run_helper({"churn", "Global\\Before", "2", "1", "Global\\NoCounter"}), 2);
        ASSERT_TRUE(std::filesystem::exists(table));
        EXPECT_EQ(run_helper({"as_nobody", "tamper", "truncate", table}), 1) << "another account cut the table";
        // Cut short by something of root's own (only root can).
        EXPECT_EQ(run_helper({"tamper", "truncate", table}), 0);
        counter = CreateSemaphoreW(nullptr, 0, 10, L"Global\\Counter");
        EXPECT_NE(counter, nullptr) << GetLastError();
        EXPECT_EQ(std::filesystem::file_size(table), sizeof(ns::Table));
        EXPECT_EQ(run_helper({"churn", "Global\\After", "2", "1", "Global\\Counter"}), 0);
        LONG previous = -1;
        EXPECT_TRUE(ReleaseSemaphore(counter, 1, &previous));
        EXPECT_EQ(previous, 1);
        CloseHandle(counter);
    }
    setenv("PLATFORM_ROOT", root().c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(other, ec);
}

// The folders where every account keeps sockets: a folder another account
// made first becomes root's, each entry stays its owner's, and the sockets
// of processes that have ended are cleared.
TEST_F(ObjectTableAcrossAccounts, SocketFoldersKeepEntriesTheirOwnersAndShedSocketsOfEndedProcesses) {
    const std::string dir = platform::run_dir() + "/broadcast";
    ASSERT_EQ(run_helper({"as_nobody", "tamper", "mkdir", dir}), 0);
    ASSERT_TRUE(platform::make_shared_dir(dir));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);

    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_EQ(wait_child(ended), 0);
    auto make_socket = [&](const std::string& name) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir + "/" + name;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        close(fd);
        return path;
    };
    const std::string dead = make_socket(std::to_string(ended));
    const std::string dead_serial = make_socket(std::to_string(ended) + ".3");
    const std::string live = make_socket(std::to_string(getpid()) + ".1");
    const std::string not_socket = dir + "/" + std::to_string(ended) + ".sock";
    std::ofstream(not_socket) << "x";
    EXPECT_EQ(run_helper({"as_nobody", "tamper", "unlink", live}), 1);
    platform::sweep_dead_process_sockets(dir);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dead)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dead_serial)));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(live)));
    EXPECT_TRUE(std::filesystem::exists(not_socket));
}

// Another account's folder or file at the name a process binds its socket
// to (it can tell the name from the process id) never keeps the process
// from binding: what is there is removed, a folder with entries moved aside
// under a name no process binds.
TEST_F(ObjectTableAcrossAccounts, ANameAnotherAccountPutInTheWayOfASocketIsFreed) {
    const std::string dir = platform::run_dir() + "/devnotify";
    ASSERT_TRUE(platform::make_shared_dir(dir));
    const std::string pid = std::to_string(getpid());
    const std::string empty = dir + "/" + pid + ".7", full = dir + "/" + pid + ".sock", file = dir + "/" + pid;
    ASSERT_EQ(run_helper({"as_nobody", "tamper", "mkdir", empty}), 0);
    ASSERT_EQ(run_helper({"as_nobody", "tamper", "mkdir", full}), 0);
    ASSERT_EQ(run_helper({"as_nobody", "tamper", "mkdir", full + "/inside"}), 0);
    ASSERT_EQ(run_helper({"as_nobody", "tamper", "create", file}), 0);
    EXPECT_TRUE(platform::free_socket_name(dir + "/" + pid + ".8"));  // nothing there
    for (const std::string& path : {empty, full, file}) {
        EXPECT_TRUE(platform::free_socket_name(path)) << path;
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path))) << path;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
        close(fd);
        unlink(path.c_str());
    }
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".foreign-" + pid + ".sock-", 0) == 0) {
            ++aside;
            EXPECT_TRUE(std::filesystem::exists(e.path() / "inside"));
        }
    EXPECT_EQ(aside, 1);
}

// A root whose table is out of sight of the next root made on this machine
// (another mount namespace with a private /tmp looks the same: the link to
// the table leads nowhere) keeps its sections' folder for as long as a
// process of it holds sections, whichever account that process runs as;
// once the last holder has gone, the next root clears the folder.
TEST_F(ObjectTableAcrossAccounts, ASectionsFolderWhoseTableIsOutOfSightStaysWhileItsHolderLives) {
    auto fresh_root = [] {
        char tmpl[] = "/tmp/platform-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) return std::string();
        chmod(dir, 0755);
        setenv("PLATFORM_ROOT", dir, 1);
        HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // a new table: the moment of the sweep
        EXPECT_NE(ev, nullptr);
        CloseHandle(ev);
        start_manager();
        return std::string(dir);
    };
    for (bool nobody : {false, true}) {
        SCOPED_TRACE(nobody ? "holder runs as nobody" : "holder runs as root");
        const std::string held_root = fresh_root();
        ASSERT_FALSE(held_root.empty());
        SECURITY_DESCRIPTOR sd;
        SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, null_dacl(&sd), FALSE};
        HANDLE ready = CreateEventW(&open_to_all, TRUE, FALSE, L"Global\\HolderReady");
        ASSERT_NE(ready, nullptr);
        // A bare name: only the machine's accounts make file mappings in Global\.
        std::vector<std::string> args{"hold_mapping", "Held", "Global\\HolderReady"};
        if (nobody) args.insert(args.begin(), "as_nobody");
        const pid_t holder = spawn_helper(args);
        ASSERT_GT(holder, 0);
        // A sanitizer build's helper on a busy machine may take long to start.
        ASSERT_EQ(WaitForSingleObject(ready, 120000), WAIT_OBJECT_0);
        CloseHandle(ready);
        const std::string folder = ns::mapping_dir(ns::table());
        ASSERT_TRUE(std::filesystem::exists(folder));
        ASSERT_TRUE(std::filesystem::exists(folder + ".live"));

        const std::string hidden = held_root + ".hidden";
        ASSERT_EQ(rename(held_root.c_str(), hidden.c_str()), 0);
        const std::string second = fresh_root();
        EXPECT_TRUE(std::filesystem::exists(folder)) << "a live holder's sections were swept";

        kill_child(holder);
        const std::string third = fresh_root();
        EXPECT_FALSE(std::filesystem::exists(folder)) << "an ended holder's sections stayed in memory";
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder + ".table")));
        EXPECT_FALSE(std::filesystem::exists(folder + ".live"));

        std::error_code ec;
        for (const std::string& dir : {hidden, second, third}) std::filesystem::remove_all(dir, ec);
    }
    setenv("PLATFORM_ROOT", root().c_str(), 1);
}
