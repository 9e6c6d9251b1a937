// Device errors settled with the scan owner, cancelling, and input that the
// collector must refuse with a clear result rather than hang or mix pages.
#include "collector_fixture.h"

#include <cstring>
#include <optional>

namespace {

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A read that fails as the source does when the device reports an error.
ScriptRead FailedRead(const std::wstring& result, HRESULT answer = E_FAIL) {
    ScriptRead r;
    r.answer = answer;
    r.boundary = kBoundarySession;
    r.metadata = L"<Operation>" + result + L"</Operation>";
    return r;
}

// The code is written in decimal, so 0x800B appears as 32779. Leaving out the description changes
// the outcome: the table below expects code 2 without one to be read again with no call to the
// owner.
std::wstring ErrorResult(LONG code, bool withDescription = true) {
    return L"<Result><ErrorCode>" + std::to_wstring(code) + L"</ErrorCode>" +
           (withDescription ? L"<Description>device says " + std::to_wstring(code) + L"</Description>" : L"") +
           L"</Result>";
}

// One simplex page of `lines` lines as one read.
std::deque<ScriptRead> Page(LONG page, LONG lines = 4) {
    // MakeBatch supplies the shape of a one-sheet batch; the loop then rewrites page number,
    // bytes, boundary and metadata together, because they have to agree on the page.
    BatchShape s;
    s.duplex = false;
    s.sheets = 1;
    s.lines = lines;
    s.sessionEnd = false;
    auto reads = MakeBatch(s);
    for (auto& r : reads) {
        for (auto& b : r.blocks) {
            b.page = page;
            b.bytes.clear();
            for (LONG l = 0; l < b.lines; ++l) {
                auto line = LineBytes(page, 0, b.lineOffset + l, s.bytesPerLine);
                b.bytes.insert(b.bytes.end(), line.begin(), line.end());
            }
            // The batch's last block ends the job; here it is lowered to a page's end so that more
            // pages can follow in the same script.
            b.boundary = b.boundary == kBoundaryJob ? kBoundaryPage : b.boundary;
        }
        r.boundary = r.blocks.back().boundary;
        r.metadata = L"<Operation>";
        for (auto& b : r.blocks) r.metadata += ResultXml(b, lines, s.bytesPerLine / 3);
        r.metadata += L"</Operation>";
    }
    return reads;
}

// Reads the page from the first LONG of the band's data, relying on LineBytes to put it there.
// Fewer than 12 bytes, as in an empty band, give 0, which the table below uses for no data.
LONG PageOf(const ReceivedBand& b) {
    LONG head[3] = {};
    if (b.data.size() >= sizeof head) std::memcpy(head, b.data.data(), sizeof head);
    return head[0];
}

}  // namespace

