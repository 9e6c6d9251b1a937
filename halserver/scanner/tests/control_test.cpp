// Control: every code with the adapter command it reaches and what the
// caller gets back, the argument checks made before any command, and the
// codes the scanner object answers itself.
#include "scanner_fixture.h"

#include "request_builder.h"

namespace scannertest {
namespace {

using ControlCodes = ScannerTest;

// Selects one sensor by the ID of its source and its own ID. The argument test sends it with each
// row too, so that a refused sensor poll is not down to a missing text.
const wchar_t kSensor[] = L"/Scanner/DocumentSources/List/Item[@ID=\"Tray\"]/Sensors/List/Item[@ID=\"PaperPresentFront\"]";

// Serves both as a proper 64-bit argument and as the wrong type for codes that take a VT_UI4.
VARIANT I8(LONGLONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}

// The array belongs to the variant, so VariantClear on the variant frees it as well.
VARIANT Bytes(ULONG count) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, count);
    return v;
}

// The answer code of the adapter, as the failure line quotes its result.
std::wstring AdapterCode(long code) { return L"<ErrorCode>" + std::to_wstring(code) + L"</ErrorCode>"; }

// One call and what must come of it. The name is needed beside the code because the log lines are
// found by it.
struct CodeRow {
    LONG code;
    const wchar_t* name;
    const wchar_t* in;
    // A function, not a finished VARIANT, so each call gets a fresh value and no array sits in the
    // table waiting to be freed.
    VARIANT (*bufIn)();
    // The type the caller's output variant has before the call; VT_EMPTY where the row expects no
    // value back.
    VARTYPE outType;
    HRESULT hr;
    // What shows which command the adapter ran: the start of the text it
    // answered, or the adapter's code in the failure line.
    const wchar_t* answerStart;
    // Looked at only when hr is not S_OK; rows that succeed carry 0.
    long adapterCode;
};

VARIANT NoValue() { return Empty(); }
VARIANT Zero() { return UI4(0); }
// Wider than 32 bits, so it needs VT_I8 and could not pass for a VT_UI4.
VARIANT Colours() { return I8(0x00FF00FF00FF); }
VARIANT FourBytes() { return Bytes(4); }

