/*
 * Sets up a complete adapter environment in the constructor and takes it down in the destructor.
 * The steps build on each other: the root comes first because the libraries are copied into it,
 * attaching the scanner yields the device path, and the presence event is made from that path once
 * the service runs. The service program has to exit with 0 before the wait for the running state
 * begins.
 */
#include "adapter_machine.h"

#include "daemon_child.h"
#include "presence_event.h"

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/winsvc.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace adaptertest {
namespace {

bool ServiceRunning() {
    SERVICE_STATUS_PROCESS sp{};
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE svc = scm ? OpenServiceW(scm, L"PX4820MultiScanner", SERVICE_QUERY_STATUS) : nullptr;
    DWORD needed = 0;
    // If a handle can't be opened or the query fails, sp keeps its zeros, which do not equal
    // SERVICE_RUNNING, so the caller polls again.
    if (svc) QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&sp), sizeof sp, &needed);
    if (svc) CloseServiceHandle(svc);
    if (scm) CloseServiceHandle(scm);
    return sp.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace

AdapterMachine::AdapterMachine(const std::string& engineLibrary, const std::string& skewLibrary,
                               const std::string& serviceProgram, const std::string& serial, bool trace) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/adapter-machine-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) throw std::runtime_error("no temporary root");
    root_ = dir;
    setenv("PLATFORM_ROOT", root_.c_str(), 1);
    const std::string system = root_ + "/drive_c/Windows/System32";
    std::filesystem::create_directories(system);
    std::filesystem::create_directories(root_ + "/drive_c/Log");
    std::filesystem::copy_file(engineLibrary, system + "/PX4820.so");
    if (!skewLibrary.empty()) std::filesystem::copy_file(skewLibrary, system + "/SkewFix.so");

    simulator::ScannerConfig config;
    config.serial = serial;
    scanner_ = std::make_shared<simulator::Scanner>(config);
    scanner_->set_trace_enabled(trace);
    path_ = platform::attach_usb_device(platform::from_utf8(serial), scanner_);
    if (path_.empty()) throw std::runtime_error("scanner not attached");

    const pid_t pid = simtest::spawn_program(serviceProgram, {"-Service"}, root_ + "/service.out", root_ + "/service.err");
    if (pid < 0 || simtest::wait_exit(pid) != 0) throw std::runtime_error("service not installed");
    const DWORD start = GetTickCount();
    while (!ServiceRunning()) {
        // Unsigned subtraction keeps the 30-second limit right even when the tick count wraps.
        if (GetTickCount() - start > 30000) throw std::runtime_error("service not running");
        Sleep(20);
    }
    presence_ = MakeHalPresenceEvent(path_);
    if (!presence_) throw std::runtime_error("no presence event");
    SetEvent(presence_);
}

AdapterMachine::~AdapterMachine() {
    PlatformStopMachine();
    if (presence_) CloseHandle(presence_);
    platform::detach_usb_device(path_);
    // With an error_code a failed removal is reported in ec instead of being thrown out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

}  // namespace adaptertest
