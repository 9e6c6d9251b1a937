// The service control manager: installing, starting, querying, controlling
// and deleting a service from several processes, controls and events
// reaching the service's handler, crashes and time-outs, auto-start with the
// machine, the dispatcher outside a manager, and console control events.
#include <platform/windows.h>
#include <platform/winsvc.h>
#include <platform/machine.h>
#include <platform/utf.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_root.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

std::string read_file(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool eventually(const std::function<bool()>& cond) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

struct ScHandle {
    SC_HANDLE h = nullptr;
    ScHandle() = default;
    explicit ScHandle(SC_HANDLE x) : h(x) {}
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    ~ScHandle() {
        if (h) CloseServiceHandle(h);
    }
    void reset() {
        if (h) CloseServiceHandle(h);
        h = nullptr;
    }
    operator SC_HANDLE() const { return h; }
};

SERVICE_STATUS_PROCESS status_of(SC_HANDLE svc) {
    SERVICE_STATUS_PROCESS sp{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&sp), sizeof sp, &needed));
    return sp;
}

bool key_exists(const std::wstring& path) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Runs the helper with a command line and returns its exit code.
DWORD run_helper(const std::wstring& args) {
    std::wstring line = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 9999;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 9999;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

class Services : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        log_ = root() + "/service.log";
        scm_.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm_.h, nullptr) << GetLastError();
    }
    void TearDown() override {
        scm_.reset();
        EXPECT_TRUE(PlatformStopMachine());
        // Every status the test service reported reached the manager.
        EXPECT_FALSE(logged("refused")) << read_file(log_);
        unsetenv("PLATFORM_SERVICE_START_TIMEOUT_MS");
        RootedTest::TearDown();
    }

    std::wstring image(const std::wstring& args) const {
        return L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" " + args;
    }
    SC_HANDLE create(const wchar_t* name, const std::wstring& args, DWORD start = SERVICE_DEMAND_START) {
        return CreateServiceW(scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start,
                              SERVICE_ERROR_NORMAL, image(args).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    SC_HANDLE create_test_service(const wchar_t* name, DWORD start = SERVICE_DEMAND_START) {
        return create(name, L"service \"" + platform::from_utf8(log_) + L"\"", start);
    }
    bool logged(const std::string& text) const { return read_file(log_).find(text) != std::string::npos; }
    bool wait_state(SC_HANDLE svc, DWORD state) {
        return eventually([&] { return status_of(svc).dwCurrentState == state; });
    }

    std::string log_;
    ScHandle scm_;
};

TEST_F(Services, InstalledStartedQueriedControlledAndStoppedFromAnotherProcess) {
    ScHandle svc(create_test_service(L"TestService"));
    ASSERT_NE(svc.h, nullptr) << GetLastError();
    // The database is the registry.
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\TestService";
    DWORD start = 0, size = sizeof start;
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Start", RRF_RT_REG_DWORD, nullptr, &start, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(start, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(status_of(svc).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));

    LPCWSTR args[] = {L"alpha", L"beta"};
    ASSERT_TRUE(StartServiceW(svc, 2, args)) << GetLastError();
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    SERVICE_STATUS_PROCESS sp = status_of(svc);
    EXPECT_NE(sp.dwProcessId, 0u);
    EXPECT_EQ(sp.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                                                        SERVICE_ACCEPT_SESSIONCHANGE | SERVICE_ACCEPT_POWEREVENT));
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, sp.dwProcessId);
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(logged("main TestService alpha beta"));

    // A second start is refused while it runs.
    EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(svc, 130, &st));  // user-defined controls reach the handler
    EXPECT_FALSE(ControlService(svc, 201, &st));  // the handler's answer comes back
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));

    // Session change and device events reach the handler with their records.
    ASSERT_TRUE(PlatformSendSessionChange(WTS_SESSION_LOCK, 3));
    struct {
        DEV_BROADCAST_DEVICEINTERFACE_W rec;
        wchar_t more[128];  // room for the whole interface path
    } dev{};
    const wchar_t name[] = L"\\\\?\\USB#VID_0F3C&PID_0A21#5&1A2B&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    dev.rec.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + sizeof name);
    dev.rec.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    wcscpy(dev.rec.dbcc_name, name);
    ASSERT_TRUE(PlatformSendServiceDeviceEvent(L"TestService", DBT_DEVICEARRIVAL,
                                               reinterpret_cast<DEV_BROADCAST_HDR*>(&dev)))
        << GetLastError();
    ASSERT_TRUE(PlatformSendPowerEvent(PBT_APMRESUMEAUTOMATIC));
    std::string text = read_file(log_);
    EXPECT_NE(text.find("control 4 0"), std::string::npos) << text;
    EXPECT_NE(text.find("control 130 0"), std::string::npos) << text;
    EXPECT_NE(text.find("control 14 7 session 3 size 8"), std::string::npos) << text;
    EXPECT_NE(text.find("control 11 32768 name " + platform::to_utf8(std::wstring(name))), std::string::npos) << text;
    EXPECT_NE(text.find("control 13 18"), std::string::npos) << text;
    EXPECT_EQ(text.find("bad-context"), std::string::npos) << text;

    // Stopped by another process.
    EXPECT_EQ(run_helper(L"service_stop TestService"), 0u);
    ASSERT_TRUE(wait_state(svc, SERVICE_STOPPED));
    EXPECT_EQ(status_of(svc).dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(status_of(svc).dwProcessId, 0u);
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_TRUE(eventually([&] { return logged("dispatcher returned"); }));

    // Controls to a stopped service.
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    // It can be started again.
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(wait_state(svc, SERVICE_STOPPED));
}

