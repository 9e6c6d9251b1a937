// Capability documents: node and list paths, stamping and grafting, and
// the merge of current values and selections between documents.
#include <rastercvrt/capability_document.h>
#include <rastercvrt/capability_merge.h>

#include <gtest/gtest.h>

#include <string>

using namespace rastercvrt;

namespace {

std::wstring Value(MSXML6StoreSTL& store, const wchar_t* xpath) {
    std::wstring text;
    store.MoveToRoot();
    if (!store.GetValue(xpath, text)) return L"<none>";
    return text;
}

// ASSERT_TRUE needs a function that returns void, and it leaves just this helper: after a failed
// load the test is marked failed, but the caller goes on to its next statement.
void Load(MSXML6StoreSTL& store, const std::wstring& xml) {
    ASSERT_TRUE(store.LoadXML(xml.c_str()));
    store.MoveToRoot();
}

// Upper case and without braces, because the comparison with the formatted GUID in the first test
// is by exact text.
const wchar_t* const kId = L"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1";
// An XPath predicate to be appended to an element name. The merge calls receive it to pick out the
// settings stamped with this module's ID.
const std::wstring kSuffix = std::wstring(L"[@ModuleID='") + kId + L"']";

// The body goes in as raw XML and must be well formed. The set argument is written as it stands,
// so L"false" yields IsSet="false" rather than leaving the attribute out.
std::wstring Stream(const std::wstring& type, const std::wstring& id, const std::wstring& body,
                    const std::wstring& set = L"true") {
    return L"<Item Name=\"Stream\" ID=\"" + id + L"\" Type=\"" + type + L"\" IsSet=\"" + set + L"\">" + body +
           L"</Item>";
}

// Wraps the streams in one document source "ADF" and one image source "Front", both selected. The
// limits written here (2550 wide, 4200 long, 100 as the least for both) are the numbers the frame
// test counts with.
std::wstring Document(const std::wstring& streams, const std::wstring& scannerLevel = L"") {
    return L"<Scanner Version=\"2\">" + scannerLevel +
           L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"Feeder\" IsSet=\"true\">"
           L"<Limits><Width>2550</Width><LongLength>4200</LongLength><MinWidth>100</MinWidth><MinLength>100</MinLength></Limits>"
           L"<ImageSources><List><Item Name=\"ImageSource\" ID=\"Front\" Type=\"Side\" IsSet=\"true\"><Streams><List>" +
           streams + L"</List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
}

}  // namespace

TEST(CapabilityDocument, ModuleIdIsUpperCaseWithoutBraces) {
    // The last eight bytes print in their order in memory, the first two of them as the fourth
    // group: 8D28, then 3FB5587EEDF1.
    const GUID id = {0xC9B8BFF9, 0xAD1C, 0x49D6, {0x8D, 0x28, 0x3F, 0xB5, 0x58, 0x7E, 0xED, 0xF1}};
    EXPECT_EQ(FormatModuleID(id), kId);
}

