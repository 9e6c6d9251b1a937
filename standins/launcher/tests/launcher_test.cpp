// The session launcher reached as the HAL service reaches it: through the
// session moniker, activated from its registration in another process, over
// its own proxy and stub.
#include "launcher_support.h"
#include "pipe_child.h"
#include "test_root.h"

#include "ButtonPoll.h"
#include "SessionLauncher.h"

#include <shared/win32utils.h>

#include <platform/objbase.h>

#include <sys/stat.h>
#include <unistd.h>

namespace launchertest {
namespace {

// Drives the launcher from the client side and checks what it starts, refuses and logs. SetUp
// registers it afresh for each test. A test then binds launcher_ with Bind and sends command lines
// through Start, which uses the pointer unchecked, so Bind has to succeed first. Results come back
// three ways: the values StartProcess returns, the line the recorder program leaves under
// drive_c(), and the launcher's log. The last two are written by other processes, so tests poll
// for them with WaitFor where timing matters.
class SessionLauncherTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_TRUE(RegisterLauncher());
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_EQ(RegisterSessionLauncherProxyStub(), S_OK);
    }
    void TearDown() override {
        // The proxy is released while COM is still initialised; left to the fixture's destructor,
        // its release would come after CoUninitialize.
        launcher_.Reset();
        CoUninitialize();
        EndLaunchers(drive_c());
        RootedTest::TearDown();
    }
    HRESULT Bind() { return CreateObjectInSession(CLSID_SessionLauncher, IID_ISessionLauncher, &launcher_); }
    struct Outcome {
        HRESULT hr;
        LONG pid;
        LONG error;
    };
    Outcome Start(const wchar_t* line, LONG flags = 0) {
        // No test expects -1, so a 0 read back in pid or error shows that the call wrote it, on
        // failure as well.
        Outcome o{E_FAIL, -1, -1};
        // A null line stays a null BSTR, which the refusal test relies on; SysFreeString accepts
        // null too.
        BSTR text = line ? SysAllocString(line) : nullptr;
        o.hr = launcher_->StartProcess(text, flags, &o.pid, &o.error);
        SysFreeString(text);
        return o;
    }
    platform::ComPtr<ISessionLauncher> launcher_;
};

TEST_F(SessionLauncherTest, StartsTheProgramOfTheCommandLineFromTheMachinesDriveAndLogsIt) {
    std::wstring folder;
    ASSERT_TRUE(GetCommonFilesX86Path(folder));
    const std::wstring program = folder + L"KirnScannerCalibrator.exe";
    InstallRecorderAs(drive_c(), program);
    ASSERT_EQ(Bind(), S_OK);
    // The path is quoted because it may hold spaces. The device path, with its backslashes, # and
    // &, has to arrive as one unchanged argument.
    const Outcome o = Start((L"\"" + program + L"\" \\\\?\\usb#vid_0f3c&pid_0a21#5&1a2b&0&1#{x} second").c_str());
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_GT(o.pid, 0);
    EXPECT_EQ(o.error, 0);
    // StartProcess can return before the new program has written its line.
    ASSERT_TRUE(WaitFor([&] { return LineRecorded(drive_c()); }));
    EXPECT_EQ(Recorded(drive_c()), "\\\\?\\usb#vid_0f3c&pid_0a21#5&1a2b&0&1#{x}|second\n");
    const std::string log = LauncherLog(drive_c());
    EXPECT_NE(log.find("Serving (started for a client) in process "), std::string::npos) << log;
    // The log puts its own quotes around the whole command line, so a line that begins with a
    // quoted path shows two quotes in a row.
    EXPECT_NE(log.find("Started \"\"" + platform::to_utf8(program) + "\" \\\\?\\usb#vid_0f3c&pid_0a21#5&1a2b&0&1#{x} "
                       "second\" as process " + std::to_string(o.pid)),
              std::string::npos)
        << log;
}

TEST_F(SessionLauncherTest, RefusesWhatIsNotAProgramOnTheMachinesDrivesAndReportsAProgramThatIsNotThere) {
    ASSERT_EQ(Bind(), S_OK);
    // The first case alone gets as far as a start and fails with error 2, giving 0x80070002. The
    // last but one also names a missing program, yet flags 1 gets it refused as an invalid
    // argument instead.
    struct Case {
        const wchar_t* line;
        LONG flags;
        HRESULT hr;
        LONG error;
        const char* logged;
    } cases[] = {
        {L"C:\\Tools\\Missing.exe now", 0, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND,
         "Failed to start \"C:\\Tools\\Missing.exe now\": error 2"},
        {L"/bin/true", 0, E_INVALIDARG, ERROR_INVALID_PARAMETER, "Refused \"/bin/true\" (flags 0)"},
        {L"relative.exe", 0, E_INVALIDARG, ERROR_INVALID_PARAMETER, "Refused \"relative.exe\" (flags 0)"},
        {L"C:\\Tools\\Missing.exe", 1, E_INVALIDARG, ERROR_INVALID_PARAMETER,
         "Refused \"C:\\Tools\\Missing.exe\" (flags 1)"},
        {nullptr, 0, E_INVALIDARG, ERROR_INVALID_PARAMETER, "Refused \"\" (flags 0)"},
    };
    for (const Case& c : cases) {
        const Outcome o = Start(c.line, c.flags);
        EXPECT_EQ(o.hr, c.hr) << c.logged;
        EXPECT_EQ(o.pid, 0) << c.logged;
        EXPECT_EQ(o.error, c.error) << c.logged;
        EXPECT_NE(LauncherLog(drive_c()).find(c.logged), std::string::npos) << LauncherLog(drive_c());
    }
    EXPECT_TRUE(Recorded(drive_c()).empty());
}