// Each row plays the same script: one band of page 1, a device error, then page 2 complete. The
// page in the pulled band tells what the collector did: 1 means it kept what it had, 2 that it
// dropped that and read again, 0 that the error ended the call without data.
TEST_F(CollectorTest, DeviceErrorsAreSettledWithTheOwner) {
    const HRESULT kOther = static_cast<HRESULT>(0x80041234);
    const struct Row {
        const char* name;
        LONG code;
        bool description;
        bool withContinue;
        std::optional<CallKind> prompt;  // the owner call asked
        HRESULT answer;
        HRESULT hr;             // Produce's answer
        bool documentOnBand;
        LONG bandBoundary;      // 0: not set
        LONG page;              // page whose data the band holds, 0 for none
    } rows[] = {
        {"cancelled", 31, true, true, std::nullopt, S_OK, KirnDeviceError(31), false, 0, 0},
        {"code 5", 5, true, true, std::nullopt, S_OK, KirnDeviceError(5), false, 0, 0},
        {"end of image", 68, true, true, std::nullopt, S_OK, KirnDeviceError(68), false, kBoundaryImage, 0},
        {"end of session", 69, true, true, std::nullopt, S_OK, KirnDeviceError(69), false, kBoundarySession, 0},
        {"70 continue keeps", 70, true, true, CallKind::PromptContinue, KIRN_KEEP_COLLECTED, S_OK, false, 0, 1},
        {"70 continue scans again", 70, true, true, CallKind::PromptContinue, S_OK, S_OK, false, 0, 2},
        {"70 continue not offered", 70, true, true, CallKind::PromptContinue, E_NOTIMPL, KirnDeviceError(10), true, 0, 0},
        {"72 continue not offered", 72, true, true, CallKind::PromptContinue, E_NOTIMPL, KirnDeviceError(10), true, 0, 0},
        {"70 continue refused", 70, true, true, CallKind::PromptContinue, S_FALSE, E_ABORT, true, 0, 0},
        {"70 without continue", 70, true, false, CallKind::PromptRetry, E_NOTIMPL, KirnDeviceError(70), true, 0, 0},
        {"jam retried", 2, true, true, CallKind::PromptRetry, S_OK, S_OK, false, 0, 2},
        {"jam not offered", 2, true, true, CallKind::PromptRetry, E_NOTIMPL, KirnDeviceError(2), true, 0, 0},
        {"jam refused", 2, true, true, CallKind::PromptRetry, E_FAIL, E_ABORT, true, 0, 0},
        {"multi-feed retried", 10, true, true, CallKind::PromptRetry, S_OK, S_OK, false, 0, 2},
        {"skew not offered", 67, true, true, CallKind::PromptRetry, E_NOTIMPL, KirnDeviceError(67), true, 0, 0},
        {"report not offered", 9, true, true, CallKind::ReportError, E_NOTIMPL, KirnDeviceError(9), true, 0, 0},
        // A report the owner took is still no data: the device's code.
        {"report taken", 9, true, true, CallKind::ReportError, S_OK, KirnDeviceError(9), true, 0, 0},
        {"report answered", 40, true, true, CallKind::ReportError, kOther, kOther, true, 0, 0},
        {"no description scans again", 2, false, true, std::nullopt, S_OK, S_OK, false, 0, 2},
    };
    for (const Row& row : rows) {
        // New objects for each row keep page data, answers and recorded calls of one row out of
        // the next. The replacement collector lacks the hooks from SetUp, so they are set again to
        // keep it on the test's clock.
        collector = CKirnRasterCllct::make();
        collector->SetSleep([](DWORD ms) { sleptMs += ms; });
        collector->SetClock([] { return sleptMs; });
        source = ScriptedSource::make();
        owner = ActivityStatus::make(row.withContinue);
        if (row.prompt) owner->set_answer(*row.prompt, row.answer);
        // A page's first read, then the device's error, then the page read again.
        auto first = Page(1, 8);
        ASSERT_EQ(first.size(), 1u);
        // One block with a band's end leaves page 1 unfinished, so data is already collected when
        // the error arrives. The metadata is rebuilt to describe that one block.
        first.front().blocks.resize(1);
        first.front().blocks[0].boundary = kBoundaryBand;
        first.front().boundary = kBoundaryBand;
        first.front().metadata = L"<Operation>" + ResultXml(first.front().blocks[0], 8, 16) + L"</Operation>";
        source->reads.push_back(first.front());
        source->reads.push_back(FailedRead(ErrorResult(row.code, row.description)));
        for (auto& r : Page(2)) source->reads.push_back(r);
        ASSERT_EQ(Configure(ConfigText(L"Page", 4096, 1024)), S_OK);

        ReceivedBand b = PullBand(collector.Get());
        EXPECT_EQ(b.hr, row.hr) << row.name;
        // In the table the error document reaches the band exactly in the rows where the owner was
        // asked and the call still failed.
        const bool onBand = b.metadata.find(L"<ErrorCode>") != std::wstring::npos;
        EXPECT_EQ(onBand, row.documentOnBand) << row.name << ": " << Narrow(b.metadata);
        if (row.bandBoundary) {
            EXPECT_EQ(b.boundary, row.bandBoundary) << row.name;
        }
        EXPECT_EQ(PageOf(b), row.page) << row.name;
        // Summing the three kinds catches a second question of another kind as well, for example a
        // PromptRetry sent after a refused PromptContinue. Progress calls are left out of the
        // count.
        const size_t prompts = owner->calls(CallKind::PromptRetry).size() +
                               owner->calls(CallKind::PromptContinue).size() +
                               owner->calls(CallKind::ReportError).size();
        EXPECT_EQ(prompts, row.prompt ? 1u : 0u) << row.name;
        if (row.prompt) {
            auto asked = owner->calls(*row.prompt);
            ASSERT_EQ(asked.size(), 1u) << row.name;
            EXPECT_EQ(asked[0].text.value_or(L""), L"device says " + std::to_wstring(row.code)) << row.name;
        }
        // After an error that ended the call, nothing of the broken page
        // comes out later: the next pull collects afresh.
        if (FAILED(row.hr)) {
            ReceivedBand next = PullBand(collector.Get());
            EXPECT_EQ(next.hr, S_OK) << row.name;
            EXPECT_EQ(PageOf(next), 2) << row.name;
        }
    }
}

