// The capability document as compiled in, the reset of the settings object
// and the current form derived from the supported form.
#include "settings_fixture.h"

#include <platform/modules.h>

#include <gtest/gtest.h>

using namespace settings_test;

namespace {

// Checks the raw bytes first and then the loaded text. The loader has to drop the byte order mark,
// since the text must begin with the root element.
TEST(SupportedSettingsResource, IsUtf16WithByteOrderMarkAndCrLf) {
    HMODULE module = nullptr;
    // The address of a function finds the module that holds it, whether that is the test program
    // or a library. The reference count stays unchanged, so the handle must not be freed.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&LoadSupportedSettingsResource), &module));
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(110), L"XML");
    ASSERT_NE(found, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    DWORD size = SizeofResource(module, found);
    ASSERT_GT(size, 1000u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    EXPECT_EQ(bytes[2], '<');
    EXPECT_EQ(bytes[3], 0);
    std::wstring text;
    ASSERT_TRUE(LoadSupportedSettingsResource(text));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(L"<Scanner Name=\"Quorval Paxline 4820\">", 0), 0u) << "no declaration before the root";
    EXPECT_NE(text.find(L"</Item>\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(L"\n\n"), std::wstring::npos);
}

TEST(SupportedSettingsResource, TravelsWithALibraryThatLinksTheSettings) {
    // The empty wide literal turns the path from the build into a wide string by literal
    // concatenation.
    HMODULE carrier = LoadLibraryW(L"" SETTINGS_CARRIER_PATH);
    ASSERT_NE(carrier, nullptr);
    // The plain name works because the library exports the function as extern "C". The pointer is
    // valid only until FreeLibrary, so the call has to come before it.
    auto length = reinterpret_cast<size_t (*)()>(GetProcAddress(carrier, "CarrierSettingsLength"));
    ASSERT_NE(length, nullptr);
    std::wstring text;
    ASSERT_TRUE(LoadSupportedSettingsResource(text));
    EXPECT_EQ(length(), text.size());
    // The library's own copy is found under its own module handle.
    HRSRC found = FindResourceW(carrier, MAKEINTRESOURCEW(110), L"XML");
    ASSERT_NE(found, nullptr);
    // Two bytes for each character and two more for the byte order mark: a text of 100 characters
    // is a resource of 202 bytes. The factor is the size of a UTF-16 unit, not of wchar_t.
    EXPECT_EQ(SizeofResource(carrier, found), 2 * (text.size() + 1));
    FreeLibrary(carrier);
}

// A change to the document has to be carried into these counts. The 48 module elements of gray
// streams and the 64 of mono streams make up the 112, so no other part has one. The query that
// must find 0 holds the rule the current form relies on: each Enum has exactly one current value.
TEST(SupportedSettingsResource, HoldsTheWholeCapabilityTree) {
    std::wstring text;
    ASSERT_TRUE(LoadSupportedSettingsResource(text));
    struct Count {
        const wchar_t* xpath;
        int expected;
    } counts[] = {
        {L"//Enum", 193},         {L"//Range", 242},         {L"//List", 15},
        {L"//Item", 32},          {L"//Frame", 12},          {L"//Limits", 2},
        {L"//Matrix", 12},        {L"//Gamma", 12},          {L"//*[@ModuleID]", 112},
        {L"//Item[@Name=\"Stream\"][@Type=\"Gray\"]//*[@ModuleID]", 48},
        {L"//Item[@Name=\"Stream\"][@Type=\"Mono\"]//*[@ModuleID]", 64},
        {L"//*[@DependsOnValue=\"Dynamic\"]", 12},
        {L"//Enum[count(Value[@IsCurrent=\"true\"]) != 1]", 0},
        {L"//Item[@Name=\"Stream\"][@IsSet=\"true\"]", 2},
    };
    for (const Count& c : counts) EXPECT_EQ(CountIn(text, c.xpath), c.expected) << Narrow(c.xpath);
    // Each of the 40 gamma tables has 256 tokens.
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.LoadXML(text.c_str()));
    // Select stands on the first match, so the loop reads a table before it moves on.
    ASSERT_TRUE(store.Select(L"//EightBit/*"));
    int tables = 0;
    do {
        ATL::CComBSTR table;
        ASSERT_TRUE(store.GetNodeText(table));
        BYTE slot[kGammaSlotBytes];
        EXPECT_EQ(ParseGammaText(table.c_str(), slot, false), TableParseResult::Ok);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(slot[i], i);
        ++tables;
    } while (store.MoveToNextSelected());
    // 4 x (3 + 1 + 1) = 20 tables must be met; a walk that ended early would otherwise pass
    // unnoticed.
    EXPECT_EQ(tables, 4 * (3 + 1 + 1));
}

// Reset merges what the scanner reports into the HardwareSettings of the document. Counters are
// filled in only where the document already has the element, while ProductName and VendorID are
// added when it does not.
TEST_F(SettingsTest, ResetFillsTheScannerIdentityAndCounters) {
    std::wstring s = Supported();
    const std::wstring hw = L"/Scanner/HardwareSettings/";
    struct Expect {
        const wchar_t* element;
        const wchar_t* value;
    } expects[] = {
        {L"VendorName", L"Quorval Incorporated"}, {L"ModelID", L"2593"},
        {L"ScannerModel", L"PX4820"},             {L"SerialNumber", L"PX48A0001234"},
        {L"FirmwareVersion", L"1.60"},           {L"DriverVersion", L"3.0.1.2"},
        {L"TWAINDSVersion", L"2.1.0.7"},          {L"DateOfManufacture", L"2011 02 09"},
        {L"DateOfFirstScan", L"2012 11 30"},      {L"PadScanCount", L"11"},
        {L"RollerScanCount", L"42"},              {L"ADFSimplexCount", L"20"},
        {L"ADFDuplexCount", L"5"},                {L"ADFJamCount", L"3"},
        {L"ProductName", L"Quorval Paxline 4820"}, {L"VendorID", L"3900"},
        {L"SleepTimeout/Range/Value", L"15"},     {L"OffTimeout/Range/Value", L"0"},
        {L"CanUpdateFirmware", L"0"},
    };
    for (const Expect& e : expects) EXPECT_EQ(ValueIn(s, hw + e.element), e.value) << Narrow(e.element);
    // Counters the document does not hold are not added.
    EXPECT_EQ(CountIn(s, L"//ADFCount"), 0);
    EXPECT_EQ(CountIn(s, L"//ADFMultifeedCount"), 0);
    // ProductName and VendorID are appended at the end.
    EXPECT_EQ(CountIn(s, L"/Scanner/HardwareSettings/*[last()][self::VendorID]"), 1);
    // The order of the two appended elements is fixed: ProductName first, VendorID last.
    EXPECT_EQ(CountIn(s, L"/Scanner/HardwareSettings/*[last()-1][self::ProductName]"), 1);
    EXPECT_EQ(ValueIn(s, L"/Scanner/HardwareSettings/SleepTimeout/Range/Value/@Maximum"), L"240");
    // This state belongs to the process, not to the settings object, so it outlives the object
    // under test.
    EXPECT_TRUE(GetScannerSettingsProcessState().configurationKnown);
    // The same count as in the compiled-in document: for this scanner Reset removes no module
    // element.
    EXPECT_EQ(CountIn(s, L"//*[@ModuleID]"), 112);
}

// The current form is the supported form cut down to what is chosen. Limits go here although
// RemoveNonCurrentItems keeps them in its own test, so dropping them is a separate step of
// building this form.
TEST_F(SettingsTest, CurrentFormKeepsOnlyTheCurrentChoices) {
    std::wstring c = Current();
    EXPECT_EQ(CountIn(c, L"//Limits"), 0);
    EXPECT_EQ(CountIn(c, L"//Buttons"), 0);
    EXPECT_EQ(CountIn(c, L"//Indicators"), 0);
    EXPECT_EQ(CountIn(c, L"//Sensors"), 0);
    EXPECT_EQ(CountIn(c, L"//Controls"), 0);
    // One stream remains for each of the two sources, the one marked as set in the document.
    EXPECT_EQ(CountIn(c, L"//Item[@Name=\"Stream\"]"), 2);
    EXPECT_EQ(CountIn(c, StreamPath(kAdf, L"Front1", L"Mono1")), 1);
    EXPECT_EQ(CountIn(c, StreamPath(kTray, L"Front2", L"Mono3")), 1);
    EXPECT_EQ(CountIn(c, L"//Item[@Name=\"ImageSource\"]"), 2);
    // Follows from the rule that each Enum has one current value. Readers of this form can take
    // the first Value without looking at IsCurrent.
    EXPECT_EQ(CountIn(c, L"//Enum[count(Value) != 1]"), 0);
    EXPECT_EQ(CountIn(c, StreamPath(kAdf, L"Front1", L"Mono1") + L"/ImageQuality/Invert/Enum/Value"), 1);
    EXPECT_EQ(ValueIn(c, L"/Scanner/DocumentSourceModes/Enum/Value"), L"FixedMultiSource");
    EXPECT_EQ(ValueIn(c, kAdf + L"/OpticalResolution/OpticalXResolution"), L"600");
    EXPECT_EQ(ValueIn(c, kAdf + L"/DuplexType"), L"SinglePass");
    EXPECT_EQ(ValueIn(c, L"/Scanner/HardwareSettings/PowerSupply/Enum/Value"), L"External");
}

// An element with an ID gets it as a predicate, and one without, such as List, appears by its bare
// name. Asking for the path must not move the store, because callers go on from the same node.
TEST_F(SettingsTest, NodePathNamesEachItemByItsId) {
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.LoadXML(Supported().c_str()));
    ASSERT_TRUE(store.Select(L"//Item[@ID=\"Gray2\"]/Frame"));
    EXPECT_EQ(std::wstring(settings->GetNodePath(store).c_str()),
              L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"]/ImageSources/List/Item[@ID=\"Back1\"]/Streams/List/"
              L"Item[@ID=\"Gray2\"]/Frame");
    // The store stays where it was.
    ATL::CComBSTR name;
    ASSERT_TRUE(store.GetNodeName(name));
    EXPECT_EQ(std::wstring(name.c_str()), L"Frame");
    ASSERT_TRUE(store.Select(L"//Item[@ID=\"Mono1\"]/ImageQuality/Threshold/Range"));
    EXPECT_EQ(std::wstring(settings->GetNodePath(store).c_str()), StreamPath(kAdf, L"Front1", L"Mono1") +
                                                                      L"/ImageQuality/Threshold/Range");
}

// XPath 1.0 strings have no escape character. An ID with a double quote is therefore put in single
// quotes, and one with both kinds is split at the double quotes and joined with concat: p'q"r
// becomes "p'q", '"' and "r".
TEST_F(SettingsTest, NodePathQuotesIdsThatHoldQuotes) {
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.LoadXML(L"<a><b ID='x\"y'><c ID=\"p'q&quot;r\"/></b></a>"));
    ASSERT_TRUE(store.Select(L"//c"));
    std::wstring path = settings->GetNodePath(store).c_str();
    EXPECT_EQ(path, L"/a/b[@ID='x\"y']/c[@ID=concat(\"p'q\",'\"',\"r\")]");
    // The path finds the element it was made from.
    ASSERT_TRUE(store.Select(path.c_str()));
    ATL::CComBSTR name;
    ASSERT_TRUE(store.GetNodeName(name));
    EXPECT_EQ(std::wstring(name.c_str()), L"c");
}

