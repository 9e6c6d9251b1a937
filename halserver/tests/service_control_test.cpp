// The service-control functions against the machine's service control
// manager, with the multi-scanner service as the service they start.
#include "service_control.h"

#include "daemon_child.h"
#include "test_root.h"

#include <platform/winsvc.h>

#include <gtest/gtest.h>

#include <regex>

namespace {

// Checks the install query, the running query and the start function both by what they return and
// by the lines they leave in CoInstaller.log. SetUp makes the Log folder first, because without it
// nothing is logged and the text checks would have nothing to read. The tests use three
// situations: no such service, the real multi-scanner service registered by its own program, and a
// service whose program does not exist. RunningWithin asks the service control manager directly,
// so its answer does not depend on the functions under test.
class HalServiceControl : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        std::filesystem::create_directories(drive_c() + "/Log");
    }
    void TearDown() override {
        // The machine is stopped while the test's root still exists, then the base class takes the
        // root down.
        EXPECT_TRUE(PlatformStopMachine()) << GetLastError();
        RootedTest::TearDown();
    }
    std::string Log() const { return simtest::slurp(drive_c() + "/Log/CoInstaller.log"); }
    // Polls every 20 ms. The state is asked before the clock, so even a time-out of 0 gets one
    // query, and a service that cannot be opened answers false at once.
    static bool RunningWithin(const wchar_t* name, DWORD timeoutMs) {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = scm ? OpenServiceW(scm, name, SERVICE_QUERY_STATUS) : nullptr;
        SERVICE_STATUS status{};
        const DWORD start = GetTickCount();
        bool running = false;
        // The unsigned difference of the two tick counts stays right when the counter wraps round
        // to 0.
        while (svc && !(running = QueryServiceStatus(svc, &status) && status.dwCurrentState == SERVICE_RUNNING) &&
               GetTickCount() - start < timeoutMs)
            Sleep(20);
        if (svc) CloseServiceHandle(svc);
        if (scm) CloseServiceHandle(scm);
        return running;
    }
    // A service whose program cannot start.
    void InstallBroken(const wchar_t* name) {
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
        // The manager records the command line without looking for the program, so creation
        // succeeds and the failure comes at the start. Demand start keeps the service stopped
        // until a test asks for it.
        SC_HANDLE svc = CreateServiceW(scm, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"\"/nonexistent/program\"",
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(svc, nullptr) << GetLastError();
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
    }
};

TEST_F(HalServiceControl, AServiceThatIsNotInstalledIsNeitherStartedNorRunning) {
    EXPECT_FALSE(kirnhal::IsServiceInstalled(L"NoSuchService"));
    EXPECT_FALSE(kirnhal::StartService(L"NoSuchService", 15000));
    // The log is read after both calls, so the line about the missing service may come from either
    // of them.
    const std::string log = Log();
    EXPECT_NE(log.find(" The service NoSuchService is not installed\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Attempt to start service NoSuchService\r\n"), std::string::npos) << log;
    // Each line starts with the local date and time, milliseconds always 0.
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d:000 Attempt"))) << log;
}

TEST_F(HalServiceControl, ARunningServiceIsReportedAndNotStartedAgain) {
    std::filesystem::create_directories(drive_c() + "/Windows/System32");
    std::filesystem::copy_file(PX4820_LIBRARY, drive_c() + "/Windows/System32/PX4820.so");
    const pid_t pid = simtest::spawn_program(MULTISCANNER_PROGRAM, {"-Service"});
    // The program must have ended with 0 before the start is tried, as this run is what registers
    // the service.
    ASSERT_EQ(simtest::wait_exit(pid), 0);
    // Starting or running, it is not started again.
    ASSERT_TRUE(kirnhal::StartService(L"PX4820MultiScanner", 15000)) << Log();
    // This prefix belongs to the lines written while polling a service's state; its absence shows
    // that no start was waited for.
    EXPECT_EQ(Log().find("StartService-QueryServiceStatusEx"), std::string::npos) << Log();
    EXPECT_TRUE(kirnhal::IsServiceInstalled(L"PX4820MultiScanner"));
    // StartService may answer true while the service is still starting, so the running state is
    // waited for before IsServiceRunning is asked.
    ASSERT_TRUE(RunningWithin(L"PX4820MultiScanner", 30000));
    EXPECT_TRUE(kirnhal::IsServiceRunning(L"PX4820MultiScanner"));
    EXPECT_NE(Log().find("IsServiceRunning PX4820MultiScanner state: SERVICE_RUNNING 00000004\r\n"), std::string::npos)
        << Log();
}

TEST_F(HalServiceControl, AServiceThatStaysStoppedIsPolledUntilTheTimeOut) {
    InstallBroken(L"Broken");
    EXPECT_FALSE(kirnhal::IsServiceRunning(L"Broken"));
    EXPECT_FALSE(kirnhal::StartService(L"Broken", 1500));
    const std::string log = Log();
    EXPECT_NE(log.find("IsServiceRunning Broken state: SERVICE_STOPPED 00000001\r\n"), std::string::npos) << log;
    // The match ends at the colon because the elapsed time that follows differs from run to run.
    EXPECT_NE(log.find("StartService-QueryServiceStatusEx: Broken state: SERVICE_STOPPED 00000001 (dwCurrent-dwStart):"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("StartService Broken  TimeOut\r\n"), std::string::npos) << log;
    // The closing line has the same beginning as a polling line but ends right after the state, so
    // the line break in the pattern tells the two apart.
    EXPECT_NE(log.find("StartService-QueryServiceStatusEx: Broken state: SERVICE_STOPPED 00000001\r\n"),
              std::string::npos)
        << log;
}

// Without a time-out, a refused start of a stopped service ends the polling
// instead of polling for ever.
TEST_F(HalServiceControl, WithoutATimeOutARefusedStartEndsThePolling) {
    InstallBroken(L"Broken");
    // A time-out of 0 means no limit: if the refused start did not end the loop, this call would
    // never return.
    EXPECT_FALSE(kirnhal::StartService(L"Broken", 0));
    EXPECT_EQ(Log().find("Broken  TimeOut"), std::string::npos);
    EXPECT_NE(Log().find("StartService-QueryServiceStatusEx: Broken state: SERVICE_STOPPED 00000001\r\n"),
              std::string::npos);
}

TEST_F(HalServiceControl, WithoutALogFolderNothingIsLoggedAndTheAnswersStay) {
    // Takes away the folder SetUp made; the last check then shows that logging does not create it
    // again.
    std::filesystem::remove_all(drive_c() + "/Log");
    EXPECT_FALSE(kirnhal::IsServiceInstalled(L"NoSuchService"));
    EXPECT_FALSE(kirnhal::StartService(L"NoSuchService", 15000));
    EXPECT_FALSE(std::filesystem::exists(drive_c() + "/Log"));
}

}  // namespace
