// The HAL server as the machine tool installs and runs it: one service copy
// per attached scanner, named after its instance key; start runs it, and
// detach, attach and session changes reach it as device and session events.
#include <platform/winsvc.h>

#include <platform/utf.h>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <initializer_list>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "test_time.h"
#include "tool_runner.h"

// Drives the machine tool through its command line and checks what it leaves behind: printed
// lines, files under the machine's C: drive, registry keys and a named event. The tests that need
// a server attach a scanner before installing, because install makes HAL service copies only for
// scanners it finds. Two of them then start a separate client program whose output has one line
// per step, and the fixture's helpers look those lines up by step name. State that services change
// in their own time is polled for, not read once. The fixture's members attached_ and
// machine_started_ are kept in line with what each test has done so far.
extern char** environ;

namespace {

class HalServerMachine : public MachineToolTest {
protected:
    // Gives one answer for two situations: an event that does not exist and one that exists but is
    // not signalled both mean not present. That lets Eventually poll it before the event has been
    // created. The serial HALMACH1 is part of the event name, so only a test that attaches that
    // scanner can use it.
    bool Present() {
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\KIRN_VID_0F3C_PID_0A21#HALMACH1_ON");
        if (!e) return false;
        // A timeout of 0 reads the state without blocking; the waiting is left to Eventually.
        const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
        CloseHandle(e);
        return set;
    }
    // Runs the registry-only HAL client; its exit code and its lines.
    ToolResult RunClient(bool as_nobody, const std::string& program = HAL_REGISTRY_CLIENT) {
        // Every run writes to the same file, so a result must be taken before the next client
        // starts. O_TRUNC below drops the earlier run's lines.
        const std::string out_file = root() + "/client.out";
        std::vector<std::string> text{program};
        // The account change is left to the program. posix_spawn starts it under the test's own
        // account, so client.out is already open for writing by then.
        if (as_nobody) text.push_back("--as-nobody");
        std::vector<char*> argv;
        // argv borrows the buffers of the strings in text, so text must be complete before this
        // loop. A later push_back could move the strings and leave these pointers dangling.
        for (auto& a : text) argv.push_back(a.data());
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty, so the client cannot wait on the test's terminal. Standard
        // error is not redirected and therefore does not appear in the result's out.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        pid_t pid = 0;
        ToolResult r;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns its error instead of setting errno. On failure client.out is not
        // read, since it could still hold an earlier run's lines.
        if (rc != 0) return r;
        int status = 0;
        // A signal delivered to the test can interrupt the wait. Without the retry, status would
        // stay 0 and be read below as a clean exit.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Death by a signal is mapped as shells do it, so it cannot pass for exit code 0: signal
        // 11 gives 139.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = read_file(out_file);
        return r;
    }
    // The first line of a client's output that starts with step.
    static std::string Step(const std::string& out, const std::string& step) {
        std::istringstream lines(out);
        // The space added to step makes the match cover the whole name: "by-name-typeinfo" does
        // not pick up the line "by-name-typeinfo-get 0x00000000". rfind with position 0 tests only
        // the start of the line.
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(step + " ", 0) == 0) return line;
        // A step that was never printed yields text that matches no expected line, so the
        // comparison fails with a readable value.
        return "<none>";
    }
    // The client's steps on the IKirnHALEvents connection point.
    static void ExpectEventSteps(const std::string& out) {
        // 0x80040200 is CONNECT_E_NOCONNECTION, expected both for a connection point the class
        // does not offer and for unadvising a cookie it never gave out. The count of 1 is taken
        // while the sink is advised, and held=0 afterwards shows the reference on it was given
        // back.
        ExpectSteps(out, {"events-container 0x00000000", "events-unknown-point 0x80040200", "events-point 0x00000000",
                          "events-advise 0x00000000 held", "events-connections 0x00000000 1",
                          "events-unadvise-unknown 0x80040200", "events-unadvise 0x00000000 held=0"});
    }
    // The server's type information through the proxy, walked to IUnknown.
    static void ExpectTypeInfoSteps(const std::string& out) {
        // The bad step expects DISP_E_BADINDEX, the answer to a request for type information at an
        // index that does not exist.
        ExpectSteps(out, {"by-name-typeinfo-get 0x00000000",
                          "by-name-typeinfo-bases 0x00000000 IKirnHAL IDispatch IUnknown",
                          "by-name-typeinfo-bad 0x8002000B"});
    }
    // Takes the step name from the expected line itself, up to the first space: "events-point
    // 0x00000000" looks up "events-point" and then compares the whole line. Each mismatch is
    // reported with the full output, and the remaining lines are still checked. The order in which
    // the client printed them is not.
    static void ExpectSteps(const std::string& out, std::initializer_list<const char*> lines) {
        for (const char* line : lines)
            EXPECT_EQ(Step(out, std::string(line).substr(0, std::string(line).find(' '))), line) << out;
    }
    // Polls every 20 ms for up to 30 seconds, stretched by the test time scale. The tick
    // difference is unsigned, so it survives the counter wrapping: a start of 0xFFFFFFF0 and a
    // reading of 0x10 give 32 ms.
    static bool Eventually(const std::function<bool()>& condition) {
        const DWORD start = GetTickCount();
        while (!condition()) {
            // The condition gets one last try after the deadline, in case it came true during a
            // long sleep on a busy machine.
            if (GetTickCount() - start > 30000u * testsupport::TestTimeScale()) return condition();
            Sleep(20);
        }
        return true;
    }
};