TEST(CapabilityDocument, PathsNameTheNodeAndItsList) {
    MSXML6StoreSTL store;
    Load(store, Document(Stream(L"Color", L"C1", L"<Format><Pixels><Enum><Value DependsOnValue=\"x\">RGB</Value>"
                                                 L"</Enum></Pixels></Format>")));
    // The leaf carries both a text and a DependsOnValue attribute, so the path has to test both to
    // name it.
    ASSERT_TRUE(store.Select(L"//Pixels/Enum/Value"));
    // Items are told apart by ID and Type. Name and IsSet stay out of the path, so it still finds
    // the item in a document where the selection differs.
    EXPECT_EQ(BuildNodeXPath(store, true, true, true, true),
              L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"][@Type=\"Feeder\"]/ImageSources/List"
              L"/Item[@ID=\"Front\"][@Type=\"Side\"]/Streams/List/Item[@ID=\"C1\"][@Type=\"Color\"]/Format/Pixels/Enum"
              L"/Value[.=\"RGB\"][@DependsOnValue=\"x\"]");
    ASSERT_TRUE(store.Select(L"//Pixels"));
    // A node without DependsOnValue gets an explicit "not" test, so its path can't match a sibling
    // of the same name that has the attribute.
    EXPECT_EQ(NodePath(store),
              L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"][@Type=\"Feeder\"]/ImageSources/List"
              L"/Item[@ID=\"Front\"][@Type=\"Side\"]/Streams/List/Item[@ID=\"C1\"][@Type=\"Color\"]/Format/Pixels"
              L"[not(@DependsOnValue)]");
    std::wstring name;
    // A caller in the middle of a walk can ask for a path and carry on from the same node; this
    // name check would fail if building the path moved the store.
    store.GetNodeName(name);
    EXPECT_EQ(name, L"Pixels") << "the position stays";

    // The stream list keeps its document and image source; the image-source
    // list only its document source.
    ASSERT_TRUE(store.Select(L"//Streams/List"));
    // The expected path ends at the List itself, with no predicate on it, while the items above it
    // keep their ID and Type.
    EXPECT_EQ(BuildListXPath(NodePath(store), store),
              L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"][@Type=\"Feeder\"]/ImageSources/List"
              L"/Item[@ID=\"Front\"][@Type=\"Side\"]/Streams/List");
    ASSERT_TRUE(store.Select(L"//ImageSources/List"));
    EXPECT_EQ(BuildListXPath(NodePath(store), store),
              L"/Scanner/DocumentSources/List/Item[@ID=\"ADF\"][@Type=\"Feeder\"]/ImageSources/List");
    // One document source, one image source and one stream make three. A query that matches
    // nothing counts as 0.
    EXPECT_EQ(CountSelected(store, L"//Item"), 3);
    EXPECT_EQ(CountSelected(store, L"//Nothing"), 0);
}

// A value is first held to minimum..maximum, then taken down to the nearest minimum + n * step.
// With minimum 0 and step 4, the value 7 becomes 4 although 8 is nearer. The grid starts at the
// minimum, not at zero: 1.25 with minimum 0.125 and step 0.5 gives 0.125 + 2 * 0.5 = 1.125.
TEST(CapabilityMerge, RangeValuesSnapToTheTargetsGrid) {
    // Numbers travel as text, as they stand in the documents. Steps such as 0.01 have no exact
    // binary form, so a quotient like 2.01 / 0.01 can fall just under 201, and plain rounding down
    // would turn 2.01 into 2.00.
    struct Row {
        const wchar_t *value, *minimum, *maximum, *step;
        bool ok, changed;
        const wchar_t* corrected;
    } rows[] = {
        {L"4.5", L"0.5", L"4.0", L"0.1", true, true, L"4.0"},
        {L"0.55", L"0.5", L"4.0", L"0.1", true, true, L"0.5"},
        {L"2.0", L"0.5", L"4.0", L"0.1", true, false, L""},
        {L"300", L"1", L"255", L"1", true, true, L"255"},
        {L"-4", L"1", L"255", L"1", true, true, L"1"},
        {L"2.01", L"0", L"4", L"0.01", true, false, L""},  // exact in decimal, kept
        {L"4.35", L"0", L"10", L"0.01", true, false, L""},  // under 4.35 in binary, kept
        {L"4.1", L"0.1", L"4.0", L"0.1", true, true, L"4.0"},
        {L"7", L"0", L"10", L"4", true, true, L"4"},
        {L"7", L"0", L"10", L"0", true, false, L""},  // no grid without a step
        {L"12", L"0", L"10", L"0", true, true, L"10"},
        {L"1.25", L"0.125", L"4", L"0.5", true, true, L"1.125"},
        {L"1e300", L"0", L"10", L"1", false, false, L""},
        {L"nan", L"0", L"10", L"1", false, false, L""},
    };
    for (const Row& r : rows) {
        std::wstring corrected;
        // Starts as false, so a call that gives up without writing it counts as "not changed",
        // which is what the 1e300 and nan rows expect.
        bool changed = false;
        // An unusable number fails the call instead of being clamped: 1e300 is refused, while 300
        // against a maximum of 255 is corrected to 255.
        EXPECT_EQ(SnapRangeValue(r.value, r.minimum, r.maximum, r.step, corrected, changed), r.ok) << r.value;
        EXPECT_EQ(changed, r.changed) << r.value;
        // The corrected text has a meaning just when changed is set; for values already on the
        // grid the rows make no claim about it.
        if (r.changed) {
            EXPECT_EQ(corrected, r.corrected) << r.value;
        }
    }
}

