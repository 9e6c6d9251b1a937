// The service-owned scanner object's worker thread: started by the device's
// arrival and stopped by its removal, polling through the object's own
// adapter binding and launching the calibrator through the object's session
// object creation.
#include "KirnHALScanner.h"
#include "button_machine.h"

// The service control functions start the multi-scanner service on arrival;
// here the machine has started it already.
void StartServiceIfStopped(const wchar_t*, DWORD) {}
// No service manager is asked here: a device object that goes counts as
// gone with its service.
DWORD ServiceProcessId(const wchar_t*) { return 0; }

namespace buttontest {
namespace {

constexpr const wchar_t* kFriendlyName = L"Scanner On The Desk";

class RecordingParent final : public IHALScannerParent {
public:
    void ReleaseScanner(IKirnHALScannerBase*) override {}
    void SweepDeadClients() override { ++sweeps; }
    void AddScanner(IKirnHALScannerBase*, DWORD) override {}
    void RemoveScanner(IKirnHALScannerBase*) override {}
    std::atomic<int> sweeps{0};
};

class ServiceOwnedScanner : public ButtonMachine {
protected:
    void SetUp() override {
        ButtonMachine::SetUp();
        SetButtonFriendlyNameSource([] { return std::wstring(kFriendlyName); });
    }
    void TearDown() override {
        scanner_.reset();
        SetButtonFriendlyNameSource(nullptr);
        ButtonMachine::TearDown();
    }
    CKirnHALScanner& Arrived(const std::wstring& path) {
        scanner_ = std::make_unique<CKirnHALScanner>(&parent_, path.c_str(),
                                                     platform::from_utf8(ADAPTER_LIBRARY).c_str(), true);
        scanner_->SessionStateChanged(DBT_DEVICEARRIVAL);
        return *scanner_;
    }

    RecordingParent parent_;
    std::unique_ptr<CKirnHALScanner> scanner_;
};

TEST_F(ServiceOwnedScanner, PollsFromArrivalToRemovalAndThenLeavesTheDeviceToOthers) {
    const std::wstring path = StartMachine("BTT01");
    auto listener = Listener(kFriendlyName);
    CKirnHALScanner& scanner = Arrived(path);
    ASSERT_TRUE(scanner.IsOpen());
    EXPECT_GE(parent_.sweeps, 1) << "the thread sweeps dead clients as it starts";

    ASSERT_EQ(daemons_.back()->run({"button", "--serial", "BTT01", "1"}).code, 0);
    EXPECT_EQ(listener->line(60000), Set(ButtonEventName(kFriendlyName, ButtonFeed::Duplex, 6)));

    scanner.SessionStateChanged(DBT_DEVICEREMOVECOMPLETE);
    EXPECT_FALSE(scanner.IsOpen());
    void* other = Open(path);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(Lock(other, 0), 0) << "the thread stopped with the device unlocked";
    EXPECT_EQ(Unlock(other), 0);
    EXPECT_EQ(Close(other), 0);
}

TEST_F(ServiceOwnedScanner, StartsTheCalibratorInTheSessionForAnUncalibratedScanner) {
    ASSERT_TRUE(launchertest::InstallLauncherAndCalibratorRecorder(drive_c()));
    simulator::ScannerConfig config;
    config.nvm = simulator::NvmPreset::Uncalibrated;
    const std::wstring path = AttachHereAndStart("BTT02", config);

    CKirnHALScanner& scanner = Arrived(path);
    ASSERT_TRUE(scanner.IsOpen());
    ASSERT_TRUE(SomethingRecorded());
    EXPECT_EQ(Recorded(), platform::to_utf8(path) + "\n");
    scanner.SessionStateChanged(SESSION_EVENT_STOP);
    EXPECT_FALSE(scanner.IsOpen());
}

}  // namespace
}  // namespace buttontest
