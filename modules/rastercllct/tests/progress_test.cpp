// Progress of a collection: the estimate from the first read that gives
// one, the fixed step every read adds, and the report at a page's end.
#include "collector_fixture.h"

namespace {

// Builds a read of one block: 50 lines of 8 bytes, 400 bytes in all, from an image of 150 lines.
// The extra address elements and the replacement for the estimate let each case decide what the
// collector can estimate from.
ScriptRead ProgressRead(LONG lineOffset, LONG boundary, const std::wstring& extraAddress, const std::wstring& extra) {
    ScriptBlock b;
    b.bytesPerLine = 8;
    b.lines = 50;
    b.length = 150;
    b.lineOffset = lineOffset;
    b.bytes.assign(400, static_cast<BYTE>(lineOffset));
    b.boundary = boundary;
    ScriptRead r;
    r.blocks.push_back(b);
    r.boundary = boundary;
    std::wstring result = ResultXml(b, 150, 2);
    // 36 is the length of the searched element, and its 150 comes from the length passed to
    // ResultXml. Change one without the other and the find fails, which makes replace throw. An
    // empty extra removes the estimate.
    result.replace(result.find(L"<EstimateLength>150</EstimateLength>"), 36, extra);
    result.insert(result.find(L"</Address>"), extraAddress);
    r.metadata = L"<Operation>" + result + L"</Operation>";
    return r;
}

}  // namespace

TEST_F(CollectorTest, ProgressFollowsTheFirstEstimate) {
    // Three reads give four reports, the last at the page's end. 400 bytes times 2 images make a
    // maximum of 800 with steps of 400; the third read reaches 1200 and lifts the maximum along,
    // then the final report returns to 800 of 800. The lines case does the same with 120 and steps
    // of 50.
    const struct {
        const char* name;
        std::wstring address, extra;
        std::vector<std::pair<LONG, LONG>> reports;
    } cases[] = {
        {"bytes estimate", L"<NumberOfBytes>400</NumberOfBytes><ImagesPerPage>2</ImagesPerPage>",
         L"<EstimateLength>50</EstimateLength>",
         {{800, 400}, {800, 800}, {1200, 1200}, {800, 800}}},
        {"lines estimate", L"", L"<EstimateLength>120</EstimateLength>",
         {{120, 50}, {120, 100}, {150, 150}, {120, 120}}},
        {"no estimate", L"<NumberOfBytes>400</NumberOfBytes>", L"", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (const auto& c : cases) {
        // New objects for each case keep an earlier estimate, recorded calls and the read count
        // out of the next one.
        collector = CKirnRasterCllct::make();
        source = ScriptedSource::make();
        owner = ActivityStatus::make();
        source->reads.push_back(ProgressRead(0, kBoundaryBand, c.address, c.extra));
        source->reads.push_back(ProgressRead(50, kBoundaryBand, L"", L""));
        source->reads.push_back(ProgressRead(100, kBoundaryPage, L"", L""));
        ASSERT_EQ(Configure(ConfigText(L"Page", 1024, 1024)), S_OK);
        // One pull takes all three reads, since only the third carries the page boundary.
        ASSERT_EQ(PullBand(collector.Get()).hr, S_OK) << c.name;
        std::vector<std::pair<LONG, LONG>> reports;
        for (const auto& call : owner->calls()) {
            EXPECT_EQ(call.kind, CallKind::Progress);
            EXPECT_EQ(call.text.value_or(L""), L"Scanning image %1 (%2%)");
            EXPECT_EQ(call.module_id, 7);
            reports.push_back({call.maximum, call.current});
        }
        EXPECT_EQ(reports, c.reports) << c.name;
        EXPECT_EQ(source->produceCalls, 3) << c.name;
    }
}

TEST_F(CollectorTest, ProgressNotOfferedDoesNotStopTheCollection) {
    // The owner refuses progress reports, yet both reads must still be taken and the band
    // delivered.
    owner->set_answer(CallKind::Progress, E_NOTIMPL);
    source->reads.push_back(ProgressRead(0, kBoundaryBand, L"", L""));
    source->reads.push_back(ProgressRead(50, kBoundaryPage, L"", L""));
    ASSERT_EQ(Configure(ConfigText(L"Page", 1024, 1024)), S_OK);
    EXPECT_EQ(PullBand(collector.Get()).hr, S_OK);
    EXPECT_EQ(source->produceCalls, 2);
}