TEST_F(CollectorTest, WithoutAnOwnerTheDocumentGoesOnTheBand) {
    source->reads.push_back(FailedRead(ErrorResult(2)));
    ASSERT_EQ(Configure(ConfigText(L"Page"), nullptr), S_OK);
    CBstrWrapper text(ConfigText(L"Page").c_str());
    // The helper replaces a null status by the fixture's owner, so this second, direct call is
    // what leaves the collector without one.
    ASSERT_EQ(collector->Configure(1, source->identity(), nullptr, nullptr, text.Get()), S_OK);
    ReceivedBand b = PullBand(collector.Get());
    // E_FAIL is the read's own answer. With no owner to ask, the result is not turned into
    // KirnDeviceError(2), the value the table above expects when an owner does not offer the
    // retry.
    EXPECT_EQ(b.hr, E_FAIL);
    EXPECT_NE(b.metadata.find(L"<ErrorCode>2</ErrorCode>"), std::wstring::npos);

    // A document without a code goes on the band with the read's answer.
    source->reads.push_back(FailedRead(L"<Result><Description>odd</Description></Result>", E_UNEXPECTED));
    ASSERT_EQ(Configure(ConfigText(L"Page")), S_OK);
    b = PullBand(collector.Get());
    EXPECT_EQ(b.hr, E_UNEXPECTED);
    EXPECT_NE(b.metadata.find(L"<Description>odd</Description>"), std::wstring::npos);
    EXPECT_EQ(owner->calls().size(), 0u);
}

