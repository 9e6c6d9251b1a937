// The text each band's metadata starts from: the read's <Result> of its
// block as the band's side receives it. Bands of one image get their own
// block's result, whatever else they share; the one-pass writer gives what
// the edited copy of the result gives, for every plain result, and leaves
// any other result to the copy.
#include "collector_fixture.h"
#include "side_text.h"

#include <platform/utf.h>
#include <shared/win32utils.h>

#include <functional>
#include <random>

namespace {

// The first test scripts four reads on the fixture's source, pulls their bands from the collector
// and compares each with a text written out by hand. The other two tests go round the collector:
// they load a result into an XML document and call WriteSideText and EditSideText on it directly.
// One demands equal output from both for fixed and generated plain results; the other demands that
// the writer refuses a result that is not plain while the editor still accepts it. Texts are
// narrowed to UTF-8 so that a failed comparison prints readably.
std::string Narrow(const std::wstring& w) { return platform::to_utf8(w); }

// A read of one block of lines lines, its bytes naming page, side and line.
ScriptBlock Block(LONG side, LONG page, LONG lineOffset, LONG lines, LONG length, LONG boundary) {
    ScriptBlock b;
    b.side = side;
    b.page = page;
    b.lineOffset = lineOffset;
    b.lines = lines;
    b.length = length;
    b.bytesPerLine = 6;
    b.boundary = boundary;
    // For a block of both sides, lines counts one side only, and the bytes hold twice as many
    // lines.
    if (side == KIRN_SIDE_BOTH) b.linesPerSide = lines;
    // All lines of run 0 come first, then all of run 1; the sides are not interleaved. A block of
    // both sides with 2 lines of 6 bytes thus carries 24 bytes, a front block 12.
    for (int run = 0; run < (side == KIRN_SIDE_BOTH ? 2 : 1); ++run) {
        for (LONG l = 0; l < lines; ++l) {
            auto line = LineBytes(page, run, lineOffset + l, b.bytesPerLine);
            b.bytes.insert(b.bytes.end(), line.begin(), line.end());
        }
    }
    return b;
}

// The address of a block, as its result's <Address> starts.
std::wstring AddressOf(LONG page, LONG lineOffset, const wchar_t* side) {
    // The text stops inside <Address>: callers open the element before it, add further fields and
    // close it themselves. The image number is fixed at 1, so blocks of one page differ here only
    // by line offset and side.
    std::wstring text;
    FormatWString(text, L"<Page>%d</Page><Image>1</Image><LineOffset>%d</LineOffset><Side>%s</Side>", page,
                  lineOffset, side);
    return text;
}

}  // namespace

