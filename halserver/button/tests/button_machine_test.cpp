// The button poll on a machine: the device adapter in this process, the
// multi-scanner service under the service control manager, simulated
// scanners (as daemons or in this process), the listener program, and the
// session launcher starting a recorder in the calibrator's place.
#include "button_machine.h"

#include <shared/win32utils.h>
#include <simulator/vendor_requests.h>

#include <sys/stat.h>

#include <thread>

namespace buttontest {
namespace {

using mstest::Eventually;

constexpr const wchar_t* kFriendlyName = L"Desk PX 4820";

// The poll's view of a device opened through the adapter's exports, as the
// service's own scanner object holds it.
class AdapterPollDevice final : public ButtonPollDevice {
public:
    AdapterPollDevice(adaptertest::ControlFn control, void* handle, std::wstring path)
        : control_(control), handle_(handle), path_(std::move(path)) {}
    bool HasDeviceHandle() override { return handle_ != nullptr; }
    bool IsDeviceOpen() override { return handle_ != nullptr; }
    BOOL Control(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t sizeIn, void* pOut,
                 size_t* pOutSize) override {
        BSTR result = nullptr;
        const BOOL ok = control_(handle_, code, strIn, pstrOut, pIn, sizeIn, pOut, pOutSize, &result);
        SysFreeString(result);
        return ok;
    }
    void SweepDeadClients() override { ++sweeps; }
    bool StartCalibrator() override { return LaunchCalibrator(CreateObjectInSession, path_); }
    std::wstring FriendlyName() override { return kFriendlyName; }

    std::atomic<int> sweeps{0};

private:
    adaptertest::ControlFn control_;
    void* handle_;
    std::wstring path_;
};

// The thread as the scanner object runs it, with its two hand-shake events.
class PollThread {
public:
    explicit PollThread(ButtonPollDevice& device)
        : stop_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), started_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        thread_ = std::thread([this, &device] { RunButtonThread(device, stop_, started_, ok_); });
        startedInTime_ = WaitForSingleObject(started_, 60000) == WAIT_OBJECT_0;
    }
    ~PollThread() {
        Stop();
        CloseHandle(stop_);
        CloseHandle(started_);
    }
    bool Started() const { return startedInTime_ && ok_; }
    void Stop() {
        SetEvent(stop_);
        if (thread_.joinable()) thread_.join();
    }

private:
    HANDLE stop_, started_;
    std::atomic<bool> ok_{false};
    bool startedInTime_ = false;
    std::thread thread_;
};

// A read of the button levels answered with the button down.
bool SeenHeld(const simulator::Scanner& scanner, int button) {
    const uint8_t bit = button == 0 ? 0x01 : 0x04;
    for (const simulator::TraceEntry& e : scanner.trace())
        if (e.request_type == simulator::vendor::kTypeIn && e.value == simulator::vendor::kInputs &&
            e.index == simulator::vendor::kButtonLevels && e.result == ERROR_SUCCESS && e.data.size() == 1 &&
            !(e.data[0] & bit))
            return true;
    return false;
}

