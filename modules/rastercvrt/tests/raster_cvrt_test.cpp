// The converter module through its COM interface: control codes over its
// capability document, and Produce behind a scripted precursor.
#include "jpeg_free_fault.h"
#include "kirn_raster_cvrt.h"
#include "raster_fakes.h"
#include "shared_test_support.h"

#include <rastercvrt/alloc_manager.h>
#include <rastercvrt/capability_document.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

using namespace rastercvrt;

namespace {

using Bytes = std::vector<BYTE>;
// The leading space lets the attribute follow an element name directly, as in L"<" + name + kMark.
// The id is the one the capability test looks for on the converter's own elements, so the two
// strings must change together.
const std::wstring kMark = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";
// Band metadata naming the stream a band belongs to. ADF, Front and S1 must match the IDs that
// Settings() marks IsSet; a band whose metadata names no stream is answered with E_UNEXPECTED, as
// BadBandsAndFailingRefillsEndTheImageWithAnError shows with an empty Result.
const std::wstring kAddress =
    L"<Result><Address><DocumentSource>ADF</DocumentSource><ImageSource>Front</ImageSource><Stream>S1</Stream>"
    L"</Address></Result>";

// Builds an enumerated setting with a single, current value. Current(L"BitOrders", L"LSBFirst")
// gives a BitOrders element holding Enum/Value with IsCurrent="true". Nothing is escaped, so name
// and value must already be fit for XML.
std::wstring Current(const std::wstring& name, const std::wstring& value) {
    return L"<" + name + kMark + L"><Enum><Value IsCurrent=\"true\">" + value + L"</Value></Enum></" + name + L">";
}
// The form for numeric settings: the value sits in Range/Value and carries no IsCurrent attribute,
// unlike in Current().
std::wstring RangeValue(const std::wstring& name, const std::wstring& value) {
    return L"<" + name + kMark + L"><Range><Value>" + value + L"</Value></Range></" + name + L">";
}
// Settings document with one source, one side and one colour stream, each marked IsSet. The
// arguments are fragments placed at three levels: format inside the stream's Format, quality
// inside its ImageQuality, scanner directly beneath the root. Note the order: scanner stands first
// in the document but second in the arguments.
std::wstring Settings(const std::wstring& format, const std::wstring& scanner = L"", const std::wstring& quality = L"") {
    return L"<Scanner>" + scanner +
           L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources><List>"
           L"<Item Name=\"ImageSource\" ID=\"Front\" IsSet=\"true\"><Streams><List>"
           L"<Item Name=\"Stream\" ID=\"S1\" Type=\"Color\" IsSet=\"true\"><Format>" +
           format + L"</Format><ImageQuality>" + quality +
           L"</ImageQuality></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources>"
           L"</Scanner>";
}

// Gives each test a fresh converter and a scripted precursor. A test queues source bands, calls
// Configure() to connect the two, then pulls with a consumer band and reads the m_ fields, which
// describe the latest pull only.
class Converter : public ::testing::Test {
protected:
    // The factories are put in place before the converter is made, so no band or buffer it asks
    // them for can come from anywhere but the heap fakes.
    void SetUp() override {
        SetRasterBandFactory(HeapBand::Make);
        SetVBufferFactory(HeapVBuffer::Make);
        cvrt = CKirnRasterCvrt::make();
        ASSERT_TRUE(cvrt);
        precursor = ScriptedPrecursor::make();
    }
    // The order matters: the converter is released first, so whatever it gives back on its way out
    // is there before the flush, and the factories are reset last, when the fixture no longer
    // holds a converter that could use them.
    void TearDown() override {
        cvrt = nullptr;
        FlushAllocations();
        SetRasterBandFactory(nullptr);
        SetVBufferFactory(nullptr);
    }
    // Connects the precursor and hands over the settings. The string is freed as soon as the call
    // returns, so the converter has to take what it needs from it during the call.
    HRESULT Configure(const std::wstring& settings) {
        BSTR text = SysAllocString(settings.c_str());
        HRESULT hr = cvrt->Configure(3, precursor->identity(), nullptr, nullptr, text);
        SysFreeString(text);
        return hr;
    }
    // Runs one control code with text in and, if asked, text out. The returned BSTR belongs to the
    // caller and is freed here; a null one becomes an empty string, and SysFreeString accepts
    // null. out is overwritten on failure too, so check the result before trusting the text.
    HRESULT Control(LONG code, const std::wstring& in, std::wstring* out = nullptr) {
        BSTR text = SysAllocString(in.c_str());
        BSTR result = nullptr;
        HRESULT hr = cvrt->Control(code, text, &result, nullptr, nullptr);
        if (out) *out = result ? result : L"";
        SysFreeString(result);
        SysFreeString(text);
        return hr;
    }
    // Appends one source band to the script. In these tests boundary 1 means that more of the
    // image follows and 2 that this band ends it; pixels is 2 with 8-bit bands and 0 or 3 with
    // 24-bit ones. Fields without a parameter, such as compression or ownBuffer, are set
    // afterwards through script.back().
    void Queue(Bytes bytes, LONG width, LONG bpp, LONG bpl, LONG boundary, LONG pixels = 2,
               std::wstring metadata = kAddress) {
        ScriptedBand s;
        s.bytes = std::move(bytes);
        s.width = width;
        s.bitsPerPixel = bpp;
        s.bytesPerLine = bpl;
        s.boundary = boundary;
        s.pixels = pixels;
        s.metadata = metadata;
        s.length = 0;
        precursor->script.push_back(s);
    }
    // A consumer band of size bytes asking for them.
    platform::ComPtr<HeapBand> ConsumerBand(LONGLONG size) {
        auto band = HeapBand::make();
        band->Allocate(size);
        // The requested count limits what a pull can bring: with 700 asked for, a 2500-byte JPEG
        // image arrives in four pieces.
        band->put_BytesToRead(size);
        return band;
    }
    HRESULT Pull(HeapBand* band) { return cvrt->Produce(static_cast<IKirnRasterBand*>(band)); }
    // A whole JPEG image of width x height colour pixels as the precursor's one band.
    void QueueJpeg(const Bytes& stream, int width, int height) {
        // ImageSize states the byte length of the compressed stream, which cannot be worked out
        // from width, depth and line length.
        const std::wstring meta = L"<Result><ImageSize>" + std::to_wstring(stream.size()) +
                                  L"</ImageSize><Address><DocumentSource>ADF</DocumentSource><ImageSource>Front"
                                  L"</ImageSource><Stream>S1</Stream></Address></Result>";
        // Width, depth and bytes per line describe the decoded picture, while the bytes queued are
        // the compressed stream; boundary 2 makes this band the whole image.
        Queue(stream, width, 24, width * 3, 2, 0, meta);
        precursor->script.back().compression = 1;
        precursor->script.back().length = height;
    }
    // The bands of one image pulled into `band` until its last, joined.
    Bytes PullImage(HeapBand* band) {
        Bytes all;
        // Five pulls at most, so a converter that never reports the end of the image fails the
        // boundary check below instead of looping for ever.
        for (int i = 0; i < 5; ++i) {
            const HRESULT hr = Pull(band);
            EXPECT_EQ(hr, S_OK);
            if (hr != S_OK) break;
            Bytes part = band->Bytes();
            all.insert(all.end(), part.begin(), part.end());
            // The helper is for images that leave uncompressed; compressed ones start with an
            // answer without bytes and are pulled by loops of their own.
            EXPECT_EQ(band->m_Compression, 0);
            if (band->m_SessionBoundary != 1) break;
        }
        EXPECT_EQ(band->m_SessionBoundary, 2);
        return all;
    }

