// The multi-scanner service as the machine tool installs and runs it: install
// registers it with its own switch, start runs it over the attached
// scanners, and status shows it running and which devices it holds.
#include <platform/winsvc.h>

#include "device_names.h"
#include "requester.h"
#include "tool_runner.h"

namespace {

class MultiScannerMachine : public MachineToolTest {};

TEST_F(MultiScannerMachine, InstallRegistersStartRunsAndStatusShowsTheHeldDevice) {
    // The all-64-bit layout on every machine (the 32-bit one has its own test).
    ToolResult installed = run({"install", "--all-64bit"});
    machine_started_ = true;  // the service's own install starts it
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("PX4820MultiScanner -> C:\\Windows\\System32\\PX4820MultiScanner (registered: /Service)"),
              std::string::npos)
        << installed.out;
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\PX4820MultiScanner";
    EXPECT_EQ(reg_string(key, L"ImagePath"), L"\"C:\\Windows\\System32\\PX4820MultiScanner\"");

    // Scanners attached after it started are served after the next start.
    ToolResult attached = run({"attach-scanner", "--serial", "MSMACH01"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("MSMACH01");
    ASSERT_EQ(run({"stop"}).code, 0);
    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    EXPECT_NE(started.out.find("PX4820MultiScanner  auto-start  running"), std::string::npos) << started.out;

    ToolResult before = run({"status"});
    EXPECT_NE(before.out.find("device object not held by PX4820MultiScanner"), std::string::npos) << before.out;
    mstest::Requester requester(L"PX4820", L"MSMACH01");
    ASSERT_EQ(requester.Create(), mstest::Answer::kOk);
    ToolResult held = run({"status"});
    EXPECT_NE(held.out.find("PX4820MultiScanner  auto-start  running"), std::string::npos) << held.out;
    EXPECT_NE(held.out.find("device object held by PX4820MultiScanner"), std::string::npos) << held.out;
    EXPECT_EQ(requester.Delete(), mstest::Answer::kOk);
    EXPECT_NE(run({"status"}).out.find("device object not held"), std::string::npos);
}

}  // namespace
