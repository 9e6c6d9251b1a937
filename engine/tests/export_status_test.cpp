// The creator's status thread and power window: panel buttons reach the
// status block as short and long presses, an open cover puts the device
// into its error state and back, and power broadcasts reach the window.
#include "export_fixture.h"

#include <platform/timeapi.h>
#include <simulator/vendor_requests.h>

#include <cstddef>

using namespace exporttest;

namespace {

READBUTTONINDEX WaitForButton(const Library& lib, HMEKDEVICE h) {
    auto read = lib.fn<PFN_ExtReadPushButton>("ExtReadPushButton");
    READBUTTONINDEX r{};
    Eventually([&] { return read(h, &r) && (r.byEvent & 0x80); });
    return r;
}

// A read of the button levels answered with the button down: the status
// thread has registered the press and now waits for the release.
bool SeenHeld(simulator::Scanner& scanner, int button) {
    const uint8_t bit = button == 0 ? 0x01 : 0x04;
    for (const simulator::TraceEntry& e : scanner.trace())
        if (e.kind == simulator::RequestKind::Control && e.request_type == simulator::vendor::kTypeIn &&
            e.value == simulator::vendor::kInputs && e.index == simulator::vendor::kButtonLevels &&
            e.result == ERROR_SUCCESS && e.data.size() == 1 && !(e.data[0] & bit))
            return true;
    return false;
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
    scanner_->clear_trace();
    scanner_->set_trace_enabled(true);
    scanner_->hold_button(1);
    // Once the creator's thread has seen the button down, more than a second
    // passes on the clock before it comes up.
    ASSERT_TRUE(Eventually([&] { return SeenHeld(*scanner_, 1); }));
    scanner_->set_trace_enabled(false);
    struct ClockAhead {
        ClockAhead() { PlatformClockSetTickOffset(1600); }
        ~ClockAhead() { PlatformClockSetTickOffset(0); }
    } ahead;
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

// A page that stopped on a sheet over the path sensor records the jam for
// the status thread's next look. A call that comes before that look (the
// next job, started at once) hears the jam rather than feeding over the
// sheet; so does one that comes as soon as the user closed the cover again
// on the sheet (a cover opened mid-page). Once the sheet has been taken out
// through the cover, calls go through again.
TEST_F(ExportTest, ASheetAPageLeftOverTheSensorIsAJamForTheVeryNextCall) {
    AttachAndCreate();
    auto light = lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    BYTE v = 0;
    BlockView block(narrow_path_);
    ASSERT_TRUE(block.ok());
    for (const bool coverOpened : {false, true}) {
        SCOPED_TRACE(coverOpened ? "the cover closed again on the sheet" : "the next call at once");
        ASSERT_TRUE(Eventually([&] { return light(device_, &v) == TRUE; }));
        if (coverOpened) {
            scanner_->set_cover_open(true);
            ASSERT_TRUE(Eventually([&] { return !light(device_, &v) && lib_->last() == Pair{104, 2014}; }));
        }
        scanner_->place_sheet_in_path(simulator::chart_sheet());
        block.set_u32(offsetof(GLOBAL_INFORMATION, dwJamSensorSelect), 1);
        block.set_u32(offsetof(GLOBAL_INFORMATION, bJamDetected), 1);
        if (coverOpened) scanner_->set_cover_open(false);
        EXPECT_FALSE(light(device_, &v));
        EXPECT_EQ(lib_->last(), (Pair{103, 2013}));

        scanner_->set_cover_open(true);
        size_t taken = 0;
        ASSERT_TRUE(scanner_->take_out_sheets(&taken));
        EXPECT_EQ(taken, 1u);
        scanner_->set_cover_open(false);
    }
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
