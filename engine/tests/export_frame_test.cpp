// The export frame and the device-management exports: every handle export's
// answer to a NULL, stale or forged handle, the device operations' argument
// checks as tables of error pairs, per-thread errors, the plain twins, the
// device list and identity strings, and the job bookkeeping between handles.
#include "export_fixture.h"

#include "nvram_data.h"

#include <functional>
#include <thread>

using namespace exporttest;

namespace {

// Every handle export called with handle h and harmless arguments.
std::vector<std::pair<std::string, std::function<DWORD(HMEKDEVICE)>>> AllHandleCalls(const Library& l) {
    // These arguments are static for two reasons: the returned lambdas run after this function has
    // ended, and each captures nothing but l, while a static local can be named in a lambda
    // without a capture. The table's calls share them, so what one export writes here the next one
    // finds.
    static BYTE buf[4096];
    static SCANPARAMETER w{};
    static IO_STATUS io{};
    // Tray 4 passes the argument check, as the information test shows, while tray 3 is refused
    // with (151, 2005). With a good value here, the handle is what the call has to fail on.
    static ADFSTATUSEX adf{32, 4, 0};
    static SKEW_PARAM skew{};
    static READBUTTONINDEX rb{};
    static BUTTONINFO bi{};
    static LeadingSizeEdgeData edge{};
    static WORD word = 0;
    static SCANNERABILITY ability{};
    static SCANNERABILITYEX abilityEx{};
    // Each entry binds the export by name with its own entry type.
#define CALL(name, ...) \
    { #name, [&l](HMEKDEVICE h) -> DWORD { return l.fn<PFN_##name>(#name)(h __VA_OPT__(, ) __VA_ARGS__); } }
    // CALL(ExtLampOn) becomes the name "ExtLampOn" with a lambda that passes h alone; __VA_OPT__
    // adds the comma just when more arguments follow. The export is looked up when the lambda
    // runs, not when the table is built, and l is held by reference, so the Library must outlive
    // the returned table.
    std::vector<std::pair<std::string, std::function<DWORD(HMEKDEVICE)>>> c = {
        CALL(ExtInitializeScanner),
        CALL(ExtGetScannerAbility, &ability),
        CALL(ExtGetScannerAbilityEx, &abilityEx),
        CALL(ExtSetScanParameter, &w),
        CALL(ExtSetGammaTable, buf, 1, 256),
        CALL(ExtTuneScanLength, 1, 2, 0),
        CALL(ExtTruncateScanLength, 1),
        CALL(ExtGetADFStatus, buf),
        CALL(ExtStartScanJob),
        CALL(ExtEndScanJob),
        CALL(ExtStartScan),
        CALL(ExtStopScan),
        CALL(ExtReadScan, buf, buf, 16),
        CALL(ExtReadScanEx, &io),
        CALL(ExtInitializeNVM, nullptr),
        CALL(ExtTestNVM),
        CALL(ExtReadNVMData, buf),
        CALL(ExtWriteNVMData, nullptr),
        CALL(ExtResetPushButton),
        CALL(ExtReadPushButton, &rb),
        CALL(ExtCheckPushButton, &word),
        CALL(ExtInitialButton, &bi),
        CALL(ExtGetBackgroundRaster, nullptr, 0),
        CALL(ExtIsCalibrationDataFileExist, buf),
        CALL(ExtResetCalibrationData, &word),
        CALL(ExtDoCalibrationData),
        CALL(ExtSetNVRAMValue, buf, 0, 3),
        CALL(ExtGeneralOperation, 2, 0, 0, 0, buf),
        CALL(ExtDetectOtherAccessories, buf, 1),
        CALL(ExtSetColorMatrix, buf),
        CALL(ExtFlatbedTransLightSwitch, 1),
        CALL(ExtSetPowerSaveTime, 1),
        CALL(ExtSwitchStrip, 1),
        CALL(ExtDoPaperFeed),
        CALL(ExtLampOn),
        CALL(ExtLampOff),
        CALL(ExtGetEOPStatus),
        CALL(ExtGetEOPStatusEx, buf),
        CALL(ExtSetPrintPortMode, 1),
        CALL(ExtDoCalibration, 0, 0, 0),
        CALL(ExtSetSpeedMode, 1),
        CALL(ExtResetScanner, &w),
        CALL(ExtGetLightStatus, buf),
        CALL(ExtSendEdgeData, &edge, 1),
        CALL(ExtSetMemberOfStructure, 2, 2, buf, 0, nullptr),
        CALL(ExtSpeedUpScanSpeed),
        CALL(ExtSlowDownScanSpeed),
        CALL(ExtSendLineData, nullptr, 1, 2553, 1, 0, 0),
        CALL(ExtGetADFStatusEx, &adf),
        CALL(ExtSetSkewDetectParam, &skew),
        CALL(ExtSendPowerOffTime, 0xFFFF),
    };
#undef CALL
    return c;
}

// The names come from the call table, so an export added there is also looked up under its plain
// name. Both counts below must then be raised: 51 for the table and 116 for the total.
TEST_F(ExportTest, EveryExportIsThereByItsName) {
    const char* management[] = {"CreateMekDevice", "DeleteMekDevice", "OpenMekDevice", "CloseMekDevice",
                                "GetDeviceList", "DestroyDeviceList", "InitializeDriver", "TerminateDriver"};
    for (const char* n : management) EXPECT_NE(lib_->fn<void*>(n), nullptr) << n;
    const auto calls = AllHandleCalls(*lib_);
    EXPECT_EQ(calls.size(), 51u);
    std::vector<std::string> names;
    // Cuts the leading "Ext", so "ExtLampOn" is kept as "LampOn" and the loop below can look up
    // both forms.
    for (const auto& c : calls) names.push_back(c.first.substr(3));
    // These three have no entry in the table, whose calls are judged by a returned DWORD and a
    // handle check. The status exports answer through pointers and ignore a handle, and the cancel
    // export is called on its own in the next test.
    names.push_back("DoCancel");
    names.push_back("GetScannerStatus");
    names.push_back("GetScannerStatusEx");
    for (const std::string& n : names) {
        EXPECT_NE(lib_->fn<void*>(("Ext" + n).c_str()), nullptr) << "Ext" << n;
        EXPECT_NE(lib_->fn<void*>(n.c_str()), nullptr) << n;
    }
    // 51 table entries and the three added names make 54; each exists with and without "Ext",
    // which gives 108, and the eight management exports bring it to 116.
    EXPECT_EQ(names.size() * 2 + 8, 116u);
}

// Crosses every table entry with four bad handles, 51 x 4 = 204 calls, and wants the same pair
// from each. The handle must therefore be judged before the export's own answer:
// ExtTruncateScanLength gives (168, 2999) on a live device but has to give (155, 2019) here.
TEST_F(ExportTest, NullStaleAndForgedHandlesFailWithNoDeviceOnEveryHandleExport) {
    AttachAndCreate();
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr) << lib_->last();
    ASSERT_TRUE(lib_->Close(opener));  // opener is now stale
    int forged = 0;
    // The last two are forged in different ways: &forged is readable memory that was never a
    // handle, and the other points one byte into the live handle. A handle must match a known one
    // exactly; pointing at valid memory is not enough.
    const HMEKDEVICE handles[] = {nullptr, opener, &forged, static_cast<char*>(device_) + 1};
    for (const auto& [name, call] : AllHandleCalls(*lib_)) {
        for (HMEKDEVICE h : handles) {
            EXPECT_EQ(call(h), 0u) << name;
            EXPECT_EQ(lib_->last(), (Pair{155, 2019})) << name;
        }
    }
    lib_->fn<PFN_ExtDoCancel>("ExtDoCancel")(nullptr);  // does nothing
    for (HMEKDEVICE h : handles) {
        // NULL is skipped, so this loop fixes no answer for closing or deleting NULL. The stale
        // entry also covers closing the same handle twice.
        if (!h) continue;
        EXPECT_FALSE(lib_->Close(h));
        EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
        EXPECT_FALSE(lib_->Delete(h));
        EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    }
    // The real device is untouched by all of it.
    BYTE light = 0;
    EXPECT_TRUE(lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus")(device_, &light));
}

TEST_F(ExportTest, DeviceOperationsRefuseBadArgumentsWithTheirPairs) {
    AttachAndCreate();
    // Starts from the fixture's default window and lets one edit spoil it, so a refusal can be
    // traced to the named field. The edit is a plain function pointer, which means the lambdas
    // passed in cannot capture anything.
    auto window = [](void (*edit)(SCANPARAMETER&)) {
        SCANPARAMETER w = Window(ScanRequest{});
        edit(w);
        return w;
    };
    BYTE table[256] = {};
    auto gamma = lib_->fn<PFN_ExtSetGammaTable>("ExtSetGammaTable");
    auto param = lib_->fn<PFN_ExtSetScanParameter>("ExtSetScanParameter");
    auto nvram = lib_->fn<PFN_ExtSetNVRAMValue>("ExtSetNVRAMValue");
    auto general = lib_->fn<PFN_ExtGeneralOperation>("ExtGeneralOperation");
    auto adfEx = lib_->fn<PFN_ExtGetADFStatusEx>("ExtGetADFStatusEx");
    auto edge = lib_->fn<PFN_ExtSendEdgeData>("ExtSendEdgeData");
    auto readEx = lib_->fn<PFN_ExtReadScanEx>("ExtReadScanEx");
    // The NVRAM case with size 127 claims more bytes than these 64, so it depends on the size
    // being refused before the data is read.
    BYTE buffer[64] = {};
    struct Case {
        const char* what;
        std::function<DWORD()> call;
        Pair pair;
    };
    const Pair invalid{151, 2005}, notImplemented{168, 2999};
    // Many cases sit close to a call that works: gamma size 255 beside 256, item 10 with count 8
    // beside 16, item 1 with data type 8 beside 7, tray 3 beside 4. Each call is wrapped in a
    // function so that it runs in the loop, directly before its error pair is read.
    const Case cases[] = {
        {"gamma size 255", [&] { return gamma(device_, table, 1, 255); }, invalid},
        {"gamma colour 4", [&] { return gamma(device_, table, 4, 256); }, invalid},
        {"gamma colour 0x14", [&] { return gamma(device_, table, 0x14, 256); }, invalid},
        {"gamma without a table", [&] { return gamma(device_, nullptr, 1, 256); }, invalid},
        {"window mode 3", [&] { auto w = window([](SCANPARAMETER& w) { w.ScanMode = 3; }); return param(device_, &w); }, invalid},
        {"window flatbed", [&] { auto w = window([](SCANPARAMETER& w) { w.ScanMethod = 0; }); return param(device_, &w); }, invalid},
        {"window 16 bits", [&] { auto w = window([](SCANPARAMETER& w) { w.BitsPerPixel = 16; }); return param(device_, &w); }, invalid},
        {"window filter 4", [&] { auto w = window([](SCANPARAMETER& w) { w.ScanMode = 2; w.BitsPerPixel = 8; w.ColorFilter = 4; }); return param(device_, &w); }, invalid},
        {"window x resolution 0", [&] { auto w = window([](SCANPARAMETER& w) { w.XResolution = 0; }); return param(device_, &w); }, invalid},
        {"window y resolution 0", [&] { auto w = window([](SCANPARAMETER& w) { w.YResolution = 0; }); return param(device_, &w); }, invalid},
        {"window without pixels", [&] { auto w = window([](SCANPARAMETER& w) { w.PixelsPerLine = 0; }); return param(device_, &w); }, invalid},
        {"window of 1 scaled line", [&] { auto w = window([](SCANPARAMETER& w) { w.ScanLines = 1; w.YResolution = 150; }); return param(device_, &w); }, invalid},
        {"window NULL", [&] { return param(device_, nullptr); }, invalid},
        {"NVRAM tag 8 size 2", [&] { return nvram(device_, buffer, 2, 8); }, invalid},
        {"NVRAM tag 6 size 127", [&] { return nvram(device_, buffer, 127, 6); }, invalid},
        {"NVRAM tag 99", [&] { return nvram(device_, buffer, 4, 99); }, invalid},
        {"general data type 1", [&] { return general(device_, 1, 1, 1, 1, buffer); }, invalid},
        {"general item 1 as DWORD", [&] { return general(device_, 1, 1, 8, 1, buffer); }, invalid},
        {"general item 10 count 8", [&] { return general(device_, 1, 10, 2, 8, buffer); }, invalid},
        {"paper status tray 3", [&] { ADFSTATUSEX s{32, 3, 0}; return adfEx(device_, &s); }, invalid},
        {"edge data duplex", [&] { LeadingSizeEdgeData e{}; return edge(device_, &e, 4); }, invalid},
        {"read without a page", [&] { IO_STATUS io{}; io.pBuffer = buffer; io.dwRequestedBytes = 1; return readEx(device_, &io); }, invalid},
        {"truncate scan length", [&] { return lib_->fn<PFN_ExtTruncateScanLength>("ExtTruncateScanLength")(device_, 10); }, notImplemented},
        {"switch strip", [&] { return lib_->fn<PFN_ExtSwitchStrip>("ExtSwitchStrip")(device_, 1); }, notImplemented},
        {"print port mode", [&] { return lib_->fn<PFN_ExtSetPrintPortMode>("ExtSetPrintPortMode")(device_, 1); }, notImplemented},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0u) << c.what;
        EXPECT_EQ(lib_->last(), c.pair) << c.what;
    }
    // The device is still usable after every refusal.
    BYTE light = 0;
    EXPECT_TRUE(lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus")(device_, &light));
    EXPECT_EQ(light, 1);
}

// Runs on a freshly created device with no job open. The values expected here are those of the
// simulated scanner, so a change to its identity or stored data has to be followed in this test.
TEST_F(ExportTest, InformationExportsAnswerWhatTheScannerIs) {
    AttachAndCreate();
    SCANNERABILITYEX ex{};
    ASSERT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(device_, &ex));
    EXPECT_STREQ(ex.VendorName, "Quorval");
    EXPECT_STREQ(ex.ProductName, "Paxline 4820");
    EXPECT_EQ(ex.ADFMaxWidth, 2553);
    EXPECT_EQ(ex.ADFMaxLength, 4200);
    EXPECT_EQ(ex.OpticalRes, 600);
    SCANNERABILITY ab{};
    ASSERT_TRUE(lib_->fn<PFN_ExtGetScannerAbility>("ExtGetScannerAbility")(device_, &ab));
    // The field is compared as exactly eight characters with no terminator expected: "Paxline
    // 4820" is cut after the space. Reading it as a C string could run on into the next field.
    EXPECT_EQ(std::string(ab.ProductName, 8), "Paxline ");
    EXPECT_EQ(ab.ADFMaxWidth, 2553);
    auto general = lib_->fn<PFN_ExtGeneralOperation>("ExtGeneralOperation");
    char name[16];
    // Filling with 'x' first makes the padding visible: the name has 12 characters, so the export
    // itself must have written the four zero bytes that follow.
    memset(name, 'x', sizeof name);
    ASSERT_TRUE(general(device_, 1, 10, 2, 16, name));
    // The length 16 is passed on both sides because a std::string built from the bare literal
    // would stop at the first zero byte.
    EXPECT_EQ(std::string(name, 16), std::string("Paxline 4820\0\0\0\0", 16));
    memset(name, 'x', sizeof name);
    // Operation 2 reports success yet leaves the buffer alone, so a TRUE result does not prove
    // that data was delivered; the refilled 'x' shows it.
    EXPECT_TRUE(general(device_, 2, 10, 2, 16, name));  // only operation 1 acts
    EXPECT_EQ(name[0], 'x');
    WORD w = 0;
    ASSERT_TRUE(general(device_, 1, 1, 7, 1, &w));
    EXPECT_EQ(w, 120);
    NVMDATA nvm{};
    ASSERT_TRUE(lib_->fn<PFN_ExtReadNVMData>("ExtReadNVMData")(device_, reinterpret_cast<LPNVMDATA>(&nvm)));
    EXPECT_EQ(nvm.LeadingEdgeADFFrontPage, 1);
    ADFSTATUSEX s{32, 4, 0};
    ASSERT_TRUE(lib_->fn<PFN_ExtGetADFStatusEx>("ExtGetADFStatusEx")(device_, &s));
    // Masks a single bit, so the other status bits may take any value without failing the test.
    EXPECT_EQ(s.dwStatus & 0x10, 0x10u);
    // Nothing open: ending the job and the page is a no-op that succeeds.
    EXPECT_TRUE(lib_->Call0("ExtEndScanJob", device_));
    EXPECT_TRUE(lib_->Call0("ExtStopScan", device_));
    EXPECT_TRUE(lib_->Call0("ExtInitializeScanner", device_));
}

TEST_F(ExportTest, ErrorsBelongToTheFailingThreadAndOutliveLaterSuccess) {
    AttachAndCreate();
    // The successful create has left this thread's pair at zero, which is the starting point for
    // the checks below.
    EXPECT_EQ(lib_->last(), (Pair{0, 0}));
    BYTE table[256] = {};
    auto gamma = lib_->fn<PFN_ExtSetGammaTable>("ExtSetGammaTable");
    EXPECT_FALSE(gamma(device_, table, 9, 256));
    // Starts at a value the new thread should not report, so reading (0, 0) afterwards proves that
    // the thread really stored its own pair. The join comes before the comparison, so there is no
    // race on it.
    Pair other{1, 1};
    std::thread([&] { other = lib_->last(); }).join();
    EXPECT_EQ(other, (Pair{0, 0}));
    EXPECT_TRUE(gamma(device_, table, 1, 256));
    EXPECT_EQ(lib_->last(), (Pair{151, 2005}));
    // The status exports ignore a handle given as their first argument.
    BYTE code = 0;
    // The handle sits where the export takes a byte pointer. The error code comes back through the
    // fourth argument, and the other two pointers may be NULL.
    lib_->fn<PFN_ExtGetScannerStatus>("ExtGetScannerStatus")(static_cast<LPBYTE>(device_), nullptr, nullptr, &code);
    EXPECT_EQ(code, 151);
}

// The twins take no handle, so they fail until InitializeDriver has run. Their pair is read in two
// halves: GetScannerStatus gives the byte 155 and GetScannerStatusEx the DWORD 2019.
TEST_F(ExportTest, PlainTwinsActOnTheDefaultDeviceAndKeepAProcessWidePair) {
    auto status = lib_->fn<PFN_GetScannerStatus>("GetScannerStatus");
    auto statusEx = lib_->fn<PFN_GetScannerStatusEx>("GetScannerStatusEx");
    auto ability = lib_->fn<PFN_GetScannerAbilityEx>("GetScannerAbilityEx");
    SCANNERABILITYEX ex{};
    EXPECT_FALSE(ability(&ex));  // no default device yet
    BYTE s = 0;
    DWORD l = 0;
    status(nullptr, nullptr, nullptr, &s);
    statusEx(nullptr, nullptr, nullptr, &l);
    EXPECT_EQ(s, 155);
    EXPECT_EQ(l, 2019u);
    AttachAndCreate();
    // Succeeds although the fixture already holds a registration of the same scanner, and from
    // here on the ability call that failed above works.
    ASSERT_TRUE(lib_->fn<PFN_InitializeDriver>("InitializeDriver")()) << lib_->last();
    EXPECT_TRUE(ability(&ex));
    EXPECT_STREQ(ex.ProductName, "Paxline 4820");
    BYTE table[256] = {};
    EXPECT_FALSE(lib_->fn<PFN_SetGammaTable>("SetGammaTable")(table, 1, 100));
    status(nullptr, nullptr, nullptr, &s);
    EXPECT_EQ(s, 151);
    // The size 100 was refused on the main thread, yet another thread reads the same 151. The Ext
    // pair would have given that thread zero.
    std::thread([&] { status(nullptr, nullptr, nullptr, &s); }).join();
    EXPECT_EQ(s, 151);  // process-wide, unlike the Ext pair
    EXPECT_TRUE(lib_->fn<PFN_TerminateDriver>("TerminateDriver")());
    EXPECT_TRUE(lib_->fn<PFN_TerminateDriver>("TerminateDriver")());  // nothing left to end
}

// Uses Attach rather than AttachAndCreate, so the scanner is present but unregistered and each
// refusal is due to the arguments alone.
TEST_F(ExportTest, CreateRefusesBadPathsAndASecondRegistrationOfTheSameDevice) {
    Attach();
    auto create = lib_->fn<PFN_CreateMekDevice>("CreateMekDevice");
    const std::string tooLong(300, 'a');
    struct Case {
        const char* what;
        int flag;
        // The length counts the terminating zero, hence size() + 1: the 300-character path is
        // passed as 301.
        DWORD length;
        const char* path;
    } cases[] = {
        {"flag 1", 1, DWORD(narrow_path_.size() + 1), narrow_path_.c_str()},
        {"NULL path", 0, 10, nullptr},
        {"length 0", 0, 0, narrow_path_.c_str()},
        {"longer than the identity field", 0, DWORD(tooLong.size() + 1), tooLong.c_str()},
        {"no such device", 0, 20, "\\\\?\\usb#nothing"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(create(c.flag, c.length, c.path), nullptr) << c.what;
        EXPECT_EQ(lib_->last(), (Pair{155, 2019})) << c.what;
        // A refused create must leave no half-made entry behind, or the good create after the loop
        // would be taken for a second registration.
        EXPECT_TRUE(lib_->List().empty()) << c.what;
    }
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    EXPECT_EQ(lib_->Create(narrow_path_), nullptr);
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    // The refused second create neither adds an entry nor disturbs the first one.
    EXPECT_EQ(lib_->List().size(), 1u);
    ASSERT_TRUE(lib_->Delete(device_));
    device_ = lib_->Create(narrow_path_);  // registrable again
    EXPECT_NE(device_, nullptr) << lib_->last();
}

TEST_F(ExportTest, TheListNamesTheDeviceAndOpenAcceptsItsIdentityInAnyCase) {
    BOOL ok = FALSE;
    EXPECT_TRUE(lib_->List(&ok).empty());
    // The flag separates an empty list from a failed query, which the returned vector alone could
    // not do.
    EXPECT_TRUE(ok);  // no creator: TRUE and an empty list
    AttachAndCreate();
    const auto list = lib_->List(&ok);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].szIdentity, Identity().c_str());
    EXPECT_STREQ(list[0].szVendor, "Quorval");
    EXPECT_STREQ(list[0].szProduct, "Paxline 4820");
    EXPECT_STREQ(list[0].szSerial, kSerial);
    EXPECT_EQ(list[0].wVendorId, 0x0F3C);
    EXPECT_EQ(list[0].wProductId, 0x0A21);
    EXPECT_EQ(list[0].dwOne, 1u);
    EXPECT_STREQ(list[0].Identity.szDevicePath, narrow_path_.c_str());
    std::string upper = Identity();
    // Upper-cases the whole identity, including the "usb" prefix and the hexadecimal digits, not
    // just the serial.
    for (char& c : upper) c = char(toupper(c));
    // A 10-character serial also answers to its first seven and its tenth.
    const std::string shortened = std::string("usb:0xf3c:0xa21:") + std::string(kSerial, 7) + kSerial[9];
    for (const std::string& id : {Identity(), upper, shortened}) {
        HMEKDEVICE h = lib_->Open(id.c_str());
        EXPECT_NE(h, nullptr) << id;
        EXPECT_TRUE(lib_->Close(h)) << id;
    }
    // Tries a wrong serial, an empty string and an eight-character serial, the same length as the
    // shortened form but not accepted. A shortened serial has to match exactly too.
    for (const char* bad : {"usb:0xf3c:0xa21:OTHER", "", "usb:0xf3c:0xa21:SIMEXP00"}) {
        EXPECT_EQ(lib_->Open(bad), nullptr) << bad;
        EXPECT_EQ(lib_->last(), (Pair{155, 2019})) << bad;
    }
    EXPECT_EQ(lib_->Open(nullptr), nullptr);
}

