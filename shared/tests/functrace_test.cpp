// Entry, parameter and exit lines of the function trace.
#include "shared_test_support.h"

#include <shared/functrace.h>

namespace {

// Drives CFuncTrace objects against a CaptureLog and compares the lines they leave. The traces get
// pointers to the fixture's own level words, so a test picks which lines may appear by changing
// featureLevel or dataLevel before it calls Make. Return values and output parameters are bound by
// address; their text is produced when the trace is deleted, output line first, exit line last.
// Make hands ownership to the caller, who deletes the trace or gives it to a CFuncTraceHolder.
struct TraceFixture : ::testing::Test {
    CaptureLog log;
    std::wstring feature = L"Traced";
    std::wstring data = L"Traced.Data";
    int featureLevel = 4;
    int dataLevel = 4;
    CFuncTrace* Make(const wchar_t* name = L"Open") {
        return new CFuncTrace(name, &log, &feature, &featureLevel, &data, &dataLevel);
    }
};

}  // namespace

TEST_F(TraceFixture, EntryAndExitLinesWithAndWithoutResult) {
    {
        CFuncTraceHolder holder;
        holder.Reset(Make());
        HRESULT hr = 0;
        holder->SetReturnHR(&hr);
    }
    {
        CFuncTraceHolder holder;
        // Nothing is bound to this trace, so its exit line ends in a period instead of a colon and
        // a value.
        holder.Reset(Make());
    }
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, L"Open Entered.");
    EXPECT_EQ(lines[1].message, L"Open Exited: (0x00000000)");
    EXPECT_EQ(lines[1].feature, L"Traced");
    EXPECT_EQ(lines[1].level, 4u);
    EXPECT_EQ(lines[3].message, L"Open Exited.");
}

TEST_F(TraceFixture, ResultSuffixTable) {
    HRESULT hr = static_cast<HRESULT>(0x80004005);
    bool truth = false;
    // A byte of 2 is neither 0 nor 1; the case expects it to print as TRUE all the same.
    unsigned char two = 2;
    int number = -12;
    std::wstring text = L"abc";
    // Four hex digits in a field of eight: the DWORD form pads with spaces, while the result code
    // form pads with zeros.
    DWORD dword = 0xBEEF;
    struct Case {
        std::function<void(CFuncTrace*)> bind;
        const wchar_t* expected;
    } cases[] = {
        {[&](CFuncTrace* t) { t->SetReturnHR(&hr); }, L"F Exited: (0x80004005)"},
        {[&](CFuncTrace* t) { t->SetReturnBool(&truth); }, L"F Exited: (FALSE)"},
        {[&](CFuncTrace* t) { t->SetReturnBool(reinterpret_cast<bool*>(&two)); }, L"F Exited: (TRUE)"},
        {[&](CFuncTrace* t) { t->SetReturnInt(&number); }, L"F Exited: (-12)"},
        {[&](CFuncTrace* t) { t->SetReturnString(&text); }, L"F Exited: (abc)"},
        {[&](CFuncTrace* t) { t->SetReturnDword(&dword); }, L"F Exited: (0x    BEEF)"},
        // Two bindings: the result code wins.
        {[&](CFuncTrace* t) { t->SetReturnInt(&number); t->SetReturnHR(&hr); }, L"F Exited: (0x80004005)"},
    };
    for (const Case& c : cases) {
        // Clearing between cases keeps an earlier case's lines from standing in for this one's.
        log.lines.clear();
        {
            CFuncTrace* trace = Make(L"F");
            c.bind(trace);
            delete trace;
        }
        EXPECT_EQ(log.Lines().back().message, c.expected);
    }
}

