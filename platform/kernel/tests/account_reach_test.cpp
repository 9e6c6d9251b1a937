// What an ordinary account can do to a machine root its services (root)
// keep: lock the machine's files, fill the object table, take names of the
// machine's shared memory. Each attempt is refused to that account or
// passes by root's processes.
#include <platform/machine.h>
#include <platform/windows.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pipe_child.h"
#include "test_root.h"
#include "test_time.h"

namespace {

class AccountReach : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a service and switch to another account";
        ASSERT_EQ(chmod(root().c_str(), 0755), 0);
        // Other accounts' objects go through the machine's manager.
        SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        ASSERT_NE(m, nullptr) << GetLastError();
        CloseServiceHandle(m);
    }

};

// The helper run as nobody, spoken to a line at a time; what it holds it
// keeps until killed, which the end of the test does at once.
struct AsNobody : testsupport::PipeChild {
    explicit AsNobody(std::vector<std::string> args) : PipeChild(with_account(std::move(args))) { set_patience_ms(0); }
    static std::vector<std::string> with_account(std::vector<std::string> args) {
        args.insert(args.begin(), {PLATFORM_TEST_HELPER, "as_nobody"});
        return args;
    }
};

// The helper's exit code, or -1 when it has not ended within a limit that
// only catches a hang (it is then killed).
int run_within(const std::vector<std::string>& args) {
    const pid_t pid = spawn_helper(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * testsupport::TestTimeScale());
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill_child(pid);
    return -1;
}

}  // namespace

// Every file of the machine a process of root locks, locked by nobody as
// far as it may: root's next processes still make objects and change the
// registry, and nobody reads the change.
TEST_F(AccountReach, LocksAnotherAccountTakesStopNoneOfRootsProcesses) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Reach", L"Before", REG_DWORD, "\1\0\0\0", 4),
              ERROR_SUCCESS);
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Reach");
    ASSERT_NE(ev, nullptr);
    const std::string run = platform::run_dir();
    std::vector<std::string> files{"hold_locks", root() + "/registry.db", root() + "/registry.db-wal",
                                   root() + "/registry.db-shm", run + "/objects.tbl", run + "/scm.lock"};
    AsNobody holder(files);
    for (std::string l = holder.line(); l != "ready"; l = holder.line()) ASSERT_FALSE(l.empty()) << "no answer";
    EXPECT_EQ(run_within({"reg_set_dword", "Software\\Reach", "After", "7"}), 0);
    EXPECT_EQ(run_within({"use_event", "Global\\Reach"}), 0);
    AsNobody reader({"reg_get_dword", "Software\\Reach", "After"});
    EXPECT_EQ(reader.line(), "7");
    CloseHandle(ev);
}

// Nobody fills the table as far as it can: its quota ends it with
// ERROR_NOT_ENOUGH_QUOTA, and the machine's accounts keep their room.
TEST_F(AccountReach, AnOrdinaryAccountsNamedObjectsStopAtItsQuota) {
    AsNobody filler({"fill_objects", "Local\\Filler"});
    EXPECT_EQ(filler.line(), "made 2048 error 1816");
    std::vector<HANDLE> own;
    for (int i = 0; i < 2048; ++i) {
        own.push_back(CreateEventW(nullptr, TRUE, FALSE, (L"Local\\Own" + std::to_wstring(i)).c_str()));
        ASSERT_NE(own.back(), nullptr) << i << " " << GetLastError();
    }
    for (HANDLE h : own) CloseHandle(h);
}

// File mappings in Global\ are the machine's accounts' own; events and
// semaphores there any account makes (listeners, requesters, lock openers
// rely on it). A mapping nobody made under the bare name does not stand in
// the way of root's create in Global\, and is not what root opens there.
TEST_F(AccountReach, FileMappingsInGlobalAreTheMachinesAccountsOwn) {
    struct Case {
        const char* kind;
        const char* name;
        const char* answer;
    } cases[] = {{"mapping", "Global\\ReachMap", "refused 5"},
                 {"event", "Global\\ReachEvent", "made"},
                 {"semaphore", "Global\\ReachSemaphore", "made"}};
    for (const Case& c : cases) {
        AsNobody maker({"make_object", c.kind, c.name});
        EXPECT_EQ(maker.line(), c.answer) << c.kind;
    }
    AsNobody squatter({"make_object", "mapping", "ReachBare"});
    ASSERT_EQ(squatter.line(), "made");
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Global\\ReachBare"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    HANDLE own = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\ReachBare");
    ASSERT_NE(own, nullptr) << GetLastError();
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, L"ReachBare");
    EXPECT_NE(again, nullptr);
    CloseHandle(again);
    CloseHandle(own);
}

// A file and a folder of root's that nobody may read, held locked by nobody:
// root's open of the file and its profile write in the folder are refused
// as ones another opener does not share, at once instead of never.
TEST_F(AccountReach, AFileAnotherAccountKeepsLockedIsRefusedNotWaitedFor) {
    const std::string folder = drive_c() + "/Settings";
    mkdir(drive_c().c_str(), 0755);  // made with the root, or here
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string file = folder + "/Shared.txt";
    std::ofstream(file) << "root's";
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    AsNobody holder({"hold_locks", file, folder});
    for (std::string l = holder.line(); l != "ready"; l = holder.line()) ASSERT_FALSE(l.empty()) << "no answer";

    EXPECT_EQ(run_within({"files_open", file, "0x80000000", "1"}), int(ERROR_SHARING_VIOLATION));
    auto written = std::make_shared<std::promise<DWORD>>();
    std::thread([written] {
        const BOOL ok = WritePrivateProfileStringW(L"Section", L"Key", L"Value", L"C:\\Settings\\Settings.ini");
        written->set_value(ok ? ERROR_SUCCESS : GetLastError());
    }).detach();
    auto result = written->get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60 * testsupport::TestTimeScale())), std::future_status::ready)
        << "the write waits for nobody's lock";
    EXPECT_EQ(result.get(), DWORD(ERROR_SHARING_VIOLATION));
}

// An ordinary account keeps its files in a profile folder of its own, which
// the machine makes for it on request: owned by it and closed to others, in
// the folder of users that only the machine's account adds to.
TEST_F(AccountReach, AnOrdinaryAccountGetsAProfileFolderOfItsOwn) {
    EXPECT_EQ(run_within({"as_nobody", "write_appdata_file", "note.txt"}), 0);
    struct stat profile {}, note {}, users {};
    ASSERT_EQ(stat((root() + "/drive_c/Users/nobody").c_str(), &profile), 0);
    EXPECT_EQ(profile.st_uid, 65534u);
    EXPECT_EQ(profile.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root() + "/drive_c/Users/nobody/AppData/Local/note.txt").c_str(), &note), 0);
    EXPECT_EQ(note.st_uid, 65534u);
    ASSERT_EQ(stat((root() + "/drive_c/Users").c_str(), &users), 0);
    EXPECT_EQ(users.st_uid, 0u);
    EXPECT_EQ(users.st_mode & 022, 0u);
    // Asked again, the folder it has is kept.
    EXPECT_EQ(run_within({"as_nobody", "write_appdata_file", "again.txt"}), 0);
    EXPECT_EQ(stat((root() + "/drive_c/Users/nobody/AppData/Local/note.txt").c_str(), &note), 0);
}
