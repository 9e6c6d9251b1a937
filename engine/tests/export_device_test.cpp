// Device states through the exports: a jam found at creation, a calibration
// run that keeps other handles out, the power-off request the status thread
// acts on, cancelling a page, and non-volatile writes that are refused
// before they change anything.
#include "export_fixture.h"

#include "nvram_data.h"

using namespace exporttest;

namespace {

TEST_F(ExportTest, AJamFoundAtCreationFailsCallsButTheCreatorMayStillInitialise) {
    Attach();
    // The sheet has to be in the path before Create, so that creation itself meets the jam. Create
    // still returns a handle, and the jam shows up in later calls.
    scanner_->place_sheet_in_path(simulator::chart_sheet());
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr) << lib_->last();
    auto light = lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    BYTE v = 0;
    // Creator and opener are refused alike here; the two handles differ only when initialising,
    // below.
    for (HMEKDEVICE h : {device_, opener}) {
        EXPECT_FALSE(light(h, &v));
        EXPECT_EQ(lib_->last(), (Pair{103, 2013}));
    }
    EXPECT_TRUE(lib_->Call0("ExtInitializeScanner", device_));
    // Runs after the creator's successful initialisation, which shows that this success does not
    // lift the refusal for the opener.
    EXPECT_FALSE(lib_->Call0("ExtInitializeScanner", opener));
    EXPECT_EQ(lib_->last(), (Pair{103, 2013}));
    // Reading the abilities still works through the same handle that was just refused, so the jam
    // does not block every export.
    SCANNERABILITYEX ex{};
    EXPECT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(opener, &ex));
    EXPECT_TRUE(lib_->Close(opener));
}

TEST_F(ExportTest, ACalibrationRunKeepsOtherHandlesOutUntilItsLastStep) {
    AttachAndCreate();
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr);
    WORD steps = 0;
    // Starts the run and reports how many ExtDoCalibrationData calls must follow, here 3.
    ASSERT_TRUE(lib_->fn<PFN_ExtResetCalibrationData>("ExtResetCalibrationData")(device_, &steps));
    EXPECT_EQ(steps, 3);
    // Starts at 1, so the 0 expected below must come from the creator's call.
    BYTE exist = 1;
    auto exists = lib_->fn<PFN_ExtIsCalibrationDataFileExist>("ExtIsCalibrationDataFileExist");
    EXPECT_FALSE(exists(opener, &exist));
    EXPECT_EQ(lib_->last(), (Pair{150, 2000}));
    EXPECT_TRUE(exists(device_, &exist));
    EXPECT_EQ(exist, 0);  // invalid until the run is saved
    // The opener is let in again only after the last of these calls, when the data also counts as
    // existing.
    for (WORD i = 0; i < steps; ++i) ASSERT_TRUE(lib_->Call0("ExtDoCalibrationData", device_)) << lib_->last();
    EXPECT_TRUE(exists(opener, &exist));
    EXPECT_EQ(exist, 1);
    EXPECT_TRUE(lib_->Close(opener));
    // The new calibration scans.
    scanner_->load_tray({simulator::chart_sheet()});
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    EXPECT_EQ(sides.size(), 1u);
}

TEST_F(ExportTest, APowerOffRequestIsCarriedOutByTheStatusThread) {
    AttachAndCreate();
    // The block is looked up by device path in the name table, so the device must be created
    // first. u32 does not check the view, hence the assertion on ok().
    BlockView block(narrow_path_);
    ASSERT_TRUE(block.ok());
    ASSERT_TRUE(lib_->fn<PFN_ExtSendPowerOffTime>("ExtSendPowerOffTime")(device_, 0xFFFF));
    // u32 copies four bytes and the cast keeps the lowest, so the bytes after it cannot affect the
    // comparison.
    const BYTE request = BYTE(block.u32(offsetof(GLOBAL_INFORMATION, bPowerOffRequest)));
    EXPECT_EQ(request, 1);
    const BYTE supported = BYTE(block.u32(offsetof(GLOBAL_INFORMATION, byAutoPowerOff_HWSupport)));
    // The simulated scanner supports automatic power-off.
    ASSERT_EQ(supported, 1);
    // The export only leaves the request; the scanner goes down later on another thread, so the
    // state is polled, not checked once.
    EXPECT_TRUE(Eventually([&] { return scanner_->powered_down(); }));
}