TEST_F(TraceFixture, OutputParameterTable) {
    unsigned char uc = 200;
    signed char sc = -3;
    unsigned short w = 65535;
    short s = -2;
    // Above 2147483647, so reading it as a signed 32-bit value would print a negative number.
    DWORD dw = 4000000000u;
    float f = 1.5f;
    double d = 2.25;
    // 2 to the power 40 needs more than 32 bits, so a shortened read would change the printed
    // number.
    long long big = 1LL << 40;
    std::wstring ws = L"wide";
    // FT_WSZ is given the address of the pointer, not the pointer itself, like the other types,
    // which get the address of a variable.
    const wchar_t* wsz = L"sz";
    int unknown = 1;
    CFuncTrace* trace = Make(L"Read");
    // The arguments come in threes, format, address and type, and a nullptr in the format position
    // ends the list. The last type, 13, has no formatting of its own and gives the fixed marker in
    // place of a value.
    trace->AddOutputParams(L"uc=%u", &uc, FT_UCHAR, L"sc=%d", &sc, FT_CHAR, L"w=%u", &w, FT_WORD, L"s=%d", &s,
                           FT_SHORT, L"dw=%u", &dw, FT_DWORD, L"f=%.1f", &f, FT_FLOAT, L"d=%.2f", &d, FT_DOUBLE,
                           L"big=%I64d", &big, FT_INT64, L"ws=%s", &ws, FT_WSTRING, L"wsz=%s", &wsz, FT_WSZ,
                           L"x=%d", &unknown, static_cast<FuncTraceParamType>(13), nullptr);
    delete trace;
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].feature, L"Traced.Data");
    EXPECT_EQ(lines[1].message, L"Read: uc=200, sc=-3, w=65535, s=-2, dw=4000000000, f=1.5, d=2.25, "
                                L"big=1099511627776, ws=wide, wsz=sz, [Unknown Param Type]");
    EXPECT_EQ(lines[2].message, L"Read Exited.");
}

TEST_F(TraceFixture, DataLevelAloneTracesParametersAndExitButNotEntry) {
    featureLevel = 1;
    int in = 9;
    CFuncTrace* trace = Make(L"Set");
    // One call does two jobs: the format and its arguments give the "in=9" line, and the bound
    // address gives the (9) of the exit line.
    trace->SetReturnInt(&in, L"in=%d", in);
    trace->AddOutputParams(L"out=%d", &in, FT_LONG, nullptr);
    delete trace;
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, L"Set: in=9");
    EXPECT_EQ(lines[1].message, L"Set: out=9");
    EXPECT_EQ(lines[2].message, L"Set Exited: (9)");
}

TEST_F(TraceFixture, NullFirstOutputParameterStoresNothingAndLaterCallsRenumber) {
    int a = 1, b = 2;
    CFuncTrace* trace = Make(L"P");
    // A null address in the first triple ends the list there, so the valid b after it is dropped
    // too and no parameter line is written.
    trace->AddOutputParams(L"a=%d", nullptr, FT_LONG, L"b=%d", &b, FT_LONG, nullptr);
    delete trace;
    EXPECT_EQ(log.Lines().size(), 2u);  // entry and exit only

    log.lines.clear();
    trace = Make(L"P");
    trace->AddOutputParams(L"a=%d", &a, FT_LONG, L"b=%d", &b, FT_LONG, nullptr);
    // A second call numbers from the start again: b replaces a in the first place, while the
    // second place keeps the b of the earlier call.
    trace->AddOutputParams(L"b=%d", &b, FT_LONG, nullptr);
    delete trace;
    EXPECT_EQ(log.Lines()[1].message, L"P: b=2, b=2");
}

TEST_F(TraceFixture, FormatThatDoesNotFitItsValueIsReportedNotRun) {
    int n = 5;
    CFuncTrace* trace = Make(L"Bad");
    // The second format asks for two strings but gets one integer. The text built so far, "n=5, ",
    // is kept, the marker follows it, and the line goes out at level 1 instead of 4.
    trace->AddOutputParams(L"n=%d", &n, FT_LONG, L"%s %s", &n, FT_LONG, nullptr);
    delete trace;
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].level, 1u);
    EXPECT_EQ(lines[1].feature, L"Traced.Data");
    EXPECT_EQ(lines[1].message, L"Bad: n=5,  Exception Caught.");
}

TEST_F(TraceFixture, NoLevelsNoParameterLines) {
    featureLevel = 0;
    dataLevel = 0;
    int n = 1;
    // Make builds the trace directly, so one exists even at level 0, where NewFuncTrace would give
    // none.
    CFuncTrace* trace = Make(L"Q");
    trace->LogParams(L"n=%d", n);
    trace->AddOutputParams(L"n=%d", &n, FT_LONG, nullptr);
    delete trace;
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);  // the exit line is written whenever a trace exists
    EXPECT_EQ(lines[0].message, L"Q Exited.");
}
