// The creator's status thread and power window: panel buttons reach the
// status block as short and long presses, an open cover puts the device
// into its error state and back, and power broadcasts reach the window.
#include "export_fixture.h"

#include <cstddef>

using namespace exporttest;

namespace {

READBUTTONINDEX WaitForButton(const Library& lib, HMEKDEVICE h) {
    auto read = lib.fn<PFN_ExtReadPushButton>("ExtReadPushButton");
    READBUTTONINDEX r{};
    Eventually([&] { return read(h, &r) && (r.byEvent & 0x80); });
    return r;
}

TEST_F(ExportTest, APanelButtonPressReachesTheStatusBlockAsAShortOrALongPress) {
    AttachAndCreate();
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr);
    auto read = lib_->fn<PFN_ExtReadPushButton>("ExtReadPushButton");
    READBUTTONINDEX r{};
    ASSERT_TRUE(read(opener, &r));
    EXPECT_EQ(r.byEvent, 0);  // nothing pressed: only the current function number
    EXPECT_EQ(r.byFunction, 6);

    scanner_->press_button(0);
    r = WaitForButton(*lib_, opener);  // an opener reads what the creator's thread saw
    EXPECT_EQ(r.byEvent, 0x81);
    EXPECT_EQ(r.byButton[0], 1);
    EXPECT_EQ(r.byFunction, 6);
    ASSERT_TRUE(read(opener, &r));
    EXPECT_EQ(r.byEvent, 0);  // reading cleared it

    scanner_->set_rotary_position(3);
    scanner_->hold_button(1);
    Sleep(1600);  // held for longer than a second
    scanner_->release_button(1);
    r = WaitForButton(*lib_, device_);
    EXPECT_EQ(r.byEvent, 0xC1);
    EXPECT_EQ(r.byButton[0], 2);
    EXPECT_EQ(r.byFunction, 3);
    EXPECT_TRUE(lib_->Close(opener));
}

TEST_F(ExportTest, AnOpenCoverFailsCallsUntilItIsClosedAgain) {
    AttachAndCreate();
    auto light = lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    BYTE v = 0;
    scanner_->set_cover_open(true);
    EXPECT_TRUE(Eventually([&] { return !light(device_, &v) && lib_->last() == Pair{104, 2014}; }));
    // The creator still initialises the scanner in the error state.
    EXPECT_TRUE(lib_->Call0("ExtInitializeScanner", device_));
    SCANNERABILITYEX ex{};
    EXPECT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(device_, &ex));
    scanner_->set_cover_open(false);
    EXPECT_TRUE(Eventually([&] { return light(device_, &v) == TRUE; }));
}

TEST_F(ExportTest, PowerSuspendAndResumeBroadcastsReachTheCreatorsWindow) {
    AttachAndCreate();
    BlockView block(narrow_path_);
    ASSERT_TRUE(block.ok());
    const size_t suspend = offsetof(GLOBAL_INFORMATION, bSuspend);
    auto readNvm = lib_->fn<PFN_ExtReadNVMData>("ExtReadNVMData");
    BYTE nvm[128];
    ASSERT_TRUE(readNvm(device_, nvm));
    // The window exists once the creator's thread has made it.
    ASSERT_TRUE(Eventually([&] {
        PlatformBroadcastMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        return block.u32(suspend) == 1;
    }));
    EXPECT_FALSE(readNvm(device_, nvm));  // the USB layer refuses while suspending
    EXPECT_EQ(lib_->last(), (Pair{174, 2011}));
    ASSERT_TRUE(PlatformBroadcastMessage(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
    // The next command after the resume reconnects and clears both flags.
    EXPECT_TRUE(Eventually([&] { return readNvm(device_, nvm) == TRUE; }));
    EXPECT_EQ(block.u32(suspend), 0u);
    EXPECT_EQ(block.u32(offsetof(GLOBAL_INFORMATION, bResumeAutomatic)), 0u);
}

}  // namespace
