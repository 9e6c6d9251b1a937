// Per-stream configuration records from settings documents, the choice of a
// record for a band, and the settings reported upstream.
#include <rastercvrt/converter_config.h>

#include <gtest/gtest.h>

#include <string>

using namespace rastercvrt;

namespace {

// Starts with a blank so that it can follow an element name directly.
const std::wstring kMark = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";

// Builds a setting with one offered value, which is also the current one. The attrs text is placed
// inside the Value tag and needs its own leading blank, as in L" HWSupport=\"true\"".
std::wstring Current(const std::wstring& name, const std::wstring& value, const std::wstring& attrs = L"") {
    return L"<" + name + kMark + L"><Enum><Value IsCurrent=\"true\"" + attrs + L">" + value + L"</Value></Enum></" +
           name + L">";
}
// The value is taken as text, which lets the rows pass things that are no number, such as "four".
std::wstring RangeValue(const std::wstring& name, const std::wstring& value) {
    return L"<" + name + kMark + L"><Range><Value>" + value + L"</Value></Range></" + name + L">";
}

// One stream in one image source of one document source. Their IDs joined by underscores make the
// record's key, "ADF_Front_S1" with the default document source. Scanner-level settings go
// directly under Scanner, and the format and quality settings go inside the stream.
std::wstring Settings(const std::wstring& scannerLevel, const std::wstring& format, const std::wstring& quality,
                      const std::wstring& type = L"Color", const std::wstring& ds = L"ADF") {
    return L"<Scanner>" + scannerLevel + L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"" + ds +
           L"\"><ImageSources><List><Item Name=\"ImageSource\" ID=\"Front\"><Streams><List>"
           L"<Item Name=\"Stream\" ID=\"S1\" Type=\"" + type + L"\"><Format>" + format +
           L"</Format><ImageQuality>" + quality +
           L"</ImageQuality></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources>"
           L"</Scanner>";
}

// The load is checked with EXPECT, as ASSERT can't be used in a function that returns a value. The
// map is new for each call, while the flags belong to the caller and can be inspected after the
// records are gone.
ConfigurationMap Parse(const std::wstring& xml, ConfigurationFlags& flags) {
    MSXML6StoreSTL store;
    EXPECT_TRUE(store.LoadXML(xml.c_str()));
    ConfigurationMap map;
    ParseConfiguration(store, map, flags, nullptr);
    return map;
}

// Compress and Decompress are scanner-level switches and go into the first argument of Settings;
// the offer of JPG belongs to the stream's format. Passing a stream through takes both sides.
const std::wstring kJpegOn = Current(L"Compress", L"On") + Current(L"Decompress", L"On");
const std::wstring kOffersJpg = Current(L"Compressions", L"JPG");

}  // namespace

TEST(ConverterConfig, JpegStreamsPassThroughUnlessTheConverterMustChangeThePixels) {
    ConfigurationFlags flags;
    auto map = Parse(Settings(kJpegOn, kOffersJpg + RangeValue(L"Alignments", L"8"), L""), flags);
    // Counted before the lookup, because operator[] on a map would quietly insert a default record
    // for a missing key.
    ASSERT_EQ(map.count(L"ADF_Front_S1"), 1u);
    const ConverterConfig& pass = map[L"ADF_Front_S1"];
    EXPECT_TRUE(pass.PassThrough);
    EXPECT_TRUE(pass.GammaTable.empty());
    EXPECT_EQ(pass.Alignment, 4) << "compression takes 4-byte lines whatever Alignments says";
    // The record now names an alignment of its own, so the flag that says the source's alignment
    // is kept has to go down.
    EXPECT_FALSE(flags.AlignmentKept);

    // The map returned by Parse is a temporary that ends with this statement. The plain auto
    // copies the record out of it; a reference would dangle.
    auto inverted = Parse(Settings(kJpegOn, kOffersJpg, Current(L"Invert", L"On")), flags)[L"ADF_Front_S1"];
    EXPECT_FALSE(inverted.PassThrough);
    EXPECT_TRUE(inverted.Invert);
    // The same Invert setting, but done by the device. The converter has no pixels to change then,
    // so the stream can pass through after all.
    auto hardware = Parse(Settings(kJpegOn, kOffersJpg, Current(L"Invert", L"On", L" HWSupport=\"true\"")),
                          flags)[L"ADF_Front_S1"];
    EXPECT_TRUE(hardware.PassThrough);
    EXPECT_FALSE(hardware.Invert) << "the device inverts";

    // The scanner level still asks for compression, but the stream's format names just Pixels. The
    // stream's offer decides, and Compress ends up false.
    auto noJpg = Parse(Settings(kJpegOn, Current(L"Pixels", L"BGR"), L""), flags)[L"ADF_Front_S1"];
    EXPECT_FALSE(noJpg.Compress) << "the stream does not offer JPG";
    EXPECT_EQ(noJpg.PixelType, 1);
}