    // Tests that need a clean start in mid-test replace both pointers together and configure
    // again.
    platform::ComPtr<CKirnRasterCvrt> cvrt;
    platform::ComPtr<ScriptedPrecursor> precursor;
};

// Number of nodes an XPath selects, or -1 if the text does not load as XML. The -1 keeps an
// expected count of 0 from passing on a broken document.
int Count(const std::wstring& xml, const wchar_t* xpath) {
    MSXML6StoreSTL store;
    if (!store.LoadXML(xml.c_str())) return -1;
    return CountSelected(store, xpath);
}

}  // namespace

// Goes through the life of the capability document: the module's own, then one built on given
// settings, then its own again after a clear.
TEST_F(Converter, CapabilitiesCarryTheModuleIdOnEverySettingLeaf) {
    std::wstring xml;
    ASSERT_EQ(Control(KIRNMODULE_CC_GET_CAPABILITIES, L"", &xml), S_OK);
    // An XPath predicate appended to each leaf path, so an element that is present but lacks the
    // id is not counted.
    const wchar_t* id = L"[@ModuleID='C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1']";
    EXPECT_EQ(Count(xml, (std::wstring(L"//Item[@Type='Color']/Format/Pixels") + id).c_str()), 1);
    EXPECT_EQ(Count(xml, (std::wstring(L"/Scanner/Compress") + id).c_str()), 1);
    EXPECT_EQ(Count(xml, (std::wstring(L"//Item[@Type='Gray']/ImageQuality/Gamma") + id).c_str()), 1);
    // The id belongs on leaves only; a container carrying it would be counted here, and the
    // expected count is 0.
    for (const wchar_t* container : {L"//Streams[@ModuleID]", L"//ImageSources[@ModuleID]", L"//Format[@ModuleID]",
                                     L"//ImageQuality[@ModuleID]", L"//Item[@ModuleID]"})
        EXPECT_EQ(Count(xml, container), 0) << container;

    // Settings with two colour streams take the converter's elements in both.
    const std::wstring settings =
        L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"><ImageSources><List>"
        L"<Item Name=\"ImageSource\" ID=\"Front\"><Streams><List><Item Name=\"Stream\" ID=\"1\" Type=\"Color\"/>"
        L"<Item Name=\"Stream\" ID=\"2\" Type=\"Color\"/><Item Name=\"Stream\" ID=\"3\" Type=\"Mono\"/>"
        L"</List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
    // The streams in these settings have no Format at all, so whatever the counts below find
    // beneath them was put there by the converter.
    ASSERT_EQ(Control(KIRNMODULE_CC_SET_SETTINGS, settings), S_OK);
    ASSERT_EQ(Control(KIRNMODULE_CC_GET_CAPABILITIES, L"", &xml), S_OK);
    // One Pixels for each of the two colour streams; the Mono stream is checked through its
    // Alignments instead.
    EXPECT_EQ(Count(xml, L"//Item[@Type='Color']/Format/Pixels"), 2);
    EXPECT_EQ(Count(xml, L"//Item[@Type='Mono']/Format/Alignments"), 1);
    EXPECT_EQ(Count(xml, L"/Scanner/NeverInPlace"), 1);
    // ID '1' occurs only in the settings given above, so its absence after the clear shows that
    // they are gone from the answer.
    ASSERT_EQ(Control(KIRNMODULE_CC_CLEAR_SETTINGS, L""), S_OK);
    ASSERT_EQ(Control(KIRNMODULE_CC_GET_CAPABILITIES, L"", &xml), S_OK);
    EXPECT_EQ(Count(xml, L"//Item[@ID='1']"), 0) << "back to the module's own document";
}

