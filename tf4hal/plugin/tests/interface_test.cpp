// IHardwareInterface as the application calls it: refused null pointers and
// indexes, the fixed answers, the default record, the commands that act
// before the data source is opened and the presentation pictures.
#include "plugin_fixture.h"

#include <platform/memory.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

namespace {

// Calls the hardware object through its COM interface alone and compares HRESULTs, returned
// strings, GUIDs and record fields with expected values. Most tests loop over a table of cases
// against one object, which the fixture makes in SetUp. No test here gets a data source opened, so
// commands and scan phases that need one must fail in a defined way. Two results depend on earlier
// calls: GetLastError repeats the last command's status, and FriendlyName follows the last
// friendly number. Strings, the default record and pictures belong to the test once returned.
std::wstring text_of(BSTR b) { return b ? std::wstring(b) : std::wstring(L"<null>"); }

// The call is a std::function rather than a plain function pointer because some cases capture the
// test's local record.
struct CallCase {
    const char* name;
    std::function<HRESULT(IHardwareInterface*)> call;
    HRESULT expected;
};

TEST_F(PluginTest, MethodsAnswerTheirHresultsForNullPointersAndBadIndexes) {
    // Captured by reference in the cases that need a valid record, so it has to stay in scope
    // until the loop at the end has run.
    _TFSCANINFO info{};
    const CallCase cases[] = {
        {"HasISISSupport null", [](IHardwareInterface* h) { return h->HasISISSupport(nullptr); }, E_POINTER},
        {"HasISISSupport", [](IHardwareInterface* h) { LONG v; return h->HasISISSupport(&v); }, E_NOTIMPL},
        {"FriendlyName null", [](IHardwareInterface* h) { return h->FriendlyName(nullptr); }, E_POINTER},
        {"ISISDriverName null", [](IHardwareInterface* h) { return h->ISISDriverName(nullptr); }, E_POINTER},
        {"ISISDriverName", [](IHardwareInterface* h) { BSTR b = nullptr; return h->ISISDriverName(&b); }, E_NOTIMPL},
        {"IsInstalled null", [](IHardwareInterface* h) { return h->IsInstalled(nullptr); }, E_POINTER},
        {"EventCount null", [](IHardwareInterface* h) { return h->EventCount(nullptr); }, E_POINTER},
        {"EventNames null", [](IHardwareInterface* h) { return h->EventNames(nullptr); }, E_POINTER},
        {"SupportedResolutions null", [](IHardwareInterface* h) { return h->SupportedResolutions(nullptr); },
         E_POINTER},
        {"GetPresentation null", [](IHardwareInterface* h) { return h->GetPresentation(0, nullptr); }, E_POINTER},
        {"GetPresentation 3",
         [](IHardwareInterface* h) {
             // Starts null so that a picture handed out by a refused call can be noticed.
             IPictureDisp* p = nullptr;
             HRESULT hr = h->GetPresentation(3, &p);
             // A pointer written despite the failure becomes E_UNEXPECTED, which differs from the
             // expected E_INVALIDARG and fails the case. Index 3 is the first one past the valid
             // pictures 0 to 2.
             return p ? E_UNEXPECTED : hr;
         },
         E_INVALIDARG},
        {"GetPresentation max",
         [](IHardwareInterface* h) {
             IPictureDisp* p = nullptr;
             // The largest ULONG guards the upper bound against signed arithmetic: read as a
             // signed 32-bit number it is -1, which would pass a test for "less than 3".
             return h->GetPresentation(0xFFFFFFFFu, &p);
         },
         E_INVALIDARG},
        {"GetInterface null", [](IHardwareInterface* h) { return h->GetInterface(nullptr); }, E_POINTER},
        {"GetDefaults null", [](IHardwareInterface* h) { return h->GetDefaults(nullptr); }, E_POINTER},
        {"ScanCommand null status",
         [&](IHardwareInterface* h) { return h->ScanCommand(TFSCAN_GETMINWIDTH, &info, nullptr); }, E_POINTER},
        {"ScanCommand null record",
         [](IHardwareInterface* h) {
             _TFSTATUS st;
             return h->ScanCommand(TFSCAN_GETMINWIDTH, nullptr, &st);
         },
         E_POINTER},
        {"ScanCommand event null record",
         [](IHardwareInterface* h) {
             _TFSTATUS st;
             // The event command reads its event name from the record and changes Duplex in it, so
             // it has nothing to work on without one.
             return h->ScanCommand(TFSCAN_CUSTOMIZE_EVENT, nullptr, &st);
         },
         E_POINTER},
        {"ScanCommand friendly number null record",
         [](IHardwareInterface* h) {
             _TFSTATUS st;
             // Unlike the two commands before it, this one accepts a null record and still answers
             // S_OK, so the null check cannot simply be made for every command up front.
             return h->ScanCommand(TFSCAN_SET_FRIENDLY_NUMBER, nullptr, &st);
         },
         S_OK},
        {"Scan null written", [&](IHardwareInterface* h) { return h->Scan(TFSCAN_CONFIG, &info, 0, nullptr, nullptr); },
         E_POINTER},
        {"Scan null record",
         [](IHardwareInterface* h) {
             LONG w;
             // The scan phases refuse a null record, while commands outside the phases accept one
             // in Scan, as ScanPhasesFailUntilTheSourceIsOpened shows.
             return h->Scan(TFSCAN_SCAN, nullptr, 0, nullptr, &w);
         },
         E_POINTER},
        {"GetLastError null error",
         [](IHardwareInterface* h) {
             BSTR b = nullptr;
             return h->GetLastError(nullptr, &b);
         },
         E_POINTER},
        {"GetLastError null message",
         [](IHardwareInterface* h) {
             LONG e;
             return h->GetLastError(&e, nullptr);
         },
         E_POINTER},
        {"HasMFButton null", [](IHardwareInterface* h) { return h->HasMFButton(nullptr); }, E_POINTER},
        {"SupportedImageCaps null", [](IHardwareInterface* h) { return h->SupportedImageCaps(nullptr); }, E_POINTER},
        {"ShortName null", [](IHardwareInterface* h) { return h->ShortName(nullptr); }, E_POINTER},
        {"GetDevicePoperties null", [](IHardwareInterface* h) { return h->GetDevicePoperties(nullptr); }, E_POINTER},
    };
    // The cases share one object and run in table order, so a refused call must not disturb the
    // ones after it. EXPECT lets the remaining cases run after a mismatch, and the name tells
    // which one failed.
    for (const auto& c : cases) EXPECT_EQ(c.call(hw_.Get()), c.expected) << c.name;
}

TEST_F(PluginTest, FixedAnswersNameTheModelAndItsClass) {
    struct TextCase {
        const char* name;
        // The calling convention is part of the member pointer's type. Where COM methods use a
        // different convention from ordinary members, as on 32-bit x86, leaving it out would not
        // match the interface's methods.
        HRESULT (STDMETHODCALLTYPE IHardwareInterface::*method)(BSTR*);
        const wchar_t* expected;
    };
    const TextCase texts[] = {
        {"FriendlyName", &IHardwareInterface::FriendlyName, L"Quorval Paxline 4820"},
        {"EventNames", &IHardwareInterface::EventNames, L"SIMPLEX:DUPLEX:FRONT_FEED:F1,F2,F3,F4,F5,F6"},
        {"SupportedResolutions", &IHardwareInterface::SupportedResolutions, L"100,150,200,300,400,500,600"},
        {"SupportedImageCaps", &IHardwareInterface::SupportedImageCaps,
         L"DUPLEX,MOIRE,INVERT,MULTITWAIN,CUSTOMDSDATA,FRONTFEED,MULTISCANNER,FLIPBACKSIDE"},
        {"ShortName", &IHardwareInterface::ShortName, L"PX 4820"},
    };
    for (const auto& t : texts) {
        // Reset for each case, so a method that writes nothing shows up as "<null>" instead of
        // passing on the previous text.
        BSTR b = nullptr;
        EXPECT_EQ((hw_.Get()->*t.method)(&b), S_OK) << t.name;
        EXPECT_EQ(text_of(b), t.expected) << t.name;
        SysFreeString(b);
    }
    SHORT events = 0;
    LONG button = 0;
    EXPECT_EQ(hw_->EventCount(&events), S_OK);
    // The count equals the six comma-separated entries F1 to F6 in the EventNames text. The three
    // words before them, separated by colons, are not included.
    EXPECT_EQ(events, 6);
    EXPECT_EQ(hw_->HasMFButton(&button), S_OK);
    EXPECT_EQ(button, 1);
    GUID a{}, b{};
    EXPECT_EQ(hw_->GetInterface(&a), S_OK);
    EXPECT_EQ(hw_->GetDevicePoperties(&b), S_OK);
    EXPECT_EQ(a, CLSID_Scanner_PX4820);
    EXPECT_EQ(b, CLSID_Scanner_PX4820);
    LONG error = -1;
    BSTR message = SysAllocString(L"stale");
    // GetLastError overwrites the message pointer without regard to what it held. This second
    // pointer keeps the old string reachable, so the test can free it after the call has set
    // message to null.
    BSTR before = message;
    EXPECT_EQ(hw_->GetLastError(&error, &message), S_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(message, nullptr);
    SysFreeString(before);
}

TEST_F(PluginTest, DefaultsAreAFreshCopyOfTheModelsRecordWhateverTheCallerDidWithTheLast) {
    // The first round spoils and frees its copy; the second then has to see the same values again,
    // which fails if both rounds are given one shared record.
    for (int round = 0; round < 2; ++round) {
        _TFSCANINFO* d = nullptr;
        ASSERT_EQ(hw_->GetDefaults(&d), S_OK);
        ASSERT_NE(d, nullptr);
        // The record is checked as a run of LONGs in memory order. The rows hold 15 + 15 + 15 + 13
        // = 58 values, so 232 bytes, and a field added, removed or moved in the record needs the
        // same change here.
        const LONG expected[] = {0,    0,    2,     0, 0, 600, 600, 16, 8500, 14000, 8500, 36000, 50, 0, 0x8220407,
                                 1700, 213,  2200,  1, 1, 50,  50,  50, 200,  200,   185,  185,   185, 0, 0,
                                 1700, 2200, 0,     0, 0, 0,   0,   0,  0,    4,     0,    0,     0,   0, 0,
                                 0,    0,    0,     0, 0, 1,   1,   0,  64000, 0,    0,    0,     0};
        // Keeps the memcmp below within both objects: a record of another size stops the build
        // instead of being compared in part.
        static_assert(sizeof expected == sizeof(_TFSCANINFO));
        EXPECT_EQ(std::memcmp(d, expected, sizeof expected), 0);
        // The caller owns the copy: scribbling on it changes no later answer.
        std::memset(d, 0x5A, sizeof *d);
        // The record comes from the COM task allocator, so it must go back through CoTaskMemFree
        // and not through delete or free.
        CoTaskMemFree(d);
    }
}

TEST_F(PluginTest, CommandsAnswerTheirValuesAndStatusesBeforeTheSourceIsOpened) {
    struct CommandCase {
        _TFSCANCOMMAND cmd;
        // The input 7 differs from each value a command answers with, so 7 coming back means the
        // command left Value alone, while 350, 200 or 0 means it wrote its answer.
        LONG valueIn;
        _TFSTATUS status;
        LONG valueOut;
    };
    // The table also fixes that a command number the plug-in does not know, 0x12345, is accepted
    // with an OK status and an untouched Value.
    const CommandCase cases[] = {
        {TFSCAN_GETMINWIDTH, 7, TFHARDWARE_STATUS_OK, 350},
        {TFSCAN_GETMINHEIGHT, 7, TFHARDWARE_STATUS_OK, 200},
        {TFSCAN_GETBORDERFILLSUPPORT, 7, TFHARDWARE_STATUS_OK, 0},
        {TFSCAN_ISBORDERFILLENABLED, 7, TFHARDWARE_STATUS_OK, 0},
        {TFSCAN_CONTROLBORDERFILL, 7, TFHARDWARE_STATUS_OK, 0},
        {TFSCAN_LOAD_ADF, 7, TFHARDWARE_STATUS_OK, 7},
        {TFSCAN_CONFIG, 7, TFHARDWARE_STATUS_OK, 7},
        {TFSCAN_READ_BACKGROUND_COLOR, 7, TFHARDWARE_STATUS_OK, 7},
        {static_cast<_TFSCANCOMMAND>(0x12345), 7, TFHARDWARE_STATUS_OK, 7},
        // These need the wrapper that only initialization creates.
        {TFSCAN_UNINITIALIZE, 7, TFHARDWARE_STATUS_FAIL, 7},
        {TFSCAN_GETADFSTATUS, 7, TFHARDWARE_STATUS_FAIL, 7},
        {TFSCAN_GETADFSTATUSEX, 7, TFHARDWARE_STATUS_FAIL, 7},
        {TFSCAN_CANCELSCAN, 7, TFHARDWARE_STATUS_FAIL, 7},
    };
    for (const auto& c : cases) {
        _TFSCANINFO info{};
        info.Value = c.valueIn;
        // No case expects this status, so a command that forgets to write its status is caught.
        _TFSTATUS status = TFHARDWARE_STATUS_SYSTEMSTOP;
        // The HRESULT stays S_OK even for cases whose status is FAIL; a caller has to look at the
        // status to learn the outcome.
        EXPECT_EQ(hw_->ScanCommand(c.cmd, &info, &status), S_OK) << std::hex << c.cmd;
        EXPECT_EQ(status, c.status) << std::hex << c.cmd;
        EXPECT_EQ(info.Value, c.valueOut) << std::hex << c.cmd;
        LONG error = -1;
        BSTR message = nullptr;
        EXPECT_EQ(hw_->GetLastError(&error, &message), S_OK);
        // The last error follows each command, successful ones included, so an OK command replaces
        // an earlier failure.
        EXPECT_EQ(static_cast<_TFSTATUS>(error), c.status) << std::hex << c.cmd;
    }
}

TEST_F(PluginTest, EventNamesSwitchDuplexOnlyWhenSpelledExactly) {
    struct EventCase {
        const char* name;  // null: Value 0
        // Duplex counts as on for any non-zero value: "DUPLEX" turns 0 into 1 but keeps 5 as it
        // is, and "SIMPLEX" turns 5 into 0. The lower-case "duplex" leaves 0 unchanged, so the
        // comparison is case-sensitive.
        LONG duplexIn;
        LONG duplexOut;
    };
    const EventCase cases[] = {
        {"DUPLEX", 0, 1}, {"DUPLEX", 5, 5}, {"SIMPLEX", 5, 0}, {"duplex", 0, 0},
        {"FRONT_FEED", 1, 1}, {"", 1, 1}, {nullptr, 0, 0}, {nullptr, 3, 3},
    };
    for (const auto& c : cases) {
        // Declared ahead of the record and alive until the end of the round, so the text is still
        // there while the command uses the number taken from it.
        tf4hal::TFTextAddress text(c.name);
        _TFSCANINFO info{};
        info.Duplex = c.duplexIn;
        info.Value = c.name ? text.Value() : 0;
        // A zero Value means "no name" to the command. Without this check a named case could slip
        // into the no-name path and still pass when Duplex is expected to stay the same.
        ASSERT_TRUE(!c.name || info.Value != 0);
        _TFSTATUS status = TFHARDWARE_STATUS_FAIL;
        EXPECT_EQ(hw_->ScanCommand(TFSCAN_CUSTOMIZE_EVENT, &info, &status), S_OK);
        EXPECT_EQ(status, TFHARDWARE_STATUS_OK);
        EXPECT_EQ(info.Duplex, c.duplexOut) << (c.name ? c.name : "<none>") << " from " << c.duplexIn;
    }
}

TEST_F(PluginTest, ScanPhasesFailUntilTheSourceIsOpened) {
    _TFSCANINFO* d = nullptr;
    ASSERT_EQ(hw_->GetDefaults(&d), S_OK);
    // The fields are copied out before the allocated record is freed, and this local copy then
    // goes through the phases below.
    _TFSCANINFO info = *d;
    CoTaskMemFree(d);
    info.DataType = TFSCANMODE_GREY;
    // Read as left, top, right, bottom: 900 - 100 = 800 pixels across and 1150 - 50 = 1100 lines.
    // Grey takes 8 bits per pixel, so a line is 800 * 8 / 8 = 800 bytes.
    info.Window = {100, 50, 900, 1150};
    BYTE buffer[64];
    LONG written = 99;
    // Configuration fills the geometry in before the missing source fails it.
    EXPECT_EQ(hw_->Scan(TFSCAN_CONFIG, &info, sizeof buffer, buffer, &written), E_FAIL);
    // In the configuration phase the last argument carries a status, not a number of bytes.
    EXPECT_EQ(static_cast<_TFSTATUS>(written), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(info.WidthPixels, 800);
    EXPECT_EQ(info.Lines, 1100);
    EXPECT_EQ(info.PixelBits, 8);
    EXPECT_EQ(info.WidthBytes, 800);
    // The later phases return the status itself cast to HRESULT, where configuration returned
    // E_FAIL; callers must not expect one failure code from both.
    EXPECT_EQ(hw_->Scan(TFSCAN_START, &info, sizeof buffer, buffer, &written),
              static_cast<HRESULT>(TFHARDWARE_STATUS_FAIL));
    EXPECT_EQ(hw_->Scan(TFSCAN_SCAN, &info, sizeof buffer, buffer, &written),
              static_cast<HRESULT>(TFHARDWARE_STATUS_FAIL));
    EXPECT_EQ(written, 0);
    // Set again so that the zero checked next must come from the finish phase and not from the
    // scan phase before it.
    written = 99;
    EXPECT_EQ(hw_->Scan(TFSCAN_FINISH, &info, sizeof buffer, buffer, &written),
              static_cast<HRESULT>(TFHARDWARE_STATUS_FAIL));
    EXPECT_EQ(written, 0);
    // Commands outside the scan phases leave the count alone.
    written = 99;
    EXPECT_EQ(hw_->Scan(TFSCAN_INITIALIZE, &info, sizeof buffer, buffer, &written), S_OK);
    // With a command that is not a scan phase, Scan accepts null for the record, the buffer and
    // the count alike.
    EXPECT_EQ(hw_->Scan(TFSCAN_GETMINWIDTH, nullptr, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(written, 99);
}

TEST_F(PluginTest, FriendlyNumberSelectsANumberedNameOrTheModel) {
    // The number is signed and only 0 means the plain model name. Placing 0 after 3 shows that it
    // also clears a number set earlier.
    const std::pair<LONG, const wchar_t*> cases[] = {
        {3, L"Quorval Paxline 4820 #3"}, {0, L"Quorval Paxline 4820"}, {-2, L"Quorval Paxline 4820 #-2"}};
    for (const auto& [number, name] : cases) {
        _TFSCANINFO info{};
        info.Value = number;
        _TFSTATUS status = TFHARDWARE_STATUS_FAIL;
        EXPECT_EQ(hw_->ScanCommand(TFSCAN_SET_FRIENDLY_NUMBER, &info, &status), S_OK);
        EXPECT_EQ(status, TFHARDWARE_STATUS_OK);
        BSTR b = nullptr;
        // The name is built from the number the command stored in the object, so this call has to
        // follow ScanCommand.
        EXPECT_EQ(hw_->FriendlyName(&b), S_OK);
        EXPECT_EQ(text_of(b), name);
        SysFreeString(b);
    }
}

// Reads one picture property through IDispatch and widens it to LONG. A failed call gives -1,
// which is no valid type or size.
LONG picture_property(IPictureDisp* picture, DISPID id) {
    DISPPARAMS none{};
    VARIANT v;
    VariantInit(&v);
    if (FAILED(picture->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr))) return -1;
    // The picture type arrives as a 16-bit VT_I2, while the other properties read here are taken
    // from the 32-bit member, so reading lVal for all of them would be wrong for the type.
    return v.vt == VT_I2 ? v.iVal : v.lVal;
}

TEST_F(PluginTest, PresentationPicturesAreTwoListImagesAndTheLargeIcon) {
    // 36 and 48 pixels at 96 dots per inch in hundredths of a millimetre.
    const std::pair<ULONG, LONG> cases[] = {{0, 953}, {1, 953}, {2, 1270}};
    for (const auto& [index, himetric] : cases) {
        platform::ComPtr<IPictureDisp> picture;
        ASSERT_EQ(hw_->GetPresentation(index, &picture), S_OK) << index;
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture_property(picture.Get(), DISPID_PICT_TYPE), PICTYPE_ICON);
        EXPECT_EQ(picture_property(picture.Get(), DISPID_PICT_WIDTH), himetric) << index;
        EXPECT_EQ(picture_property(picture.Get(), DISPID_PICT_HEIGHT), himetric) << index;
        EXPECT_NE(picture_property(picture.Get(), DISPID_PICT_HANDLE), 0);
    }
}

}  // namespace