TEST(ConverterConfig, FormatChildrenSetTheRecordAndBadAlignmentsKeepTheSource) {
    // The pointer to member names the field a row is about, so one loop can check different fields
    // of the record. An expected -1 means that the source's property is kept.
    struct Row {
        std::wstring format;
        int32_t ConverterConfig::*field;
        int32_t expected;
    } rows[] = {
        {Current(L"PixelGenders", L"WhiteIsZero"), &ConverterConfig::PixelGender, 1},
        {Current(L"PixelOrders", L"RightLeft"), &ConverterConfig::PixelOrder, 1},
        {Current(L"BitOrders", L"LSBFirst"), &ConverterConfig::BitOrder, 1},
        {Current(L"Pixels", L"SingleChannel"), &ConverterConfig::PixelType, 2},
        {Current(L"LineOrders", L"BottomUp"), &ConverterConfig::LineOrder, 1},
        {Current(L"LineOrders", L"Sideways"), &ConverterConfig::LineOrder, -1},
        {RangeValue(L"Alignments", L"8"), &ConverterConfig::Alignment, 8},
        {RangeValue(L"Alignments", L"0"), &ConverterConfig::Alignment, -1},
        {RangeValue(L"Alignments", L"-7"), &ConverterConfig::Alignment, -1},
        {RangeValue(L"Alignments", L"four"), &ConverterConfig::Alignment, -1},
    };
    // Unknown words and unusable numbers end as -1 instead of failing the parse: "Sideways" for
    // the line order, and 0, -7 or "four" for the alignment.
    for (const Row& r : rows) {
        ConfigurationFlags flags;
        auto map = Parse(Settings(L"", r.format, L""), flags);
        // The format is narrowed character by character for the failure text, which works because
        // the XML built here is plain ASCII.
        EXPECT_EQ(map[L"ADF_Front_S1"].*r.field, r.expected) << std::string(r.format.begin(), r.format.end());
    }
    ConfigurationFlags flags;
    // The returned map is dropped on purpose, since the flags are what is looked at. BottomUp
    // fixes the line order, so LineOrderKept falls, while the alignment isn't mentioned and stays
    // kept.
    Parse(Settings(L"", Current(L"LineOrders", L"BottomUp"), L""), flags);
    EXPECT_FALSE(flags.LineOrderKept);
    EXPECT_TRUE(flags.AlignmentKept);
    // Both switches stand at the scanner level and the stream is left empty, so the flags can't
    // come from a stream's settings.
    Parse(Settings(Current(L"NeverInPlace", L"On") + Current(L"UseEmptyBands", L"On"), L"", L""), flags);
    EXPECT_TRUE(flags.NeverInPlace);
    EXPECT_TRUE(flags.UseEmptyBands);
}

// The JPEG quality is a byte: the coder holds whatever arrives to 1..100.
TEST(ConverterConfig, TheCompressionRatioGivesTheQualityByte) {
    // The ratio is cut to its low eight bits on the way into the record: 300 - 256 = 44, and 256
    // becomes 0. A stream without the setting gets 80.
    const struct {
        std::wstring format;
        int quality;
    } rows[] = {{L"", 80}, {RangeValue(L"CompressionRatio", L"75"), 75},
                {RangeValue(L"CompressionRatio", L"300"), 44}, {RangeValue(L"CompressionRatio", L"256"), 0}};
    for (const auto& r : rows) {
        ConfigurationFlags flags;
        auto map = Parse(Settings(L"", r.format, L""), flags);
        EXPECT_EQ(map[L"ADF_Front_S1"].Quality, r.quality) << std::string(r.format.begin(), r.format.end());
    }
}

