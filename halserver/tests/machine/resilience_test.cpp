// The HAL service on a machine made with the machine tool, through what a
// machine lives through: starts and stops that race the multi-scanner
// service, a second client of the device adapter beside the service, many
// clients one after another, and a multi-scanner service that dies.
#include "daemon_child.h"
#include "test_time.h"
#include "tool_runner.h"

#include <ButtonPoll.h>
#include <device_names.h>

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <platform/winsvc.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

const std::string kFriendlyName = "Resilience Scanner";

class HalMachine : public MachineToolTest {
protected:
    void SetUp() override {
        MachineToolTest::SetUp();
        ASSERT_EQ(run({"init"}).code, 0);
    }
    void AttachAndInstall(const std::string& serial, const std::vector<std::string>& sheets = {"chart"}) {
        serial_ = serial;
        std::vector<std::string> args{"attach-scanner", "--serial", serial, "--friendly-name", kFriendlyName};
        if (!sheets.empty()) {
            args.push_back("--sheets");
            args.insert(args.end(), sheets.begin(), sheets.end());
        }
        const ToolResult attached = run(args);
        ASSERT_EQ(attached.code, 0) << attached.err;
        attached_.push_back(serial);
        const ToolResult installed = run({"install", "--build", BUILD_BIN_DIR});
        machine_started_ = true;
        ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
        const ToolResult started = run({"start"});
        ASSERT_EQ(started.code, 0) << started.out << started.err;
    }
    std::wstring DevicePath() const {
        return platform::usb_interface_path(0x0F3C, 0x0A21, platform::from_utf8(serial_));
    }
    // The multi-scanner service holds the engine's device object.
    bool DeviceObjectHeld() const {
        HANDLE held = OpenEventW(SYNCHRONIZE, FALSE,
                                 multiscanner::DeviceObjectName(L"PX4820", multiscanner::InstanceIdFromPath(DevicePath()))
                                     .c_str());
        if (held) CloseHandle(held);
        return held != nullptr;
    }
    static bool Eventually(const std::function<bool()>& condition, DWORD limitMs = 60000) {
        const DWORD start = GetTickCount();
        while (!condition()) {
            if (GetTickCount() - start > limitMs * testsupport::TestTimeScale()) return condition();
            Sleep(20);
        }
        return true;
    }
    simtest::Run Sim(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--serial", serial_});
        return simtest::run_scannersim(BUILD_BIN_DIR "/scannersim", root(), all);
    }
    simtest::Run Program(const std::string& name, const std::vector<std::string>& args) {
        static int n = 0;
        const std::string out = root() + "/" + name + std::to_string(++n) + ".out";
        const std::string err = root() + "/" + name + std::to_string(n) + ".err";
        simtest::Run r;
        const pid_t pid = simtest::spawn_program(std::string(BUILD_BIN_DIR "/") + name, args, out, err);
        if (pid < 0) return r;
        r.code = simtest::wait_exit(pid);
        r.out = simtest::slurp(out);
        r.err = simtest::slurp(err);
        return r;
    }
    // A simplex gray scan of what the tray holds through the whole stack.
    simtest::Run Scan(const std::string& folder) {
        return Program("scanstack", {"--root", root(), "--scanner", serial_, "--out", root() + "/" + folder, "--mode",
                                     "gray", "--dpi", "100"});
    }
    static size_t FilesIn(const std::string& folder) {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::end(it);
             it.increment(ec))
            ++n;
        return n;
    }
    // The process of this root whose program file has the given name.
    pid_t ProcessOf(const std::string& program) const {
        DIR* proc = opendir("/proc");
        if (!proc) return -1;
        pid_t found = -1;
        while (dirent* e = readdir(proc)) {
            const pid_t pid = atoi(e->d_name);
            if (pid <= 0) continue;
            char exe[4096];
            const ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
            if (n <= 0) continue;
            exe[n] = 0;
            const std::string path = exe;
            if (path.rfind(root(), 0) != 0 || path.substr(path.rfind('/') + 1) != program) continue;
            found = pid;
            break;
        }
        closedir(proc);
        return found;
    }
    static size_t Descriptors(pid_t pid) {
        size_t n = 0;
        DIR* fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        if (!fds) return 0;
        while (dirent* e = readdir(fds))
            if (e->d_name[0] != '.') ++n;
        closedir(fds);
        return n;
    }
    static std::wstring HalClassId() {
        return reg_string(L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000",
                          L"HAL_CLSID");
    }
    // The simplex button events of every function (the scanner's selected
    // function names the one that is set); closed by the destructor.
    struct ButtonEvents {
        std::vector<HANDLE> events;
        ButtonEvents() {
            for (int function = 1; function <= 6; ++function)
                events.push_back(CreateEventW(
                    nullptr, FALSE, FALSE,
                    ButtonEventName(platform::from_utf8(kFriendlyName), ButtonFeed::Simplex, function).c_str()));
        }
        ~ButtonEvents() {
            for (HANDLE e : events)
                if (e) CloseHandle(e);
        }
        bool Raised(DWORD ms) {
            const DWORD r = WaitForMultipleObjects(DWORD(events.size()), events.data(), FALSE, ms);
            return r < WAIT_OBJECT_0 + events.size();
        }
    };
    static constexpr const char* kHalProgram = "PX4820HS_0000_0.BIN";
    static constexpr const char* kMultiScanner = "PX4820MultiScanner";
    std::string serial_;
};