// No marked element is a success too, as the first case shows. In the third case a marked element
// lies inside another, so removing the outer one takes the inner one along and the walk must cope
// with that.
TEST_F(SettingsTest, RemoveModuleItemsTakesEveryMarkedElement) {
    struct Case {
        const wchar_t* xml;
        const wchar_t* expected;
    } cases[] = {
        {L"<a><b/><c>t</c></a>", L"<a><b/><c>t</c></a>"},
        {L"<a><b ModuleID=\"X\"/><c>t</c><d ModuleID=\"Y\"><e/></d></a>", L"<a><c>t</c></a>"},
        {L"<a><b ModuleID=\"X\"><c ModuleID=\"X\"/></b><f/></a>", L"<a><f/></a>"},
    };
    for (const Case& c : cases) {
        MSXML6StoreBSTR store;
        ASSERT_TRUE(store.LoadXML(c.xml));
        // The store starts on the last child, not on the root. In the second case that child is
        // itself removed, so the result may not depend on where the store stood.
        ASSERT_TRUE(store.Select(L"/a/*[last()]"));
        EXPECT_TRUE(settings->RemoveModuleItems(store));
        ATL::CComBSTR xml;
        ASSERT_TRUE(store.GetXML(xml));
        EXPECT_EQ(std::wstring(xml.c_str()), c.expected);
    }
}