TEST_F(CollectorTest, EveryBandGetsTheTextOfItsOwnBlocksResultForItsSide) {
    // Page 1: two front blocks of one image in one read, whose results
    // differ in the address fields the side text drops and in fields it
    // keeps (an unknown element, the byte count), with texts that need
    // escapes. Page 2: a block of both sides, whose bands get the sources
    // and streams of their own side. Page 3: a result with the address
    // after the rest, repeated and empty fields, mixed text and a second
    // address. Page 4: a result with a comment and attributes, which the
    // copy of the result edits.
    const std::wstring common =
        L"<ImageSourceBackSide>BackCam</ImageSourceBackSide><StreamBackSide>SB</StreamBackSide>"
        L"<LinesPerSide>0</LinesPerSide><SideOrder>0</SideOrder>";
    ScriptRead first;
    // The first block ends only a band and the second ends the page, so the read's own boundary is
    // that of its last block.
    first.blocks = {Block(KIRN_SIDE_FRONT, 1, 0, 2, 4, kBoundaryBand), Block(KIRN_SIDE_FRONT, 1, 2, 2, 4, kBoundaryPage)};
    first.boundary = kBoundaryPage;
    // Results stand in the order of the blocks they belong to. These two differ in LineOffset,
    // NumberOfBytes and Note, and only the first has Resolutions; as NumberOfBytes and Note
    // survive into the side text, a band given the other block's result would fail the comparison.
    // The carriage return is written as &#13; because an XML parser turns a raw one into a line
    // feed.
    first.metadata =
        L"<Operation>"
        L"<Result><Address>" + AddressOf(1, 0, L"Front") + L"<NumberOfLines>2</NumberOfLines>"
        L"<ImageSourceFrontSide>Cam &amp; \u00e9</ImageSourceFrontSide>" + common +
        L"<StreamFrontSide>S1</StreamFrontSide><NumberOfBytes>12</NumberOfBytes></Address>"
        L"<Format><BytesPerLine>6</BytesPerLine></Format>"
        L"<ImageDimensions><Length>4</Length><Width>2</Width></ImageDimensions><Resolutions><X>300</X></Resolutions>"
        L"<EstimateLength>4</EstimateLength><Note>a &lt; b</Note><Extra/></Result>\r\n"
        L"<Result><Address>" + AddressOf(1, 2, L"Front") + L"<NumberOfLines>2</NumberOfLines>"
        L"<ImageSourceFrontSide>Cam &amp; \u00e9</ImageSourceFrontSide>" + common +
        L"<StreamFrontSide>S1</StreamFrontSide><NumberOfBytes>24</NumberOfBytes></Address>"
        L"<Format><BytesPerLine>6</BytesPerLine></Format>"
        L"<ImageDimensions><Length>4</Length><Width>2</Width></ImageDimensions>"
        L"<EstimateLength>4</EstimateLength><Note>a &gt; b&#13;</Note><Extra/></Result>"
        L"</Operation>";

    ScriptRead both;
    both.blocks = {Block(KIRN_SIDE_BOTH, 2, 0, 2, 2, kBoundaryPage)};
    both.boundary = kBoundaryPage;
    // One block yields two bands here, so the same result is turned into two texts. It already
    // holds two ImageSource fields but no Stream: the first ImageSource takes the side's value in
    // place, "second" stays as it is, and Stream has to be added.
    both.metadata =
        L"<Operation><Result><Address>" + AddressOf(2, 0, L"Both") +
        L"<ImageSource>old</ImageSource><ImageSourceFrontSide>FrontCam</ImageSourceFrontSide>"
        L"<ImageSourceBackSide>BackCam</ImageSourceBackSide><ImageSource>second</ImageSource>"
        L"<StreamFrontSide>SF</StreamFrontSide><StreamBackSide>SB</StreamBackSide>"
        L"<LinesPerSide>2</LinesPerSide><SideOrder>0</SideOrder></Address>"
        L"<ImageDimensions><Length>2</Length><Width>2</Width></ImageDimensions></Result></Operation>";

    ScriptRead unusual;
    unusual.blocks = {Block(KIRN_SIDE_FRONT, 3, 0, 2, 2, kBoundaryPage)};
    unusual.boundary = kBoundaryPage;
    // Shows where the side's values land. The empty first Stream is filled with S3 and "keep" is
    // left alone; no ImageSource exists, so one is added at the end of the first address, with the
    // blanks around Cam2 trimmed. Of the later addresses, the one holding only a Page stays as an
    // empty <Address/>, and the other keeps Custom2. The indentation between elements does not
    // come through.
    unusual.metadata =
        L"<Operation>\r\n  <Result>lead &amp; text<Mystery><Deep>1</Deep><Deep/></Mystery>\r\n"
        L"    <ImageDimensions><Width>2</Width><Length>2</Length></ImageDimensions>\r\n"
        L"    <Address>\r\n      <ImageSourceFrontSide/><Custom>q</Custom>" + AddressOf(3, 0, L"Front") +
        L"<Side>Back</Side><ImageSourceFrontSide>  Cam2 </ImageSourceFrontSide><Stream></Stream>"
        L"<StreamFrontSide>S3</StreamFrontSide><Stream>keep</Stream>\r\n    </Address>\r\n"
        L"    <Address><Page>9</Page></Address><Address><Page>9</Page><Custom2/></Address>\r\n"
        L"  </Result>\r\n</Operation>";

    ScriptRead unplain;
    unplain.blocks = {Block(KIRN_SIDE_FRONT, 4, 0, 2, 2, kBoundaryJob)};
    unplain.boundary = kBoundaryJob;
    // The comment, the attribute with its escapes and the CDATA section must all come out as they
    // went in, while the address is still reduced to the front side's ImageSource.
    unplain.metadata =
        L"<Operation><Result><!-- made by hand --><Address>" + AddressOf(4, 0, L"Front") +
        L"<ImageSourceFrontSide>F4</ImageSourceFrontSide></Address>"
        L"<Note kind=\"x&quot;&lt;\">n</Note><![CDATA[<raw>]]></Result></Operation>";

    source->reads = {first, both, unusual, unplain};
    ASSERT_EQ(Configure(ConfigText(L"Job", 4096, 1024)), S_OK);

    // One entry per band in the order the bands are pulled: one for each front block, two for the
    // block of both sides, front before back. The length is the one given to the block, not its
    // line count: page 1 expects 4 from blocks of 2 lines.
    const struct {
        LONG page, side, length;
        std::wstring metadata;
    } expected[] = {
        {1, KIRN_SIDE_FRONT, 4,
         L"<Result><Address><NumberOfBytes>12</NumberOfBytes><ImageSource>Cam &amp; \u00e9</ImageSource>"
         L"<Stream>S1</Stream></Address><Note>a &lt; b</Note><Extra/></Result>"},
        {1, KIRN_SIDE_FRONT, 4,
         L"<Result><Address><NumberOfBytes>24</NumberOfBytes><ImageSource>Cam &amp; \u00e9</ImageSource>"
         L"<Stream>S1</Stream></Address><Note>a &gt; b&#13;</Note><Extra/></Result>"},
        {2, KIRN_SIDE_FRONT, 2,
         L"<Result><Address><ImageSource>FrontCam</ImageSource><ImageSource>second</ImageSource>"
         L"<Stream>SF</Stream></Address></Result>"},
        {2, KIRN_SIDE_BACK, 2,
         L"<Result><Address><ImageSource>BackCam</ImageSource><ImageSource>second</ImageSource>"
         L"<Stream>SB</Stream></Address></Result>"},
        {3, KIRN_SIDE_FRONT, 2,
         L"<Result>lead &amp; text<Mystery><Deep>1</Deep><Deep/></Mystery><Address><Custom>q</Custom>"
         L"<Stream>S3</Stream><Stream>keep</Stream><ImageSource>Cam2</ImageSource></Address>"
         L"<Address/><Address><Custom2/></Address></Result>"},
        {4, KIRN_SIDE_FRONT, 2,
         L"<Result><!-- made by hand --><Address><ImageSource>F4</ImageSource></Address>"
         L"<Note kind=\"x&quot;&lt;\">n</Note><![CDATA[<raw>]]></Result>"},
    };
    // Each turn pulls exactly one band, so a missing or extra band shifts all later comparisons. A
    // failed pull ends the test, since the band's fields would then mean nothing.
    for (const auto& want : expected) {
        SCOPED_TRACE(want.page);
        ReceivedBand band = PullBand(collector.Get());
        ASSERT_EQ(band.hr, S_OK);
        EXPECT_EQ(band.page, want.page);
        EXPECT_EQ(band.side, want.side);
        EXPECT_EQ(band.length, want.length);
        EXPECT_EQ(Narrow(band.metadata), Narrow(want.metadata));
    }
}