TEST(ConverterConfig, ToneSettingsBecomeATableUnlessItChangesNothing) {
    const std::wstring pixels = Current(L"Pixels", L"RGB");
    // An empty Gamma element is enough: its presence permits a table, while the curve itself comes
    // from the tone settings beside it.
    const std::wstring gamma = L"<Gamma" + kMark + L"/>";
    ConfigurationFlags flags;
    // With the tone settings at these values the curve maps each level to itself. Such a table is
    // left empty, so that the converter needn't touch the pixels for it.
    auto neutral = Parse(Settings(L"", pixels,
                                  RangeValue(L"Brightness", L"128") + RangeValue(L"Contrast", L"128") +
                                      RangeValue(L"GammaCorrection", L"1.0") + RangeValue(L"BlackLevel", L"0") +
                                      RangeValue(L"WhiteLevel", L"255") + gamma),
                         flags)[L"ADF_Front_S1"];
    EXPECT_TRUE(neutral.GammaTable.empty());

    auto bright = Parse(Settings(L"", pixels, RangeValue(L"Brightness", L"200") + gamma), flags)[L"ADF_Front_S1"];
    // 768 is 3 * 256, one run of 256 entries for each channel of RGB. This must be an ASSERT,
    // because the lines below index into the table and would read past the end of a shorter one.
    ASSERT_EQ(bright.GammaTable.size(), 768u);
    EXPECT_EQ(bright.GammaTable[64], 171);
    // The same input level, 64, in the second channel's run: brightness lifts the channels alike.
    EXPECT_EQ(bright.GammaTable[256 + 64], 171);
    EXPECT_EQ(bright.Brightness, 200);

    // The same brightness as above without the Gamma element. The setting alone must not lead to a
    // table.
    auto noGamma = Parse(Settings(L"", pixels, RangeValue(L"Brightness", L"200")), flags)[L"ADF_Front_S1"];
    EXPECT_TRUE(noGamma.GammaTable.empty()) << "no Gamma element, no table";
    // The marked element Other says nothing about the pixel type, and without one the number of
    // channels for the table isn't known.
    auto unknownLayout = Parse(Settings(L"", L"<Other" + kMark + L"/>", RangeValue(L"Brightness", L"200") + gamma),
                               flags)[L"ADF_Front_S1"];
    EXPECT_TRUE(unknownLayout.GammaTable.empty()) << "no pixel type, no table";
    auto badGamma = Parse(Settings(L"", pixels, RangeValue(L"GammaCorrection", L"0") + gamma), flags)[L"ADF_Front_S1"];
    EXPECT_TRUE(badGamma.GammaTable.empty()) << "gamma 0 counts as neutral";
}