TEST_F(SessionLauncherTest, StartsNothingForAnotherAccountThanItsOwnOrTheServices) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher and a caller of another account";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);  // a machine root is open to its accounts
    std::wstring folder;
    ASSERT_TRUE(GetCommonFilesX86Path(folder));
    const std::wstring program = folder + L"KirnScannerCalibrator.exe";
    InstallRecorderAs(drive_c(), program);
    ASSERT_EQ(Bind(), S_OK);  // the launcher runs, as root
    // Both clients send this same line, so the account is the only difference between them.
    const std::string line = "\"" + platform::to_utf8(program) + "\" from-another-account";

    testsupport::PipeChild other({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                  LAUNCHER_CLIENT_PROGRAM, line});
    // Access denied in both forms, 0x80070005 and plain error 5, with process id 0 between them.
    EXPECT_EQ(other.line(60000), "0x80070005 0 5");
    testsupport::PipeChild own({LAUNCHER_CLIENT_PROGRAM, line});
    // Eleven characters cover the HRESULT and the space after it; the process id that follows
    // differs from run to run.
    EXPECT_EQ(own.line(60000).substr(0, 11), "0x00000000 ");
    ASSERT_TRUE(WaitFor([&] { return LineRecorded(drive_c()); }));
    EXPECT_EQ(Recorded(drive_c()), "from-another-account\n") << "started once: for the root caller";
    EXPECT_NE(LauncherLog(drive_c()).find("Refused \"" + line + "\" for account 65534"), std::string::npos)
        << LauncherLog(drive_c());
}

// The launcher, activated from this process, runs with its environment: a
// session without a display (no X, no Wayland, no Qt platform chosen) has
// the programs it starts told to draw off screen, so that a Qt program runs;
// a platform already chosen stays. A program that ends well is not logged
// as ended.
TEST_F(SessionLauncherTest, AProgramStartedWhereThereIsNoDisplayIsToldToDrawOffScreen) {
    // This has to come before Bind, as the launcher takes its environment when it is activated.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    const std::wstring program = L"C:\\Tools\\Recorder.exe";
    InstallRecorderAs(drive_c(), program);
    ASSERT_EQ(Bind(), S_OK);
    const Outcome o = Start((program + L" --env QT_QPA_PLATFORM DISPLAY").c_str());
    ASSERT_EQ(o.hr, S_OK);
    ASSERT_TRUE(WaitFor([&] { return LineRecorded(drive_c()); })) << LauncherLog(drive_c());
    // DISPLAY without an equals sign means it is still unset, while the platform was added.
    EXPECT_EQ(Recorded(drive_c()), "QT_QPA_PLATFORM=offscreen|DISPLAY\n");
    // A null handle can mean that the program has already ended, which leaves nothing to wait for.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(o.pid));
    if (process) {
        // Without this wait the log could be read before the program ended, and the check below
        // would prove nothing.
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    EXPECT_EQ(LauncherLog(drive_c()).find("ended"), std::string::npos) << LauncherLog(drive_c());
}

// A program that ends with a failure code soon after its start most likely
// could not run: the log says when and how it ended, with its last words.
TEST_F(SessionLauncherTest, AProgramThatEndsBadlySoonAfterItsStartIsLoggedWithItsLastWords) {
    const std::wstring program = L"C:\\Tools\\Failing.exe";
    InstallRecorderAs(drive_c(), program);
    ASSERT_EQ(Bind(), S_OK);
    const Outcome o = Start((program + L" --fail cannot-reach-the-display giving-up").c_str());
    ASSERT_EQ(o.hr, S_OK);
    // The text stops at "ended " because the time that follows varies; the rest is checked
    // separately below.
    const std::string logged = "Program \"" + platform::to_utf8(program) +
                               " --fail cannot-reach-the-display giving-up\" (process " + std::to_string(o.pid) +
                               ") ended ";
    ASSERT_TRUE(WaitFor([&] { return LauncherLog(drive_c()).find(logged) != std::string::npos; }))
        << LauncherLog(drive_c());
    EXPECT_NE(LauncherLog(drive_c()).find(" after its start with exit code 3 (0x3): cannot-reach-the-display | "
                                          "giving-up"),
              std::string::npos)
        << LauncherLog(drive_c());
}

TEST_F(SessionLauncherTest, IsNotFoundOnceItsRegistrationIsRemoved) {
    // Unregistering comes before any Bind in this test, so no launcher activated here is running
    // to answer for the class.
    ASSERT_EQ(RunToEnd({SESSION_LAUNCHER_PROGRAM, "-UnregServer"}), 0);
    EXPECT_EQ(Bind(), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(launcher_);
}

}  // namespace
}  // namespace launchertest
