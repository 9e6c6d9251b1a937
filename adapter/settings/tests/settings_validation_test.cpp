// Requests checked against the supported form: the code each gets and what
// the supported form holds afterwards.
#include "request_builder.h"
#include "settings_fixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace settings_test;

namespace {

// Rows expecting kOk or kAdjusted describe accepted requests. Those expecting one of the other
// three codes also demand that the supported and current forms stay as they were.
constexpr DWORD kOk = 0;
// The request is taken, but at least one value was replaced, for example brightness 300 by 255.
constexpr DWORD kAdjusted = 0x800C;
// Expected when the request is well formed but leaves a chosen side with no stream to scan.
constexpr DWORD kUnresponsive = 0x8002;
// Covers more than text that fails to parse: a list without items, an item with an unknown ID and
// a range without a value get this code too.
constexpr DWORD kInvalidXml = 0x8004;
// Expected for token tables of the wrong size, such as 255 gamma tokens, or a matrix token of two
// digits where three are needed.
constexpr DWORD kInvalidValue = 0x8006;

// A request that touches one stream of the ADF's front side and nothing else.
std::wstring InStream(const std::wstring& stream, const std::wstring& content) {
    // None of the three items carries IsSet, so the request changes values inside the stream
    // without selecting it. The content is pasted in unescaped and has to be well-formed XML
    // itself, unless a row wants a refusal.
    return L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"><ImageSources><List>"
           L"<Item Name=\"ImageSource\" ID=\"Front1\"><Streams><List><Item Name=\"Stream\" ID=\"" +
           stream + L"\">" + content + L"</Item></List></Streams></Item></List></ImageSources></Item></List>"
                                       L"</DocumentSources></Scanner>";
}
std::wstring InQuality(const std::wstring& stream, const std::wstring& content) {
    return InStream(stream, L"<ImageQuality>" + content + L"</ImageQuality>");
}
std::wstring InHardware(const std::wstring& content) {
    return L"<Scanner><HardwareSettings>" + content + L"</HardwareSettings></Scanner>";
}
// Always writes to Color1, the stream FrameChild reads from; change the two together.
std::wstring Frame(const std::wstring& children) { return InStream(L"Color1", L"<Frame>" + children + L"</Frame>"); }
// The path starts at any depth and names neither source nor side, so it can match the same stream
// ID in several places.
std::wstring Quality(const std::wstring& stream, const std::wstring& element) {
    return L"//Item[@ID=\"" + stream + L"\"]/ImageQuality/" + element;
}
std::wstring FrameChild(const std::wstring& child) { return L"//Item[@ID=\"Color1\"]/Frame/" + child; }

// Forward, 255 tokens run from 0x00 to 0xFE; reversed, 256 tokens run from 0xFF to 0x00. The count
// must not exceed 256: a reversed index of 256 gives -1, whose hexadecimal form does not fit the
// token buffer.
std::wstring GammaTokens(int count, bool reverse) {
    std::wstring text;
    wchar_t token[8];
    for (int i = 0; i < count; ++i) {
        swprintf(token, 8, L"0x%02X", reverse ? 255 - i : i);
        // Placed before each token but the first, so the text neither starts nor ends with a
        // blank.
        if (i) text += L" ";
        text += token;
    }
    return text;
}

// One request with its expected outcome. With checks left empty, the code is still compared, and
// so is either the unchanged state or the absence of module items.
struct Row {
    const char* name;
    std::wstring request;
    DWORD code;
    std::vector<std::pair<std::wstring, std::wstring>> checks;  // xpath in the supported form -> text
    bool unchanged = false;                                     // the supported form is as before
};

// The brightness rows show a range from 1 to 255 in whole steps: 300 and inf become 255, x and nan
// become 1, and 127.5 becomes 127. Spelling alone is no correction, so 1e2 is stored as 100 and
// 0x80 as 128, both with kOk. A range element where an enum belongs, or the reverse, is skipped
// with kOk and the old value stays.
std::vector<Row> Rows() {
    // Selects by the mark, so it shows which resolution won. Asking for 250, or marking none,
    // gives 200 with kAdjusted. When both 300 and 600 are marked, the first one, 300, stays and
    // the other loses its mark.
    const std::wstring colourRes = L"//Item[@ID=\"Color1\"]/Resolutions/Enum/Value[@IsCurrent=\"true\"]";
    // Used to count the Brightness elements under the stream. When two elements share a path the
    // later one decides, so 120 followed by 169 leaves 169, and the supported form still holds a
    // single element.
    const std::wstring mono1 = L"//Item[@ID=\"Mono1\"]";
    // The frame rows fit a frame to a page 8500 wide and 36000 long: Left 100 with Width 8500
    // gives Width 8400, and an empty frame gets Top 0, Left 0, Length 2000 and Width 3500. Left
    // and Width of 2147483647 would overflow if added in 32 bits; Left 0 and Width 8500 are
    // expected instead. An unknown OverScan word drops the attribute, while an empty one becomes
    // Off. Each row that declares entities expects a refusal, whether they are internal, nested or
    // external.
    return {
        {"an empty request", L"<Scanner/>", kOk, {{L"count(//*[@ModuleID])", L"0"}}},
        {"brightness above the range", InQuality(L"Color1", RangeOf(L"Brightness", L"300")), kAdjusted,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"255"}}},
        {"brightness not a number", InQuality(L"Color1", RangeOf(L"Brightness", L"x")), kAdjusted,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"1"}}},
        {"brightness off the step grid", InQuality(L"Color1", RangeOf(L"Brightness", L"127.5")), kAdjusted,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"127"}}},
        {"brightness in exponent form is stored plainly", InQuality(L"Color1", RangeOf(L"Brightness", L"1e2")), kOk,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"100"}}},
        {"brightness in hexadecimal is stored plainly", InQuality(L"Color1", RangeOf(L"Brightness", L"0x80")), kOk,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"128"}}},
        {"brightness with trailing text", InQuality(L"Color1", RangeOf(L"Brightness", L"128abc")), kOk,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"128"}}},
        {"brightness infinite", InQuality(L"Color1", RangeOf(L"Brightness", L"inf")), kAdjusted,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"255"}}},
        {"brightness not a number at all", InQuality(L"Color1", RangeOf(L"Brightness", L"nan")), kAdjusted,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"1"}}},
        {"brightness beyond 64 bits", InQuality(L"Color1", RangeOf(L"Brightness", L"99999999999999999999999")),
         kAdjusted, {{Quality(L"Color1", L"Brightness/Range/Value"), L"255"}}},
        {"brightness hugely negative", InQuality(L"Color1", RangeOf(L"Brightness", L"-1e300")), kAdjusted,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"1"}}},
        {"gamma 1.5", InQuality(L"Color1", RangeOf(L"GammaCorrection", L"1.5")), kOk,
         {{Quality(L"Color1", L"GammaCorrection/Range/Value"), L"1.5"}}},
        {"gamma 1.50 is stored as 1.5", InQuality(L"Color1", RangeOf(L"GammaCorrection", L"1.50")), kOk,
         {{Quality(L"Color1", L"GammaCorrection/Range/Value"), L"1.5"}}},
        {"gamma 4.25 rounds down to the step", InQuality(L"Color1", RangeOf(L"GammaCorrection", L"4.25")), kAdjusted,
         {{Quality(L"Color1", L"GammaCorrection/Range/Value"), L"4.0"}}},
        {"gamma 2.25 rounds down to the step", InQuality(L"Color1", RangeOf(L"GammaCorrection", L"2.25")), kAdjusted,
         {{Quality(L"Color1", L"GammaCorrection/Range/Value"), L"2.2"}}},
        {"gamma 0.3 rises to the minimum", InQuality(L"Color1", RangeOf(L"GammaCorrection", L"0.3")), kAdjusted,
         {{Quality(L"Color1", L"GammaCorrection/Range/Value"), L"0.5"}}},
        {"gamma not a number", InQuality(L"Color1", RangeOf(L"GammaCorrection", L"abc")), kAdjusted,
         {{Quality(L"Color1", L"GammaCorrection/Range/Value"), L"0.5"}}},
        {"range without a value", InQuality(L"Color1", L"<Brightness><Range/></Brightness>"), kInvalidXml, {}, true},
        {"both mono brightness elements: the later decides",
         InQuality(L"Mono1", RangeOf(L"Brightness", L"120") +
                                 L"<Brightness ModuleID=\"6789B04B-49DC-4A13-A477-D3571C42284E\"><Range><Value>169"
                                 L"</Value></Range></Brightness>"),
         kOk, {{Quality(L"Mono1", L"Brightness/Range/Value"), L"169"}, {L"count(" + mono1 + L"//Brightness)", L"1"}}},
        {"module-owned settings are skipped", InQuality(L"Mono1", RangeOf(L"RedRed", L"7")), kOk,
         {{L"count(//RedRed)", L"0"}}},
        {"sleep time inside the limits", InHardware(RangeOf(L"SleepTimeout", L"30")), kOk,
         {{L"//SleepTimeout/Range/Value", L"30"}}},
        {"sleep time above the limit", InHardware(RangeOf(L"SleepTimeout", L"5000")), kAdjusted,
         {{L"//SleepTimeout/Range/Value", L"240"}}},
        {"two resolutions marked: the first stays",
         InStream(L"Color1", L"<Resolutions><Enum><Value IsCurrent=\"true\">300</Value><Value IsCurrent=\"true\">600"
                             L"</Value></Enum></Resolutions>"),
         kAdjusted, {{colourRes, L"300"}, {L"count(//Item[@ID=\"Color1\"]/Resolutions//Value[@IsCurrent])", L"1"}}},
        {"a resolution the scanner lacks", InStream(L"Color1", Enum(L"Resolutions", L"250")), kAdjusted,
         {{colourRes, L"200"}}},
        {"no resolution marked", InStream(L"Color1", L"<Resolutions><Enum><Value>300</Value></Enum></Resolutions>"),
         kAdjusted, {{colourRes, L"200"}}},
        {"a resolution with blanks around it", InStream(L"Color1", Enum(L"Resolutions", L"  300 ")), kOk,
         {{colourRes, L"300"}}},
        {"a value in another letter case", InQuality(L"Color1", Enum(L"Filters", L"none")), kAdjusted,
         {{L"//Item[@ID=\"Color1\"]//Filters/Enum/Value[@IsCurrent=\"true\"]", L"None"}}},
        {"an enum without values", InStream(L"Color1", L"<Resolutions><Enum/></Resolutions>"), kInvalidXml, {}, true},
        {"an enum with a wrong tag",
         InStream(L"Color1", L"<Resolutions><Enum><Valu IsCurrent=\"true\">300</Valu></Enum></Resolutions>"),
         kInvalidXml, {}, true},
        {"an enum where a range belongs", InQuality(L"Color1", Enum(L"Brightness", L"5")), kOk,
         {{Quality(L"Color1", L"Brightness/Range/Value"), L"128"}}},
        {"a range where an enum belongs", InStream(L"Color1", RangeOf(L"Resolutions", L"300")), kOk,
         {{colourRes, L"200"}}},
        {"unknown elements are skipped", L"<Scanner><Colour><Enum><Value IsCurrent=\"true\">x</Value></Enum></Colour>"
                                         L"<Foo><List><Item ID=\"z\" IsSet=\"true\"/></List></Foo></Scanner>",
         kOk, {}},
        {"a list without items",
         L"<Scanner><DocumentSources><List/></DocumentSources></Scanner>", kInvalidXml, {}, true},
        {"a list item with an unknown ID",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"Flatbed\" IsSet=\"true\"/></List>"
         L"</DocumentSources></Scanner>",
         kInvalidXml, {}, true},
        {"a list item without ID",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" IsSet=\"true\"/></List>"
         L"</DocumentSources></Scanner>",
         kInvalidXml, {}, true},
        {"an ID that tries to end its quotes",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID='ADF\"] | //Limits | //*[@ID=\"x' "
         L"IsSet=\"true\"/></List></DocumentSources></Scanner>",
         kInvalidXml, {}, true},
        {"a stream list with nothing set falls back to the default item", InStream(L"Color1", L""), kOk, {}},
        {"only the tray", L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"Tray\" IsSet=\"true\"/>"
                          L"</List></DocumentSources></Scanner>",
         kOk, {{L"count(//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"])", L"1"}}},
        {"a selected stream is marked",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
         L"<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"Gray1\" "
         L"IsSet=\"true\" IsSelected=\"true\"/></List></Streams></Item></List></ImageSources></Item></List>"
         L"</DocumentSources></Scanner>",
         kOk, {{L"//Item[@ID=\"Gray1\"]/@IsSelected", L"true"}, {L"count(//*[@IsSelected])", L"1"}}},
        {"the back side without a stream cannot be scanned",
         L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
         L"<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"/></List></ImageSources></Item></List>"
         L"</DocumentSources></Scanner>",
         kUnresponsive, {}, true},
        {"frame wider than the paper", Frame(L"<Top>0</Top><Left>100</Left><Width>8500</Width><Length>11000</Length>"),
         kAdjusted, {{FrameChild(L"Width"), L"8400"}, {FrameChild(L"Left"), L"100"}}},
        {"an empty frame", Frame(L""), kAdjusted,
         {{FrameChild(L"Top"), L"0"}, {FrameChild(L"Left"), L"0"}, {FrameChild(L"Length"), L"2000"},
          {FrameChild(L"Width"), L"3500"}}},
        {"frame top too low on the page", Frame(L"<Top>34000</Top><Left>0</Left><Width>8500</Width><Length>2000</Length>"),
         kAdjusted, {{FrameChild(L"Top"), L"0"}, {FrameChild(L"Length"), L"2000"}}},
        {"frame longer than the longest page",
         Frame(L"<Top>1000</Top><Left>0</Left><Width>8500</Width><Length>36000</Length>"), kAdjusted,
         {{FrameChild(L"Top"), L"1000"}, {FrameChild(L"Length"), L"35000"}}},
        {"frame values that would wrap in 32 bits",
         Frame(L"<Top>0</Top><Left>2147483647</Left><Width>2147483647</Width><Length>2147483647</Length>"), kAdjusted,
         {{FrameChild(L"Left"), L"0"}, {FrameChild(L"Width"), L"8500"}, {FrameChild(L"Length"), L"36000"}}},
        {"overscan choices",
         Frame(L"<Top OverScan=\"Auto\">0</Top><Left OverScan=\"Maybe\">0</Left><Width OverScan=\"\">8500</Width>"
               L"<Length OverScan=\"On\">11000</Length>"),
         kOk,
         {{FrameChild(L"Top/@OverScan"), L"Auto"}, {FrameChild(L"Left/@OverScan"), L"<none>"},
          {FrameChild(L"Width/@OverScan"), L"Off"}, {FrameChild(L"Length/@OverScan"), L"On"}}},
        {"a gamma table of 255 tokens",
         InQuality(L"Mono1", L"<Gamma><EightBit><Gray>" + GammaTokens(255, false) + L"</Gray></EightBit></Gamma>"),
         kInvalidValue, {}, true},
        {"a reversed gamma table",
         InQuality(L"Mono1", L"<Gamma><EightBit><Gray>" + GammaTokens(256, true) + L"</Gray></EightBit></Gamma>"), kOk,
         {{L"substring(" + Quality(L"Mono1", L"Gamma/EightBit/Gray") + L", 1, 9)", L"0xFF 0xFE"}}},
        {"a matrix with short tokens",
         InQuality(L"Color1", L"<Matrix><TwelveBitMatrix>0x40 0x000 0x000 0x000 0x400 0x000 0x000 0x000 0x400"
                              L"</TwelveBitMatrix></Matrix>"),
         kInvalidValue, {}, true},
        {"a new matrix",
         InQuality(L"Color1", L"<Matrix><TwelveBitMatrix>0x3F0 0x010 0x000 0x000 0x400 0x000 0x000 0x000 0x400"
                              L"</TwelveBitMatrix></Matrix>"),
         kOk, {{Quality(L"Color1", L"Matrix/TwelveBitMatrix"), L"0x3F0 0x010 0x000 0x000 0x400 0x000 0x000 0x000 0x400"}}},
        {"not XML", L"Scanner", kInvalidXml, {}, true},
        {"empty text", L"", kInvalidXml, {}, true},
        {"an internal entity", L"<!DOCTYPE Scanner [<!ENTITY r \"300\">]>" + InStream(L"Color1", Enum(L"Resolutions", L"&r;")),
         kInvalidXml, {}, true},
        {"nested entities",
         L"<!DOCTYPE Scanner [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         L"<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
         L"<Scanner><PrinterEscString>&d;&d;&d;&d;</PrinterEscString></Scanner>",
         kInvalidXml, {}, true},
        {"an external entity",
         L"<!DOCTYPE Scanner [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><Scanner><x>&e;</x></Scanner>", kInvalidXml, {},
         true},
        {"an undeclared entity", L"<Scanner><x>&e;</x></Scanner>", kInvalidXml, {}, true},
    };
}

