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

typedef BOOL(WINAPI* H0)(HMEKDEVICE);

// Every handle export called with handle h and harmless arguments.
std::vector<std::pair<std::string, std::function<DWORD(HMEKDEVICE)>>> AllHandleCalls(const Library& l) {
    static BYTE buf[4096];
    static SCANPARAMETER w{};
    static IO_STATUS io{};
    static ADFSTATUSEX adf{32, 4, 0};
    static SKEW_PARAM skew{};
    static READBUTTONINDEX rb{};
    static BUTTONINFO bi{};
    static LeadingSizeEdgeData edge{};
    static WORD word = 0;
    using P = BOOL(WINAPI*)(HMEKDEVICE, void*);
    auto p = [&](const char* n) { return [f = l.fn<P>(n)](HMEKDEVICE h) -> DWORD { return f(h, buf); }; };
    auto z = [&](const char* n) { return [f = l.fn<H0>(n)](HMEKDEVICE h) -> DWORD { return f(h); }; };
    auto d = [&](const char* n) {
        return [f = l.fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD)>(n)](HMEKDEVICE h) -> DWORD { return f(h, 1); };
    };
    std::vector<std::pair<std::string, std::function<DWORD(HMEKDEVICE)>>> c = {
        {"ExtInitializeScanner", z("ExtInitializeScanner")},
        {"ExtGetScannerAbility", p("ExtGetScannerAbility")},
        {"ExtGetScannerAbilityEx", p("ExtGetScannerAbilityEx")},
        {"ExtSetScanParameter", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, LPSCANPARAMETER)>("ExtSetScanParameter")(h, &w); }},
        {"ExtSetGammaTable", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, DWORD, DWORD)>("ExtSetGammaTable")(h, buf, 1, 256); }},
        {"ExtTuneScanLength", [&l](HMEKDEVICE h) -> DWORD { return l.fn<DWORD(WINAPI*)(HMEKDEVICE, DWORD, DWORD, DWORD)>("ExtTuneScanLength")(h, 1, 2, 0); }},
        {"ExtTruncateScanLength", d("ExtTruncateScanLength")},
        {"ExtGetADFStatus", p("ExtGetADFStatus")},
        {"ExtStartScanJob", z("ExtStartScanJob")},
        {"ExtEndScanJob", z("ExtEndScanJob")},
        {"ExtStartScan", z("ExtStartScan")},
        {"ExtStopScan", z("ExtStopScan")},
        {"ExtReadScan", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, BYTE*, DWORD)>("ExtReadScan")(h, buf, buf, 16); }},
        {"ExtReadScanEx", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, IO_STATUS*)>("ExtReadScanEx")(h, &io); }},
        {"ExtInitializeNVM", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, void*)>("ExtInitializeNVM")(h, nullptr); }},
        {"ExtTestNVM", z("ExtTestNVM")},
        {"ExtReadNVMData", p("ExtReadNVMData")},
        {"ExtWriteNVMData", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, void*)>("ExtWriteNVMData")(h, nullptr); }},
        {"ExtResetPushButton", z("ExtResetPushButton")},
        {"ExtReadPushButton", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, void*)>("ExtReadPushButton")(h, &rb); }},
        {"ExtCheckPushButton", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, WORD*)>("ExtCheckPushButton")(h, &word); }},
        {"ExtInitialButton", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, void*)>("ExtInitialButton")(h, &bi); }},
        {"ExtGetBackgroundRaster", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, DWORD)>("ExtGetBackgroundRaster")(h, nullptr, 0); }},
        {"ExtIsCalibrationDataFileExist", p("ExtIsCalibrationDataFileExist")},
        {"ExtResetCalibrationData", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, LPWORD)>("ExtResetCalibrationData")(h, &word); }},
        {"ExtDoCalibrationData", z("ExtDoCalibrationData")},
        {"ExtSetNVRAMValue", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, void*, DWORD, DWORD)>("ExtSetNVRAMValue")(h, buf, 0, 3); }},
        {"ExtGeneralOperation", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD, DWORD, DWORD, DWORD, void*)>("ExtGeneralOperation")(h, 2, 0, 0, 0, buf); }},
        {"ExtDetectOtherAccessories", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, DWORD)>("ExtDetectOtherAccessories")(h, buf, 1); }},
        {"ExtSetColorMatrix", p("ExtSetColorMatrix")},
        {"ExtFlatbedTransLightSwitch", d("ExtFlatbedTransLightSwitch")},
        {"ExtSetPowerSaveTime", d("ExtSetPowerSaveTime")},
        {"ExtSwitchStrip", d("ExtSwitchStrip")},
        {"ExtDoPaperFeed", z("ExtDoPaperFeed")},
        {"ExtLampOn", z("ExtLampOn")},
        {"ExtLampOff", z("ExtLampOff")},
        {"ExtGetEOPStatus", z("ExtGetEOPStatus")},
        {"ExtGetEOPStatusEx", p("ExtGetEOPStatusEx")},
        {"ExtSetPrintPortMode", d("ExtSetPrintPortMode")},
        {"ExtDoCalibration", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD, DWORD, DWORD)>("ExtDoCalibration")(h, 0, 0, 0); }},
        {"ExtSetSpeedMode", d("ExtSetSpeedMode")},
        {"ExtResetScanner", p("ExtResetScanner")},
        {"ExtGetLightStatus", p("ExtGetLightStatus")},
        {"ExtSendEdgeData", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, void*, DWORD)>("ExtSendEdgeData")(h, &edge, 1); }},
        {"ExtSetMemberOfStructure", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD, DWORD, void*, DWORD, void*)>("ExtSetMemberOfStructure")(h, 2, 2, buf, 0, nullptr); }},
        {"ExtSpeedUpScanSpeed", z("ExtSpeedUpScanSpeed")},
        {"ExtSlowDownScanSpeed", z("ExtSlowDownScanSpeed")},
        {"ExtSendLineData", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, DWORD, DWORD, DWORD, DWORD, DWORD)>("ExtSendLineData")(h, nullptr, 1, 2553, 1, 0, 0); }},
        {"ExtGetADFStatusEx", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, ADFSTATUSEX*)>("ExtGetADFStatusEx")(h, &adf); }},
        {"ExtSetSkewDetectParam", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, SKEW_PARAM*)>("ExtSetSkewDetectParam")(h, &skew); }},
        {"ExtSendPowerOffTime", [&l](HMEKDEVICE h) -> DWORD { return l.fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD)>("ExtSendPowerOffTime")(h, 0xFFFF); }},
    };
    return c;
}