// Checks the answers of the control codes, failures included: a missing out pointer, an unknown
// code and text that is not XML are all answered with E_NOTIMPL.
TEST_F(Converter, ControlCodesAnswerAsTheirWorkGoes) {
    VARIANT v;
    VariantInit(&v);
    // A tag that does not fit the 32-bit lVal read below, so a converter that set the type along
    // with the value would be noticed.
    v.vt = VT_I2;
    EXPECT_EQ(cvrt->Control(KIRNMODULE_CC_QUERY_19, nullptr, nullptr, nullptr, &v), S_OK);
    EXPECT_EQ(v.lVal, 1);
    EXPECT_EQ(v.vt, VT_I2) << "the type tag is not touched";
    EXPECT_EQ(cvrt->Control(KIRNMODULE_CC_QUERY_1D, nullptr, nullptr, nullptr, &v), S_OK);
    // VARIANT_TRUE is -1, not 1, so the value left by the query before it would not pass.
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    EXPECT_EQ(cvrt->Control(KIRNMODULE_CC_QUERY_1D, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(cvrt->Control(KIRNMODULE_CC_GET_CAPABILITIES, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
    // The code has its top bit set and does not fit a signed LONG as written, hence the cast from
    // unsigned.
    EXPECT_EQ(Control(static_cast<LONG>(0x80000042u), L""), E_NOTIMPL);
    EXPECT_EQ(Control(KIRNMODULE_CC_MERGE_CAPABILITIES, L"<not xml"), E_NOTIMPL);
    EXPECT_EQ(Control(KIRNMODULE_CC_SET_SETTINGS, L"<not xml"), E_NOTIMPL);
    // Puts the capabilities back before the merges below, whose first check counts on version 1.0.
    EXPECT_EQ(Control(KIRNMODULE_CC_RESET_CAPABILITIES, L""), S_OK);
    // Merging a document without a version keeps the module's own.
    std::wstring xml;
    EXPECT_EQ(Control(KIRNMODULE_CC_MERGE_CAPABILITIES, L"<Scanner/>"), S_OK);
    ASSERT_EQ(Control(KIRNMODULE_CC_GET_CAPABILITIES, L"", &xml), S_OK);
    EXPECT_EQ(Count(xml, L"/Scanner[@Version='1.0']"), 1);
    // A version in the merged document replaces the one held, while the merge before it, without a
    // version, left 1.0 standing.
    EXPECT_EQ(Control(KIRNMODULE_CC_MERGE_CAPABILITIES, L"<Scanner Version=\"7\"/>"), S_OK);
    ASSERT_EQ(Control(KIRNMODULE_CC_GET_CAPABILITIES, L"", &xml), S_OK);
    EXPECT_EQ(Count(xml, L"/Scanner[@Version='7']"), 1);
    // No fully selected stream: nothing to report upstream.
    EXPECT_EQ(Control(KIRNMODULE_CC_GET_UPSTREAM_SETTINGS, L"<Scanner/>", &xml), E_NOTIMPL);
}

// Three answers are told apart: S_OK with settings and a precursor, S_FALSE with good settings but
// no precursor, and E_FAIL when the settings are null or do not parse, whether or not a precursor
// is given.
TEST_F(Converter, ConfigureAnswersWhetherItHasAPrecursor) {
    EXPECT_EQ(Configure(Settings(L"")), S_OK);
    EXPECT_EQ(cvrt->Configure(1, nullptr, nullptr, nullptr, nullptr), E_FAIL);
    BSTR bad = SysAllocString(L"<oops");
    EXPECT_EQ(cvrt->Configure(1, precursor->identity(), nullptr, nullptr, bad), E_FAIL);
    SysFreeString(bad);
    BSTR good = SysAllocString(Settings(L"").c_str());
    EXPECT_EQ(cvrt->Configure(1, nullptr, nullptr, nullptr, good), S_FALSE);
    SysFreeString(good);
}

// With no conversion to do, each pull hands on one source band. The second brings 4 bytes although
// 8 were asked for, and the first is not held back to be joined with it.
TEST_F(Converter, BandsPassUnchangedWhenNothingIsConfigured) {
    ASSERT_EQ(Configure(Settings(L"")), S_OK);
    Queue({1, 2, 3, 4, 5, 6, 7, 8}, 4, 8, 4, 1);
    Queue({9, 10, 11, 12}, 4, 8, 4, 2);
    auto band = ConsumerBand(8);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->Bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(band->m_SessionBoundary, 1);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->Bytes(), (Bytes{9, 10, 11, 12}));
    EXPECT_EQ(band->m_SessionBoundary, 2);
}

TEST_F(Converter, InversionAndMirrorHappenInPlace) {
    ASSERT_EQ(Configure(Settings(Current(L"PixelGenders", L"WhiteIsZero") + Current(L"PixelOrders", L"RightLeft"))),
              S_OK);
    Queue({0, 1, 2, 3, 10, 20, 30, 40}, 4, 8, 4, 2);
    auto band = ConsumerBand(8);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->Bytes(), (Bytes{252, 253, 254, 255, 215, 225, 235, 245}));
    // The band handed on must describe its new content, or the consumer would invert or mirror it
    // once more.
    EXPECT_EQ(band->m_PixelGender, 1);
    EXPECT_EQ(band->m_PixelOrder, 1);
}

// The sample tables are readied at the first band of every image, the
// steps told on the converter's feature before the band is transformed.
TEST_F(Converter, TheFirstBandOfEachImageReadiesTheTransformTables) {
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"CKirnRasterCvrt");
    // Info is included because the steps compared below would otherwise not all be sure to reach
    // the log.
    CLogInterface::StoreLevel(word, LEC_ERROR | LEC_WARNING | LEC_INFO);
    ASSERT_EQ(Configure(Settings(Current(L"PixelGenders", L"WhiteIsZero"))), S_OK);
    Queue({0, 1, 2, 3}, 4, 8, 4, 2);
    Queue({4, 5, 6, 7}, 4, 8, 4, 2);
    auto band = ConsumerBand(4);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    // The level lives outside the fixture and TearDown does not touch it, so it is set back here,
    // before the checks.
    CLogInterface::StoreLevel(word, 0);
    std::vector<std::wstring> steps;
    // Only the table steps and the in-place step are kept, in the order logged; other lines of the
    // converter may come and go without breaking the test.
    for (const LoggedLine& line : published.log.Lines())
        if (line.message.rfind(L"CreateTransformTables", 0) == 0 || line.message == L"Transforming in place")
            steps.push_back(line.message);
    const std::vector<std::wstring> image = {L"CreateTransformTables Entered", L"CreateTransformTables Exit.",
                                             L"Transforming in place"};
    // Both queued bands have boundary 2, so each is an image of its own and the three steps must
    // appear twice, not once for the whole configuration.
    std::vector<std::wstring> both = image;
    both.insert(both.end(), image.begin(), image.end());
    EXPECT_EQ(steps, both);
}

// Reversal works byte by byte: 0x01, 0x02, 0x03 become 0x80, 0x40, 0xC0. The 24-bit case holds the
// same three bytes as one pixel; reversing it as a single 24-bit number would give 0xC0, 0x40,
// 0x80 instead.
TEST_F(Converter, ABitOrderChangeReversesTheBitsOfEverySampleAtEveryDepth) {
    const struct {
        LONG width, bitsPerPixel, pixels;
    } cases[] = {{3, 8, 2}, {1, 24, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bitsPerPixel);
        // A new converter and script for each depth, so nothing from the first case can carry over
        // into the second.
        cvrt = CKirnRasterCvrt::make();
        precursor = ScriptedPrecursor::make();
        ASSERT_EQ(Configure(Settings(Current(L"BitOrders", L"LSBFirst"))), S_OK);
        Queue({0x01, 0x02, 0x03}, c.width, c.bitsPerPixel, 3, 2, c.pixels);
        auto band = ConsumerBand(3);
        ASSERT_EQ(Pull(band.Get()), S_OK);
        EXPECT_EQ(band->Bytes(), (Bytes{0x80, 0x40, 0xC0}));
        EXPECT_EQ(band->m_BitOrder, 1);
    }
}

// Alignment 4 rounds a 5-byte line up to 8 with three zero bytes. Two lines of the first band and
// one of the second come out as one band of 3 x 8 = 24 bytes; the 64 asked for are not reached
// because the image ends, which is why the boundary is already 2.
TEST_F(Converter, RealignedLinesArePaddedAndGatheredAcrossSourceBands) {
    ASSERT_EQ(Configure(Settings(RangeValue(L"Alignments", L"4"))), S_OK);
    Queue({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 5, 8, 5, 1);
    Queue({11, 12, 13, 14, 15}, 5, 8, 5, 2);
    auto band = ConsumerBand(64);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->Bytes(), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 6, 7, 8, 9, 10, 0, 0, 0, 11, 12, 13, 14, 15, 0, 0, 0}));
    EXPECT_EQ(band->m_BytesPerLine, 8);
    EXPECT_EQ(band->m_SessionBoundary, 2);
}