// Runs every row on one locked scanner. The caller sees each adapter failure as the same
// KIRNHAL_LLD_FAILED; the adapter's own code shows up only in the log, which is why the failing
// rows search the log for it. The log quotes it in decimal: 0x800A is looked for as
// <ErrorCode>32778</ErrorCode>.
TEST_F(ControlCodes, EachCodeReachesItsAdapterCommandAndAnswersItsResult) {
    StartMachine();
    auto scanner = Locked();
    settings_test::StreamChoice gray;
    gray.stream = L"Gray1";
    // Kept in a variable because its row holds only the pointer from c_str(), which must stay
    // valid until the loop is done.
    const std::wstring request = settings_test::BuildRequest(gray);
    const CodeRow rows[] = {
        {KIRNHAL_CC_GET_SCANNERS, L"KIRNHAL_CC_GET_SCANNERS", nullptr, NoValue, VT_EMPTY, S_OK, L"<DeviceList ScannerModel=\"PX4820\">", 0},
        {KIRNHAL_CC_STATUS, L"KIRNHAL_CC_STATUS", nullptr, NoValue, VT_UI4, S_OK, nullptr, 0},
        {KIRNHAL_CC_INFO, L"KIRNHAL_CC_INFO", nullptr, NoValue, VT_EMPTY, S_OK, L"<KirnScanner>", 0},
        {KIRNHAL_CC_POLL_SENSOR, L"KIRNHAL_CC_POLL_SENSOR", kSensor, NoValue, VT_UI4, S_OK, nullptr, 0},
        {KIRNHAL_CC_GET_SUPPORTED, L"KIRNHAL_CC_GET_SUPPORTED", nullptr, NoValue, VT_EMPTY, S_OK, L"<Scanner", 0},
        {KIRNHAL_CC_GET_CURRENT, L"KIRNHAL_CC_GET_CURRENT", nullptr, NoValue, VT_EMPTY, S_OK, L"<Scanner", 0},
        {KIRNHAL_CC_SET_CURRENT, L"KIRNHAL_CC_SET_CURRENT", request.c_str(), NoValue, VT_EMPTY, S_OK, nullptr, 0},
        {KIRNHAL_CC_RESET_SETTINGS, L"KIRNHAL_CC_RESET_SETTINGS", nullptr, NoValue, VT_EMPTY, S_OK, L"<Scanner", 0},
        {KIRNHAL_CC_RESET_HARDWARE, L"KIRNHAL_CC_RESET_HARDWARE", nullptr, NoValue, VT_EMPTY, S_OK, nullptr, 0},
        {KIRNHAL_CC_CANCEL_OPERATION, L"KIRNHAL_CC_CANCEL_OPERATION", nullptr, NoValue, VT_EMPTY, S_OK, nullptr, 0},
        {KIRNHAL_CC_GET_FIRMWARE_VERSION, L"KIRNHAL_CC_GET_FIRMWARE_VERSION", nullptr, NoValue, VT_EMPTY, S_OK,
         nullptr, 0},
        {KIRNHAL_CC_WRITE_FIRMWARE, L"KIRNHAL_CC_WRITE_FIRMWARE", L"<Firmware/>", NoValue, VT_EMPTY,
         KIRNHAL_LLD_FAILED, nullptr, 0x8005},
        {KIRNHAL_CC_CONTROL, L"KIRNHAL_CC_CONTROL", L"//Item[@ID=\"Load1\"]", Zero, VT_EMPTY, S_OK, nullptr, 0},
        {KIRNHAL_CC_RESET_SCANNER_COUNTER, L"KIRNHAL_CC_RESET_SCANNER_COUNTER", L"/KirnScanner/PadScanCount", Zero,
         VT_EMPTY, S_OK, nullptr, 0},
        {KIRNHAL_CC_COMMAND_22, L"KIRNHAL_CC_COMMAND_22", nullptr, NoValue, VT_EMPTY, KIRNHAL_LLD_FAILED, nullptr,
         0x800A},
        {KIRNHAL_CC_GET_CALIBRATION_STATUS, L"KIRNHAL_CC_GET_CALIBRATION_STATUS", nullptr, Zero, VT_UI4, S_OK,
         L"<KirnMaintenanceStatus", 0},
        {KIRNHAL_CC_START_CLEANING, L"KIRNHAL_CC_START_CLEANING", nullptr, NoValue, VT_EMPTY, KIRNHAL_LLD_FAILED,
         nullptr, 0x800A},
        {KIRNHAL_CC_GET_CLEANING_STATUS, L"KIRNHAL_CC_GET_CLEANING_STATUS", nullptr, Zero, VT_UI4,
         KIRNHAL_LLD_FAILED, nullptr, 0x800A},
        {KIRNHAL_CC_LCD_SPLASH, L"KIRNHAL_CC_LCD_SPLASH", nullptr, NoValue, VT_EMPTY, KIRNHAL_LLD_FAILED, nullptr,
         0x800A},
        {KIRNHAL_CC_SET_LCD_COLORS, L"KIRNHAL_CC_SET_LCD_COLORS", nullptr, Colours, VT_EMPTY, KIRNHAL_LLD_FAILED,
         nullptr, 0x800A},
        {KIRNHAL_CC_WRITE_TO_LCD, L"KIRNHAL_CC_WRITE_TO_LCD", nullptr, FourBytes, VT_EMPTY, KIRNHAL_LLD_FAILED,
         nullptr, 0x800A},
        {KIRNHAL_CC_PASS_THROUGH, L"KIRNHAL_CC_PASS_THROUGH", L"0x00000001 0x00000000 0x00000010 ", FourBytes,
         VT_EMPTY, KIRNHAL_LLD_FAILED, nullptr, 0x800A},
        {KIRNHAL_CC_POLL_BUTTON, L"KIRNHAL_CC_POLL_BUTTON", L"<Button/>", NoValue, VT_UI4, KIRNHAL_LLD_FAILED,
         nullptr, 0x800A},
        {KIRNHAL_CC_POLL_BUTTONS, L"KIRNHAL_CC_POLL_BUTTONS", nullptr, NoValue, VT_EMPTY, S_OK, L"<Buttons>", 0},
        // Last: calibration keeps the scanner busy.
        {KIRNHAL_CC_START_CALIBRATION, L"KIRNHAL_CC_START_CALIBRATION", nullptr, NoValue, VT_EMPTY, S_OK,
         L"<KirnMaintenanceStatus", 0},
    };
    for (const CodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Lines pile up over the whole test, so the counts are taken before the call and compared
        // after it. The colon closes the name: without it, lines of KIRNHAL_CC_POLL_BUTTONS would
        // count for KIRNHAL_CC_POLL_BUTTON.
        const size_t failures = CountLines(std::wstring(row.name) + L" Failed: ");
        const size_t successes = CountLines(std::wstring(row.name) + L": ");
        ControlAnswer a = Control(*scanner, row.code, row.in, row.bufIn(), row.outType);
        EXPECT_EQ(a.hr, row.hr);
        if (row.answerStart) {
            // rfind with position 0 matches at the start of the text only, so the rest of the
            // answer may vary.
            EXPECT_EQ(a.out.rfind(row.answerStart, 0), 0u) << a.out;
        }
        // A success must add exactly one "name: " line and a failure exactly one "name Failed: "
        // line. Neither text contains the other, so the two counts do not mix.
        if (row.hr == S_OK) {
            EXPECT_EQ(CountLines(std::wstring(row.name) + L": "), successes + 1);
        } else {
            EXPECT_EQ(CountLines(std::wstring(row.name) + L" Failed: "), failures + 1);
            bool quoted = false;
            // Both conditions must hold for the same line: it begins with the failure text and an
            // opening quote, and has the adapter's code somewhere after that.
            for (const std::wstring& line : LogLines())
                if (line.rfind(std::wstring(row.name) + L" Failed: \"", 0) == 0 &&
                    line.find(AdapterCode(row.adapterCode)) != std::wstring::npos)
                    quoted = true;
            EXPECT_TRUE(quoted) << "the failure line quotes the adapter's code " << row.adapterCode;
        }
        // This holds for failing rows too: KIRNHAL_CC_GET_CLEANING_STATUS fails and still leaves
        // the variant a VT_UI4.
        if (row.outType == VT_UI4) {
            EXPECT_EQ(a.bufOut.vt, VT_UI4) << "the value's type is the caller's";
        }
        // Frees whatever the answer may own; for a plain number it only resets the type.
        VariantClear(&a.bufOut);
    }
}