TEST(CapabilityMerge, CarriesCurrentValuesOfTheModulesOwnSettingsOnly) {
    // RGB is marked as the default and no value as current, so a current mark found later must
    // have come from the merge.
    const std::wstring enums =
        L"<Enum><Value IsDefault=\"true\">RGB</Value><Value>BGR</Value><Value>SingleChannel</Value></Enum>";
    MSXML6StoreSTL target;
    // Pixels and CompressionRatio carry the module's ID and Other does not, although Other holds
    // the same Enum as Pixels. The mark alone decides which of the two is merged.
    Load(target, Document(Stream(L"Color", L"C1",
                                 L"<Format><Pixels ModuleID=\"" + std::wstring(kId) + L"\">" + enums +
                                     L"</Pixels><Other>" + enums + L"</Other>"
                                     L"<CompressionRatio ModuleID=\"" + kId +
                                     L"\"><Range><Value Minimum=\"1\" Maximum=\"100\" Step=\"1\">80</Value></Range>"
                                     L"</CompressionRatio></Format>")));
    MSXML6StoreSTL source;
    // This Enum is shorter than the target's and lacks SingleChannel. The choice is carried over
    // by the value's text, so the two lists need not agree.
    const std::wstring chosen = L"<Enum><Value>RGB</Value><Value IsCurrent=\"true\">BGR</Value></Enum>";
    // The source's range gives 140 without limits of its own. The limits 1 to 100 stand in the
    // target, so they must be read there.
    Load(source, Document(Stream(L"Color", L"C1",
                                 L"<Format><Pixels ModuleID=\"" + std::wstring(kId) + L"\">" + chosen +
                                     L"</Pixels><Other>" + chosen + L"</Other><CompressionRatio ModuleID=\"" + kId +
                                     L"\"><Range><Value>140</Value></Range></CompressionRatio></Format>")));
    // The first document is the one read, the second the one changed. Swapping them would still
    // compile, as both have the same type.
    ASSERT_TRUE(MergeCurrentValues(source, target, kSuffix));
    EXPECT_EQ(Value(target, L"//Pixels/Enum/Value[@IsCurrent='true']"), L"BGR");
    EXPECT_EQ(Value(target, L"//Other/Enum/Value[@IsCurrent='true']"), L"<none>") << "not the module's setting";
    // 140 lies above the target's maximum of 100 and is cut to it; the earlier 80 is replaced.
    EXPECT_EQ(Value(target, L"//CompressionRatio/Range/Value"), L"100");

    // A current value the target does not offer leaves its Enum untouched.
    MSXML6StoreSTL odd;
    Load(odd, Document(Stream(L"Color", L"C1",
                              L"<Format><Pixels ModuleID=\"" + std::wstring(kId) +
                                  L"\"><Enum><Value IsCurrent=\"true\">CMYK</Value></Enum></Pixels></Format>")));
    // This runs on the target already merged above, so BGR is the choice that has to survive. A
    // value the target doesn't offer is not an error: the call still succeeds.
    ASSERT_TRUE(MergeCurrentValues(odd, target, kSuffix));
    EXPECT_EQ(Value(target, L"//Pixels/Enum/Value[@IsCurrent='true']"), L"BGR");
}