TEST_F(ButtonMachine, AShortPressOnTheSimulatorReachesTheListenerAsTheSimplexEventOfTheSelectedFunction) {
    void* handle = Open(StartMachine("BTN01"));
    ASSERT_NE(handle, nullptr);
    auto listener = Listener(kFriendlyName);
    AdapterPollDevice device(control_, handle, path_);
    PollThread poll(device);
    ASSERT_TRUE(poll.Started());
    ASSERT_EQ(daemons_.back()->run({"button", "--serial", "BTN01", "0"}).code, 0);
    EXPECT_EQ(listener->line(60000), Set(ButtonEventName(kFriendlyName, ButtonFeed::Simplex, 6)));
    ASSERT_EQ(daemons_.back()->run({"button", "--serial", "BTN01", "1"}).code, 0);
    EXPECT_EQ(listener->line(60000), Set(ButtonEventName(kFriendlyName, ButtonFeed::Duplex, 6)));
    poll.Stop();
    // Stopped between cycles: the device is not left locked.
    EXPECT_EQ(Lock(handle, 0), 0);
    EXPECT_EQ(Unlock(handle), 0);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(ButtonMachine, ALongPressSetsTheConfigureEventBeforeTheButtonsEvent) {
    simulator::ScannerConfig config;
    config.rotary_position = 3;
    void* handle = Open(AttachHereAndStart("BTN02", config));
    ASSERT_NE(handle, nullptr);
    HANDLE configure = CreateEventW(nullptr, FALSE, FALSE, ConfigureEventName(kFriendlyName).c_str());
    HANDLE duplex = CreateEventW(nullptr, FALSE, FALSE, ButtonEventName(kFriendlyName, ButtonFeed::Duplex, 3).c_str());
    AdapterPollDevice device(control_, handle, path_);
    PollThread poll(device);
    ASSERT_TRUE(poll.Started());

    scanner_->set_trace_enabled(true);
    scanner_->hold_button(1);
    // The engine's status thread times the press from when it first saw the
    // button down; it comes up more than the long-press second after that.
    ASSERT_TRUE(Eventually([&] { return SeenHeld(*scanner_, 1); }));
    const DWORD seen = GetTickCount();
    ASSERT_TRUE(Eventually([&] { return GetTickCount() - seen > 1200; }));
    scanner_->release_button(1);

    // The configure event is set first: once the button's event is seen, the
    // configure event is already set.
    ASSERT_EQ(WaitForSingleObject(duplex, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(configure, 0), WAIT_OBJECT_0);
    poll.Stop();
    CloseHandle(configure);
    CloseHandle(duplex);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(ButtonMachine, AnUncalibratedScannerHasTheCalibratorStartedInTheSessionWithItsDevicePath) {
    ASSERT_TRUE(launchertest::InstallLauncherAndCalibratorRecorder(drive_c()));
    simulator::ScannerConfig config;
    config.nvm = simulator::NvmPreset::Uncalibrated;
    void* handle = Open(AttachHereAndStart("BTN03", config));
    ASSERT_NE(handle, nullptr);
    AdapterPollDevice device(control_, handle, path_);
    PollThread poll(device);
    ASSERT_TRUE(poll.Started());
    ASSERT_TRUE(SomethingRecorded());
    EXPECT_EQ(Recorded(), platform::to_utf8(path_) + "\n");
    // The launcher logs the start once the program runs, so the recorder may
    // have written before the line is there.
    const std::string started = "Started \"" + platform::to_utf8(CalibratorCommandLine(path_)) + "\" as process ";
    EXPECT_TRUE(Eventually([&] { return launchertest::LauncherLog(drive_c()).find(started) != std::string::npos; }))
        << launchertest::LauncherLog(drive_c());
    std::wstring folder;
    ASSERT_TRUE(GetCommonFilesX86Path(folder));
    EXPECT_EQ(CalibratorCommandLine(path_), L"\"" + folder + L"KirnScannerCalibrator.exe\" " + path_);
    poll.Stop();
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(ButtonMachine, EventsAnotherAccountsListenerCreatedAreSetByTheServicesThread) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as the service and run the listener as another account";
    // A machine root is open to its accounts.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    void* handle = Open(StartMachine("BTN04"));
    ASSERT_NE(handle, nullptr);
    auto listener = Listener(kFriendlyName, {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    // The events are the listener's account's own: no other account but the
    // services may set them.
    HANDLE theirs = OpenEventW(EVENT_MODIFY_STATE, FALSE, ButtonEventName(kFriendlyName, ButtonFeed::Simplex, 6).c_str());
    ASSERT_NE(theirs, nullptr) << "root opens what another account made";
    CloseHandle(theirs);
    AdapterPollDevice device(control_, handle, path_);
    PollThread poll(device);
    ASSERT_TRUE(poll.Started());
    ASSERT_EQ(daemons_.back()->run({"button", "--serial", "BTN04", "0"}).code, 0);
    EXPECT_EQ(listener->line(60000), Set(ButtonEventName(kFriendlyName, ButtonFeed::Simplex, 6)));
    poll.Stop();
    EXPECT_EQ(Close(handle), 0);
}

}  // namespace
}  // namespace buttontest