TEST_F(ExportTest, ACancelledPageEndsWithoutItsRestAndTheJobGoesOn) {
    AttachAndCreate();
    // Two sheets: one to cancel and one that must still be there for the next job.
    scanner_->load_tray({simulator::chart_sheet(), simulator::chart_sheet()});
    SCANPARAMETER w = Window(ScanRequest{});
    ASSERT_TRUE(lib_->Call0("ExtStartScanJob", device_));
    BYTE status = 0;
    auto adf = lib_->fn<PFN_ExtGetADFStatus>("ExtGetADFStatus");
    ASSERT_TRUE(adf(device_, &status));
    EXPECT_EQ(status & 1, 1);
    ASSERT_TRUE(lib_->fn<PFN_ExtSetScanParameter>("ExtSetScanParameter")(device_, &w));
    ASSERT_TRUE(lib_->Call0("ExtStartScan", device_)) << lib_->last();
    // Room for 100 colour lines: 8.5 inches at 300 dpi is 2550 pixels, so 2550 * 3 * 100 = 765000
    // bytes. The window has 4200 lines, so most of the page is unread when the cancel comes.
    std::vector<BYTE> buf(DWORD(w.PixelsPerLine) * 3 * 100);
    IO_STATUS io{};
    io.pBuffer = buf.data();
    io.dwRequestedBytes = DWORD(buf.size());
    ASSERT_TRUE(lib_->fn<PFN_ExtReadScanEx>("ExtReadScanEx")(device_, &io));
    EXPECT_EQ(io.dwReturnedLines, 100u);
    lib_->fn<PFN_ExtDoCancel>("ExtDoCancel")(device_);
    // Stopping and ending must both succeed although 4100 lines were never read; otherwise the
    // next job could not be relied on to start.
    EXPECT_TRUE(lib_->Call0("ExtStopScan", device_)) << lib_->last();
    EXPECT_TRUE(lib_->Call0("ExtEndScanJob", device_));
    // The next job scans the sheet that is left.
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    EXPECT_EQ(sides.size(), 1u);
}

TEST_F(ExportTest, NonVolatileWritesAreRefusedBeforeTheyChangeAnything) {
    AttachAndCreate();
    auto readNvm = lib_->fn<PFN_ExtReadNVMData>("ExtReadNVMData");
    // The export takes the record as the bytes of its non-volatile image.
    auto read = [&](HMEKDEVICE h, NVMDATA* d) { return readNvm(h, reinterpret_cast<LPNVMDATA>(d)); };
    auto set = lib_->fn<PFN_ExtSetNVRAMValue>("ExtSetNVRAMValue");
    NVMDATA before{}, after{};
    ASSERT_TRUE(read(device_, &before));
    NVMDATA changed = before;
    memcpy(changed.SN, "SIXTEEN-CHARS-SN", 16);  // one character too many
    // A valid change next to the bad serial number: if fields were stored before the whole record
    // was checked, the comparison below would find the count raised by 5.
    changed.PadScanCount = before.PadScanCount + 5;
    EXPECT_FALSE(set(device_, &changed, 128, 6));
    EXPECT_EQ(lib_->last(), (Pair{151, 2005}));
    ASSERT_TRUE(read(device_, &after));
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    DWORD pad = 1234;
    // With tag 8 the data is the four-byte pad count, so a size of 2 is refused and a size of 4 is
    // stored and read back as 1234.
    EXPECT_FALSE(set(device_, &pad, 2, 8));
    EXPECT_TRUE(set(device_, &pad, 4, 8));
    ASSERT_TRUE(read(device_, &after));
    EXPECT_EQ(after.PadScanCount, 1234u);
    EXPECT_TRUE(set(device_, &pad, 0, 3));  // tags 2 to 5 change nothing
    // Fifteen characters and the terminator fill the same 16 bytes that the refused serial number
    // filled without one.
    memcpy(changed.SN, "FIFTEEN-CHARSSN", 16);
    EXPECT_TRUE(set(device_, &changed, 128, 6));
    ASSERT_TRUE(read(device_, &after));
    EXPECT_STREQ(after.SN, "FIFTEEN-CHARSSN");
}

}  // namespace