TEST(CapabilityMerge, ImprinterItemsKeepTheirSelectionInTheMergeButNotInTheTransfer) {
    // Three starting states: Imprinter and Text are selected, while Logo is not selected but
    // marked as the default.
    const std::wstring list = L"<Imprint ModuleID=\"" + std::wstring(kId) +
                              L"\"><List><Item Name=\"Imprinter\" ID=\"P\" IsSet=\"true\"/>"
                              L"<Item Name=\"Text\" ID=\"T\" IsSet=\"true\"/>"
                              L"<Item Name=\"Logo\" ID=\"L\" IsSetByDefault=\"true\"/></List></Imprint>";
    // The same items without IsSet or IsSetByDefault, so a selection seen after the merge must
    // stem from the target.
    const std::wstring none = L"<Imprint ModuleID=\"" + std::wstring(kId) +
                              L"\"><List><Item Name=\"Imprinter\" ID=\"P\"/><Item Name=\"Text\" ID=\"T\"/>"
                              L"<Item Name=\"Logo\" ID=\"L\"/></List></Imprint>";
    MSXML6StoreSTL target, source;
    Load(target, Document(Stream(L"Color", L"C1", list)));
    Load(source, Document(Stream(L"Color", L"C1", none)));
    ASSERT_TRUE(MergeCurrentValues(source, target, kSuffix));
    // The two are Imprinter, which keeps its selection although the source has none, and Logo,
    // which gains IsSet from its default. Text loses its selection, as the source doesn't select
    // it.
    EXPECT_EQ(CountSelected(target, L"//Imprint/List/Item[@IsSet='true']"), 2);
    EXPECT_EQ(Value(target, L"//Imprint/List/Item[@Name='Imprinter']/@IsSet"), L"true");
    EXPECT_EQ(Value(target, L"//Imprint/List/Item[@Name='Logo']/@IsSet"), L"true") << "the default";
    EXPECT_EQ(Value(target, L"//Imprint/List/Item[@Name='Text']/@IsSet"), L"<none>");

    // Selections of streams move with the transfer; an unset source stream
    // leaves the target's stream unset.
    MSXML6StoreSTL streamsTarget, streamsSource;
    // Target and source select opposite streams, so the transfer has to set G1 and clear C1. Doing
    // just one of the two would leave both streams selected or neither.
    Load(streamsTarget, Document(Stream(L"Color", L"C1", L"") + Stream(L"Gray", L"G1", L"", L"false")));
    Load(streamsSource, Document(Stream(L"Color", L"C1", L"", L"false") + Stream(L"Gray", L"G1", L"")));
    ASSERT_TRUE(TransferListSelections(streamsSource, streamsTarget));
    EXPECT_EQ(Value(streamsTarget, L"//Item[@Name='Stream' and @IsSet='true']/@ID"), L"G1");
    // The lookup above returns a single ID and could miss a second selected stream; the count
    // shows that C1 was really cleared.
    EXPECT_EQ(CountSelected(streamsTarget, L"//Item[@Name='Stream' and @IsSet='true']"), 1);
}

// The offsets have to be settled before the sizes, since the room left is the maximum minus the
// offset. A top of 4150 is past 4200 - 100 = 4100 and goes to 0, after which a length of 500 fits.
// Cutting the length against the old top would have left 50.
TEST(CapabilityMerge, FramesAreKeptInsideTheDocumentSourcesLimits) {
    // Length carries an OverScan attribute, so the rows can also show that writing a new length
    // leaves the element's attributes in place.
    auto frame = [](const wchar_t* top, const wchar_t* left, const wchar_t* length, const wchar_t* width) {
        return std::wstring(L"<Frame ModuleID=\"") + kId + L"\"><Top>" + top + L"</Top><Left>" + left +
               L"</Left><Length OverScan=\"2\">" + length + L"</Length><Width>" + width + L"</Width></Frame>";
    };
    // The first four are the source's frame, the e-fields the frame expected in the target. In the
    // second row the top of 4000 is allowed and leaves 4200 - 4000 = 200 for the length; the width
    // of 3000 is cut to 2550.
    struct Row {
        const wchar_t *top, *left, *length, *width;
        const wchar_t *eTop, *eLeft, *eLength, *eWidth;
    } rows[] = {
        {L"4150", L"10", L"500", L"300", L"0", L"10", L"500", L"300"},   // top past max - min length
        {L"4000", L"0", L"500", L"3000", L"4000", L"0", L"200", L"2550"},  // cut to maximum minus offset
        {L"0", L"0", L"50", L"50", L"0", L"0", L"100", L"100"},           // raised to the minimum
    };
    for (const Row& r : rows) {
        // Fresh documents for each row, so that a frame merged by one row can't stand in for a
        // missing write in the next.
        MSXML6StoreSTL target, source;
        // The target's frame is all zeros, below the minimum of 100, so the sizes checked below
        // can't be left over from it.
        Load(target, Document(Stream(L"Color", L"C1", frame(L"0", L"0", L"0", L"0"))));
        Load(source, Document(Stream(L"Color", L"C1", frame(r.top, r.left, r.length, r.width))));
        ASSERT_TRUE(MergeCurrentValues(source, target, kSuffix));
        EXPECT_EQ(Value(target, L"//Frame/Top"), r.eTop);
        EXPECT_EQ(Value(target, L"//Frame/Left"), r.eLeft);
        EXPECT_EQ(Value(target, L"//Frame/Length"), r.eLength);
        EXPECT_EQ(Value(target, L"//Frame/Width"), r.eWidth);
        EXPECT_EQ(Value(target, L"//Frame/Length/@OverScan"), L"2");
    }
}

