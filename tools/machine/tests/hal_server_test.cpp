// The HAL server as the machine tool installs and runs it: one service copy
// per attached scanner, named after its instance key; start runs it, and
// detach, attach and session changes reach it as device and session events.
#include <platform/winsvc.h>

#include <functional>

#include "tool_runner.h"

namespace {

class HalServerMachine : public MachineToolTest {
protected:
    bool Present() {
        HANDLE e = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\KIRN_VID_0F3C_PID_0A21#HALMACH1_ON");
        if (!e) return false;
        const bool set = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
        CloseHandle(e);
        return set;
    }
    static bool Eventually(const std::function<bool()>& condition) {
        const DWORD start = GetTickCount();
        while (!condition()) {
            if (GetTickCount() - start > 30000) return condition();
            Sleep(20);
        }
        return true;
    }
};

TEST_F(HalServerMachine, InstallMakesACopyPerScannerThatStartRunsAndEventsReach) {
    ToolResult attached = run({"attach-scanner", "--serial", "HALMACH1"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("HALMACH1");
    ToolResult installed = run({"install"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    const std::string copy = "C:\\Program Files\\Lumeran\\PX4820\\PX4820HS_0000_0.BIN";
    EXPECT_NE(installed.out.find("installed PX4820HS -> " + copy + " (registered: /Service)"), std::string::npos)
        << installed.out;
    EXPECT_TRUE(file_exists(drive_c("Program Files/Lumeran/PX4820/PX4820HS_0000_0.BIN")));
    const std::wstring service = L"SYSTEM\\CurrentControlSet\\Services\\PX4820HS_0000_0";
    EXPECT_EQ(reg_string(service, L"ImagePath"), L"\"" + std::wstring(copy.begin(), copy.end()) + L"\"");

    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    EXPECT_NE(started.out.find("PX4820HS_0000_0  auto-start  running"), std::string::npos) << started.out;
    EXPECT_TRUE(Eventually([&] { return Present(); }));

    ASSERT_EQ(run({"detach-scanner", "--serial", "HALMACH1"}).code, 0);
    attached_.clear();
    EXPECT_TRUE(Eventually([&] { return !Present(); }));
    ASSERT_EQ(run({"attach-scanner", "--serial", "HALMACH1"}).code, 0);
    attached_.push_back("HALMACH1");
    EXPECT_TRUE(Eventually([&] { return Present(); }));

    ASSERT_EQ(run({"session", "lock"}).code, 0);
    EXPECT_TRUE(Eventually([&] {
        return read_file(drive_c("Windows/Logs/EventLog.txt")).find("WTS_SESSION_LOCK") != std::string::npos;
    }));

    ToolResult removed = run({"uninstall"});
    EXPECT_EQ(removed.code, 0) << removed.out << removed.err;
    EXPECT_NE(removed.out.find("removed " + copy + " (unregistered: /UnregServer)"), std::string::npos) << removed.out;
    EXPECT_FALSE(file_exists(drive_c("Program Files/Lumeran/PX4820/PX4820HS_0000_0.BIN")));
    EXPECT_TRUE(Eventually([&] { return !key_exists(service); }));
}

TEST_F(HalServerMachine, WithoutAnAttachedScannerTheServerIsSkipped) {
    ToolResult installed = run({"install"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("skipped PX4820HS: no scanner is attached to install it for"), std::string::npos)
        << installed.out;
}

}  // namespace
