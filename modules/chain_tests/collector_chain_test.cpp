// The collector behind the in-process HAL on the real services and a
// simulated scanner: a duplex batch collected to each boundary reaches the
// consumer side by side, front before back, every line once and in order
// (byte for byte the engine-level scan of the same sheets), with
// descriptors and metadata that match; a cancel in the middle of a
// collection; a jam settled through the owner's prompts.
#include "chain_fixture.h"

#include <platform/utf.h>

namespace chaintest {
namespace {

constexpr LONG kLines = 1100;  // a letter sheet at 100 dpi
constexpr LONG kWidth = 850;

std::wstring Boundary(const wchar_t* level) { return std::wstring(L"<Configure><Boundary>") + level + L"</Boundary></Configure>"; }

bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// The bands of one side: page and side of the side, the lines counted on
// from 0 to the side's length, each band's bytes its whole lines, the band
// boundary inside the side and the side's own boundary on its last band,
// and the address of its side in the metadata. Lengths are the side's once
// the collection has seen the side end (a collection to the band boundary
// hands bands out before).
void ExpectSideBands(const Side& s, LONG sideEnd, bool streamed, const std::string& name) {
    LONG line = 0;
    for (size_t i = 0; i < s.bands.size(); ++i) {
        const Pulled& b = s.bands[i];
        SCOPED_TRACE(name + " band " + std::to_string(i));
        EXPECT_EQ(b.info.page, s.page);
        EXPECT_EQ(b.info.side, s.side);
        EXPECT_EQ(b.info.width, kWidth);
        ASSERT_EQ(b.info.bytes_per_line, kWidth * 3);
        EXPECT_EQ(b.bytes, LONGLONG(b.info.lines) * b.info.bytes_per_line);
        EXPECT_EQ(b.lineOffset, line);
        line += b.info.lines;
        if (!streamed || i + 1 == s.bands.size()) {
            EXPECT_EQ(b.length, kLines);
        } else {
            EXPECT_TRUE(b.length == 0 || b.length == kLines) << b.length;
        }
        EXPECT_EQ(b.info.boundary, i + 1 == s.bands.size() ? sideEnd : KIRN_BOUNDARY_BAND);
        const bool back = s.side == KIRN_SIDE_BACK;
        EXPECT_TRUE(Has(b.metadata, std::wstring(L"<ImageSource>") + (back ? L"Back1" : L"Front1") + L"</ImageSource>"))
            << platform::to_utf8(b.metadata);
        EXPECT_TRUE(Has(b.metadata, std::wstring(L"<Stream>") + (back ? L"Color2" : L"Color1") + L"</Stream>"));
    }
    EXPECT_EQ(line, kLines) << name;
}

class CollectorChain : public ChainTest, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(CollectorChain, ADuplexBatchComesOutSideBySideEveryLineOnceInOrderWithItsMetadata) {
    const std::string level = platform::to_utf8(GetParam());
    StartMachine("CLB" + level.substr(0, 4), {"chart", "chart", "chart"});
    auto owner = Owner::make();
    const scanstack::ScanChoice choice = DuplexColour(100);
    Pulls got;
    {
        auto chain = Chain(choice, owner.Get(), Boundary(GetParam()));
        ASSERT_TRUE(chain);
        got = PullAll(chain->collector(), KIRN_BOUNDARY_SESSION);
    }
    ExpectEngineLevelSides(got, choice, 3);
    const bool streamed = level == "Band";
    for (size_t i = 0; i < got.sides.size(); ++i) {
        // A page's front ends its image, its back the page (the last the session).
        const LONG end = i % 2 == 0 ? KIRN_BOUNDARY_IMAGE : i + 1 < got.sides.size() ? KIRN_BOUNDARY_PAGE
                                                                                      : KIRN_BOUNDARY_SESSION;
        ExpectSideBands(got.sides[i], end, streamed, level + ", side " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(EveryBoundary, CollectorChain,
                         ::testing::Values(L"Band", L"Image", L"Page", L"Document", L"Job", L"Session"),
                         [](const auto& info) { return platform::to_utf8(info.param); });

TEST_F(ChainTest, ACancelInTheMiddleOfACollectionEndsItAndTheScannerScansOnAfter) {
    StartMachine("CLCANCEL", {"chart", "chart", "chart"});
    auto owner = Owner::make();
    const scanstack::ScanChoice choice = DuplexColour(100);
    {
        auto chain = Chain(choice, owner.Get(), Boundary(L"Page"));
        ASSERT_TRUE(chain);
        // The first page is collected and handed out whole.
        const Pulls first = PullAll(chain->collector(), KIRN_BOUNDARY_PAGE);
        ASSERT_EQ(first.last, S_OK);
        ASSERT_EQ(first.sides.size(), 2u);
        EXPECT_EQ(first.lastBoundary, KIRN_BOUNDARY_PAGE);
        // The owner cancels while the second page is being collected, a few
        // reads into it.
        int reads = 0;
        owner->onProgress = [&](int) {
            if (++reads == 3) owner->status().set_cancelled(true);
        };
        const Pulls rest = PullAll(chain->collector(), KIRN_BOUNDARY_SESSION);
        EXPECT_EQ(rest.last, E_ABORT);
        EXPECT_TRUE(rest.bands.empty()) << "nothing of the cancelled page reaches the consumer";
        EXPECT_EQ(reads, 3) << "the collection stopped at the read that saw the cancel";
    }
    // The scanner scans on: what the cancel left in the tray and the path
    // is taken out, two sheets go in and come out whole.
    owner->onProgress = nullptr;
    owner->status().set_cancelled(false);
    Sim({"fault", "empty-tray"});
    Sim({"cover", "open"});
    Sim({"clear"});
    Sim({"cover", "close"});
    LoadTray(2);
    Pulls again;
    {
        auto chain = Chain(choice, owner.Get(), Boundary(L"Session"));
        ASSERT_TRUE(chain);
        again = PullAll(chain->collector(), KIRN_BOUNDARY_SESSION);
    }
    ExpectEngineLevelSides(again, choice, 2);
}

// A sheet stuck in the paper path is a jam (device error 2), which the
// collector puts to the owner as a retry prompt; the continue prompt is for
// the scanner's own questions and never comes for a jam, whatever it would
// answer.
class JamChain : public ChainTest {
protected:
    struct Answers {
        HRESULT retry, keepGoing;  // to the retry and to the continue prompt
        bool clearFirst = false;   // the user clears the path before answering
    };
    void Jam() {
        Sim({"load", "--path", "chart"});
        Sim({"fault", "stuck-sheet", "1"});
    }
    void ClearPath() {
        Sim({"cover", "open"});
        Sim({"clear"});
        Sim({"cover", "close"});
    }
    // A batch begun on the jam, with the owner answering so.
    Pulls Collect(const Answers& a, platform::ComPtr<Owner>* owner) {
        *owner = Owner::make();
        (*owner)->status().set_answer(CallKind::PromptRetry, a.retry);
        (*owner)->status().set_answer(CallKind::PromptContinue, a.keepGoing);
        // A jam that outlasts many retries is not going away: the user stops.
        int prompts = 0;
        bool cleared = false;
        (*owner)->onRetry = [&] {
            if (a.clearFirst && !cleared) ClearPath();
            cleared = true;
            if (++prompts == kMostRetries) (*owner)->status().set_answer(CallKind::PromptRetry, E_NOTIMPL);
        };
        auto chain = Chain(choice_, owner->Get(), L"<Configure><Boundary>Page</Boundary></Configure>");
        if (!chain) return {};
        Pulls got = PullAll(chain->collector(), KIRN_BOUNDARY_SESSION);
        (*owner)->onRetry = nullptr;
        return got;
    }
    static void ExpectAskedToRetryOnly(Owner& owner) {
        const auto prompts = owner.status().calls(CallKind::PromptRetry);
        ASSERT_FALSE(prompts.empty());
        EXPECT_EQ(prompts.front().text.value_or(L""), L"An item is jammed in the scanner.");
        EXPECT_TRUE(owner.status().calls(CallKind::PromptContinue).empty());
        EXPECT_TRUE(owner.status().calls(CallKind::ReportError).empty());
    }
    const scanstack::ScanChoice choice_ = DuplexColour(100);
    static constexpr int kMostRetries = 200;
};

TEST_F(JamChain, AnsweredRetryOnceThePathIsClearTheBatchGoesOnWhole) {
    StartMachine("CLJAMRE", {"chart", "chart"});
    Jam();
    platform::ComPtr<Owner> owner;
    const Pulls got = Collect({S_OK, E_NOTIMPL, true}, &owner);
    ExpectAskedToRetryOnly(*owner.Get());
    ExpectEngineLevelSides(got, choice_, 2);
}



TEST_F(JamChain, NotRetriedTheJamEndsTheCallWithItsErrorAndTheScannerScansOnOnceCleared) {
    StartMachine("CLJAMNO", {"chart", "chart"});
    const HRESULT kKeep = HRESULT(0xA5AA0000);
    const struct {
        const char* name;
        Answers answers;
        HRESULT result;
    } cases[] = {
        // An owner without a retry prompt gets the jam's device error.
        {"not offered", {E_NOTIMPL, kKeep}, HRESULT(0xA5AA0002)},
        // The user cancelling the prompt stops the scan.
        {"cancelled", {E_ABORT, S_OK}, E_ABORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Jam();
        platform::ComPtr<Owner> owner;
        const Pulls got = Collect(c.answers, &owner);
        EXPECT_EQ(got.last, c.result);
        EXPECT_TRUE(got.bands.empty()) << "nothing of the jammed sheet reaches the consumer";
        // The device's error document goes to the consumer with the failure.
        EXPECT_TRUE(Has(got.lastMetadata, L"<ErrorCode>2</ErrorCode>")) << platform::to_utf8(got.lastMetadata);
        ExpectAskedToRetryOnly(*owner.Get());
        ClearPath();
    }
    // The scanner's own status reading notices the cleared path in its time:
    // until then a scan still meets the jam, and the user retries.
    platform::ComPtr<Owner> owner;
    ExpectEngineLevelSides(Collect({S_OK, E_NOTIMPL}, &owner), choice_, 2);
}

}  // namespace
}  // namespace chaintest
