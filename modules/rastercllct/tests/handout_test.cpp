// Configuration, and bands as the consumer sees them: blocks of both sides
// cut into runs, probes that consume nothing, and the per-band metadata.
#include "collector_fixture.h"

#include <cstring>

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// One read holding one block of both sides, runs of linesPerSide lines.
ScriptRead BothBlockRead(LONG lines, LONG linesPerSide, LONG sideOrder, LONG bytesPerLine, LONG boundary) {
    ScriptBlock b;
    b.side = KIRN_SIDE_BOTH;
    b.bytesPerLine = bytesPerLine;
    b.linesPerSide = linesPerSide;
    b.sideOrder = sideOrder;
    // Counts the lines of one side: the bytes hold twice as many.
    b.lines = lines;
    b.length = lines;
    b.boundary = boundary;
    for (LONG first = 0; first < lines; first += linesPerSide) {
        const LONG n = std::min(linesPerSide, lines - first);
        for (int run = 0; run < 2; ++run) {
            // Side order 0 puts the front run first: run 0 gives true == true, front. Side order 1
            // gives true == false for run 0, so the back leads and the front follows.
            const LONG side = (run == 0) == (sideOrder == 0) ? KIRN_SIDE_FRONT : KIRN_SIDE_BACK;
            for (LONG l = 0; l < n; ++l) {
                auto line = LineBytes(1, side, first + l, bytesPerLine);
                b.bytes.insert(b.bytes.end(), line.begin(), line.end());
            }
        }
    }
    ScriptRead r;
    r.blocks.push_back(b);
    r.boundary = boundary;
    r.metadata = L"<Operation>" + ResultXml(b, lines, bytesPerLine / 3) + L"</Operation>";
    return r;
}

}  // namespace