// Follows the status value through the states of one object: 0 while closed, 1 once connected, 2
// once locked. The first calls ask for VT_I4 and read lVal, a later one gives no type and must get
// VT_UI4.
TEST_F(ControlCodes, ValuesComeBackInTheCallersVariant) {
    StartMachine();
    auto scanner = NewScanner();
    // Not open: 0 and a failure, without asking the adapter.
    ControlAnswer status = Control(*scanner, KIRNHAL_CC_STATUS, nullptr, Empty(), VT_I4);
    EXPECT_EQ(status.hr, E_FAIL);
    EXPECT_EQ(status.bufOut.vt, VT_I4);
    EXPECT_EQ(status.bufOut.lVal, 0);
    EXPECT_EQ(CountLines(L"KIRNHAL_CC_STATUS: Scanner is not opened"), 1u);

    // The same request as before, now with the device open, so the change from E_FAIL to S_OK
    // comes from the connection alone.
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_CONNECT).hr, S_OK);
    status = Control(*scanner, KIRNHAL_CC_STATUS, nullptr, Empty(), VT_I4);
    EXPECT_EQ(status.hr, S_OK);
    EXPECT_EQ(status.bufOut.lVal, 1) << "open";
    LONG lockStatus = -1;
    ASSERT_EQ(scanner->LockScanner(7, &lockStatus, 1000), S_OK);
    // An empty variant is given a type, or its value would be lost on the way back.
    status = Control(*scanner, KIRNHAL_CC_STATUS);
    EXPECT_EQ(status.hr, S_OK);
    EXPECT_EQ(status.bufOut.vt, VT_UI4);
    EXPECT_EQ(status.bufOut.ulVal, 2u) << "locked";

    // The input has to be a VT_UI4, or the code is refused with E_FAIL as the argument test shows.
    // The number is checked against an upper bound of 7 only, as the state of the calibration is
    // not set up here.
    ControlAnswer calibration = Control(*scanner, KIRNHAL_CC_GET_CALIBRATION_STATUS, nullptr, UI4(0), VT_UI4);
    ASSERT_EQ(calibration.hr, S_OK);
    EXPECT_LE(calibration.bufOut.ulVal, 7u);
    EXPECT_NE(calibration.out.find(L"<StatusText>"), std::wstring::npos) << calibration.out;
}