// Each row runs in three steps: take both forms, send the request, then compare the code and
// either the unchanged state or the listed values.
TEST_F(SettingsTest, RequestsGetTheirCodesAndLeaveTheirValues) {
    for (const Row& row : Rows()) {
        // Rebuilds the settings object and the shared copies, so no row sees values left by the
        // one before and rows can be added or moved freely.
        SetUp();
        // Has to be read after SetUp and before SetCurrent, or the comparison below would prove
        // nothing.
        const std::wstring before = Supported();
        const std::wstring currentBefore = Current();
        DWORD code = settings->SetCurrent(row.request.c_str());
        EXPECT_EQ(code, row.code) << row.name;
        std::wstring after = Supported();
        if (row.unchanged) {
            // Compared through EXPECT_TRUE so that a failure prints the row name and not two whole
            // documents.
            EXPECT_TRUE(after == before) << row.name << ": supported form changed";
            EXPECT_TRUE(Current() == currentBefore) << row.name << ": current form changed";
            // The shared copy lives outside the settings object, so a refusal has to leave it
            // alone as well; 15 is the value MakeNvm gives.
            EXPECT_EQ(GetScannerSettingsProcessState().nvm.PowerSavingTime, 15) << row.name;
        } else {
            // Module-owned items may appear in a request, but an accepted request must not carry
            // them into the supported form.
            EXPECT_EQ(CountIn(after, L"//*[@ModuleID]"), 0) << row.name << ": module items stay out";
        }
        for (const auto& [xpath, expected] : row.checks) {
            std::wstring value;
            // count(x) and substring(x, 1, 9) are worked out here; the store
            // selects nodes only.
            if (xpath.rfind(L"count(", 0) == 0) {
                // Removes the 6 characters of "count(" and the closing bracket: "count(//RedRed)"
                // has 15 characters, so 8 remain, "//RedRed".
                value = std::to_wstring(CountIn(after, xpath.substr(6, xpath.size() - 7)));
            } else if (xpath.rfind(L"substring(", 0) == 0) {
                // Only this exact ending is understood. A row asking for another start or length
                // needs more code here.
                size_t comma = xpath.find(L", 1, 9)");
                // The prefix has 10 characters, hence the offset. XPath counts characters from 1
                // and std::wstring from 0, so positions 1 to 9 become substr(0, 9), enough for two
                // tokens and the blank between them.
                value = ValueIn(after, xpath.substr(10, comma - 10)).substr(0, 9);
            } else {
                value = ValueIn(after, xpath);
            }
            EXPECT_EQ(value, expected) << row.name << " at " << Narrow(xpath);
        }
    }
}