// Each start races the HAL service's open of its device against the
// multi-scanner service's start; the buttons must work after every one.
TEST_F(HalMachine, TheButtonsWorkAfterEveryStartOfTheMachine) {
    AttachAndInstall("RESBTN01", {});
    ButtonEvents buttons;
    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        if (cycle > 0) {
            const ToolResult started = run({"start"});
            ASSERT_EQ(started.code, 0) << started.out << started.err;
        }
        ASSERT_TRUE(Eventually([&] { return DeviceObjectHeld(); }));
        ASSERT_EQ(Sim({"button", "0"}).code, 0);
        EXPECT_TRUE(buttons.Raised(60000)) << "the press raised no button event";
        const ToolResult stopped = run({"stop"});
        ASSERT_EQ(stopped.code, 0) << stopped.out << stopped.err;
        if (HasFailure()) break;
    }
    machine_started_ = false;
}

// The device adapter in a tool of its own shares the engine's device object
// with the HAL service: the tool opens and closes beside the service, and
// its close leaves the object, so the service's buttons and scans work on;
// with the HAL service stopped the tool's close ends the object.
TEST_F(HalMachine, AToolOpeningTheAdapterBesideTheServiceLeavesTheServiceWorking) {
    AttachAndInstall("RESTWO01", {"chart"});
    ASSERT_TRUE(Eventually([&] { return DeviceObjectHeld(); }));
    ButtonEvents buttons;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const simtest::Run settings = Program("adapterctl", {"current-settings"});
        EXPECT_EQ(settings.code, 0) << settings.out << settings.err;
        EXPECT_NE(settings.out.find("<"), std::string::npos) << settings.out;
        EXPECT_TRUE(DeviceObjectHeld()) << "the tool's close deleted the object the service uses";
        ASSERT_EQ(Sim({"button", "0"}).code, 0);
        EXPECT_TRUE(buttons.Raised(60000)) << "the press raised no button event after the tool's close";
        const std::string folder = "scan" + std::to_string(round);
        const simtest::Run scanned = Scan(folder);
        EXPECT_EQ(scanned.code, 0) << scanned.out << scanned.err;
        EXPECT_EQ(FilesIn(root() + "/" + folder), 1u) << scanned.out << scanned.err;
        ASSERT_EQ(Sim({"load", "--tray", "chart"}).code, 0);
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    SC_HANDLE hal = OpenServiceW(manager, L"PX4820HS_0000_0", SERVICE_ALL_ACCESS);
    ASSERT_NE(hal, nullptr);
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(hal, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(Eventually([&] { return !DeviceObjectHeld(); }));
    const simtest::Run settings = Program("adapterctl", {"current-settings"});
    EXPECT_EQ(settings.code, 0) << settings.out << settings.err;
    EXPECT_TRUE(Eventually([&] { return !DeviceObjectHeld(); }));
    CloseServiceHandle(hal);
    CloseServiceHandle(manager);
}

// Every client connection of the HAL service leaves nothing open in it.
TEST_F(HalMachine, TheServiceKeepsNoDescriptorOfAClientThatHasGone) {
    AttachAndInstall("RESFDS01", {});
    ASSERT_TRUE(Eventually([&] { return DeviceObjectHeld(); }));
    auto client = [&] {
        const std::string in = root() + "/client.in";
        std::ofstream(in) << "bind " << platform::to_utf8(HalClassId()) << "\nbuffers 65536 2 4096\nrelease\n";
        const std::string out = root() + "/client.out";
        const std::string command = std::string(HAL_CLIENT) + " <" + in + " >" + out + " 2>&1";
        return std::system(command.c_str()) == 0 && simtest::slurp(out).find("hr 0x00000000 raster") != std::string::npos;
    };
    ASSERT_TRUE(client()) << simtest::slurp(root() + "/client.out");
    const pid_t hal = ProcessOf(kHalProgram);
    ASSERT_GT(hal, 0);
    // A few clients settle what the server keeps for its own (pools, logs).
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client());
    const size_t before = Descriptors(hal);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(client()) << "client " << i << ": " << simtest::slurp(root() + "/client.out");
    ASSERT_EQ(ProcessOf(kHalProgram), hal) << "the service ended on the way";
    EXPECT_LE(Descriptors(hal), before + 2) << "descriptors of " << hal << " grew from " << before;
}

// A multi-scanner service that dies takes the engine's device object with
// it; the HAL service notices, brings the service back, opens its device
// anew, and the buttons and scans work again.
TEST_F(HalMachine, AfterTheMultiScannerServiceDiesTheButtonsAndScansWorkAgain) {
    AttachAndInstall("RESMSK01", {"chart"});
    ButtonEvents buttons;
    ASSERT_TRUE(Eventually([&] { return DeviceObjectHeld(); }));
    const pid_t service = ProcessOf(kMultiScanner);
    ASSERT_GT(service, 0);
    ASSERT_EQ(kill(service, SIGKILL), 0);
    ASSERT_TRUE(Eventually([&] { return !DeviceObjectHeld(); }));
    ASSERT_TRUE(Eventually([&] { return DeviceObjectHeld(); })) << "the multi-scanner service was not brought back";
    ASSERT_EQ(Sim({"button", "0"}).code, 0);
    EXPECT_TRUE(buttons.Raised(60000)) << "the press raised no button event";
    const simtest::Run scanned = Scan("after");
    EXPECT_EQ(scanned.code, 0) << scanned.out << scanned.err;
    EXPECT_EQ(FilesIn(root() + "/after"), 1u);
    const std::string log = read_file(drive_c("Log/Diagnostics.log"));
    EXPECT_NE(log.find("The multi-scanner service no longer holds the scanner"), std::string::npos);
}

}  // namespace