// Ten reads report code 0x800B before page 1 arrives, and a single pull has to sit through them.
// The wait is visible from outside in the owner's progress reports and in the time slept.
TEST_F(CollectorTest, TheLampWarmsUpWithProgressAndWaits) {
    for (int i = 0; i < 10; ++i) source->reads.push_back(FailedRead(ErrorResult(0x800B)));
    for (auto& r : Page(1)) source->reads.push_back(r);
    ASSERT_EQ(Configure(ConfigText(L"Page", 4096, 1024)), S_OK);
    ReceivedBand b = PullBand(collector.Get());
    EXPECT_EQ(b.hr, S_OK);
    EXPECT_EQ(PageOf(b), 1);
    // The clock moves only with the waits: 1.5 s between reports.
    std::vector<std::pair<LONG, LONG>> reports;
    std::vector<std::wstring> texts;
    for (const auto& c : owner->calls(CallKind::Progress)) {
        const std::wstring text = c.text.value_or(L"");
        if (text.rfind(L"Warming up (", 0) == 0) {
            reports.push_back({c.maximum, c.current});
            texts.push_back(text);
            EXPECT_EQ(c.module_id, 7);
        }
    }
    std::vector<std::wstring> expectedTexts;
    // The seconds are whole ones, rounded down: report 3 comes after 4500 ms and says 4, report 5
    // after 7500 ms and says 7.
    for (int i = 0; i < 10; ++i) expectedTexts.push_back(L"Warming up (" + std::to_wstring(i * 3 / 2) + L" sec)");
    EXPECT_EQ(texts, expectedTexts);
    // Current counts the reports from 0. The maximum stays 7 until the count passes it and then
    // moves along, as in {8, 8}, so current does not exceed maximum when the lamp takes longer.
    const std::vector<std::pair<LONG, LONG>> expected = {{7, 0}, {7, 1}, {7, 2}, {7, 3}, {7, 4},
                                                         {7, 5}, {7, 6}, {7, 7}, {8, 8}, {9, 9}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(sleptMs, 10u * 1500u);

    // The owner stops the wait: the call ends without the document.
    collector = CKirnRasterCllct::make();
    collector->SetSleep([](DWORD ms) { sleptMs += ms; });
    collector->SetClock([] { return sleptMs; });
    source = ScriptedSource::make();
    owner = ActivityStatus::make();
    // Answers are used up in call order: the first report is accepted, the second stops the wait.
    // Three failing reads are scripted, so the lamp is still warming when the refusal comes.
    owner->script(CallKind::Progress, {S_OK, E_ABORT});
    for (int i = 0; i < 3; ++i) source->reads.push_back(FailedRead(ErrorResult(0x800B)));
    ASSERT_EQ(Configure(ConfigText(L"Page", 4096, 1024)), S_OK);
    b = PullBand(collector.Get());
    EXPECT_EQ(b.hr, E_ABORT);
    EXPECT_EQ(b.metadata.find(L"<ErrorCode>"), std::wstring::npos);
}

TEST_F(CollectorTest, ACancelMidCollectionEndsThePullAndLeavesNothingOfThePage) {
    BatchShape s;
    s.sheets = 2;
    s.blocksPerPool = 2;
    s.sessionEnd = false;
    source->reads = MakeBatch(s);
    // The owner cancels while the first page is being read: the source
    // stops the device, marks the pool with the session's end and aborts.
    ScriptRead cancelled;
    cancelled.answer = E_ABORT;
    cancelled.boundary = kBoundarySession;
    // The cancelled read goes in second place: by then one pool of page 1 has been collected and
    // must be discarded.
    source->reads.insert(source->reads.begin() + 1, cancelled);
    ASSERT_EQ(Configure(ConfigText(L"Page", 2 * 1024, 1024)), S_OK);
    ReceivedBand b = PullBand(collector.Get());
    EXPECT_EQ(b.hr, E_ABORT);
    EXPECT_TRUE(b.data.empty());
    // Pulling again collects what the source reads next (the device went on
    // with the next sheet), never the part of the cancelled page collected.
    source->reads.erase(source->reads.begin(), source->reads.begin() + 3);
    b = PullBand(collector.Get());
    ASSERT_EQ(b.hr, S_OK);
    EXPECT_EQ(PageOf(b), 2);
    EXPECT_EQ(b.lineOffset, 0);

    // The owner refusing progress cancels as well; that read's pool is not kept.
    collector = CKirnRasterCllct::make();
    source = ScriptedSource::make();
    source->reads = MakeBatch(s);
    // S_FALSE is a success code, yet as an answer to progress it counts as a refusal, just as
    // E_ABORT does, and the pull ends with E_ABORT.
    owner->script(CallKind::Progress, {S_OK, S_FALSE});
    ASSERT_EQ(Configure(ConfigText(L"Page", 2 * 1024, 1024)), S_OK);
    b = PullBand(collector.Get());
    EXPECT_EQ(b.hr, E_ABORT);
    EXPECT_EQ(source->produceCalls, 2);
}

// Each case puts page 2 behind its broken input. The first pull has to fail without data, and a
// later one may deliver page 2 but no line of what came before.
TEST_F(CollectorTest, BadInputEndsWithAClearResult) {
    auto partial = [] {
        auto reads = Page(1);
        reads.front().blocks[0].bytes.resize(reads.front().blocks[0].bytes.size() - 7);
        return reads;
    };
    auto bothWithout = [](LONG linesPerSide) {
        auto reads = Page(1);
        for (auto& b : reads.front().blocks) {
            // Runs of a two-sided block are cut linesPerSide lines at a time. With 0 or -3 that
            // cut would not move forward, so such a block has to be refused.
            b.side = KIRN_SIDE_BOTH;
            b.linesPerSide = linesPerSide;
        }
        return reads;
    };
    auto noBoundary = [] {
        std::deque<ScriptRead> reads(1);
        reads.front().boundary = 0;
        reads.front().metadata = L"<Operation/>";
        return reads;
    };
    auto failsMidway = [] {
        auto reads = Page(1, 12);
        // Only the first block of the page arrives, then the source fails.
        reads.front().blocks.resize(1);
        reads.front().blocks[0].boundary = kBoundaryBand;
        reads.front().boundary = kBoundaryBand;
        ScriptRead fail;
        fail.answer = E_FAIL;
        reads.push_back(fail);
        return reads;
    };
    const struct {
        const char* name;
        std::deque<ScriptRead> reads;
        const wchar_t* config;
        HRESULT hr;
    } cases[] = {
        {"pool without blocks", Page(1),
         L"<Configure><Boundary>Page</Boundary><EmptyBlocks>true</EmptyBlocks></Configure>", E_FAIL},
        {"partial line", partial(), nullptr, E_FAIL},
        {"both sides, lines per side 0", bothWithout(0), nullptr, E_FAIL},
        {"both sides, lines per side negative", bothWithout(-3), nullptr, E_FAIL},
        {"neither data nor boundary", noBoundary(), nullptr, E_FAIL},
        {"source fails midway", failsMidway(), nullptr, E_FAIL},
        {"source fails at once", std::deque<ScriptRead>(1, ScriptRead{{}, 0, L"", E_FAIL, {}, {}}), nullptr, E_FAIL},
        {"no boundary configured", Page(1), L"<Configure/>", E_FAIL},
    };
    for (const auto& c : cases) {
        collector = CKirnRasterCllct::make();
        source = ScriptedSource::make();
        source->reads = c.reads;
        for (auto& r : Page(2)) source->reads.push_back(r);
        ASSERT_EQ(Configure(c.config ? c.config : ConfigText(L"Page", 4096, 1024)), S_OK) << c.name;
        ReceivedBand b = PullBand(collector.Get());
        EXPECT_EQ(b.hr, c.hr) << c.name;
        EXPECT_TRUE(b.data.empty()) << c.name;
        // Whatever the consumer does next, no data of the broken page.
        for (int i = 0; i < 3; ++i) {
            ReceivedBand next = PullBand(collector.Get());
            if (next.hr == S_OK) {
                EXPECT_EQ(PageOf(next), 2) << c.name;
                break;
            }
        }
        // Four pulls at most were made, so a count above 8 would mean a pull kept calling a source
        // that gives nothing usable.
        EXPECT_LE(source->produceCalls, 8) << c.name;
    }
    // A precursor that is missing altogether.
    collector = CKirnRasterCllct::make();
    CBstrWrapper text(ConfigText(L"Page").c_str());
    ASSERT_EQ(collector->Configure(1, nullptr, nullptr, owner->identity(), text.Get()), S_OK);
    EXPECT_TRUE(FAILED(PullBand(collector.Get()).hr));
    // A payload that is no band.
    EXPECT_EQ(collector->Produce(owner->identity()), E_FAIL);
    EXPECT_EQ(collector->Produce(nullptr), E_FAIL);
}

// Two kinds of bad metadata are tried: text that does not parse on the first read, and results for
// page 9 on the others. The blocks' own page and line numbers have to decide, so the lines still
// come out complete and in order.
TEST_F(CollectorTest, MetadataThatDoesNotFitLeavesTheDataInOrder) {
    BatchShape s;
    s.sheets = 2;
    s.duplex = false;
    s.sessionEnd = false;
    source->reads = MakeBatch(s);
    source->reads[0].metadata = L"not a document <";
    for (auto& r : source->reads)
        if (&r != &source->reads[0]) {
            // Results that name another page than their blocks carry.
            size_t at = r.metadata.find(L"<Page>");
            // Seven characters are the tag and one digit, so a page number of one digit is
            // assumed. Just the first result of the read is altered.
            r.metadata.replace(at, 7, L"<Page>9");
        }
    ASSERT_EQ(Configure(ConfigText(L"Job", 4 * 1024, 1024)), S_OK);
    LONG page = 1, line = 0;
    for (int i = 0; i < 100 && page <= s.sheets; ++i) {
        ReceivedBand b = PullBand(collector.Get());
        ASSERT_EQ(b.hr, S_OK);
        ASSERT_EQ(PageOf(b), page);
        auto expected = LineBytes(page, 0, line, s.bytesPerLine);
        ASSERT_EQ(0, std::memcmp(b.data.data(), expected.data(), s.bytesPerLine));
        // Lines are counted from the bytes received, so a band that dropped or repeated lines
        // shows up as a mismatch at the next band's first line.
        line += static_cast<LONG>(b.data.size() / s.bytesPerLine);
        if (line == s.lines) {
            // Not an exact match, because the last page ends the job and that boundary ranks above
            // a page's.
            EXPECT_GE(b.boundary, kBoundaryPage);
            ++page;
            line = 0;
        }
    }
    EXPECT_EQ(page, s.sheets + 1);
}