TEST(CapabilityMerge, GammaMatrixAndMultiFramesAreCarriedAsTheyStand) {
    const std::wstring id = kId;
    MSXML6StoreSTL target, source;
    // The target has a Red curve but no Gray one, and a single F. That covers replacing a text,
    // creating a missing element and exchanging a whole list.
    Load(target, Document(Stream(L"Color", L"C1",
                                 L"<ImageQuality><Gamma ModuleID=\"" + id + L"\"><EightBit><Red>r</Red></EightBit>"
                                 L"</Gamma><Matrix ModuleID=\"" + id + L"\"><TwelveBitMatrix>m</TwelveBitMatrix>"
                                 L"</Matrix><MultiFrames ModuleID=\"" + id + L"\"><F n=\"1\"/></MultiFrames>"
                                 L"</ImageQuality>")));
    Load(source, Document(Stream(L"Color", L"C1",
                                 L"<ImageQuality><Gamma ModuleID=\"" + id +
                                     L"\"><EightBit><Red>R2</Red><Gray>G2</Gray></EightBit></Gamma><Matrix ModuleID=\"" +
                                     id + L"\"><TwelveBitMatrix>M2</TwelveBitMatrix></Matrix><MultiFrames ModuleID=\"" +
                                     id + L"\"><F n=\"7\"/><F n=\"8\"/></MultiFrames></ImageQuality>")));
    ASSERT_TRUE(MergeCurrentValues(source, target, kSuffix));
    // Curves and matrices are opaque text to the merge: no range or list of offered values is
    // consulted, unlike for the Enum and Range settings.
    EXPECT_EQ(Value(target, L"//Gamma/EightBit/Red"), L"R2");
    EXPECT_EQ(Value(target, L"//Gamma/EightBit/Gray"), L"G2") << "created when missing";
    EXPECT_EQ(Value(target, L"//Matrix/TwelveBitMatrix"), L"M2");
    // Two, not three: the source's frames replace the target's single one instead of being added
    // to it. The check on the second frame's n shows that their order is kept.
    EXPECT_EQ(CountSelected(target, L"//MultiFrames/F"), 2);
    EXPECT_EQ(Value(target, L"//MultiFrames/F[2]/@n"), L"8");
}