// The first line out is the last line in, so the converter has to read the image to its end before
// it can answer the first pull. The source bands hold 2, 1 and 3 lines, so the reversal has to
// work across bands of unequal size as well as within them.
TEST_F(Converter, BottomUpLinesLeaveTopDownFromTheLastBandOn) {
    ASSERT_EQ(Configure(Settings(Current(L"LineOrders", L"BottomUp"))), S_OK);
    Queue({1, 1, 2, 2}, 2, 8, 2, 1);
    Queue({3, 3}, 2, 8, 2, 1);
    Queue({4, 4, 5, 5, 6, 6}, 2, 8, 2, 2);
    // The image has 12 bytes and the band takes 8, so more than one pull is needed.
    auto band = ConsumerBand(8);
    Bytes all;
    // Starts as "more to come" so that the loop is entered; the bound of 10 ends it if the last
    // boundary never arrives.
    LONG boundary = 1;
    for (int i = 0; i < 10 && boundary == 1; ++i) {
        ASSERT_EQ(Pull(band.Get()), S_OK);
        Bytes part = band->Bytes();
        all.insert(all.end(), part.begin(), part.end());
        boundary = band->m_SessionBoundary;
    }
    EXPECT_EQ(all, (Bytes{6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1}));
    EXPECT_EQ(boundary, 2);
    EXPECT_EQ(band->m_LineOrder, 1);
}