TEST_F(ExportTest, EveryExportIsThereByItsName) {
    const char* management[] = {"CreateMekDevice", "DeleteMekDevice", "OpenMekDevice", "CloseMekDevice",
                                "GetDeviceList", "DestroyDeviceList", "InitializeDriver", "TerminateDriver"};
    for (const char* n : management) EXPECT_NE(lib_->fn<void*>(n), nullptr) << n;
    const auto calls = AllHandleCalls(*lib_);
    EXPECT_EQ(calls.size(), 51u);
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.first.substr(3));
    names.push_back("DoCancel");
    names.push_back("GetScannerStatus");
    names.push_back("GetScannerStatusEx");
    for (const std::string& n : names) {
        EXPECT_NE(lib_->fn<void*>(("Ext" + n).c_str()), nullptr) << "Ext" << n;
        EXPECT_NE(lib_->fn<void*>(n.c_str()), nullptr) << n;
    }
    EXPECT_EQ(names.size() * 2 + 8, 116u);
}

TEST_F(ExportTest, NullStaleAndForgedHandlesFailWithNoDeviceOnEveryHandleExport) {
    AttachAndCreate();
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    ASSERT_NE(opener, nullptr) << lib_->last();
    ASSERT_TRUE(lib_->Close(opener));  // opener is now stale
    int forged = 0;
    const HMEKDEVICE handles[] = {nullptr, opener, &forged, static_cast<char*>(device_) + 1};
    for (const auto& [name, call] : AllHandleCalls(*lib_)) {
        for (HMEKDEVICE h : handles) {
            EXPECT_EQ(call(h), 0u) << name;
            EXPECT_EQ(lib_->last(), (Pair{155, 2019})) << name;
        }
    }
    lib_->fn<void(WINAPI*)(HMEKDEVICE)>("ExtDoCancel")(nullptr);  // does nothing
    for (HMEKDEVICE h : handles) {
        if (!h) continue;
        EXPECT_FALSE(lib_->Close(h));
        EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
        EXPECT_FALSE(lib_->Delete(h));
        EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    }
    // The real device is untouched by all of it.
    BYTE light = 0;
    EXPECT_TRUE(lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*)>("ExtGetLightStatus")(device_, &light));
}

