// Multi-sheet batches collected to every boundary level: each line of each
// side reaches the consumer once, in order, a page's front before its back,
// with boundaries and metadata that match the data.
#include "collector_fixture.h"

#include <cstring>
#include <map>
#include <sstream>

namespace {

struct Expectation {
    const wchar_t* boundary;
    BatchShape shape;
    const char* name;
};

// The other fields, such as sheets, lines and blocksPerPool, stay as BatchShape sets them, and the
// tests read them back from the returned shape.
BatchShape Shape(bool interleave, bool frontEndsPage, bool duplex = true) {
    BatchShape s;
    s.interleave = interleave;
    s.frontEndsPage = frontEndsPage;
    s.duplex = duplex;
    return s;
}

// Checks every band of a batch as the consumer receives it.
// With probe set, every band is first looked at with a probe, which must
// show the band that the next pull then delivers.
void ConsumeBatch(IKirnModule* collector, const BatchShape& s, LONG lastBoundary, const std::string& name,
                  bool probe = false) {
    // A side not seen yet reads as 0 through operator[], which is both the right first line and a
    // value that fails the check for a finished front.
    std::map<std::pair<LONG, LONG>, LONG> next;  // (page, side) -> next line
    LONG page = 1;
    int bands = 0;
    for (;;) {
        // Bounds the loop, so a collector that never reports the last boundary fails the test
        // instead of hanging it.
        ASSERT_LT(++bands, 10000) << name << ": no end";
        ReceivedBand shown;
        if (probe) {
            // A size of 0 makes the pull a probe: it must succeed and describe the band but hand
            // out no data.
            shown = PullBand(collector, 0);
            ASSERT_EQ(shown.hr, S_OK) << name << " probe " << bands;
            ASSERT_TRUE(shown.data.empty()) << name;
        }
        ReceivedBand b = PullBand(collector);
        ASSERT_EQ(b.hr, S_OK) << name << " band " << bands;
        if (probe) {
            EXPECT_EQ(shown.side, b.side) << name << " band " << bands;
            EXPECT_EQ(shown.page, b.page) << name << " band " << bands;
            EXPECT_EQ(shown.lineOffset, b.lineOffset) << name << " band " << bands;
            EXPECT_EQ(shown.metadata, b.metadata) << name << " band " << bands;
        }
        ASSERT_FALSE(b.data.empty()) << name << " band " << bands;
        // A band holds whole lines only; the line count and the comparison below rely on it.
        ASSERT_EQ(b.data.size() % s.bytesPerLine, 0u) << name;
        const LONG lines = static_cast<LONG>(b.data.size() / s.bytesPerLine);
        // Each line starts with its page and side as LONGs, so the data itself says where it
        // belongs and the descriptor is checked against it. A line must be at least as long as
        // head.
        LONG head[3];
        std::memcpy(head, b.data.data(), sizeof head);
        const LONG bandPage = head[0], side = head[1];
        ASSERT_EQ(bandPage, page) << name << ": pages out of order at band " << bands;
        ASSERT_EQ(b.page, bandPage) << name;
        ASSERT_EQ(b.side, side) << name;
        if (side == KIRN_SIDE_BACK) {
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // argument.
            ASSERT_EQ((next[{page, KIRN_SIDE_FRONT}]), s.lines) << name << ": back before the front ended, page " << page;
        }
        // A reference into the map, so the advance after the loop is what the next band of this
        // side starts from.
        LONG& line = next[{page, side}];
        for (LONG l = 0; l < lines; ++l) {
            auto expected = LineBytes(page, side, line + l, s.bytesPerLine);
            ASSERT_EQ(0, std::memcmp(b.data.data() + l * s.bytesPerLine, expected.data(), s.bytesPerLine))
                << name << ": page " << page << " side " << side << " line " << line + l;
        }
        line += lines;
        // The length is that of the whole side, not of this band, so even a side's first band must
        // carry it.
        EXPECT_EQ(b.length, s.lines) << name;
        EXPECT_EQ(b.width, s.bytesPerLine / 3) << name;
        EXPECT_NE(b.metadata.find(side == KIRN_SIDE_FRONT ? L"<ImageSource>FrontCam</ImageSource>"
                                                         : L"<ImageSource>BackCam</ImageSource>"),
                  std::wstring::npos)
            << name << ": " << std::string(b.metadata.begin(), b.metadata.end());
        // The page number and the other side's source must be gone from the metadata, whichever
        // side the band is from.
        EXPECT_EQ(b.metadata.find(L"<Page>"), std::wstring::npos) << name;
        EXPECT_EQ(b.metadata.find(L"ImageSourceBackSide"), std::wstring::npos) << name;

        // The expected boundary follows from the lines counted so far. With 20 lines a side in
        // bands of 5, a duplex front gives Band at 5, 10 and 15 and Image at 20; its back gives
        // Band three times and then Page, or lastBoundary on the last sheet.
        const bool sideDone = line == s.lines;
        const bool pageDone = sideDone && (!s.duplex || side == KIRN_SIDE_BACK);
        const bool lastPage = page == s.sheets;
        if (!sideDone) {
            EXPECT_EQ(b.boundary, kBoundaryBand) << name << " page " << page << " side " << side << " line " << line;
        } else if (!pageDone) {
            EXPECT_EQ(b.boundary, kBoundaryImage) << name << " page " << page;
        } else if (!lastPage) {
            EXPECT_EQ(b.boundary, kBoundaryPage) << name << " page " << page;
        } else {
            EXPECT_EQ(b.boundary, lastBoundary) << name;
            break;
        }
        // The end of a duplex front leaves page as it is, because the back that follows belongs to
        // the same page.
        if (pageDone) ++page;
    }
    // A side that never arrived reads as 0 here and fails.
    for (LONG p = 1; p <= s.sheets; ++p) {
        EXPECT_EQ((next[{p, KIRN_SIDE_FRONT}]), s.lines) << name << " page " << p;
        if (s.duplex) {
            EXPECT_EQ((next[{p, KIRN_SIDE_BACK}]), s.lines) << name << " page " << p;
        }
    }
}

}  // namespace