// A client may send back the current form as it received it. That form includes module-owned
// settings, so this also checks that they affect the values without entering the supported form.
TEST_F(SettingsTest, EchoOfTheCurrentFormIsAccepted) {
    const std::wstring current = Current();
    EXPECT_EQ(settings->SetCurrent(current.c_str()), kOk);
    const std::wstring supported = Supported();
    // Module items are looked for by attribute, whichever stream they might have landed in.
    EXPECT_EQ(CountIn(supported, L"//*[@ModuleID]"), 0);
    // The supported form still offers every choice.
    EXPECT_EQ(CountIn(supported, L"//Item[@ID=\"Color4\"]"), 1);
    EXPECT_EQ(CountIn(supported, L"//Item[@Name=\"Stream\"][@IsSet=\"true\"]"), 2);
    // The mono streams' module-owned tone settings share their paths with the
    // scanner's own and come later, so they decide.
    EXPECT_EQ(ValueIn(supported, Quality(L"Mono1", L"Brightness/Range/Value")), L"169");
    EXPECT_EQ(ValueIn(supported, Quality(L"Mono3", L"Contrast/Range/Value")), L"177");
    EXPECT_EQ(ValueIn(supported, Quality(L"Mono1", L"GammaCorrection/Range/Value")), L"1.4");
    // The echoed form keeps both sources set, with the tray first. A request that names the source
    // list but sets no item ends with the feeder alone instead.
    EXPECT_EQ(settings->m_SourceID[0], L"Tray");
    EXPECT_TRUE(settings->m_HasSecondSource);
}