TEST_F(ExportTest, DeviceOperationsRefuseBadArgumentsWithTheirPairs) {
    AttachAndCreate();
    auto window = [](void (*edit)(SCANPARAMETER&)) {
        SCANPARAMETER w = Window(ScanRequest{});
        edit(w);
        return w;
    };
    BYTE table[256] = {};
    auto gamma = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, DWORD, DWORD)>("ExtSetGammaTable");
    auto param = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, LPSCANPARAMETER)>("ExtSetScanParameter");
    auto nvram = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, void*, DWORD, DWORD)>("ExtSetNVRAMValue");
    auto general = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD, DWORD, DWORD, DWORD, void*)>("ExtGeneralOperation");
    auto adfEx = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, ADFSTATUSEX*)>("ExtGetADFStatusEx");
    auto edge = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, LeadingSizeEdgeData*, DWORD)>("ExtSendEdgeData");
    auto readEx = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, IO_STATUS*)>("ExtReadScanEx");
    BYTE buffer[64] = {};
    struct Case {
        const char* what;
        std::function<DWORD()> call;
        Pair pair;
    };
    const Pair invalid{151, 2005}, notImplemented{168, 2999};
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
        {"truncate scan length", [&] { return lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD)>("ExtTruncateScanLength")(device_, 10); }, notImplemented},
        {"switch strip", [&] { return lib_->fn<DWORD(WINAPI*)(HMEKDEVICE, DWORD)>("ExtSwitchStrip")(device_, 1); }, notImplemented},
        {"print port mode", [&] { return lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD)>("ExtSetPrintPortMode")(device_, 1); }, notImplemented},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), 0u) << c.what;
        EXPECT_EQ(lib_->last(), c.pair) << c.what;
    }
    // The device is still usable after every refusal.
    BYTE light = 0;
    EXPECT_TRUE(lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*)>("ExtGetLightStatus")(device_, &light));
    EXPECT_EQ(light, 1);
}

TEST_F(ExportTest, InformationExportsAnswerWhatTheScannerIs) {
    AttachAndCreate();
    SCANNERABILITYEX ex{};
    ASSERT_TRUE(lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, LPSCANNERABILITYEX)>("ExtGetScannerAbilityEx")(device_, &ex));
    EXPECT_STREQ(ex.VendorName, "Quorval");
    EXPECT_STREQ(ex.ProductName, "Paxline 4820");
    EXPECT_EQ(ex.ADFMaxWidth, 2553);
    EXPECT_EQ(ex.ADFMaxLength, 4200);
    EXPECT_EQ(ex.OpticalRes, 600);
    SCANNERABILITY ab{};
    ASSERT_TRUE(lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, LPSCANNERABILITY)>("ExtGetScannerAbility")(device_, &ab));
    EXPECT_EQ(std::string(ab.ProductName, 8), "Paxline ");
    EXPECT_EQ(ab.ADFMaxWidth, 2553);
    auto general = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, DWORD, DWORD, DWORD, DWORD, void*)>("ExtGeneralOperation");
    char name[16];
    memset(name, 'x', sizeof name);
    ASSERT_TRUE(general(device_, 1, 10, 2, 16, name));
    EXPECT_EQ(std::string(name, 16), std::string("Paxline 4820\0\0\0\0", 16));
    memset(name, 'x', sizeof name);
    EXPECT_TRUE(general(device_, 2, 10, 2, 16, name));  // only operation 1 acts
    EXPECT_EQ(name[0], 'x');
    WORD w = 0;
    ASSERT_TRUE(general(device_, 1, 1, 7, 1, &w));
    EXPECT_EQ(w, 120);
    NVMDATA nvm{};
    ASSERT_TRUE(lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, void*)>("ExtReadNVMData")(device_, &nvm));
    EXPECT_EQ(nvm.LeadingEdgeADFFrontPage, 1);
    ADFSTATUSEX s{32, 4, 0};
    ASSERT_TRUE(lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, ADFSTATUSEX*)>("ExtGetADFStatusEx")(device_, &s));
    EXPECT_EQ(s.dwStatus & 0x10, 0x10u);
    // Nothing open: ending the job and the page is a no-op that succeeds.
    EXPECT_TRUE(lib_->Call0("ExtEndScanJob", device_));
    EXPECT_TRUE(lib_->Call0("ExtStopScan", device_));
    EXPECT_TRUE(lib_->Call0("ExtInitializeScanner", device_));
}