TEST_F(CollectorTest, EveryBoundaryDeliversEveryLineOnceInOrderFrontBeforeBack) {
    const wchar_t* boundaries[] = {L"Band", L"Image", L"Page", L"Document", L"Job", L"Session"};
    const struct {
        const char* name;
        BatchShape shape;
    } shapes[] = {
        {"interleaved", Shape(true, false)},
        {"front then back", Shape(false, false)},
        {"interleaved, page ends on the front", Shape(true, true)},
        {"front then back, page ends on the front", Shape(false, true)},
        {"simplex", Shape(false, false, false)},
    };
    for (const wchar_t* boundary : boundaries) {
        for (const auto& shape : shapes) {
            std::wstring wname(boundary);
            // Narrowing character by character is enough because the boundary names are ASCII.
            std::string name = std::string(wname.begin(), wname.end()) + ", " + shape.name;
            // Each combination gets a new collector and source, so nothing carries over from the
            // batch before.
            collector = CKirnRasterCllct::make();
            source = ScriptedSource::make();
            source->reads = MakeBatch(shape.shape);
            ASSERT_EQ(Configure(ConfigText(boundary, shape.shape.blocksPerPool * 1024, 1024)), S_OK);
            // The configured boundary changes only the last band's expected boundary: Session for
            // a session, Job for the five lower levels. The bands before it are expected to be the
            // same at every level.
            const LONG last = std::wstring(boundary) == L"Session" ? kBoundarySession : kBoundaryJob;
            // A failed ASSERT inside returns from ConsumeBatch only, so the loops go on to the
            // next shape; name tells which one failed.
            ConsumeBatch(collector.Get(), shape.shape, last, name);
        }
    }
}

TEST_F(CollectorTest, ProbingEveryBandOfADuplexBatchChangesNothing) {
    const struct {
        const char* name;
        BatchShape shape;
    } shapes[] = {
        {"interleaved", Shape(true, false)},
        {"front then back, page ends on the front", Shape(false, true)},
    };
    for (const wchar_t* boundary : {L"Band", L"Page", L"Session"}) {
        for (const auto& shape : shapes) {
            std::wstring wname(boundary);
            std::string name = std::string(wname.begin(), wname.end()) + ", probed, " + shape.name;
            collector = CKirnRasterCllct::make();
            source = ScriptedSource::make();
            source->reads = MakeBatch(shape.shape);
            ASSERT_EQ(Configure(ConfigText(boundary, shape.shape.blocksPerPool * 1024, 1024)), S_OK);
            const LONG last = std::wstring(boundary) == L"Session" ? kBoundarySession : kBoundaryJob;
            // With probing on, all the checks of a plain run still apply, so a probe that consumed
            // or skipped a line would show up as a gap in the data.
            ConsumeBatch(collector.Get(), shape.shape, last, name, true);
        }
    }
}

// A device that learns a side's length only at the side's end, reading the
// front side first in pools that it fills exactly: collected to the image
// boundary, the front side's collection ends before its page does. Its
// bands carry the length the side's last read gave, and the back side's
// collection completes the same page's facts for the back's bands.
TEST_F(CollectorTest, ACollectionEndingInsideItsPageHandsOutTheSideItEndedWithItsLength) {
    // 20 lines in blocks of 5 make 4 blocks a side, just what one pool holds, so a read ends where
    // its side ends.
    BatchShape s = Shape(false, false);
    s.sheets = 2;
    s.lines = 20;
    s.linesPerBlock = 5;
    s.blocksPerPool = 4;
    source->reads = MakeBatch(s);
    int fronts = 0;
    for (ScriptRead& r : source->reads) {
        // A read with an empty operation has no results to rewrite.
        if (r.metadata == L"<Operation/>") continue;
        r.metadata = L"<Operation>";
        for (ScriptBlock& b : r.blocks) {
            b.length = 0;
            // Only the block that ends a side reports the length: the four results of a side say
            // 0, 0, 0 and 20.
            r.metadata += ResultXml(b, b.boundary >= kBoundaryImage ? s.lines : 0, s.bytesPerLine / 3);
        }
        r.metadata += L"</Operation>";
        // Adds 1 for a read that ends on the image boundary, as a front does here; a back ends on
        // a higher one and adds nothing.
        fronts += r.boundary == kBoundaryImage;
    }
    // Guards the setup: if the batch were split differently, the rest would pass without testing a
    // collection that ends inside its page.
    ASSERT_EQ(fronts, s.sheets) << "each front side ends a read of its own";
    ASSERT_EQ(Configure(ConfigText(L"Image", s.blocksPerPool * 1024, 1024)), S_OK);
    int bands = 0;
    for (;;) {
        ASSERT_LT(++bands, 100);
        const ReceivedBand b = PullBand(collector.Get());
        ASSERT_EQ(b.hr, S_OK);
        // Holds for the early bands too, although their own blocks reported 0.
        EXPECT_EQ(b.length, s.lines) << "page " << b.page << " side " << b.side << " line " << b.lineOffset;
        if (b.boundary >= kBoundaryJob) break;
    }
    // One band per block: 2 sheets, 2 sides and 20 / 5 blocks make 16.
    EXPECT_EQ(bands, s.sheets * 2 * (s.lines / s.linesPerBlock));
}
