// A machine for the HAL service's tests: the engine, the adapter in the
// maker's Common Files folder, the multi-scanner service, a simulated
// scanner daemon, and the HAL server installed as the copy for the
// scanner's instance key, run as a service by the service control manager;
// clients in processes of their own.
#pragma once
#include "pipe_child.h"
#include "service_fixture.h"

#include "instance_identity.h"
#include "device_path_names.h"
#include "presence.h"

#include <string>
#include <vector>

namespace haltest {

using mstest::Eventually;

// A HAL client process (hal_client): one command line in, one answer out.
class ClientProcess : public testsupport::PipeChild {
public:
    explicit ClientProcess(bool asNobody = false);
    std::string Ask(const std::string& command, int timeout_ms = 60000);
};

class HalServiceTest : public mstest::ServiceTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the adapter (or the recording double) where the HAL server's
    // library search finds it.
    void InstallAdapter(const std::string& library = ADAPTER_LIBRARY);
    // A daemon for the serial; its interface path, and the copy's identity.
    std::wstring AttachScanner(const std::string& serial, const std::vector<std::string>& sheets = {"chart"});
    // The server copy for the attached scanner's instance key, registered
    // with -Service.
    std::string InstallServerCopy(int digit = 3);
    // InstallServerCopy, then the service started and running.
    void StartHalService(int digit = 3);
    bool HalState(DWORD state) { return WaitState(state, halName_.c_str()); }

    std::string ClsidText() const { return platform::to_utf8(identity_.halClsidText); }
    std::string EventLog() const { return simtest::slurp(drive_c() + "/Windows/Logs/EventLog.txt"); }
    std::string AdapterRecord() const { return simtest::slurp(drive_c() + "/Log/RecordingAdapter.log"); }
    HANDLE OpenPresence();

    std::wstring path_;
    std::wstring classKey_;
    std::string copy_;
    std::wstring copyWindowsPath_;  // as the copy sees its own path
    std::wstring halName_;
    kirnhal::CInstanceIdentity identity_;
};

}  // namespace haltest
