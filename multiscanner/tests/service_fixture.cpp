/*
 * Sets up and takes down the machine a service test runs on. SetUp adds the system and log folders
 * to the root made by RootedTest; a test then copies in the engine, attaches scanners and calls
 * InstallAndStart, which polls the service manager until the service runs. Both attach helpers
 * record what they add, so that TearDown can remove it.
 */
#include "service_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mstest {

RequesterProcess::RequesterProcess(const std::string& prefix, const std::wstring& device_path)
    : PipeChild({MULTISCANNER_REQUESTER, prefix, platform::to_utf8(device_path)}) {
    set_patience_ms(10000);
}

std::string RequesterProcess::Ask(const std::string& command, int timeout_ms) {
    if (!say(command)) return "";
    return line(timeout_ms);
}

void ServiceTest::SetUp() {
    RootedTest::SetUp();
    std::filesystem::create_directories(SystemFolder());
    std::filesystem::create_directories(drive_c() + "/Log");
}

// The machine stops first, while its scanners are still present. The base class comes last because
// the daemons were started on its root.
void ServiceTest::TearDown() {
    EXPECT_TRUE(PlatformStopMachine()) << GetLastError();
    for (const auto& path : attached_here_) platform::detach_usb_device(path);
    daemons_.clear();
    RootedTest::TearDown();
}

void ServiceTest::PutSystemFile(const std::string& from, const std::string& name) {
    std::error_code ec;
    std::filesystem::copy_file(from, SystemFolder() + "/" + name, std::filesystem::copy_options::overwrite_existing,
                               ec);
    // A failed assertion leaves only this helper; the calling test carries on unless it checks for
    // the failure itself.
    ASSERT_FALSE(ec) << from << ": " << ec.message();
}

void ServiceTest::InstallEngine() {
    PutSystemFile(PX4820_LIBRARY, "PX4820.so");
    if (*SKEWFIX_LIBRARY) PutSystemFile(SKEWFIX_LIBRARY, "SkewFix.so");
}

std::wstring ServiceTest::AttachDaemon(const std::string& serial, const std::vector<std::string>& sheets) {
    std::vector<std::string> extra{"--sheets"};
    extra.insert(extra.end(), sheets.begin(), sheets.end());
    daemons_.push_back(std::make_unique<simtest::DaemonChild>(SCANNERSIM_PROGRAM, root(), serial, extra));
    EXPECT_TRUE(daemons_.back()->ready()) << daemons_.back()->log();
    // The path is computed from the fixed ids and the serial, not asked of the daemon, so it comes
    // back even if the daemon did not get ready.
    return platform::usb_interface_path(0x0F3C, 0x0A21, platform::from_utf8(serial));
}

std::wstring ServiceTest::AttachHere(const std::wstring& serial, std::shared_ptr<platform::UsbDevice> device) {
    const std::wstring path = platform::attach_usb_device(serial, std::move(device));
    EXPECT_FALSE(path.empty()) << GetLastError();
    if (!path.empty()) attached_here_.push_back(path);
    return path;
}

int ServiceTest::RunProgram(const std::vector<std::string>& args, const std::string& program) {
    const pid_t pid = simtest::spawn_program(program, args, root() + "/program.out", root() + "/program.err");
    // -1 means the program could not be started at all.
    return pid < 0 ? -1 : simtest::wait_exit(pid);
}

void ServiceTest::InstallAndStart(const std::string& program) {
    ASSERT_EQ(RunProgram({"-Service"}, program), 0);
    // Exit code 0 only ends the -Service run, so the state is polled separately, under the default
    // service name.
    ASSERT_TRUE(WaitState(SERVICE_RUNNING)) << Log();
}

// A failure at any step returns the zeroed struct. State 0 is no valid service state, so WaitState
// simply keeps polling while the service is not installed yet.
SERVICE_STATUS_PROCESS ServiceTest::Status(const wchar_t* name) {
    SERVICE_STATUS_PROCESS sp{};
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = scm ? OpenServiceW(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    DWORD needed = 0;
    if (svc) QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&sp), sizeof sp, &needed);
    if (svc) CloseServiceHandle(svc);
    if (scm) CloseServiceHandle(scm);
    return sp;
}

bool ServiceTest::WaitState(DWORD state, const wchar_t* name) {
    return Eventually([&] { return Status(name).dwCurrentState == state; });
}

bool ServiceTest::Control(DWORD control, const wchar_t* name) {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE svc = scm ? OpenServiceW(scm, name, SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS st{};
    const bool ok = svc && ControlService(svc, control, &st);
    if (svc) CloseServiceHandle(svc);
    if (scm) CloseServiceHandle(scm);
    return ok;
}

// The ids print without leading zeros: serial SN01 with the default product gives
// "usb:0xf3c:0xa21:SN01".
std::string ServiceTest::Identity(const std::string& serial, WORD pid) {
    char text[64];
    snprintf(text, sizeof text, "usb:0x%x:0x%x:", 0x0F3C, unsigned(pid));
    return text + serial;
}

}  // namespace mstest