TEST_F(SettingsTest, AcceptedPowerTimesReachTheSharedCopy) {
    // Both times lie inside the limits from SetUp, 0 to 240 and 0 to 4320, so kOk is expected
    // rather than kAdjusted. The assertion ends the test on failure, since the shared values would
    // then say nothing.
    ASSERT_EQ(settings->SetCurrent(InHardware(RangeOf(L"SleepTimeout", L"45") + RangeOf(L"OffTimeout", L"120")).c_str()),
              kOk);
    EXPECT_EQ(GetScannerSettingsProcessState().nvm.PowerSavingTime, 45);
    EXPECT_EQ(GetScannerSettingsProcessState().nvm.PowerOffTime, 120);
}

TEST_F(SettingsTest, RefusedRequestsKeepThePowerTimes) {
    // The sleep time is taken before the conversion finds no stream to scan.
    std::wstring request =
        L"<Scanner><HardwareSettings>" + RangeOf(L"SleepTimeout", L"60") +
        L"</HardwareSettings><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">"
        L"<ImageSources><List><Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"/></List></ImageSources></Item>"
        L"</List></DocumentSources></Scanner>";
    // 60 is a valid sleep time, so only the back side without a stream can cause the refusal.
    EXPECT_EQ(settings->SetCurrent(request.c_str()), kUnresponsive);
    // The 60 must be undone in the shared copy, not just in the object's own documents.
    EXPECT_EQ(GetScannerSettingsProcessState().nvm.PowerSavingTime, 15);
    // The supported form has to agree with the shared copy again, or a client would be shown a
    // time that is not in force.
    EXPECT_EQ(ValueIn(Supported(), L"//SleepTimeout/Range/Value"), L"15");
}

