// machine start / stop / session / power / status with an auto-start test
// service: the machine starts it, events reach its handler, stop shuts it
// down.
#include <platform/utf.h>
#include <platform/winsvc.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tool_runner.h"

namespace {

// Runs the machine tool's start, status, session, power and stop commands against a registered
// service and checks exit codes, printed text and the log the service helper is told to write. The
// fixture registers TestService before each test body, so the start command already has an
// auto-start service to launch. The tool and the service are separate processes, so log checks go
// through this polling loop, which tests the condition every 20 ms for up to 30 seconds. One last
// test follows the deadline, so a condition that turns true during the final sleep still counts.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class Machine : public MachineToolTest {
protected:
    void SetUp() override {
        MachineToolTest::SetUp();
        log_ = root() + "/service.log";
        // Installed as a service installer would, before the machine starts.
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr) << GetLastError();
        // Set before the next ASSERT, which leaves SetUp on failure. TearDown still runs then, and
        // it stops the machine only when this flag is true.
        machine_started_ = true;  // opening the manager started it
        // Both paths are quoted so that a space in either does not split the command line:
        // "HELPER" service "ROOT/service.log".
        const std::wstring image = L"\"" + platform::from_utf8(MACHINE_SERVICE_HELPER) + L"\" service \"" +
                                   platform::from_utf8(log_) + L"\"";
        SC_HANDLE svc = CreateServiceW(scm, L"TestService", L"Test service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(svc, nullptr) << GetLastError();
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
    }

    // Asks the service manager directly, independently of the text the tool prints. Any failure
    // gives 0, which is not a valid service state (SERVICE_STOPPED is 1), so it cannot pass for a
    // real answer.
    DWORD state() {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = scm ? OpenServiceW(scm, L"TestService", SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS st{};
        const bool ok = svc && QueryServiceStatus(svc, &st);
        if (svc) CloseServiceHandle(svc);
        if (scm) CloseServiceHandle(scm);
        return ok ? st.dwCurrentState : 0;
    }
    // Rereads the whole file on each poll and accepts the text anywhere in it, so a match says
    // nothing about order or how often it was logged.
    bool logged(const std::string& text) {
        return eventually([&] { return read_file(log_).find(text) != std::string::npos; });
    }

    std::string log_;
};

TEST_F(Machine, StartRunsAutoStartServicesAndStopShutsThemDown) {
    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    EXPECT_NE(started.out.find("TestService  auto-start  running"), std::string::npos) << started.out;
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));

    ToolResult status = run({"status"});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find("machine root: " + root()), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("TestService  auto-start  running  pid "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("scanners: none attached"), std::string::npos) << status.out;

    ToolResult stopped = run({"stop"});
    ASSERT_EQ(stopped.code, 0) << stopped.err;
    EXPECT_TRUE(logged("control 5 0"));  // SHUTDOWN
    EXPECT_TRUE(logged("dispatcher returned"));
}

// A tool command and the log text it should cause. For session events the text holds the control
// code, event type, session and data size: "control 14 5 session 3 size 8" is
// SERVICE_CONTROL_SESSIONCHANGE with WTS_SESSION_LOGON, and 8 bytes are the two DWORDs of
// WTSSESSION_NOTIFICATION.
struct EventCase {
    std::vector<std::string> args;
    const char* logged;
};

TEST_F(Machine, SessionAndPowerEventsReachTheService) {
    ASSERT_EQ(run({"start"}).code, 0);
    // Holds back the first event until the service has logged that it is running.
    ASSERT_TRUE(logged("running"));
    const EventCase cases[] = {
        {{"session", "logon", "--session", "3"}, "control 14 5 session 3 size 8"},
        {{"session", "console-disconnect"}, "control 14 2 session 1 size 8"},
        {{"session", "8", "--session", "0x2"}, "control 14 8 session 2 size 8"},
        {{"power", "suspend"}, "control 13 4"},
        {{"power", "resume-automatic"}, "control 13 18"},
        {{"power", "0xA"}, "control 13 10"},
    };
    // The log is not cleared between cases, so the expected texts must stay distinct and none may
    // be contained in another; otherwise an earlier event could satisfy a later case.
    for (const auto& c : cases) {
        ToolResult r = run(c.args);
        EXPECT_EQ(r.code, 0) << c.args[0] << " " << c.args[1] << ": " << r.err;
        EXPECT_TRUE(logged(c.logged)) << c.logged << "\nlog:\n" << read_file(log_);
    }
    EXPECT_EQ(run({"stop"}).code, 0);
}

TEST_F(Machine, AFailingAutoStartServiceFailsTheStartButNotTheOthers) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    // No log path is passed here, so the log holds only what TestService writes.
    const std::wstring image = L"\"" + platform::from_utf8(MACHINE_SERVICE_HELPER) + L"\" service_exit";
    SC_HANDLE svc = CreateServiceW(scm, L"BrokenService", L"Broken service", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, image.c_str(),
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(svc, nullptr) << GetLastError();
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);

    ToolResult r = run({"start"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("did not start"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("BrokenService  auto-start  stopped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("TestService  auto-start  running"), std::string::npos) << r.out;
    EXPECT_EQ(state(), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(Machine, StopWithoutARunningMachineSucceeds) {
    // Stops the machine that SetUp started. machine_started_ stays true, so TearDown calls this
    // again and expects success with nothing running.
    ASSERT_TRUE(PlatformStopMachine());
    ToolResult r = run({"stop"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("machine stopped"), std::string::npos);
}

}  // namespace