TEST(CapabilityDocument, StampsSettingLeavesAndGraftsThemIntoEveryMatchingStream) {
    MSXML6StoreSTL capabilities;
    // Four settings at different depths: Compress on the scanner, Pixels under Format, Invert
    // under ImageQuality, and Extra directly in the stream. The items have no ID here, just Name
    // and, for the stream, Type.
    Load(capabilities,
         L"<Scanner><Compress><Enum><Value>On</Value></Enum></Compress><DocumentSources><List>"
         L"<Item Name=\"DocumentSource\"><ImageSources><List><Item Name=\"ImageSource\"><Streams><List>"
         L"<Item Name=\"Stream\" Type=\"Color\"><Format><Pixels/></Format><ImageQuality><Invert/></ImageQuality>"
         L"<Extra/></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>");
    StampModuleID(capabilities, kId);
    const std::wstring marked = std::wstring(L"[@ModuleID='") + kId + L"']";
    EXPECT_EQ(CountSelected(capabilities, (L"//Compress" + marked).c_str()), 1);
    EXPECT_EQ(CountSelected(capabilities, (L"//Pixels" + marked).c_str()), 1);
    EXPECT_EQ(CountSelected(capabilities, (L"//Invert" + marked).c_str()), 1);
    EXPECT_EQ(CountSelected(capabilities, (L"//Extra" + marked).c_str()), 1);
    // The four counts above already account for four marks, so a total of 4 proves that Format,
    // ImageQuality, the Enum with its Value, the lists and the items got none.
    EXPECT_EQ(CountSelected(capabilities, L"//*[@ModuleID]"), 4) << "no container or item is marked";

    MSXML6StoreSTL settings;
    // Two colour streams under different image sources, and one gray stream. The capabilities
    // describe a single colour stream, which therefore has to be copied to more than one place.
    Load(settings, L"<Scanner><DocumentSources><List>"
                   L"<Item Name=\"DocumentSource\" ID=\"A\"><ImageSources><List>"
                   L"<Item Name=\"ImageSource\" ID=\"F\"><Streams><List>"
                   L"<Item Name=\"Stream\" ID=\"1\" Type=\"Color\"/><Item Name=\"Stream\" ID=\"2\" Type=\"Gray\"/>"
                   L"</List></Streams></Item><Item Name=\"ImageSource\" ID=\"B\"><Streams><List>"
                   L"<Item Name=\"Stream\" ID=\"3\" Type=\"Color\"/></List></Streams></Item>"
                   L"</List></ImageSources></Item></List></DocumentSources></Scanner>");
    // The capabilities' items have no ID to compare, so the streams are matched by their Type:
    // streams 1 and 3 receive the settings, and stream 2 stays empty.
    ASSERT_TRUE(GraftCapabilities(capabilities, settings));
    // Scanner-level settings are grafted once, however many streams match.
    EXPECT_EQ(CountSelected(settings, L"/Scanner/Compress"), 1);
    EXPECT_EQ(CountSelected(settings, L"//Item[@Type='Color']/Format/Pixels"), 2) << "every colour stream";
    EXPECT_EQ(CountSelected(settings, L"//Item[@Type='Gray']/Format"), 0);
    EXPECT_EQ(CountSelected(settings, L"//Item[@Type='Color']/Extra"), 2);

    // The query covers the whole document, so no mark may remain at the scanner level or inside
    // the streams.
    RemoveAttributeEverywhere(settings, L"ModuleID");
    EXPECT_EQ(CountSelected(settings, L"//*[@ModuleID]"), 0);
}

TEST(CapabilityDocument, SettingsSkeletonHoldsTheItemTreeOfFullyNamedItems) {
    MSXML6StoreSTL capabilities, skeleton;
    // The colour stream holds a Format element, so the count of 0 further down shows that settings
    // are dropped and just the item tree is kept.
    Load(capabilities, Document(Stream(L"Color", L"C1", L"<Format/>") + Stream(L"Gray", L"G1", L"")));
    ASSERT_TRUE(BuildSettingsSkeleton(capabilities, skeleton));
    EXPECT_EQ(CountSelected(skeleton, L"/Scanner/DocumentSources/List/Item[@ID='ADF']/ImageSources/List"
                                      L"/Item[@ID='Front']/Streams/List/Item"),
              2);
    EXPECT_EQ(CountSelected(skeleton, L"//Format"), 0);
    // A last stream without an ID is left out, and the skeleton fails.
    Load(capabilities, Document(Stream(L"Color", L"C1", L"") + L"<Item Name=\"Stream\" Type=\"Gray\"/>"));
    // The skeleton object still holds the first result at this point, so the return value has to
    // be checked before its contents are used.
    EXPECT_FALSE(BuildSettingsSkeleton(capabilities, skeleton));
}