// When a call on the consumer's band fails, its error is answered and the band still gets a
// description of the image, marked as ended, taken from the source and not from the planned
// output.
TEST_F(Converter, AFailingBandCallEndsTheImageWithTheFirstBandsDescription) {
    ASSERT_EQ(Configure(Settings(RangeValue(L"Alignments", L"4"))), S_OK);
    ScriptedBand s;
    s.bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    s.width = 5;
    s.bytesPerLine = 5;
    s.boundary = 2;
    // Line order and gender are set explicitly here so that the values checked after the failure
    // can be traced to this band.
    s.lineOrder = 1;
    s.gender = 1;
    s.metadata = kAddress;
    precursor->script.push_back(s);
    auto band = ConsumerBand(16);
    // Makes the consumer band refuse its format, which the converter meets only after it has taken
    // the source band.
    band->setFormatResult = E_ACCESSDENIED;
    EXPECT_EQ(Pull(band.Get()), E_ACCESSDENIED);
    EXPECT_EQ(band->m_Width, 5);
    EXPECT_EQ(band->m_BitsPerPixel, 8);
    EXPECT_EQ(band->m_BytesPerLine, 5) << "the source's lines, as the first band had them";
    EXPECT_EQ(band->m_LineOrder, 1);
    EXPECT_EQ(band->m_PixelGender, 1);
    EXPECT_EQ(band->m_SessionBoundary, 2);

    // The fake keeps its result until told otherwise, so it is cleared before the next image.
    band->setFormatResult = S_OK;
    Queue({1, 2, 3, 4, 5}, 5, 8, 5, 2);
    ASSERT_EQ(Pull(band.Get()), S_OK) << "the next image starts afresh";
    EXPECT_EQ(band->Bytes(), (Bytes{1, 2, 3, 4, 5, 0, 0, 0}));
}

// A page marked PageWasBlank carries no address, so no stream settings can be found for it; it is
// still passed on with S_OK, unlike the empty Result that ends in E_UNEXPECTED elsewhere.
// Inversion is configured, and would have turned 7 into 248.
TEST_F(Converter, ABlankPageIsHandedOnAndTheRestForwarded) {
    ASSERT_EQ(Configure(Settings(Current(L"PixelGenders", L"WhiteIsZero"))), S_OK);
    const std::wstring blank = L"<Result><PageWasBlank/></Result>";
    Queue({7, 7, 7, 7}, 4, 8, 4, 1, 2, blank);
    Queue({8, 8, 8, 8}, 4, 8, 4, 3, 2, blank);
    auto band = ConsumerBand(4);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->Bytes(), (Bytes{7, 7, 7, 7})) << "not inverted";
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->Bytes(), (Bytes{8, 8, 8, 8}));
    // One precursor call for each pull: nothing is read ahead or gathered for a blank page.
    EXPECT_EQ(precursor->calls, 2);
}

// Each bad image is followed by another on the same converter and band, so an error must leave no
// state behind that spoils the next one.
TEST_F(Converter, BadBandsAndFailingRefillsEndTheImageWithAnError) {
    ASSERT_EQ(Configure(Settings(RangeValue(L"Alignments", L"4"))), S_OK);
    Queue({1, 2, 3, 4}, 0, 8, 4, 2);  // width 0
    auto band = ConsumerBand(16);
    EXPECT_EQ(Pull(band.Get()), E_UNEXPECTED);
    Queue({1, 2, 3, 4}, 8, 8, 4, 2);  // four bytes cannot hold eight pixels
    EXPECT_EQ(Pull(band.Get()), E_UNEXPECTED);
    // A good band with boundary 1. Its 4 bytes do not fill the 16 asked for, so the converter goes
    // back to the precursor within the same pull and meets the failure queued next.
    Queue({1, 2, 3, 4}, 4, 8, 4, 1);
    ScriptedBand failing;
    failing.hr = E_ACCESSDENIED;
    precursor->script.push_back(failing);
    EXPECT_EQ(Pull(band.Get()), E_ACCESSDENIED) << "the refill's failure is answered";
    // Unconfigured streams fail; the next image starts afresh.
    Queue({1, 2, 3, 4}, 4, 8, 4, 2, 2, L"<Result/>");
    EXPECT_EQ(Pull(band.Get()), E_UNEXPECTED);
    EXPECT_EQ(cvrt->Produce(nullptr), E_NOINTERFACE);
}