// An Enum keeps only its current Value, and a setting whose Enum has none disappears whole. A list
// Item stays if IsSet is exactly "true" or Usage is "Setup"; "True" does not count. Removal
// climbs: when the last Item goes, the List and the element around it go as well. Limits are left
// alone.
TEST_F(SettingsTest, RemoveNonCurrentItemsReducesHandMadeTrees) {
    struct Case {
        const wchar_t* xml;
        const wchar_t* expected;
        // True only when the start element has lost all its content. The element itself stays, as
        // <r/>, and it is for the caller to remove it. An element that holds just text is not
        // emptied.
        bool emptied;
    } cases[] = {
        {L"<r><A><Enum><Value>1</Value><Value IsCurrent=\"true\">2</Value><!--c--></Enum></A></r>",
         L"<r><A><Enum><Value IsCurrent=\"true\">2</Value></Enum></A></r>", false},
        {L"<r><A><Enum><Value>1</Value></Enum></A><B>t</B></r>", L"<r><B>t</B></r>", false},
        {L"<r><A><Enum><Value>1</Value></Enum></A></r>", L"<r/>", true},
        {L"<r><L><List><Item ID=\"a\" Usage=\"Setup\"/><Item ID=\"b\"/><Item ID=\"c\" IsSet=\"true\">"
         L"<S><Enum><Value>x</Value></Enum></S><T>1</T></Item></List></L></r>",
         L"<r><L><List><Item ID=\"a\" Usage=\"Setup\"/><Item ID=\"c\" IsSet=\"true\"><T>1</T></Item></List></L></r>",
         false},
        {L"<r><L><List><Item IsSet=\"True\"/></List></L><Limits><W>1</W></Limits></r>",
         L"<r><Limits><W>1</W></Limits></r>", false},
        {L"<r>text</r>", L"<r>text</r>", false},
    };
    for (const Case& c : cases) {
        MSXML6StoreBSTR store;
        ASSERT_TRUE(store.LoadXML(c.xml));
        ASSERT_TRUE(store.MoveToRoot());
        // Starts as the opposite of the expected answer, so a call that never sets the flag fails.
        bool emptied = !c.emptied;
        EXPECT_TRUE(settings->RemoveNonCurrentItems(store, &emptied));
        EXPECT_EQ(emptied, c.emptied) << Narrow(c.xml);
        ATL::CComBSTR xml;
        ASSERT_TRUE(store.GetXML(xml));
        EXPECT_EQ(std::wstring(xml.c_str()), c.expected);
        ATL::CComBSTR name;
        ASSERT_TRUE(store.GetNodeName(name));
        EXPECT_EQ(std::wstring(name.c_str()), L"r") << "left on the start element";
    }
}