TEST_F(ExportTest, AnotherHandlesJobKeepsOthersOutAndAFailedPageEndsTheJob) {
    AttachAndCreate();
    scanner_->load_tray({simulator::chart_sheet()});
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr);
    auto light = lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus");
    BYTE v = 0;
    // From here the job belongs to device_. The opener is refused at once with (150, 2000) instead
    // of waiting, while calls on device_ itself still get through.
    ASSERT_TRUE(lib_->Call0("ExtStartScanJob", device_));
    EXPECT_FALSE(light(opener, &v));
    EXPECT_EQ(lib_->last(), (Pair{150, 2000}));
    HMEKDEVICE late = lib_->Open(Identity().c_str());  // an open does not wait either
    EXPECT_EQ(late, nullptr);
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    EXPECT_TRUE(light(device_, &v));
    // A page started without a window fails, and the frame ends the job:
    // the caller still sees the page's failure, the others get in again.
    EXPECT_FALSE(lib_->Call0("ExtStartScan", device_));
    // Saved because the pair belongs to the thread, not the handle: the opener's successful call
    // below must leave it unchanged. Its success, with no ExtEndScanJob made, is what shows that
    // the job has ended.
    const Pair failure = lib_->last();
    EXPECT_EQ(failure.s, 151);
    EXPECT_TRUE(light(opener, &v));
    EXPECT_EQ(lib_->last(), failure);
    // After delete the opener's calls find no device. This process created
    // no other device, so nothing registers devices any more: the close
    // reports that, yet releases the handle.
    ASSERT_TRUE(lib_->Delete(device_));
    device_ = nullptr;
    EXPECT_FALSE(light(opener, &v));
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    // FALSE does not mean that the handle survived: this close gives it up as well, so it must not
    // be retried.
    EXPECT_FALSE(lib_->Close(opener));
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    EXPECT_FALSE(light(opener, &v));  // stale now
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
}

// What the two exports do depends on the handle, not on which one is called: an opener's handle is
// released and the device stays listed, while the creator's handle takes the device off the list.
TEST_F(ExportTest, CloseOnTheCreatorsHandleUnregistersLikeDeleteAndDeleteOnAnOpenerClosesIt) {
    AttachAndCreate();
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr);
    EXPECT_TRUE(lib_->Delete(opener));  // an opener's handle is only closed
    EXPECT_EQ(lib_->List().size(), 1u);
    EXPECT_TRUE(lib_->Close(device_));  // the creator's handle unregisters
    device_ = nullptr;
    EXPECT_TRUE(lib_->List().empty());
}

}  // namespace