namespace {

// A smooth test picture. Samples swing 90 around 128, from 38 to 218, so they never leave the byte
// range. Each line is the one above moved by 3 samples, so a lost or repeated line shows, and the
// value at a position does not depend on the height asked for.
Bytes Photo(int width, int height) {
    Bytes image(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            image[y * width * 3 + x] = static_cast<BYTE>(128 + 90 * std::sin((x + 3 * y) / 11.0));
    return image;
}

// Decodes a complete stream to packed RGB lines and reports its size. libjpeg's standard error
// handler ends the process on a fatal error, so a badly broken stream stops the test run instead
// of failing one check.
Bytes Decode(const Bytes& stream, int& width, int& height) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    // The error manager has to be set before the decompressor is created, since creation already
    // reports through it.
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    // Set between reading the header, which fills in a default, and starting, after which the
    // choice is fixed.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The output size is settled only once decompression has started.
    width = d.output_width;
    height = d.output_height;
    Bytes out(static_cast<size_t>(width) * height * 3);
    while (d.output_scanline < d.output_height) {
        // jpeg_read_scanlines moves output_scanline on, which both ends the loop and picks the
        // next row.
        JSAMPROW row = &out[d.output_scanline * width * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

}  // namespace

// Two bands of raw colour lines go in, one JPEG stream comes out, in pieces of the size the
// consumer asks for. The first answer has no bytes and tells only what will follow.
TEST_F(Converter, ColourPagesAreCompressedAndHandedOutInPieces) {
    ASSERT_EQ(Configure(Settings(Current(L"Compressions", L"JPG") + Current(L"Pixels", L"RGB"),
                                 Current(L"Compress", L"On"))),
              S_OK);
    const int w = 48, h = 40;
    const Bytes image = Photo(w, h);
    // 48 pixels x 3 bytes x 20 lines = 2880 bytes, so the cut falls between two lines.
    const size_t half = static_cast<size_t>(w) * 3 * (h / 2);
    Queue(Bytes(image.begin(), image.begin() + half), w, 24, w * 3, 1, 0);
    Queue(Bytes(image.begin() + half, image.end()), w, 24, w * 3, 2, 0);
    // Each band states the height of the whole image, 40, and not the 20 lines it holds itself.
    for (auto& s : precursor->script) s.length = h;
    auto band = ConsumerBand(1000);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->m_written, 0) << "the first answer only describes the image";
    EXPECT_EQ(band->m_Compression, 1);
    EXPECT_EQ(band->m_SessionBoundary, 1) << "the image ends with its last bytes, not before them";
    Bytes stream;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Pull(band.Get()), S_OK);
        Bytes part = band->Bytes();
        stream.insert(stream.end(), part.begin(), part.end());
        if (band->m_SessionBoundary != 1) break;
        // A piece that is not the last one must be full; only the last may be shorter.
        EXPECT_EQ(part.size(), 1000u);
    }
    EXPECT_EQ(band->m_SessionBoundary, 2);
    ASSERT_GT(stream.size(), 200u);
    int dw = 0, dh = 0;
    Bytes decoded = Decode(stream, dw, dh);
    ASSERT_EQ(dw, w);
    ASSERT_EQ(dh, h);
    // JPEG loses detail, so the mean difference per sample is compared, not the bytes themselves.
    double error = 0;
    for (size_t i = 0; i < image.size(); ++i) error += std::abs(int(image[i]) - int(decoded[i]));
    EXPECT_LT(error / image.size(), 4.0) << "quality 80 with chroma halved across";
}

namespace {

// libjpeg called directly with the converter's default settings (quality
// 80, chroma halved across for colour, 300 dpi) on packed lines.
Bytes DirectStream(const Bytes& image, int width, int height, int components) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    // Given a null buffer, libjpeg allocates one with malloc and stores its address and size here.
    // Destroying the compressor does not release it, so the bytes are copied out and then freed by
    // hand.
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = components;
    c.in_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    if (components == 3) {
        // Sampling factors are relative: 2 x 1 for luma against 1 x 1 for the others halves chroma
        // across but not down. This has to come after jpeg_set_defaults, which would overwrite it
        // with its own 2 x 2.
        c.comp_info[0].h_samp_factor = 2;
        c.comp_info[0].v_samp_factor = 1;
    }
    jpeg_set_quality(&c, 80, TRUE);
    // Unit 1 means dots per inch, which gives the 300 below its meaning.
    c.density_unit = 1;
    c.X_density = c.Y_density = 300;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&image[c.next_scanline * width * components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    Bytes stream(mem, mem + size);
    free(mem);
    return stream;
}

// Like Decode(), but for one or three components. The colour space and the row length both follow
// from components; if they disagreed, rows would overlap or run past the buffer.
Bytes DecodeAs(const Bytes& stream, int components, int& width, int& height) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(&d);
    width = d.output_width;
    height = d.output_height;
    Bytes out(static_cast<size_t>(width) * height * components);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out[d.output_scanline * width * components];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

}  // namespace