// Another account cannot start a service, except as COM's activation starts
// one for it: a service an AppID names as its LocalService with a launch
// permission that admits the account locally. Stopping stays refused.
TEST_F(Services, AnotherAccountStartsOnlyAServiceItsAppIdLetsItLaunch) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the manager and switch to another account";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    ScHandle svc(create_test_service(L"ComServed"));
    ASSERT_NE(svc.h, nullptr) << GetLastError();
    const std::wstring app = L"AppID\\{0F8B5A7E-6C1D-4E2A-9B3C-5D4E6F7A8B9C}";
    auto permit = [&](const wchar_t* sddl) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ULONG size = 0;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, &size));
        ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, app.c_str(), L"LaunchPermission", REG_BINARY, sd, size),
                  ERROR_SUCCESS);
        LocalFree(sd);
    };
    EXPECT_EQ(run_helper(L"as_nobody service_start ComServed"), 5u) << "no AppID serves from it";
    const wchar_t service[] = L"ComServed";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, app.c_str(), L"LocalService", REG_SZ, service, sizeof service),
              ERROR_SUCCESS);
    permit(L"O:SYG:SYD:(A;;0x5;;;WD)");  // execute and remote execute only
    EXPECT_EQ(run_helper(L"as_nobody service_start ComServed"), 5u) << "no local launch";
    permit(L"O:SYG:SYD:(D;;0x2;;;WD)(A;;0xB;;;WD)");
    EXPECT_EQ(run_helper(L"as_nobody service_start ComServed"), 5u) << "denied first";
    permit(L"O:SYG:SYD:(A;;0xB;;;WD)");
    EXPECT_EQ(run_helper(L"as_nobody service_start ComServed"), 0u);
    EXPECT_TRUE(wait_state(svc, SERVICE_RUNNING));
    EXPECT_EQ(run_helper(L"as_nobody service_stop ComServed"), 21u);
    EXPECT_EQ(status_of(svc).dwCurrentState, DWORD(SERVICE_RUNNING));
}

