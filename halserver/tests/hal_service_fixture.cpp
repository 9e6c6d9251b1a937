/*
 * Builds the machine a HAL test runs on and talks to client processes over a pipe. State passes
 * through the fixture's members: attaching a scanner yields its path and class key, the server
 * copy's file name is cut from that key, and the identity derived from the copy's path gives the
 * service name used to start it. So a scanner has to be attached before the server is installed or
 * started.
 */
#include "hal_service_fixture.h"

#include <platform/devicebus.h>

#include <sys/stat.h>

namespace haltest {

ClientProcess::ClientProcess(bool asNobody)
    : PipeChild(asNobody ? std::vector<std::string>{HAL_CLIENT, "--as-nobody"} : std::vector<std::string>{HAL_CLIENT}) {
    set_patience_ms(10000);
}

std::string ClientProcess::Ask(const std::string& command, int timeout_ms) {
    // A command that could not be sent gives an empty answer, which fails the caller's comparison
    // instead of waiting out the time-out.
    if (!say(command)) return "";
    return line(timeout_ms);
}

void HalServiceTest::SetUp() {
    ServiceTest::SetUp();
    InstallEngine();
    std::filesystem::create_directories(drive_c() + "/Drivers");
}

void HalServiceTest::TearDown() {
    // The machine's stop takes the HAL service down with the others.
    ServiceTest::TearDown();
}

void HalServiceTest::InstallAdapter(const std::string& library) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder)));
    const std::wstring lumeran = std::wstring(folder) + L"\\Lumeran";
    const int made = SHCreateDirectoryExW(nullptr, lumeran.c_str(), nullptr);
    // An existing folder is accepted, and the copy below overwrites, so an adapter can be
    // installed again over an earlier one.
    ASSERT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
    ASSERT_TRUE(CopyFileW(platform::from_utf8(library).c_str(), (lumeran + L"\\PX4820Ad.so").c_str(), FALSE))
        << GetLastError();
}

std::wstring HalServiceTest::AttachScanner(const std::string& serial, const std::vector<std::string>& sheets) {
    path_ = AttachDaemon(serial, sheets);
    classKey_ = platform::device_class_key_path(path_);
    EXPECT_FALSE(classKey_.empty());
    return path_;
}

std::string HalServiceTest::InstallServerCopy(int digit) {
    // Key 0001 with digit 3 gives PX4820HS_0001_3.BIN. An empty class key would make substr throw.
    const std::string key = platform::to_utf8(classKey_.substr(classKey_.size() - 4));
    const std::string file = "PX4820HS_" + key + "_" + std::to_string(digit) + ".BIN";
    copy_ = drive_c() + "/Drivers/" + file;
    copyWindowsPath_ = L"C:\\Drivers\\" + platform::from_utf8(file);
    std::error_code ec;
    std::filesystem::copy_file(HAL_PROGRAM, copy_, std::filesystem::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(identity_.Derive(copyWindowsPath_));
    halName_ = identity_.halName;
    EXPECT_EQ(RunProgram({"-Service"}, copy_), 0) << simtest::slurp(root() + "/program.err");
    return copy_;
}

void HalServiceTest::StartHalService(int digit) {
    InstallServerCopy(digit);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    // A null manager leaves svc null too, so one assertion covers both opens.
    SC_HANDLE svc = scm ? OpenServiceW(scm, halName_.c_str(), SERVICE_START) : nullptr;
    ASSERT_NE(svc, nullptr) << GetLastError();
    EXPECT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    // StartServiceW can return while the service is still starting, hence the wait.
    ASSERT_TRUE(HalState(SERVICE_RUNNING)) << EventLog();
}

HANDLE HalServiceTest::OpenPresence() {
    const std::wstring name = PresenceEventName(path_);
    return OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
}

}  // namespace haltest