TEST_F(ExportTest, ErrorsBelongToTheFailingThreadAndOutliveLaterSuccess) {
    AttachAndCreate();
    EXPECT_EQ(lib_->last(), (Pair{0, 0}));
    BYTE table[256] = {};
    auto gamma = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*, DWORD, DWORD)>("ExtSetGammaTable");
    EXPECT_FALSE(gamma(device_, table, 9, 256));
    Pair other{1, 1};
    std::thread([&] { other = lib_->last(); }).join();
    EXPECT_EQ(other, (Pair{0, 0}));
    EXPECT_TRUE(gamma(device_, table, 1, 256));
    EXPECT_EQ(lib_->last(), (Pair{151, 2005}));
    // The status exports ignore a handle given as their first argument.
    BYTE code = 0;
    lib_->fn<BOOL(WINAPI*)(void*, LPBYTE, LPBYTE, LPBYTE)>("ExtGetScannerStatus")(device_, nullptr, nullptr, &code);
    EXPECT_EQ(code, 151);
}

TEST_F(ExportTest, PlainTwinsActOnTheDefaultDeviceAndKeepAProcessWidePair) {
    auto status = lib_->fn<BOOL(WINAPI*)(LPBYTE, LPBYTE, LPBYTE, LPBYTE)>("GetScannerStatus");
    auto statusEx = lib_->fn<BOOL(WINAPI*)(LPBYTE, LPBYTE, LPBYTE, DWORD*)>("GetScannerStatusEx");
    auto ability = lib_->fn<BOOL(WINAPI*)(LPSCANNERABILITYEX)>("GetScannerAbilityEx");
    SCANNERABILITYEX ex{};
    EXPECT_FALSE(ability(&ex));  // no default device yet
    BYTE s = 0;
    DWORD l = 0;
    status(nullptr, nullptr, nullptr, &s);
    statusEx(nullptr, nullptr, nullptr, &l);
    EXPECT_EQ(s, 155);
    EXPECT_EQ(l, 2019u);
    AttachAndCreate();
    ASSERT_TRUE(lib_->fn<BOOL(WINAPI*)()>("InitializeDriver")()) << lib_->last();
    EXPECT_TRUE(ability(&ex));
    EXPECT_STREQ(ex.ProductName, "Paxline 4820");
    BYTE table[256] = {};
    EXPECT_FALSE(lib_->fn<BOOL(WINAPI*)(BYTE*, DWORD, DWORD)>("SetGammaTable")(table, 1, 100));
    status(nullptr, nullptr, nullptr, &s);
    EXPECT_EQ(s, 151);
    std::thread([&] { status(nullptr, nullptr, nullptr, &s); }).join();
    EXPECT_EQ(s, 151);  // process-wide, unlike the Ext pair
    EXPECT_TRUE(lib_->fn<BOOL(WINAPI*)()>("TerminateDriver")());
    EXPECT_TRUE(lib_->fn<BOOL(WINAPI*)()>("TerminateDriver")());  // nothing left to end
}

TEST_F(ExportTest, CreateRefusesBadPathsAndASecondRegistrationOfTheSameDevice) {
    Attach();
    auto create = lib_->fn<HMEKDEVICE(WINAPI*)(int, DWORD, const char*)>("CreateMekDevice");
    const std::string tooLong(300, 'a');
    struct Case {
        const char* what;
        int flag;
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
        EXPECT_TRUE(lib_->List().empty()) << c.what;
    }
    device_ = lib_->Create(narrow_path_);
    ASSERT_NE(device_, nullptr) << lib_->last();
    EXPECT_EQ(lib_->Create(narrow_path_), nullptr);
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    EXPECT_EQ(lib_->List().size(), 1u);
    ASSERT_TRUE(lib_->Delete(device_));
    device_ = lib_->Create(narrow_path_);  // registrable again
    EXPECT_NE(device_, nullptr) << lib_->last();
}

TEST_F(ExportTest, TheListNamesTheDeviceAndOpenAcceptsItsIdentityInAnyCase) {
    BOOL ok = FALSE;
    EXPECT_TRUE(lib_->List(&ok).empty());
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
    for (char& c : upper) c = char(toupper(c));
    // A 10-character serial also answers to its first seven and its tenth.
    const std::string shortened = std::string("usb:0xf3c:0xa21:") + std::string(kSerial, 7) + kSerial[9];
    for (const std::string& id : {Identity(), upper, shortened}) {
        HMEKDEVICE h = lib_->Open(id.c_str());
        EXPECT_NE(h, nullptr) << id;
        EXPECT_TRUE(lib_->Close(h)) << id;
    }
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
    auto light = lib_->fn<BOOL(WINAPI*)(HMEKDEVICE, BYTE*)>("ExtGetLightStatus");
    BYTE v = 0;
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
    EXPECT_FALSE(lib_->Close(opener));
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
    EXPECT_FALSE(light(opener, &v));  // stale now
    EXPECT_EQ(lib_->last(), (Pair{155, 2019}));
}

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