TEST_F(HalServerMachine, InstallMakesACopyPerScannerThatStartRunsAndEventsReach) {
    ToolResult attached = run({"attach-scanner", "--serial", "HALMACH1"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("HALMACH1");
    ToolResult installed = run({"install"});
    // Set before the assertion, so it holds even when a failed install ends the test on the next
    // line.
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    const std::string copy = "C:\\Program Files\\Lumeran\\PX4820\\PX4820HS_0000_0.BIN";
    EXPECT_NE(installed.out.find("installed PX4820HS -> " + copy + " (registered: /Service)"), std::string::npos)
        << installed.out;
    // The same file as copy, seen through the host's path to the C: drive.
    EXPECT_TRUE(file_exists(drive_c("Program Files/Lumeran/PX4820/PX4820HS_0000_0.BIN")));
    const std::wstring service = L"SYSTEM\\CurrentControlSet\\Services\\PX4820HS_0000_0";
    // The path contains a space, so the service's command line must be quoted to be read as one
    // program. Widening it character by character works because it is plain ASCII.
    EXPECT_EQ(reg_string(service, L"ImagePath"), L"\"" + std::wstring(copy.begin(), copy.end()) + L"\"");

    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    EXPECT_NE(started.out.find("PX4820HS_0000_0  auto-start  running"), std::string::npos) << started.out;
    EXPECT_TRUE(Eventually([&] { return Present(); }));

    ASSERT_EQ(run({"detach-scanner", "--serial", "HALMACH1"}).code, 0);
    // Keeps the list true while the scanner is away, should the test end before it is attached
    // again.
    attached_.clear();
    EXPECT_TRUE(Eventually([&] { return !Present(); }));
    ASSERT_EQ(run({"attach-scanner", "--serial", "HALMACH1"}).code, 0);
    attached_.push_back("HALMACH1");
    EXPECT_TRUE(Eventually([&] { return Present(); }));

    ASSERT_EQ(run({"session", "lock"}).code, 0);
    // Only the event's name is looked for, anywhere in the log.
    EXPECT_TRUE(Eventually([&] {
        return read_file(drive_c("Windows/Logs/EventLog.txt")).find("WTS_SESSION_LOCK") != std::string::npos;
    }));

    ToolResult removed = run({"uninstall"});
    EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_NE(removed.out.find("removed " + copy + " (unregistered: /UnregServer)"), std::string::npos) << removed.out;
    EXPECT_FALSE(file_exists(drive_c("Program Files/Lumeran/PX4820/PX4820HS_0000_0.BIN")));
    // Polled, unlike the file: a deleted service is only marked for deletion until it has stopped
    // and its last handle is closed.
    EXPECT_TRUE(Eventually([&] { return !key_exists(service); }));
}

// Installing again on a started machine, after a second scanner is attached
// and once more after that: each run keeps the HAL services there, adds the
// new scanner's and ends with every one of them running.
TEST_F(HalServerMachine, InstallingAgainOnAStartedMachineKeepsEveryServiceRunning) {
    ASSERT_EQ(run({"attach-scanner", "--serial", "HALAGN1"}).code, 0);
    attached_.push_back("HALAGN1");
    ASSERT_EQ(run({"install"}).code, 0);
    machine_started_ = true;
    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    ASSERT_NE(started.out.find("PX4820HS_0000_0  auto-start  running"), std::string::npos) << started.out;
    ASSERT_EQ(run({"attach-scanner", "--serial", "HALAGN2"}).code, 0);
    attached_.push_back("HALAGN2");
    // Round 0 has to add the second scanner's service beside a running one; round 1 finds both
    // there already. The trace says "install 2" and "install 3", since the first install was
    // above.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("install " + std::to_string(round + 2));
        ToolResult installed = run({"install"});
        EXPECT_EQ(installed.code, 0) << installed.out << installed.err;
        // The leading space keeps "10 failed" from matching.
        EXPECT_NE(installed.out.find(" 0 failed"), std::string::npos) << installed.out;
        // No start comes between install and status, so install itself must leave the services
        // running.
        const std::string status = run({"status"}).out;
        for (const char* service : {"PX4820HS_0000_0", "PX4820HS_0001_1"})
            EXPECT_NE(status.find(std::string(service) + "  auto-start  running"), std::string::npos)
                << service << " in\n" << status;
    }
}

TEST_F(HalServerMachine, ClientWithOnlyThePlatformReachesTheServerThroughTheRegistry) {
    ASSERT_EQ(run({"attach-scanner", "--serial", "HALMACH2"}).code, 0);
    attached_.push_back("HALMACH2");
    ToolResult installed = run({"install"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("KirnHALps.so"), std::string::npos) << installed.out;
    const std::wstring itf = L"SOFTWARE\\Classes\\Interface\\{7844D642-12BB-435B-B110-636EBA93D706}";
    // A null value name reads the key's default value. The proxy class has the same GUID as the
    // interface, which is why the CLSID key checked after uninstalling repeats it.
    EXPECT_EQ(reg_string(itf + L"\\ProxyStubClsid32", nullptr), L"{7844D642-12BB-435B-B110-636EBA93D706}");
    // The interface's type library is registered where clients look for it.
    EXPECT_EQ(reg_string(itf + L"\\TypeLib", nullptr), L"{9BE72FD6-6CEC-4E5F-8FBF-DD11A98B9A36}");
    // The subkeys are the library's version, its language (0 is neutral) and the platform.
    EXPECT_EQ(reg_string(L"SOFTWARE\\Classes\\TypeLib\\{9BE72FD6-6CEC-4E5F-8FBF-DD11A98B9A36}\\1.0\\0\\win64", nullptr),
              L"C:\\Windows\\System32\\KirnHAL.tlb");
    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    // The root-run service serves an ordinary account's program as it
    // serves root's.
    chmod(root().c_str(), 0755);
    // The second round needs the folder mode set above, or another account could not reach files
    // under the root. Both rounds use the same running server, so the second lock also shows that
    // the first client left nothing locked.
    for (bool as_nobody : {false, true}) {
        ToolResult client = RunClient(as_nobody);
        EXPECT_EQ(client.code, 0) << "nobody=" << as_nobody << "\n" << client.out;
        EXPECT_EQ(Step(client.out, "create"), "create 0x00000000") << client.out;
        EXPECT_EQ(Step(client.out, "lock"), "lock 0x00000000 0") << client.out;
        EXPECT_NE(Step(client.out, "scanners").find("0x00000000 <DeviceList"), std::string::npos) << client.out;
        EXPECT_NE(Step(client.out, "scanners").find("#HALMACH2#"), std::string::npos) << client.out;
        EXPECT_NE(Step(client.out, "info").find("0x00000000 <KirnScanner>"), std::string::npos) << client.out;
        EXPECT_EQ(Step(client.out, "unlock"), "unlock 0x00000000 0") << client.out;
        // By name, from the registered type library, across processes.
        EXPECT_EQ(Step(client.out, "by-name-typeinfo"), "by-name-typeinfo 0x00000000 1") << client.out;
        ExpectTypeInfoSteps(client.out);
        EXPECT_EQ(Step(client.out, "by-name-lock"), "by-name-lock 0x00000000 0 id=1") << client.out;
        EXPECT_NE(Step(client.out, "by-name-scanners").find("0x00000000 <DeviceList"), std::string::npos)
            << client.out;
        EXPECT_NE(Step(client.out, "by-name-info").find("0x00000000 <KirnScanner>"), std::string::npos)
            << client.out;
        EXPECT_EQ(Step(client.out, "by-name-unlock"), "by-name-unlock 0x00000000 0") << client.out;
        // The four faulty calls expect the standard automation errors: unknown name, bad parameter
        // count, type mismatch and member not found.
        EXPECT_EQ(Step(client.out, "by-name-unknown"), "by-name-unknown 0x80020006") << client.out;
        EXPECT_EQ(Step(client.out, "by-name-count"), "by-name-count 0x8002000E") << client.out;
        EXPECT_EQ(Step(client.out, "by-name-type"), "by-name-type 0x80020005") << client.out;
        EXPECT_EQ(Step(client.out, "by-id"), "by-id 0x80020003") << client.out;
        // Locks and unlocks once more to show that the rejected calls left the server usable and
        // the lock free.
        EXPECT_EQ(Step(client.out, "after-faults-lock"), "after-faults-lock 0x00000000 0") << client.out;
        EXPECT_EQ(Step(client.out, "after-faults-unlock"), "after-faults-unlock 0x00000000 0") << client.out;
    }

    // The connection point of the HAL class, as in the server's process.
    ToolResult client = RunClient(false);
    ExpectEventSteps(client.out);

    // Uninstalling takes the interface's registration with the library.
    ToolResult removed = run({"uninstall"});
    EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_FALSE(key_exists(itf));
    EXPECT_FALSE(key_exists(L"SOFTWARE\\Classes\\CLSID\\{7844D642-12BB-435B-B110-636EBA93D706}"));
    EXPECT_FALSE(key_exists(L"SOFTWARE\\Classes\\TypeLib\\{9BE72FD6-6CEC-4E5F-8FBF-DD11A98B9A36}"));
}

// As the system ships on a machine that runs 32-bit programs: the 32-bit
// multi-scanner service, with the 32-bit engine from its system folder
// (SysWOW64), creates the device; the 64-bit HAL server, adapter and engine
// open it and serve a client through the registry.
TEST_F(HalServerMachine, AThirtyTwoBitMultiScannerServiceCreatesTheDeviceTheSixtyFourBitServerServes) {
    ASSERT_EQ(run({"attach-scanner", "--serial", "HALMACH3"}).code, 0);
    attached_.push_back("HALMACH3");
    ToolResult installed = run({"install"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    std::string why;
    // Whether 32-bit programs can be used is known only from the install's result, so the skip
    // comes after it.
    if (!InstalledThirtyTwoBit(installed, &why)) GTEST_SKIP() << "not run, it needs 32-bit programs: " << why;

    ToolResult status = run({"status"});
    for (const char* line : {"32-bit  C:\\Windows\\SysWOW64\\PX4820MultiScanner", "32-bit  C:\\Windows\\SysWOW64\\PX4820.so",
                             "64-bit  C:\\Windows\\System32\\PX4820.so", "64-bit  C:\\Windows\\System32\\SkewFix.so",
                             "64-bit  C:\\Program Files\\Common Files\\Lumeran\\PX4820Ad.so"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
    // The service must exist in its 32-bit form alone, so a copy in System32 is a failure too.
    EXPECT_EQ(status.out.find("C:\\Windows\\System32\\PX4820MultiScanner"), std::string::npos) << status.out;
    EXPECT_EQ(reg_string(L"SYSTEM\\CurrentControlSet\\Services\\PX4820MultiScanner", L"ImagePath"),
              L"\"C:\\Windows\\SysWOW64\\PX4820MultiScanner\"");

    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    EXPECT_NE(started.out.find("PX4820MultiScanner  auto-start  running"), std::string::npos) << started.out;
    ToolResult client = RunClient(false);
    EXPECT_EQ(client.code, 0) << client.out;
    EXPECT_EQ(Step(client.out, "create"), "create 0x00000000") << client.out;
    EXPECT_EQ(Step(client.out, "lock"), "lock 0x00000000 0") << client.out;
    EXPECT_NE(Step(client.out, "scanners").find("#HALMACH3#"), std::string::npos) << client.out;
    EXPECT_NE(Step(client.out, "info").find("0x00000000 <KirnScanner>"), std::string::npos) << client.out;
    EXPECT_EQ(Step(client.out, "unlock"), "unlock 0x00000000 0") << client.out;
    ExpectEventSteps(client.out);

    // A 32-bit client reaches the 64-bit server's connection point and type
    // information the same way.
    const std::string client32 = Program32(HAL_REGISTRY_CLIENT);
    // Skipping here gives up only the 32-bit client's checks. Those above have run, and a failure
    // among them still fails the test.
    if (!file_exists(client32)) GTEST_SKIP() << "the 32-bit build has no " << client32;
    ToolResult thirty_two = RunClient(false, client32);
    EXPECT_EQ(thirty_two.code, 0) << thirty_two.out;
    EXPECT_EQ(Step(thirty_two.out, "create"), "create 0x00000000") << thirty_two.out;
    ExpectEventSteps(thirty_two.out);
    ExpectTypeInfoSteps(thirty_two.out);
}

// Having no scanner is not an error: install succeeds and only reports that it left the HAL server
// out.
TEST_F(HalServerMachine, WithoutAnAttachedScannerTheServerIsSkipped) {
    ToolResult installed = run({"install"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("skipped PX4820HS: no scanner is attached to install it for"), std::string::npos)
        << installed.out;
}

}  // namespace