// The cases run in order against one collector, and the order matters: the text that is not XML
// has to leave the 1000, 100 and boundary 1 of the case before it, and the last case shows that a
// valid document starts from the defaults again. Values are matched by case, so "page" gives
// boundary 0, and "TRUE" or "1" leave EmptyBlocks false.
TEST_F(CollectorTest, ConfigurationDocumentAndItsDefaults) {
    const struct {
        const wchar_t* text;
        HRESULT hr;
        LONG vbuf, block;
        bool empty;
        LONG boundary;
    } cases[] = {
        {L"<Configure/>", S_OK, 512000, 65536, false, 0},
        {L"<Configure><Boundary>page</Boundary></Configure>", S_OK, 512000, 65536, false, 0},
        {L"<Configure><Boundary>Page</Boundary><EmptyBlocks>true</EmptyBlocks></Configure>", S_OK, 512000, 65536,
         true, 3},
        {L"<Configure><EmptyBlocks>TRUE</EmptyBlocks><Boundary>Session</Boundary></Configure>", S_OK, 512000, 65536,
         false, 6},
        {L"<Configure><EmptyBlocks>1</EmptyBlocks><Boundary>Band</Boundary><VBufSize>1000</VBufSize>"
         L"<BlockSize>100</BlockSize></Configure>",
         S_OK, 1000, 100, false, 1},
        // Not XML: refused, the values stay those of the call before.
        {L"this is no document", E_FAIL, 1000, 100, false, 1},
        {L"<Configure><Boundary>Job</Boundary></Configure>", S_OK, 512000, 65536, false, 5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Configure(c.text), c.hr) << Narrow(c.text);
        EXPECT_EQ(collector->VBufSize(), c.vbuf) << Narrow(c.text);
        EXPECT_EQ(collector->BlockSize(), c.block) << Narrow(c.text);
        EXPECT_EQ(collector->EmptyBlocks(), c.empty) << Narrow(c.text);
        EXPECT_EQ(collector->Boundary(), c.boundary) << Narrow(c.text);
    }
    BSTR out = nullptr;
    // Two different requests get the same refusal, the second with no out pointer at all, and the
    // first must not hand back a string.
    EXPECT_EQ(collector->Control(0x80000001, nullptr, &out, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(collector->Control(0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
}

TEST_F(CollectorTest, ABlockOfBothSidesGoesOutAsRunsFrontSideFirst) {
    const LONG bpl = 30;
    // The order of the runs inside the block must not show: for both side orders one read of 20
    // lines yields the same six bands, the whole front before the whole back.
    for (LONG sideOrder : {0, 1}) {
        collector = CKirnRasterCllct::make();
        source = ScriptedSource::make();
        source->reads.push_back(BothBlockRead(10, 4, sideOrder, bpl, kBoundaryPage));
        ASSERT_EQ(Configure(ConfigText(L"Page", 4096, 4096)), S_OK);
        // Front 4, 4, 2 lines at offsets 0, 4, 8 (the last ends the image),
        // then the back side's runs, the last one ending the page.
        const struct {
            LONG side, lineOffset, lines, boundary;
        } expected[] = {{0, 0, 4, 1}, {0, 4, 4, 1}, {0, 8, 2, 2}, {1, 0, 4, 1}, {1, 4, 4, 1}, {1, 8, 2, 3}};
        for (const auto& e : expected) {
            ReceivedBand b = PullBand(collector.Get());
            ASSERT_EQ(b.hr, S_OK);
            EXPECT_EQ(b.side, e.side) << "side order " << sideOrder;
            EXPECT_EQ(b.lineOffset, e.lineOffset) << "side order " << sideOrder;
            EXPECT_EQ(b.lines, e.lines);
            EXPECT_EQ(b.boundary, e.boundary) << "side order " << sideOrder << " offset " << e.lineOffset;
            ASSERT_EQ(b.data.size(), static_cast<size_t>(e.lines * bpl));
            for (LONG l = 0; l < e.lines; ++l) {
                auto line = LineBytes(1, e.side, e.lineOffset + l, bpl);
                EXPECT_EQ(0, std::memcmp(b.data.data() + l * bpl, line.data(), bpl));
            }
        }
    }
}

TEST_F(CollectorTest, AProbeShowsTheNextBandWithoutConsumingIt) {
    BatchShape s;
    s.duplex = false;
    s.sheets = 1;
    s.sessionEnd = false;
    source->reads = MakeBatch(s);
    ASSERT_EQ(Configure(ConfigText(L"Job", 4 * 1024, 1024)), S_OK);
    LONG offset = 0;
    while (offset < s.lines) {
        // The 0 asks for no data, so this pull is the probe; the one after it must return the same
        // offset and the same metadata, now with the lines.
        ReceivedBand probe = PullBand(collector.Get(), 0);
        ASSERT_EQ(probe.hr, S_OK);
        EXPECT_TRUE(probe.data.empty());
        EXPECT_EQ(probe.lineOffset, offset);
        EXPECT_NE(probe.metadata.find(L"<ImageSource>FrontCam</ImageSource>"), std::wstring::npos);
        ReceivedBand band = PullBand(collector.Get());
        ASSERT_EQ(band.hr, S_OK);
        EXPECT_EQ(band.lineOffset, offset);
        EXPECT_EQ(band.metadata, probe.metadata);
        // The last band carries the job's end while its probe said band, so the two boundaries
        // differ there even though the metadata is equal.
        const bool last = offset + band.lines >= s.lines;
        // The probed band itself is still to come, so more data follows.
        EXPECT_EQ(probe.boundary, kBoundaryBand);
        EXPECT_EQ(band.boundary, last ? kBoundaryJob : kBoundaryBand);
        auto line = LineBytes(1, 0, offset, s.bytesPerLine);
        ASSERT_GE(band.data.size(), line.size());
        EXPECT_EQ(0, std::memcmp(band.data.data(), line.data(), line.size()));
        // Moves on by the band alone. Had the probe consumed lines, the next offsets would jump
        // ahead of this count.
        offset += band.lines;
    }
    EXPECT_EQ(offset, s.lines);
}

TEST_F(CollectorTest, BandMetadataKeepsItsSideAndItsPagesFacts) {
    // Two simplex pages collected together; only the first is blank and has
    // a control sheet and an image size.
    std::deque<ScriptRead> reads;
    for (LONG page = 1; page <= 2; ++page) {
        ScriptBlock b;
        b.page = page;
        b.bytesPerLine = 6;
        b.lines = 2;
        b.length = 2;
        // Page 1 ends a page and page 2 the job. With Job configured both are collected before the
        // first band goes out, which is when facts of one page could end up on the other.
        b.boundary = page == 2 ? kBoundaryJob : kBoundaryPage;
        for (LONG l = 0; l < 2; ++l) {
            auto line = LineBytes(page, 0, l, 6);
            b.bytes.insert(b.bytes.end(), line.begin(), line.end());
        }
        ScriptRead r;
        r.blocks.push_back(b);
        r.boundary = b.boundary;
        std::wstring extra = page == 1 ? L"<PageWasBlank/><ControlSheet>Patch2</ControlSheet>" : L"";
        std::wstring result = ResultXml(b, 2, 2, extra);
        // The 24 characters replaced are the whole ImageSize element with its value 0: 11 for the
        // opening tag, 1 digit, 12 for the closing tag.
        if (page == 1) result.replace(result.find(L"<ImageSize>0</ImageSize>"), 24, L"<ImageSize>1234</ImageSize>");
        r.metadata = L"<Operation>" + result + L"</Operation>";
        r.frontBackground = {1, 2, 3};
        reads.push_back(std::move(r));
    }
    source->reads = std::move(reads);
    ASSERT_EQ(Configure(ConfigText(L"Job", 4096, 1024)), S_OK);
    ReceivedBand first = PullBand(collector.Get());
    ReceivedBand second = PullBand(collector.Get());
    ASSERT_EQ(first.hr, S_OK);
    ASSERT_EQ(second.hr, S_OK);
    EXPECT_EQ(first.page, 1);
    EXPECT_EQ(second.page, 2);
    EXPECT_NE(first.metadata.find(L"<PageWasBlank/>"), std::wstring::npos) << Narrow(first.metadata);
    // The blank mark was set on page 1 alone; finding it here would mean the pages' facts were
    // mixed.
    EXPECT_EQ(second.metadata.find(L"PageWasBlank"), std::wstring::npos) << Narrow(second.metadata);
    EXPECT_NE(first.metadata.find(L"<ImageSize>1234</ImageSize>"), std::wstring::npos) << Narrow(first.metadata);
    EXPECT_NE(first.metadata.find(L"<ControlSheet>Patch2</ControlSheet>"), std::wstring::npos);
    // The second page's record has the first page's control sheet still (a
    // record is not cleared between pages), so the band keeps its own text.
    for (const wchar_t* gone : {L"<Address><Page>", L"<Format>", L"<ImageDimensions>", L"<EstimateLength>",
                                L"ImageSourceFrontSide", L"<NumberOfLines>"}) {
        // These elements may stand in a read's results, but not in the metadata of a single band.
        EXPECT_EQ(first.metadata.find(gone), std::wstring::npos) << Narrow(gone);
    }
    EXPECT_NE(first.metadata.find(L"<ImageSource>FrontCam</ImageSource>"), std::wstring::npos);
    EXPECT_EQ(first.background, (std::vector<BYTE>{1, 2, 3}));
}

TEST_F(CollectorTest, AControlSheetOfTheFrontNamesTheBackWithASuffix) {
    BatchShape s;
    s.sheets = 1;
    s.lines = 4;
    // Four lines in blocks of four make one block, and so one band, per side.
    s.linesPerBlock = 4;
    s.sessionEnd = false;
    source->reads = MakeBatch(s);
    // Only the front result names the control sheet.
    std::wstring& meta = source->reads.front().metadata;
    // The first closing tag belongs to the front's result, so the control sheet lands there and
    // the back's result stays without one. The back's band then has to get the name from the front
    // with _Back added: Sep becomes Sep_Back.
    size_t frontEnd = meta.find(L"</Result>");
    meta.insert(frontEnd, L"<ControlSheet>Sep</ControlSheet>");
    ASSERT_EQ(Configure(ConfigText(L"Page", 4096, 1024)), S_OK);
    ReceivedBand front = PullBand(collector.Get());
    ReceivedBand back = PullBand(collector.Get());
    ASSERT_EQ(front.hr, S_OK);
    ASSERT_EQ(back.hr, S_OK);
    EXPECT_EQ(front.side, 0);
    EXPECT_EQ(back.side, 1);
    EXPECT_NE(front.metadata.find(L"<ControlSheet>Sep</ControlSheet>"), std::wstring::npos);
    EXPECT_NE(back.metadata.find(L"<ControlSheet>Sep_Back</ControlSheet>"), std::wstring::npos)
        << Narrow(back.metadata);
}