// Two kinds of refusal are told apart: an unsuitable output type gives E_INVALIDARG, an input
// value of the wrong type gives E_FAIL. That the adapter was not asked is read from the log, where
// its failures would appear as a quoted result.
TEST_F(ControlCodes, ArgumentsOfTheWrongKindAreRefusedBeforeTheAdapterIsAsked) {
    StartMachine();
    auto scanner = Locked();
    struct Row {
        LONG code;
        VARIANT (*bufIn)();
        VARTYPE outType;
        HRESULT hr;
    };
    // The sensor poll refuses a VT_EMPTY output, unlike KIRNHAL_CC_STATUS, which gives an empty
    // variant a type itself. VT_I8 is refused for the button poll although it is an integer type.
    const Row rows[] = {
        {KIRNHAL_CC_POLL_SENSOR, NoValue, VT_BSTR, E_INVALIDARG},
        {KIRNHAL_CC_POLL_SENSOR, NoValue, VT_EMPTY, E_INVALIDARG},
        {KIRNHAL_CC_POLL_BUTTON, NoValue, VT_I8, E_INVALIDARG},
        {KIRNHAL_CC_CONTROL, NoValue, VT_EMPTY, E_FAIL},
        {KIRNHAL_CC_RESET_SCANNER_COUNTER, Colours, VT_EMPTY, E_FAIL},
        {KIRNHAL_CC_GET_CALIBRATION_STATUS, NoValue, VT_UI4, E_FAIL},
        {KIRNHAL_CC_GET_CLEANING_STATUS, Colours, VT_UI4, E_FAIL},
        {KIRNHAL_CC_SET_LCD_COLORS, Zero, VT_EMPTY, E_FAIL},
        {KIRNHAL_CC_WRITE_TO_LCD, Zero, VT_EMPTY, E_FAIL},
        {KIRNHAL_CC_PASS_THROUGH, Zero, VT_EMPTY, E_FAIL},
        {KIRNHAL_CC_DISABLE_BUTTON_THREAD, NoValue, VT_EMPTY, E_FAIL},
        {KIRNHAL_CC_SET_PROCESS_ID, Colours, VT_EMPTY, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        // Marks the end of the log before the call, so that the loop below looks at this row's
        // lines only.
        const size_t lines = LogLines().size();
        ControlAnswer a = Control(*scanner, row.code, kSensor, row.bufIn(), row.outType);
        EXPECT_EQ(a.hr, row.hr);
        EXPECT_FALSE(a.hasOut);
        // Only the entry line and, for the process-id codes, their own error line.
        for (size_t i = lines; i < LogLines().size(); ++i)
            EXPECT_EQ(LogLines()[i].find(L" Failed: \""), std::wstring::npos) << LogLines()[i];
        VariantClear(&a.bufOut);
    }
    EXPECT_EQ(CountLines(L"KIRNHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id"), 1u);
    EXPECT_EQ(CountLines(L"KIRNHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id"), 1u);
    // A pass-through text without its three values ends before the adapter.
    ControlAnswer pass = Control(*scanner, KIRNHAL_CC_PASS_THROUGH, L"", FourBytes());
    // The result is the one an adapter failure gives, so only the log can show the difference. The
    // count of 0 also covers the pass-through row of the table, and has to be taken before the
    // next call, which carries three values.
    EXPECT_EQ(pass.hr, KIRNHAL_LLD_FAILED);
    EXPECT_EQ(pass.bufOut.vt, VT_EMPTY);
    EXPECT_EQ(CountLines(L"KIRNHAL_CC_PASS_THROUGH Failed"), 0u);
    // A refused pass-through hands back no reply array.
    pass = Control(*scanner, KIRNHAL_CC_PASS_THROUGH, L"0x00000001 0x00000000 0x00000100 ", FourBytes());
    EXPECT_EQ(pass.hr, KIRNHAL_LLD_FAILED);
    EXPECT_EQ(pass.bufOut.vt, VT_EMPTY);
}

TEST_F(ControlCodes, TheObjectAnswersItsOwnCodesAndLeavesTheRestAlone) {
    StartMachine();
    auto scanner = NewScanner();
    // These calls go to the object directly, since the Control helper takes its variants by value
    // and could not pass a null pointer for them.
    VARIANT in = Empty(), out = Empty();
    BSTR text = nullptr;
    // One required pointer is missing in each of these three calls, first the output text, then
    // the input variant, then the output variant. The result is E_FAIL, not E_INVALIDARG.
    EXPECT_EQ(scanner->Control(KIRNHAL_CC_GET_CURRENT, nullptr, nullptr, &in, &out), E_FAIL);
    EXPECT_EQ(scanner->Control(KIRNHAL_CC_GET_CURRENT, nullptr, &text, nullptr, &out), E_FAIL);
    EXPECT_EQ(scanner->Control(KIRNHAL_CC_GET_CURRENT, nullptr, &text, &in, nullptr), E_FAIL);
    // The low byte is 3, the status code, yet the call is not answered as a status: the top bit
    // takes it out of the standard codes.
    EXPECT_EQ(scanner->Control(LONG(0x80000003u), nullptr, &text, &in, &out), E_NOTIMPL);
    // Numbers without a command still succeed, even on a device that is not open.
    for (LONG code : {1, 2, 36, 255}) EXPECT_EQ(Control(*scanner, code).hr, S_OK) << code;
    // The caller's text is traced as it stands, conversions and all.
    EXPECT_EQ(Control(*scanner, 36, L"%s%n%s").hr, S_OK);
    EXPECT_EQ(CountLines(L"lCC = 0x00000024, strXMLIn = \"%s%n%s\", strXMLOut = 0x"), 1u);
    // Value and flags only go to the log; the low byte chooses the code.
    EXPECT_EQ(Control(*scanner, 0x12345603).hr, E_FAIL) << "KIRNHAL_CC_STATUS of a closed device";
    // How 0x12345603 splits: the low byte 0x03 is the code, the two middle bytes 0x3456 the value,
    // the top byte 0x12 the flags.
    EXPECT_EQ(CountLines(L"STANDARD CONTROL CODE: CC: 0x03, Flags: 0x12, Value: 0x3456"), 1u);

    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_SET_PROCESS_ID, nullptr, UI4(4242)).hr, S_OK);
    EXPECT_EQ(scanner->GetOwnerPID(), 4242u);
    // The process id goes to the parent together with the object's own pointer; enabling names the
    // object alone. The parent here records both calls.
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_DISABLE_BUTTON_THREAD, nullptr, UI4(77)).hr, S_OK);
    ASSERT_EQ(parent_.added.size(), 1u);
    EXPECT_EQ(parent_.added[0].first, scanner.get());
    EXPECT_EQ(parent_.added[0].second, 77u);
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_ENABLE_BUTTON_THREAD).hr, S_OK);
    ASSERT_EQ(parent_.removed.size(), 1u);
    EXPECT_EQ(parent_.removed[0], scanner.get());
    EXPECT_EQ(scanner->GetOwnerPID(), 4242u) << "the button codes do not change the owner";
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_RELEASE_RBLOCKS).hr, S_OK);
}