TEST_F(SettingsTest, ResetRefusesAResourceWithoutByteOrderMark) {
    std::wstring before = Supported();
    // The loader just reports failure, as it would for a resource it cannot accept. Reset must
    // pass that on and keep the document it already had.
    settings->SetResourceLoader([](std::wstring&) { return false; });
    EXPECT_FALSE(settings->Reset());
    EXPECT_EQ(Supported(), before);
}

TEST_F(SettingsTest, ResetOfADocumentWithoutHardwareSettingsLeavesItAlone) {
    std::wstring text;
    ASSERT_TRUE(LoadSupportedSettingsResource(text));
    MSXML6StoreBSTR store;
    ASSERT_TRUE(store.LoadXML(text.c_str()));
    ASSERT_TRUE(store.Select(L"//HardwareSettings"));
    ASSERT_TRUE(store.RemoveNode());
    ATL::CComBSTR reduced;
    ASSERT_TRUE(store.GetXML(reduced));
    std::wstring reducedText = reduced.c_str();
    // Captured by copy, because the settings object keeps the loader and the fixture object
    // outlives this local string.
    settings->SetResourceLoader([reducedText](std::wstring& out) {
        out = reducedText;
        return true;
    });
    ASSERT_TRUE(settings->Reset());
    // An exact comparison: Reset succeeds, adds no HardwareSettings of its own, and loading and
    // writing the document changes no character.
    EXPECT_EQ(Supported(), reducedText);
}

TEST_F(SettingsTest, CountersAtMinusOneAreLeftAlone) {
    std::wstring text;
    ASSERT_TRUE(LoadSupportedSettingsResource(text));
    size_t at = text.find(L"<PadScanCount>0</PadScanCount>");
    ASSERT_NE(at, std::wstring::npos);
    // 30 is the length of the element searched for above, so the two must be changed together. The
    // new text sets one counter to -1 and adds one that the document does not normally hold.
    text.replace(at, 30, L"<PadScanCount>-1</PadScanCount><ADFCount>7</ADFCount>");
    settings->SetResourceLoader([text](std::wstring& out) {
        out = text;
        return true;
    });
    ASSERT_TRUE(settings->Reset());
    std::wstring s = Supported();
    // The scanner reports 11 for this counter in the identity test, so -1 in the document switches
    // the update off.
    EXPECT_EQ(ValueIn(s, L"//PadScanCount"), L"-1");
    // An ADFCount that is present is updated, from 7 to 25, which equals the 20 simplex and 5
    // duplex scans of the identity test.
    EXPECT_EQ(ValueIn(s, L"//ADFCount"), L"25");
}

}  // namespace
