// A machine for the service's tests: a private root with the engine library
// in its system folder and a log folder, the service installed from the
// build with its own -Service switch (which starts the service control
// manager and the service), simulated scanners as daemons or in this
// process, and requester processes.
#pragma once
#include "daemon_child.h"
#include "pipe_child.h"
#include "requester.h"
#include "test_root.h"
#include "test_time.h"

#include "device_names.h"
#include "model_case.h"

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <poll.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mstest {

// Polls until the condition holds, for at most timeout_ms (stretched as the
// sanitizer runs stretch every time limit of the tests).
inline bool Eventually(const std::function<bool()>& condition, DWORD timeout_ms = 30000) {
    timeout_ms *= DWORD(testsupport::TestTimeScale());
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        if (GetTickCount() - start > timeout_ms) return condition();
        Sleep(20);
    }
}

// A requester and engine opener in its own process (multiscanner_requester):
// one command line in, one answer line out.
class RequesterProcess : public testsupport::PipeChild {
public:
    RequesterProcess(const std::string& prefix, const std::wstring& device_path);
    std::string Ask(const std::string& command, int timeout_ms = 60000);
};

class ServiceTest : public RootedTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string SystemFolder() const { return drive_c() + "/Windows/System32"; }
    std::string LogFile() const { return drive_c() + "/Log/MSService.log"; }
    std::string Log() const { return simtest::slurp(LogFile()); }
    // The service writes its record after it has answered, so a record is
    // waited for.
    bool Logged(const std::string& text) const {
        return Eventually([&] { return Log().find(text) != std::string::npos; }, 15000);
    }

    // Copies a file into the system folder under a name (PX4820.so, ...).
    void PutSystemFile(const std::string& from, const std::string& name);
    // The engine library and the skew detector it loads beside itself.
    void InstallEngine();

    // A scanner daemon serving the serial; its interface path.
    std::wstring AttachDaemon(const std::string& serial, const std::vector<std::string>& sheets = {"chart"});
    // A device of this process on the bus; its interface path.
    std::wstring AttachHere(const std::wstring& serial, std::shared_ptr<platform::UsbDevice> device);

    // Runs the service program (or a copy of it) with a switch and waits for it.
    int RunProgram(const std::vector<std::string>& args, const std::string& program = MULTISCANNER_PROGRAM);
    // -Service, then waits until the service reports running.
    void InstallAndStart(const std::string& program = MULTISCANNER_PROGRAM);
    SERVICE_STATUS_PROCESS Status(const wchar_t* name = L"PX4820MultiScanner");
    bool WaitState(DWORD state, const wchar_t* name = L"PX4820MultiScanner");
    bool Control(DWORD control, const wchar_t* name = L"PX4820MultiScanner");

    static std::string Identity(const std::string& serial, WORD pid = 0x0A21);
    std::unique_ptr<Requester> RequesterFor(const std::wstring& path) {
        return std::make_unique<Requester>(L"PX4820", multiscanner::InstanceIdFromPath(path));
    }

    std::vector<std::unique_ptr<simtest::DaemonChild>> daemons_;
    std::vector<std::wstring> attached_here_;
};

}  // namespace mstest
