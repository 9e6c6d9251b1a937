// The activity-status stand-in: answers in script order then the standing
// one, the cancel flag from another thread, the optional second interface,
// and the record of calls.
#include <kirnactivity/ActivityStatus.h>

#include <gtest/gtest.h>

#include <thread>

using kirnactivity::ActivityStatus;
using kirnactivity::CallKind;
using platform::ComPtr;

namespace {

// Owns one BSTR for the length of a test. Null text stays a NULL BSTR, which SysFreeString
// accepts.
struct Bstr {
    BSTR s;
    explicit Bstr(const wchar_t* text) : s(text ? SysAllocString(text) : nullptr) {}
    ~Bstr() { SysFreeString(s); }
};

TEST(ActivityStatusStandIn, EachKindAnswersItsScriptInTurnThenItsStandingAnswer) {
    auto status = ActivityStatus::make();
    ComPtr<IKirnActivityStatus2> second;
    ASSERT_EQ(status->QueryInterface(IID_PPV_ARGS(&second)), S_OK);
    // The standing answer is set after the script yet has to wait for it: the four calls below
    // give KIRN_KEEP_COLLECTED, S_FALSE, then E_NOTIMPL twice.
    status->script(CallKind::PromptContinue, {KIRN_KEEP_COLLECTED, S_FALSE});
    status->set_answer(CallKind::PromptContinue, E_NOTIMPL);
    status->script(CallKind::Progress, {E_FAIL});
    Bstr text(L"Paper jam");
    EXPECT_EQ(second->PromptContinue(text.s), KIRN_KEEP_COLLECTED);
    EXPECT_EQ(second->PromptContinue(text.s), S_FALSE);
    EXPECT_EQ(second->PromptContinue(text.s), E_NOTIMPL);
    EXPECT_EQ(second->PromptContinue(text.s), E_NOTIMPL);
    // Other kinds keep their own answers.
    EXPECT_EQ(status->Progress(1, 10, 1, nullptr), E_FAIL);
    // Progress had one scripted answer and no standing one, so its second call falls back to S_OK,
    // as does ReportError, which was given neither.
    EXPECT_EQ(status->Progress(1, 10, 2, nullptr), S_OK);
    EXPECT_EQ(status->ReportError(text.s), S_OK);
}

TEST(ActivityStatusStandIn, TheCancelFlagSetOnAnotherThreadIsWhatCancelledAnswers) {
    auto status = ActivityStatus::make();
    // Starts as true, so that reading false afterwards proves the call wrote it.
    VARIANT_BOOL cancelled = VARIANT_TRUE;
    EXPECT_EQ(status->get_Cancelled(&cancelled), S_OK);
    EXPECT_EQ(cancelled, VARIANT_FALSE);
    std::thread owner([&] { status->set_cancelled(true); });
    // Joining first makes sure the flag is set before it is asked for again; without it the next
    // answer would depend on timing.
    owner.join();
    // The flag and the HRESULT are independent: a failing answer must still fill in the out
    // parameter.
    status->set_answer(CallKind::Cancelled, E_UNEXPECTED);
    EXPECT_EQ(status->get_Cancelled(&cancelled), E_UNEXPECTED);
    EXPECT_EQ(cancelled, VARIANT_TRUE);
    // The record keeps what each call answered at its time, so the first entry stays false
    // although the flag is now true.
    auto seen = status->calls(CallKind::Cancelled);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].cancelled);
    EXPECT_TRUE(seen[1].cancelled);
}

TEST(ActivityStatusStandIn, AnOwnerWithoutPromptContinueDoesNotAnswerTheSecondInterface) {
    auto status = ActivityStatus::make(false);
    ComPtr<IKirnActivityStatus2> second;
    EXPECT_EQ(status->QueryInterface(IID_PPV_ARGS(&second)), E_NOINTERFACE);
    EXPECT_FALSE(second);
    ComPtr<IKirnActivityStatus> first;
    EXPECT_EQ(status->QueryInterface(IID_PPV_ARGS(&first)), S_OK);
    // Withholding the second interface must not take IDispatch away with it.
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(status->QueryInterface(IID_PPV_ARGS(&dispatch)), S_OK);
}

TEST(ActivityStatusStandIn, EveryCallIsRecordedWithItsArgumentsInOrder) {
    auto status = ActivityStatus::make();
    // A BSTR of length zero, unlike the NULL passed to ReportError below.
    Bstr empty(L""), text(L"Scanning page 1");
    status->Progress(3, 100, 40, text.s);
    status->ReportError(nullptr);
    status->PromptRetry(empty.s);
    auto calls = status->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, CallKind::Progress);
    EXPECT_EQ(calls[0].module_id, 3);
    EXPECT_EQ(calls[0].maximum, 100);
    EXPECT_EQ(calls[0].current, 40);
    EXPECT_EQ(calls[0].text, L"Scanning page 1");
    EXPECT_EQ(calls[1].kind, CallKind::ReportError);
    EXPECT_FALSE(calls[1].text.has_value());  // NULL stays apart from empty
    EXPECT_EQ(calls[2].kind, CallKind::PromptRetry);
    EXPECT_EQ(calls[2].text, L"");
    status->clear_calls();
    EXPECT_TRUE(status->calls().empty());
}

}  // namespace