namespace {

// The result's side texts both ways, for the three kinds of band.
void ExpectSameBothWays(const std::wstring& result) {
    // The editor gets a second document to work in, so that the loaded result can serve all three
    // sides.
    MSXML6StoreSTL read, scratch;
    const std::wstring text = L"<Operation>" + result + L"</Operation>";
    ASSERT_TRUE(read.LoadXML(text.c_str())) << Narrow(result);
    // Selected once for the whole loop: each later side relies on both functions leaving this
    // document's current node on the result.
    ASSERT_TRUE(read.Select(L"/Operation/Result"));
    // The casts give the list a single element type, which the loop over a braced list needs.
    for (LONG side : {LONG(KIRN_SIDE_FRONT), LONG(KIRN_SIDE_BACK), LONG(-1)}) {
        // Fresh for every side, so that no text or flag from the side before can hide a
        // difference.
        SideText written, edited;
        // A refusal counts as a failure here, so callers may pass only elements and text. The
        // ASSERT leaves just this helper; the caller goes on with its next result.
        ASSERT_TRUE(WriteSideText(read.CurrentXmlNode(), side, &written)) << Narrow(result);
        ASSERT_TRUE(EditSideText(read, scratch, side, &edited)) << Narrow(result);
        EXPECT_EQ(written.xml, edited.xml) << "side " << side << " of " << Narrow(result);
        EXPECT_EQ(written.hasImageSize, edited.hasImageSize) << Narrow(result);
        EXPECT_EQ(written.hasControlSheet, edited.hasControlSheet) << Narrow(result);
        EXPECT_EQ(written.hasBlank, edited.hasBlank) << Narrow(result);
    }
}

}  // namespace