// The log lines are counted as well as the states, because the states alone cannot tell whether a
// second connect opened the device again or whether unlocking was a step of its own.
TEST_F(ControlCodes, ConnectOpensOnceAndDisconnectUnlocksThenCloses) {
    StartMachine();
    auto scanner = NewScanner();
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_CONNECT).hr, S_OK);
    EXPECT_TRUE(scanner->IsOpen());
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_CONNECT).hr, S_OK);
    EXPECT_EQ(CountLines(L"Attempting to connect to scanner: " + path_), 1u) << "an open device is kept";
    LONG status = -1;
    // The lock gives the disconnect something to undo first; without it the two closing lines
    // expected below would not both appear.
    ASSERT_EQ(scanner->LockScanner(9, &status, 1000), S_OK);
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_DISCONNECT).hr, S_OK);
    EXPECT_FALSE(scanner->IsLocked());
    EXPECT_FALSE(scanner->IsOpen());
    EXPECT_EQ(CountLines(L"Attempting to close the scanner: " + path_), 2u) << "unlock, then close";
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_DISCONNECT).hr, S_OK) << "nothing left to undo";

    // Another object can have the device now.
    auto other = Connected();
    // This succeeds only if the disconnect gave back the adapter's lock, not just the object's own
    // flag.
    EXPECT_EQ(other->LockScanner(10, &status, 1000), S_OK);

    // Without the presence of the device no open succeeds.
    SetPresent(false);
    // A fresh object is needed, since one that is already open answers a connect without trying
    // the device.
    auto absent = NewScanner();
    EXPECT_EQ(Control(*absent, KIRNHAL_CC_CONNECT).hr, E_FAIL);
    EXPECT_EQ(CountLines(L"Failed connecting to scanner: " + path_), 1u);
}

}  // namespace
}  // namespace scannertest