TEST(ConverterConfig, TheMostSpecificRecordServesABand) {
    ConfigurationFlags flags;
    MSXML6StoreSTL store;
    // A document with a Restrictions element instead of streams, using attribute names and
    // spellings of its own, such as ColorGender and "True". It has no IDs to build a key from.
    ASSERT_TRUE(store.LoadXML(L"<Scanner><Restrictions Alignment=\"4\" ColorGender=\"WhiteIsZero\" PixelType=\"Gray\" "
                              L"LineOrder=\"BottomUp\" NeverInplace=\"True\"/></Scanner>"));
    ConfigurationMap map;
    ParseConfiguration(store, map, flags, nullptr);
    // The key "_" holds the general record, the one that serves bands with no record of their own.
    ASSERT_EQ(map.count(L"_"), 1u);
    EXPECT_EQ(map[L"_"].Alignment, 4);
    EXPECT_EQ(map[L"_"].PixelGender, 1);
    // "Gray" in the restrictions and "SingleChannel" in a stream's format lead to the same pixel
    // type, 2.
    EXPECT_EQ(map[L"_"].PixelType, 2);
    EXPECT_TRUE(flags.NeverInPlace);
    EXPECT_FALSE(flags.LineOrderKept);

    // A second configuration adds records and keeps the first.
    ASSERT_TRUE(store.LoadXML(Settings(L"", Current(L"Pixels", L"BGR"), L"").c_str()));
    // The same map is passed again. Parsing adds to it and doesn't clear it, so a caller that
    // wants a fresh start has to clear it itself.
    ParseConfiguration(store, map, flags, nullptr);
    ASSERT_EQ(map.size(), 2u);

    // Builds the metadata that comes with a band. The three address parts joined by underscores
    // give the key to look for.
    auto meta = [](const wchar_t* ds, const wchar_t* is, const wchar_t* ss) {
        return std::wstring(L"<Result><Address><DocumentSource>") + ds + L"</DocumentSource><ImageSource>" + is +
               L"</ImageSource><Stream>" + ss + L"</Stream></Address></Result>";
    };
    // Compares addresses, not contents: the result points into the caller's map, so it is valid
    // just as long as that entry stays there.
    EXPECT_EQ(GetConfig(map, meta(L"ADF", L"Front", L"S1").c_str(), nullptr), &map[L"ADF_Front_S1"]);
    // No record is named for "Flatbed", so the general one is used. Metadata that can't be read as
    // XML ends the same way, without an error.
    EXPECT_EQ(GetConfig(map, meta(L"Flatbed", L"Front", L"S1").c_str(), nullptr), &map[L"_"]);
    EXPECT_EQ(GetConfig(map, L"not xml", nullptr), &map[L"_"]);
    // With the general record gone there is nothing to fall back on, and the answer is null, which
    // callers have to be ready for. The next line must not look up "_" itself, since operator[]
    // would put the record back.
    map.erase(L"_");
    EXPECT_EQ(GetConfig(map, meta(L"Flatbed", L"Front", L"S1").c_str(), nullptr), nullptr);
}

TEST(ConverterConfig, UpstreamSettingsAskForNeutralToneWhereTheConverterMapsIt) {
    ConfigurationMap map;
    // Stream J gets a pass-through record and stream C gets none, so the two take different ways
    // through the adjustment.
    ConverterConfig pass;
    pass.PassThrough = true;
    map[L"ADF_Front_J"] = pass;
    // The base document knows both streams. C carries the module's mark, which must not show up in
    // the result.
    const std::wstring base =
        L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
        L"<Item Name=\"ImageSource\" ID=\"Front\" IsSet=\"true\"><Streams><List>"
        L"<Item Name=\"Stream\" ID=\"C\" Type=\"Color\" IsSet=\"true\"" + kMark + L"/>"
        L"<Item Name=\"Stream\" ID=\"J\" Type=\"Color\" IsSet=\"true\"/>"
        L"</List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
    // The request names just J and puts a Requested element inside it, which shows later whether
    // that stream was taken over from here.
    const std::wstring input =
        L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
        L"<Item Name=\"ImageSource\" ID=\"Front\" IsSet=\"true\"><Streams><List>"
        L"<Item Name=\"Stream\" ID=\"J\" Type=\"Color\" IsSet=\"true\"><Requested/></Item>"
        L"</List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
    std::wstring out;
    ASSERT_TRUE(AdjustUpstreamSettings(map, base, input.c_str(), out, nullptr));
    MSXML6StoreSTL result;
    ASSERT_TRUE(result.LoadXML(out.c_str()));
    result.MoveToRoot();
    std::wstring text;
    // C is in the base document but not in the request, and it still appears, with the neutral
    // values 128 and 1.0. They are the ones the tone test above finds to change nothing.
    EXPECT_TRUE(result.GetValue(L"//Item[@ID='C']/ImageQuality/Brightness/Range/Value", text));
    EXPECT_EQ(text, L"128");
    EXPECT_TRUE(result.GetValue(L"//Item[@ID='C']/ImageQuality/GammaCorrection/Range/Value", text));
    EXPECT_EQ(text, L"1.0");
    // J's pixels pass through unconverted, so no neutral tone is asked for on its behalf. The text
    // variable still holds the earlier value and is not read after this.
    EXPECT_FALSE(result.GetValue(L"//Item[@ID='J']/ImageQuality/Brightness/Range/Value", text));
    EXPECT_TRUE(result.Select(L"//Item[@ID='J']/Requested")) << "the requested stream as it stands";
    // The module's marks are for internal use and are removed from the whole result before it goes
    // upstream.
    EXPECT_FALSE(result.Select(L"//*[@ModuleID]"));
}