// The descriptor promises a length; the lines that come may be fewer or
// more. The stream holds exactly the lines that came, up to the length,
// coded as libjpeg codes them, and the next image starts with its own lines.
TEST_F(Converter, ACompressedImageHoldsTheLinesThatCameUpToItsLength) {
    struct Case {
        const char* name;
        // Lines queued for the first image, against a promised length of 40. The second image
        // brings all 40 in every case.
        int arrive;
        int components;
        // ownBuffers makes the scripted bands use the precursor's own memory instead of the
        // converter's; invert adds a change of samples before coding.
        bool ownBuffers, invert;
        bool emptyFirst = false;  // each image begins with a band without lines
    };
    const Case cases[] = {
        {"every line, written into the converter's bands", 40, 3, false, false},
        {"every line, in bands of the precursor's own", 40, 3, true, false},
        {"fewer lines than promised", 27, 3, false, false},
        {"a single line", 1, 3, true, false},
        {"more lines than promised", 53, 3, true, false},
        {"gray, fewer lines", 19, 1, false, false},
        {"inverted on the way, fewer lines", 27, 3, true, true},
        {"inverted on the way, more lines", 45, 3, false, true},
        {"after an empty first band", 40, 3, true, false, true},
        {"inverted on the way, after an empty first band", 40, 3, false, true, true},
    };
    // 37 is no multiple of the 8 or 16 pixel blocks JPEG codes in, so the right edge is covered
    // too.
    const int w = 37, length = 40, bandLines = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring format =
            Current(L"Compressions", L"JPG") + (c.components == 3 ? Current(L"Pixels", L"RGB") : L"") +
            (c.invert ? Current(L"PixelGenders", L"BlackIsZero") : L"");
        // The same converter is configured anew for each case, so the cases also show that an
        // earlier configuration and image leave nothing behind.
        ASSERT_EQ(Configure(Settings(format, Current(L"Compress", L"On"), c.invert ? Current(L"Invert", L"On") : L"")),
                  S_OK);
        // Source lines carry a padding byte the coder must step over.
        const int packed = w * c.components, stride = packed + 1;
        // Takes lines from a photo after skipping the first shift ones. A gray line uses the first
        // 37 samples of a colour line, which is why the photo is indexed with w * 3 and the result
        // with stride.
        auto sourceLines = [&](int lines, int shift) {
            Bytes photo = Photo(w, lines + shift);
            Bytes padded(static_cast<size_t>(stride) * lines, 0xAB);
            for (int y = 0; y < lines; ++y)
                for (int x = 0; x < packed; ++x)
                    padded[static_cast<size_t>(y) * stride + x] = photo[static_cast<size_t>(y + shift) * w * 3 + x];
            return padded;
        };
        auto queueImage = [&](const Bytes& lines, int count) {
            if (c.emptyFirst) {
                // The empty band has boundary 1 and the full description, so the image starts with
                // it although it brings no lines.
                Queue({}, w, 8 * c.components, stride, 1, c.components == 3 ? 0 : 2);
                precursor->script.back().length = length;
            }
            for (int y = 0; y < count; y += bandLines) {
                const int n = std::min(bandLines, count - y);
                Queue(Bytes(lines.begin() + static_cast<size_t>(y) * stride,
                            lines.begin() + static_cast<size_t>(y + n) * stride),
                      w, 8 * c.components, stride, y + n == count ? 2 : 1, c.components == 3 ? 0 : 2);
                // The promise stays at 40 however many lines are queued, which is the mismatch
                // under test.
                precursor->script.back().length = length;
                precursor->script.back().ownBuffer = c.ownBuffers;
            }
        };
        // The reference goes through libjpeg's coder and decoder like the real stream, so pixels
        // can be compared exactly: the losses are the same on both sides. Callers pass count
        // already limited to the promised length.
        auto expected = [&](const Bytes& lines, int count) {
            Bytes packedLines;
            for (int y = 0; y < count; ++y)
                for (int x = 0; x < packed; ++x) {
                    // Inverted before coding, as the converter does; inverting after decoding
                    // could round differently.
                    const BYTE v = lines[static_cast<size_t>(y) * stride + x];
                    packedLines.push_back(c.invert ? static_cast<BYTE>(255 - v) : v);
                }
            int dw = 0, dh = 0;
            return DecodeAs(DirectStream(packedLines, w, count, c.components), c.components, dw, dh);
        };
        // One consumer band serves both images, so the second finds the
        // end of the first in it.
        auto band = ConsumerBand(300);
        // Takes one image off the converter: a pull that only describes it, then pieces of at most
        // 300 bytes until the boundary changes.
        auto pullImage = [&]() {
            Bytes stream;
            EXPECT_EQ(Pull(band.Get()), S_OK);
            EXPECT_EQ(band->m_written, 0);
            EXPECT_EQ(band->m_Compression, 1);
            for (int i = 0; i < 1000; ++i) {
                EXPECT_EQ(Pull(band.Get()), S_OK);
                Bytes part = band->Bytes();
                stream.insert(stream.end(), part.begin(), part.end());
                if (band->m_SessionBoundary != 1) break;
            }
            EXPECT_EQ(band->m_SessionBoundary, 2);
            return stream;
        };
        // The second picture starts 5 lines further down the pattern, so lines left over from the
        // first would not match it.
        const Bytes first = sourceLines(c.arrive, 0), second = sourceLines(length, 5);
        // Both images are queued before the first pull, so surplus lines of the first stand
        // directly in front of the second.
        queueImage(first, c.arrive);
        queueImage(second, length);

        int dw = 0, dh = 0;
        const Bytes one = DecodeAs(pullImage(), c.components, dw, dh);
        EXPECT_EQ(dw, w);
        // The height in the stream is the number of lines coded: 27 when 27 came, 40 when 53 did.
        EXPECT_EQ(dh, std::min(c.arrive, length));
        EXPECT_TRUE(one == expected(first, std::min(c.arrive, length)));
        const Bytes two = DecodeAs(pullImage(), c.components, dw, dh);
        EXPECT_EQ(dh, length);
        EXPECT_TRUE(two == expected(second, length)) << "the second image has its own lines";
        // An empty script means the surplus bands were consumed; the clear after it keeps a failed
        // case from feeding its remains to the next.
        EXPECT_TRUE(precursor->script.empty());
        precursor->script.clear();
    }
}

// Three images in a row through one converter: one without lines, one cut off by an error and a
// good one, which must be coded as if the others had never been there.
TEST_F(Converter, AnImageWithoutLinesOrWithAFailingRefillEndsInAnErrorAndTheNextIsCoded) {
    ASSERT_EQ(Configure(Settings(Current(L"Compressions", L"JPG") + Current(L"Pixels", L"RGB"),
                                 Current(L"Compress", L"On"))),
              S_OK);
    const int w = 16, h = 8;
    const Bytes image = Photo(w, h);
    auto band = ConsumerBand(4096);
    // A first band and an end without a single line.
    Queue({}, w, 24, w * 3, 1, 0);
    Queue({}, w, 24, w * 3, 2, 0);
    for (auto& s : precursor->script) s.length = h;
    // Bands arrived and were well described, but there is nothing to code, so the pull fails
    // instead of announcing an image.
    EXPECT_EQ(Pull(band.Get()), E_FAIL);
    // Half the image, then the precursor fails.
    Queue(Bytes(image.begin(), image.begin() + image.size() / 2), w, 24, w * 3, 1, 0);
    precursor->script.back().length = h;
    ScriptedBand failing;
    failing.hr = E_ACCESSDENIED;
    precursor->script.push_back(failing);
    // The error already answers the first pull, so the image is not announced before its remaining
    // bands have been asked for.
    EXPECT_EQ(Pull(band.Get()), E_ACCESSDENIED);
    // A whole image is coded as ever.
    Queue(image, w, 24, w * 3, 2, 0);
    precursor->script.back().length = h;
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->m_Compression, 1);
    // 4096 bytes hold the whole stream of this 16 x 8 picture, so one pull after the description
    // ends the image.
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->m_SessionBoundary, 2);
    int dw = 0, dh = 0;
    Bytes decoded = Decode(band->Bytes(), dw, dh);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
}