TEST_F(Services, BadRequestsGiveWindowsErrors) {
    ScHandle svc(create_test_service(L"TestService"));
    ASSERT_NE(svc.h, nullptr);
    ScHandle disabled(create_test_service(L"Disabled", SERVICE_DISABLED));
    ASSERT_NE(disabled.h, nullptr);
    SERVICE_STATUS st;

    SetLastError(0);
    EXPECT_EQ(OpenServiceW(scm_, L"NoSuchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    EXPECT_EQ(create_test_service(L"testservice"), nullptr);  // names ignore case
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
    EXPECT_EQ(CreateServiceW(scm_, L"Bad\\Name", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"x", nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(CreateServiceW(scm_, L"NoPath", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_FALSE(StartServiceW(disabled, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_PAUSE, &st));  // not accepted
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_FALSE(ControlService(svc, 50, &st));  // no such control
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(ControlService(svc, SERVICE_CONTROL_SHUTDOWN, &st));  // only the system sends it
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A handle opened for queries only cannot stop the service.
    ScHandle query(OpenServiceW(scm_, L"TestService", SERVICE_QUERY_STATUS));
    ASSERT_NE(query.h, nullptr);
    EXPECT_FALSE(ControlService(query, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // Handles of the wrong kind and closed handles.
    EXPECT_FALSE(StartServiceW(reinterpret_cast<SC_HANDLE>(scm_.h), 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenServiceW(reinterpret_cast<SC_HANDLE>(svc.h), L"TestService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SC_HANDLE closed = OpenServiceW(scm_, L"TestService", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(CloseServiceHandle(closed));
    EXPECT_FALSE(CloseServiceHandle(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SERVICE_STATUS_PROCESS sp;
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&sp), 8, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof sp);

    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(wait_state(svc, SERVICE_STOPPED));
}

TEST_F(Services, DispatcherOutsideTheManagerFails) {
    wchar_t name[] = L"TestService";
    SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    EXPECT_EQ(RegisterServiceCtrlHandlerExW(name, [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE));
    SERVICE_STATUS st{SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 0, 0, 0, 0, 0};
    EXPECT_FALSE(SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(&st), &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A forged token is refused as well.
    setenv("PLATFORM_SERVICE_TOKEN", "12345", 1);
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    unsetenv("PLATFORM_SERVICE_TOKEN");
}

TEST_F(Services, ServiceProcessThatDiesShowsStopped) {
    ScHandle svc(create_test_service(L"TestService"));
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    SERVICE_STATUS st;
    ControlService(svc, 200, &st);  // the handler ends the process
    ASSERT_TRUE(wait_state(svc, SERVICE_STOPPED));
    EXPECT_EQ(status_of(svc).dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_EQ(status_of(svc).dwProcessId, 0u);
}

TEST_F(Services, ProgramsThatNeverConnectFailTheStart) {
    // Only the program that hangs waits out the start time-out: the one that
    // exits is told apart by its end however long its start takes.
    struct Case {
        const wchar_t* name;
        const wchar_t* args;
        const char* timeout_ms;
        DWORD error;
    };
    const Case cases[] = {
        {L"Hangs", L"service_hang", "500", ERROR_SERVICE_REQUEST_TIMEOUT},
        {L"Exits", L"service_exit", "600000", ERROR_PROCESS_ABORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::to_utf8(c.name));
        setenv("PLATFORM_SERVICE_START_TIMEOUT_MS", c.timeout_ms, 1);
        ScHandle svc(create(c.name, c.args));
        ASSERT_NE(svc.h, nullptr);
        EXPECT_FALSE(StartServiceW(svc, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(wait_state(svc, SERVICE_STOPPED));
    }
    ScHandle missing(CreateServiceW(scm_, L"Missing", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                    SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\no\\such\\program.exe",
                                    nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(StartServiceW(missing, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Services, DeletedServiceGoesWhenStoppedAndClosed) {
    ScHandle svc(create_test_service(L"TestService"));
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr));
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    ASSERT_TRUE(DeleteService(svc));
    EXPECT_FALSE(DeleteService(svc));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(OpenServiceW(scm_, L"TestService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\TestService";
    EXPECT_TRUE(key_exists(key));
    SERVICE_STATUS st;
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(wait_state(svc, SERVICE_STOPPED));
    EXPECT_TRUE(key_exists(key));  // a handle is still open
    svc.reset();
    EXPECT_TRUE(eventually([&] { return !key_exists(key); }));
    EXPECT_EQ(OpenServiceW(scm_, L"TestService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// An installer's "delete, close, create again" under one name: once the
// close of the last handle has returned, the name is free and the new
// service keeps its key, however often it is done.
TEST_F(Services, AServiceDeletedAndClosedCanBeCreatedAgainAtOnce) {
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Again";
    for (int round = 0; round < 100; ++round) {
        SC_HANDLE made = create_test_service(L"Again");
        ASSERT_NE(made, nullptr) << "round " << round << ": " << GetLastError();
        SC_HANDLE other = OpenServiceW(scm_, L"Again", SERVICE_QUERY_STATUS);
        ASSERT_NE(other, nullptr) << "round " << round;
        ASSERT_TRUE(DeleteService(made)) << "round " << round;
        CloseServiceHandle(made);
        CloseServiceHandle(other);
    }
    ScHandle last(create_test_service(L"Again"));
    ASSERT_NE(last.h, nullptr) << GetLastError();
    EXPECT_TRUE(key_exists(key));
}

TEST_F(Services, MachineStartsAutoStartServicesAndShutsThemDown) {
    ScHandle autos(create_test_service(L"AutoService", SERVICE_AUTO_START));
    ScHandle demand(create(L"DemandService", L"service_hang"));
    ASSERT_NE(autos.h, nullptr);
    ASSERT_NE(demand.h, nullptr);
    ASSERT_TRUE(PlatformStartMachine()) << GetLastError();
    ASSERT_TRUE(wait_state(autos, SERVICE_RUNNING));
    EXPECT_EQ(status_of(demand).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    const DWORD pid = status_of(autos).dwProcessId;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(process, nullptr);
    autos.reset();
    demand.reset();
    scm_.reset();

    ASSERT_TRUE(PlatformStopMachine());
    EXPECT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
    EXPECT_TRUE(logged("control 5 0"));  // SHUTDOWN, not STOP
    // A new manager starts on demand and finds the service stopped.
    scm_.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm_.h, nullptr);
    ScHandle again(OpenServiceW(scm_, L"AutoService", SERVICE_QUERY_STATUS));
    ASSERT_NE(again.h, nullptr);
    EXPECT_EQ(status_of(again).dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
}

// A client that lost a service tells a machine stop from a service that
// ended alone: the manager answers that it is stopping from the start of the
// stop, while a service's stop still runs, and until it has gone.
TEST_F(Services, TheManagerSaysItIsStoppingTheMachineFromTheStartOfTheStop) {
    const std::string hold = log_ + ".hold";
    ScHandle svc(create(L"SlowToStop", L"service \"" + platform::from_utf8(log_) + L"\" \"" +
                                           platform::from_utf8(hold) + L"\""));
    ASSERT_NE(svc.h, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    EXPECT_FALSE(platform::machine_stopping());  // serving, a service running
    svc.reset();
    scm_.reset();
    std::thread stopper([] { EXPECT_TRUE(PlatformStopMachine()) << GetLastError(); });
    const bool held = eventually([&] { return logged("control 5 0"); });
    EXPECT_TRUE(held) << "the shutdown never reached the service";
    EXPECT_TRUE(platform::machine_stopping()) << "while the service's shutdown runs";
    const int made = open(hold.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(made, 0);
    if (made >= 0) close(made);
    stopper.join();
    unlink(hold.c_str());
    EXPECT_TRUE(platform::machine_stopping()) << "once the manager has gone";
    EXPECT_FALSE(platform::machine_running());
}

// A manager that has answered its stop may still hold the machine's lock for
// a moment; a client that starts a new one then must not be left without.
TEST_F(Services, AManagerStartedWhileTheLastOneIsLeavingStillComes) {
    scm_.reset();
    ASSERT_TRUE(PlatformStopMachine());
    // The leaving manager, as far as the lock says.
    const std::string lock_path = platform::run_dir() + "/scm.lock";
    const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    std::thread leaving([lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        close(lock);
    });
    scm_.h = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const DWORD error = GetLastError();
    leaving.join();
    ASSERT_NE(scm_.h, nullptr) << error;
    ScHandle created(create_test_service(L"AfterTheLeaving"));
    EXPECT_NE(created.h, nullptr) << GetLastError();
}

TEST_F(Services, ConsoleControlEventsReachTheHandler) {
    std::wstring line = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" console_handler \"" +
                        platform::from_utf8(log_) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_TRUE(eventually([&] { return logged("ready"); }));

    ASSERT_TRUE(PlatformSendConsoleCtrlEvent(pi.dwProcessId, CTRL_LOGOFF_EVENT)) << GetLastError();
    ASSERT_TRUE(eventually([&] { return logged("ctrl 5"); }));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // handled: it lives on

    EXPECT_FALSE(PlatformSendConsoleCtrlEvent(pi.dwProcessId, 3));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // SIGTERM is CTRL_CLOSE_EVENT; unhandled, the process ends.
    kill(static_cast<pid_t>(pi.dwProcessId), SIGTERM);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(logged("ctrl 2"));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    // A process without console handlers is left alone.
    std::wstring hang = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" service_hang";
    ASSERT_TRUE(CreateProcessW(nullptr, hang.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_FALSE(PlatformSendConsoleCtrlEvent(pi.dwProcessId, CTRL_LOGOFF_EVENT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

}  // namespace

// A root that starts the machine from a folder every account may write to,
// where another account has planted a library: the services start in the
// system folder and find nothing there, and no program running as root
// takes the planted file even from its own current folder.
class ServicesStartedFromAnOpenFolder : public Services {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a file as another account";
        char tmpl[] = "/tmp/platform-planted-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        planted_ = tmpl;
        ASSERT_EQ(chmod(planted_.c_str(), 01777), 0);  // as /tmp is
        const std::string lib = planted_ + "/ModTestPathLib.so";
        std::filesystem::copy_file(MODTEST_LIB_DIR "/ModTestPathLib.so", lib);
        ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        saved_cwd_ = cwd;
        ASSERT_EQ(chdir(planted_.c_str()), 0);
        Services::SetUp();  // the manager starts from here
    }
    void TearDown() override {
        if (planted_.empty()) return;
        Services::TearDown();
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
        std::error_code ec;
        std::filesystem::remove_all(planted_, ec);
    }
    std::string planted_, saved_cwd_;
};

TEST_F(ServicesStartedFromAnOpenFolder, FindNoPlantedLibrary) {
    ScHandle svc(create_test_service(L"TestService"));
    ASSERT_NE(svc.h, nullptr) << GetLastError();
    LPCWSTR args[] = {L"load=ModTestPathLib.dll"};
    ASSERT_TRUE(StartServiceW(svc, 1, args)) << GetLastError();
    ASSERT_TRUE(wait_state(svc, SERVICE_RUNNING));
    ASSERT_TRUE(eventually([&] { return logged("load "); }));
    EXPECT_TRUE(logged("cwd C:\\Windows\\System32\n")) << read_file(log_);
    EXPECT_TRUE(logged("load ModTestPathLib.dll 126\n")) << read_file(log_);
    SERVICE_STATUS st{};
    ASSERT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &st));
    ASSERT_TRUE(wait_state(svc, SERVICE_STOPPED));

    // A program root starts from here searches here, as Windows programs
    // search their current folder, but passes over what another account
    // put there; a file named by its path is refused outright.
    EXPECT_EQ(run_helper(L"load_library ModTestPathLib.dll"), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(run_helper(L"load_library " + platform::from_utf8(planted_) + L"/ModTestPathLib.so"),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The same file, root's own and in a folder only root may change, loads.
    const std::string own = planted_ + "/own";
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    std::filesystem::copy_file(MODTEST_LIB_DIR "/ModTestPathLib.so", own + "/ModTestPathLib.so");
    EXPECT_EQ(run_helper(L"load_library " + platform::from_utf8(own) + L"/ModTestPathLib.so"), 0u);
}

// While a root-run machine's manager is down, another account's client
// starts none of its own: it would answer for root's services.
class MachineManager : public RootedTest {};

TEST_F(MachineManager, IsNeverStartedByAnAccountThatDoesNotOwnTheMachine) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to another account";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    EXPECT_EQ(run_helper(L"as_nobody service_start TestService"), 20u) << "no manager to open";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(platform::run_dir() + "/scm.sock")));
    // Root's own client starts it as before.
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(scm, nullptr) << GetLastError();
    if (scm) CloseServiceHandle(scm);
    EXPECT_TRUE(PlatformStopMachine());
}