// Follows a table from the request text to the bytes handed out for scanning. The gray table of
// the mono stream is read back through all three colour pointers, with a different entry checked
// in each.
TEST_F(SettingsTest, AcceptedTablesReachTheWindows) {
    std::wstring request =
        InQuality(L"Mono1", L"<Gamma><EightBit><Gray>" + GammaTokens(256, true) + L"</Gray></EightBit></Gamma>");
    // The remaining checks read the outcome of this request, so there is no point in going on if
    // it is refused.
    ASSERT_EQ(settings->SetCurrent(request.c_str()), kOk);
    // The request names the source list without setting an item, so the list
    // falls back to its default: the feeder alone.
    EXPECT_FALSE(settings->m_HasSecondSource);
    EXPECT_EQ(settings->GetDocumentSourceID(), L"ADF");
    BYTE *red, *green, *blue;
    // The call sets the three pointers, which the test only reads through. It passes null for the
    // fourth argument.
    settings->GetGammaTable(&red, &green, &blue, nullptr, true);
    // Entry 0 of the reversed table is 0xFF, that is 255, and toning lowers it to 253.
    EXPECT_EQ(red[0], 253);  // the reversed table, toned for line art
    // Entry 127 of the reversed table is 255 - 127 = 128.
    EXPECT_EQ(green[127], 127);  // level 128 as line art tones it
    // Entry 255 of the reversed table is 0, which toning leaves as it is.
    EXPECT_EQ(blue[255], 0);
}