// JPEG in and JPEG wanted: the bytes go through untouched although both Compress and Decompress
// are on. Only the way they are cut into pieces changes.
TEST_F(Converter, JpegImagesPassThroughInTheConsumersPieces) {
    ASSERT_EQ(Configure(Settings(Current(L"Compressions", L"JPG"),
                                 Current(L"Compress", L"On") + Current(L"Decompress", L"On"))),
              S_OK);
    Bytes stream(2500);
    // A counting pattern, not a JPEG stream, so any attempt to decode and code it again could not
    // give the same bytes back.
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<BYTE>(i * 7);
    const std::wstring meta = L"<Result><ImageSize>2500</ImageSize><Address><DocumentSource>ADF</DocumentSource>"
                              L"<ImageSource>Front</ImageSource><Stream>S1</Stream></Address></Result>";
    // Source bands of 1000 and 1500 bytes meet a request for 700, so the second piece, bytes 700
    // to 1399, is joined from both.
    Queue(Bytes(stream.begin(), stream.begin() + 1000), 48, 24, 144, 1, 0, meta);
    Queue(Bytes(stream.begin() + 1000, stream.end()), 48, 24, 144, 2, 0, meta);
    for (auto& s : precursor->script) s.compression = 1;
    auto band = ConsumerBand(700);
    ASSERT_EQ(Pull(band.Get()), S_OK);
    EXPECT_EQ(band->m_written, 0);
    EXPECT_EQ(band->m_Compression, 1);
    Bytes out;
    std::vector<LONG> boundaries;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(Pull(band.Get()), S_OK);
        Bytes part = band->Bytes();
        out.insert(out.end(), part.begin(), part.end());
        boundaries.push_back(band->m_SessionBoundary);
        if (band->m_SessionBoundary != 1) break;
    }
    EXPECT_EQ(out, stream);
    // 2500 bytes in steps of 700 make 700, 700, 700 and 400; only the last piece carries the end
    // of the image.
    EXPECT_EQ(boundaries, (std::vector<LONG>{1, 1, 1, 2}));
}

TEST_F(Converter, JpegImagesAreDecodedIntoBandsThatAreThenTransformed) {
    // Software inversion acts where the record names a pixel gender.
    ASSERT_EQ(Configure(Settings(Current(L"Compressions", L"JPG") + Current(L"PixelGenders", L"BlackIsZero"),
                                 Current(L"Decompress", L"On") + Current(L"UseEmptyBands", L"On"),
                                 Current(L"Invert", L"On"))),
              S_OK);
    // The JPEG stream of a small colour image, made by libjpeg itself.
    const int w = 32, h = 24;
    const Bytes image = Photo(w, h);
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // No quality or sampling is set, so libjpeg's defaults apply, unlike in DirectStream(). The
    // decoder has to follow what the stream says, not the converter's own coding settings.
    jpeg_set_defaults(&c);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&image[c.next_scanline * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const Bytes stream(mem, mem + size);
    free(mem);
    QueueJpeg(stream, w, h);

    int dw = 0, dh = 0;
    Bytes expected = Decode(stream, dw, dh);
    // Inversion comes after decoding, so the reference is decoded first and each sample then taken
    // from 255.
    for (BYTE& b : expected) b = static_cast<BYTE>(255 - b);
    auto band = ConsumerBand(stream.size());
    EXPECT_EQ(PullImage(band.Get()), expected) << "decoded as libjpeg decodes, then inverted";
}

// The decoded bands are what counts: a decoder that cannot be freed
// afterwards is told in the log and the image is handed on whole.
TEST_F(Converter, ADecoderThatFailsToFreeIsToldAndTheImageKept) {
    PublishedLog published;
    int* word = CLogInterface::RegisterFeature(L"CKirnRasterCvrt");
    // Only errors are let through, and the final comparison expects exactly one.
    CLogInterface::StoreLevel(word, LEC_ERROR);
    ASSERT_EQ(Configure(Settings(Current(L"Compressions", L"JPG"),
                                 Current(L"Decompress", L"On") + Current(L"UseEmptyBands", L"On"))),
              S_OK);
    const int w = 32, h = 24;
    const Bytes stream = DirectStream(Photo(w, h), w, h, 3);
    QueueJpeg(stream, w, h);
    int dw = 0, dh = 0;
    // Decoded before the fault is switched on, because DecodeAs destroys a decoder of its own.
    const Bytes expected = DecodeAs(stream, 3, dw, dh);
    auto band = ConsumerBand(stream.size());
    FailJpegDecoderFrees(1);
    EXPECT_EQ(PullImage(band.Get()), expected);
    // PullImage uses EXPECT and not ASSERT, so this line is reached even when a pull fails;
    // TearDown does not reset the fault.
    FailJpegDecoderFrees(0);
    CLogInterface::StoreLevel(word, 0);
    std::vector<std::wstring> errors;
    for (const LoggedLine& line : published.log.Lines())
        if (line.level == LEC_ERROR) errors.push_back(line.message);
    EXPECT_EQ(errors, std::vector<std::wstring>{L"Failed on JPEGFreeDecompressInfo."});
}