TEST(SideText, WrittenInOnePassAsTheEditedCopyGivesIt) {
    // Covers the empty element in both spellings, an address whose fields all go, side fields that
    // are blank or hold child elements, and an Address nested in another element beside one
    // directly under the result. Only agreement between the two ways is checked, not a particular
    // text.
    const wchar_t* const cases[] = {
        L"<Result/>",
        L"<Result></Result>",
        L"<Result>only text &amp; &lt;x&gt; &#13;&#10; \u00e9\U0001F600 \" '</Result>",
        L"<Result><Address/></Result>",
        L"<Result><Address><Page>1</Page><Side>Front</Side></Address></Result>",
        L"<Result><Format/><ImageDimensions/><Resolutions/><EstimateLength/></Result>",
        L"<Result><Address><ImageSourceFrontSide>F</ImageSourceFrontSide><ImageSourceBackSide>B"
        L"</ImageSourceBackSide><StreamFrontSide>SF</StreamFrontSide><StreamBackSide>SB</StreamBackSide>"
        L"</Address></Result>",
        L"<Result><Address><ImageSource/><Stream>s<x>y</x></Stream><ImageSourceFrontSide>  </ImageSourceFrontSide>"
        L"<ImageSourceFrontSide><a>F</a>G</ImageSourceFrontSide><StreamBackSide>&amp;&#13;</StreamBackSide>"
        L"</Address></Result>",
        L"<Result><ImageSize/><ControlSheet>c</ControlSheet><PageWasBlank/></Result>",
        L"<Result><Inner><Address><Page>1</Page></Address></Inner><Address>t<Page>2</Page>u</Address></Result>",
        L"<Result>\r\n <Address>\r\n  <Page>1</Page>\r\n </Address>\r\n text \r\n</Result>",
    };
    for (const wchar_t* c : cases) ExpectSameBothWays(c);

    // Results made of the names that matter and others, nested, repeated,
    // in any order, with texts that need escapes or are blank.
    const wchar_t* const names[] = {
        L"Address",        L"ImageSourceFrontSide", L"ImageSourceBackSide", L"StreamFrontSide", L"StreamBackSide",
        L"ImageSource",    L"Stream",               L"Page",                L"Image",           L"LineOffset",
        L"Side",           L"NumberOfLines",        L"LinesPerSide",        L"SideOrder",       L"Format",
        L"ImageDimensions", L"Resolutions",         L"EstimateLength",      L"ImageSize",       L"ControlSheet",
        L"PageWasBlank",   L"NumberOfBytes",        L"Note"};
    // These are XML source fragments, already escaped, so that any sequence of them parses. A bare
    // > is legal in text, but not straight after ]], hence the escaped form there.
    const wchar_t* const texts[] = {L"",      L" ",     L"x",      L"&amp;",  L"&lt;", L"&gt;", L">",
                                    L"&#13;", L"\r\n ", L"\u00e9", L"]]&gt;", L"'\"", L"\t7 ", L"Front"};
    // The fixed seed makes every run test the same results, so a failure can be repeated.
    std::mt19937 random(20261215);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<std::wstring(int)> content = [&](int depth) {
        std::wstring out;
        const size_t parts = pick(5);
        for (size_t i = 0; i < parts; ++i) {
            // Two parts in three become elements while depth remains. At depth 0 only text is
            // produced, which ends the recursion.
            if (depth > 0 && pick(3) != 0) {
                // The result's own children are often addresses, whose
                // fields the side texts work on.
                const wchar_t* name = depth == 3 && pick(2) == 0 ? L"Address" : names[pick(std::size(names))];
                // Built before its tags, because only an element without content may take the
                // short form; half of those do, the rest get a start and an end tag.
                std::wstring inner = content(depth - 1);
                out += inner.empty() && pick(2) == 0 ? std::wstring(L"<") + name + L"/>"
                                                     : std::wstring(L"<") + name + L">" + inner + L"</" + name + L">";
            } else {
                out += texts[pick(std::size(texts))];
            }
        }
        return out;
    };
    // The depth of 3 must match the test for depth == 3 in content, which is how it recognises the
    // result's own children. It gives up to three levels of elements below the result.
    for (int i = 0; i < 400; ++i) ExpectSameBothWays(L"<Result>" + content(3) + L"</Result>");
}

TEST(SideText, AResultWithMoreThanElementsAndTextIsLeftToTheCopy) {
    // Each case has a single thing that is not plain. Two of them have it inside Format, which
    // never reaches the side text, so the writer must look into the parts it drops as well.
    const wchar_t* const cases[] = {
        L"<Result a=\"1\"/>",
        L"<Result><Address><Page p=\"1\">1</Page></Address></Result>",
        L"<Result><Format><X a=\"1\"/></Format></Result>",
        L"<Result><!-- c --></Result>",
        L"<Result><?Address x?></Result>",
        L"<Result><![CDATA[x]]></Result>",
        L"<Result xmlns:p=\"urn:p\"/>",
        L"<Result><Format><p:X xmlns:p=\"urn:p\"/></Format></Result>",
        L"<Result><Note xmlns=\"urn:n\"/></Result>",
    };
    for (const wchar_t* c : cases) {
        MSXML6StoreSTL read, scratch;
        const std::wstring text = std::wstring(L"<Operation>") + c + L"</Operation>";
        ASSERT_TRUE(read.LoadXML(text.c_str())) << Narrow(c);
        ASSERT_TRUE(read.Select(L"/Operation/Result"));
        SideText out;
        // A marker to show that a refusing writer leaves the output as it found it, so that the
        // same object can then be handed to the editor, as happens below.
        out.xml = "untouched";
        EXPECT_FALSE(WriteSideText(read.CurrentXmlNode(), KIRN_SIDE_FRONT, &out)) << Narrow(c);
        EXPECT_EQ(out.xml, "untouched");
        EXPECT_TRUE(EditSideText(read, scratch, KIRN_SIDE_FRONT, &out)) << Narrow(c);
    }
}