TEST_F(SettingsTest, OversizedAndDeepRequestsAreRefused) {
    // The filler is 5 * 1048576 = 5242880 characters inside well-formed XML. An unknown element
    // such as x would otherwise be skipped with kOk, so the refusal comes from the size.
    std::wstring huge = L"<Scanner><x>" + std::wstring(5u << 20, L'a') + L"</x></Scanner>";
    EXPECT_EQ(settings->SetCurrent(huge.c_str()), kInvalidXml);
    std::wstring deep;
    // The tags balance, and the text has only 5000 * 3 + 5000 * 4 = 35000 characters, so neither
    // broken XML nor length explains this refusal.
    for (int i = 0; i < 5000; ++i) deep += L"<a>";
    for (int i = 0; i < 5000; ++i) deep += L"</a>";
    EXPECT_EQ(settings->SetCurrent(deep.c_str()), kInvalidXml);
    // A null pointer gets the same code as empty text.
    EXPECT_EQ(settings->SetCurrent(nullptr), kInvalidXml);
}

// The counterpart to the refusals above: about 138000 characters and little nesting, so the
// request passes although nothing in it is known.
TEST_F(SettingsTest, ALargeRequestOfUnknownElementsIsSkipped) {
    std::wstring request = L"<Scanner>";
    for (int i = 0; i < 2000; ++i) {
        // The number gives each element its own name and path, so no two of them count as repeats
        // of one setting.
        std::wstring name = L"Extra" + std::to_wstring(i);
        request += L"<" + name + L"><Enum><Value IsCurrent=\"true\">1</Value></Enum></" + name + L">";
    }
    request += L"</Scanner>";
    SCANPARAMETER before[2];
    // Copies two windows, so m_Windows must hold at least that many.
    std::memcpy(before, settings->m_Windows, sizeof(before));
    EXPECT_EQ(settings->SetCurrent(request.c_str()), kOk);
    // The comparison is byte by byte, padding included. The request names no source, stream or
    // setting the scanner has, so nothing in the windows may move.
    EXPECT_EQ(std::memcmp(before, settings->m_Windows, sizeof(before)), 0);
    // Skipping also means that unknown elements are not copied into the supported form; the first
    // one stands for the rest.
    EXPECT_EQ(CountIn(Supported(), L"//Extra0"), 0);
}

}  // namespace
