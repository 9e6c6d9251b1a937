#include "service_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mstest {

RequesterProcess::RequesterProcess(const std::string& prefix, const std::wstring& device_path) {
    std::vector<std::string> all{MULTISCANNER_REQUESTER, prefix, platform::to_utf8(device_path)};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
}

RequesterProcess::~RequesterProcess() {
    if (to_ >= 0) close(to_);  // end of its input ends it
    if (from_ >= 0) close(from_);
    if (pid_ <= 0) return;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(20000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string RequesterProcess::Ask(const std::string& command, int timeout_ms) {
    const std::string l = command + "\n";
    if (write(to_, l.data(), l.size()) != ssize_t(l.size())) return "";
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            std::string answer = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return answer;
        }
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return "";
        char chunk[512];
        const ssize_t n = read(from_, chunk, sizeof chunk);
        if (n <= 0) return "";
        buffer_.append(chunk, size_t(n));
    }
}

void ServiceTest::SetUp() {
    RootedTest::SetUp();
    std::filesystem::create_directories(SystemFolder());
    std::filesystem::create_directories(drive_c() + "/Log");
}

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
    return pid < 0 ? -1 : simtest::wait_exit(pid);
}

void ServiceTest::InstallAndStart(const std::string& program) {
    ASSERT_EQ(RunProgram({"-Service"}, program), 0);
    ASSERT_TRUE(WaitState(SERVICE_RUNNING)) << Log();
}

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

std::string ServiceTest::Identity(const std::string& serial, WORD pid) {
    char text[64];
    snprintf(text, sizeof text, "usb:0x%x:0x%x:", 0x0F3C, unsigned(pid));
    return text + serial;
}

}  // namespace mstest
