// The error record: code pairs, truncation, optional outputs, copying
// between objects and the per-thread last error.
#include "error.h"
#include "thread_error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

namespace {
// Adds nothing of its own, so the tests reach the inherited SetError, GetError and CopyErrorFrom
// with no device behind them.
class Probe : public ErrorContainer {};
}  // namespace

TEST(EngineErrorRecord, NewObjectReportsZeroCodes) {
    Probe p;
    // Each output starts away from zero, so the zeros expected below can only have been written by
    // GetError.
    BYTE s = 0xFF;
    DWORD l = 1, i = 1;
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    memset(text, 'x', sizeof(text));
    p.GetError(&s, &l, &i, text);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(l, 0u);
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(text[0], 0);
}

TEST(EngineErrorRecord, ErrorRecordSitsAtTheStartOfTheObject) {
    Probe p;
    p.SetError(ErrPair::kCoverOpen, 27, "cover");
    // Reads the record through a cast instead of GetError. This works only while Error lies at
    // offset 0, so a member placed ahead of it would break the test.
    const Error* e = reinterpret_cast<const Error*>(&p);
    EXPECT_EQ(e->byShortErrorCode, 104);
    EXPECT_EQ(e->dwLongErrorCode, 2014u);
}

TEST(EngineErrorRecord, CodePairsMatchTheirTable) {
    struct Row {
        ErrPair::Pair pair;
        BYTE s;
        DWORD l;
    };
    // Short codes must be compared too, because long codes repeat: kInternal, kNotImplemented and
    // kLockState share 2999 and differ only as 123, 168 and 251.
    const Row rows[] = {
        {ErrPair::kInvalidParameter, 151, 2005}, {ErrPair::kNoMemory, 152, 2006},
        {ErrPair::kDeviceBusy, 150, 2000},       {ErrPair::kNoDevice, 155, 2019},
        {ErrPair::kSystemCall, 250, 2023},       {ErrPair::kNoAcknowledge, 174, 2011},
        {ErrPair::kPaperJam, 103, 2013},         {ErrPair::kCoverOpen, 104, 2014},
        {ErrPair::kNoPaper, 105, 2015},          {ErrPair::kShadingCheck, 7, 2020},
        {ErrPair::kMemoryTest, 4, 2024},         {ErrPair::kControllerMemory, 192, 3004},
        {ErrPair::kSkewed, 253, 2033},           {ErrPair::kInternal, 123, 2999},
        {ErrPair::kNotImplemented, 168, 2999},   {ErrPair::kLockState, 251, 2999},
        {ErrPair::kMultiFeedContinue, 187, 3101},
    };
    for (const Row& r : rows) {
        // A new object per row starts at zero codes, so a pair that was not stored cannot pass on
        // the previous row's values.
        Probe p;
        p.SetError(r.pair, 41, "x");
        BYTE s = 0;
        DWORD l = 0, i = 0;
        p.GetError(&s, &l, &i, nullptr);
        EXPECT_EQ(s, r.s);
        EXPECT_EQ(l, r.l);
        EXPECT_EQ(i, 41u);
    }
}

TEST(EngineErrorRecord, LongDescriptionIsCutTo511Characters) {
    Probe p;
    std::string longText(2000, 'a');
    p.SetError(123, 2999, 8, longText.c_str());
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    p.GetError(nullptr, nullptr, nullptr, text);
    EXPECT_EQ(strlen(text), 511u);
    // The same object still holds the 511 characters, so a null description has to clear the old
    // text, not leave it in place.
    p.SetError(123, 2999, 8, nullptr);
    p.GetError(nullptr, nullptr, nullptr, text);
    EXPECT_STREQ(text, "");
}

TEST(EngineErrorRecord, AnyOutputMayBeNull) {
    Probe p;
    p.SetError(155, 2019, 4, "at UsbIO::OpenDevice(),if if(!found)");
    p.GetError(nullptr, nullptr, nullptr, nullptr);
    DWORD i = 0;
    p.GetError(nullptr, nullptr, &i, nullptr);
    EXPECT_EQ(i, 4u);
    BYTE s = 0;
    p.GetError(&s, nullptr, nullptr, nullptr);
    EXPECT_EQ(s, 155);
}

TEST(EngineErrorRecord, CopyErrorFromTakesAllFourFieldsUnchanged) {
    Probe inner, outer;
    // Fills every field first, so one that CopyErrorFrom missed would still show 151, 2005, 9 or
    // "outer".
    outer.SetError(151, 2005, 9, "outer");
    inner.SetError(104, 2014, 27, "at MAINBOARD_VU50::FeedPaper(),cover");
    outer.CopyErrorFrom(inner);
    BYTE s = 0;
    DWORD l = 0, i = 0;
    char text[ERROR_DESCRIPTION_MAXLENGTH];
    outer.GetError(&s, &l, &i, text);
    EXPECT_EQ(s, 104);
    EXPECT_EQ(l, 2014u);
    EXPECT_EQ(i, 27u);
    EXPECT_STREQ(text, "at MAINBOARD_VU50::FeedPaper(),cover");
}

TEST(EngineThreadError, EachThreadKeepsItsOwnPair) {
    // Set before the second thread starts: if the pair were shared, that thread would read 155 and
    // 2019 instead of zeros.
    SetThreadError(155, 2019);
    BYTE otherShort = 0xFF;
    DWORD otherLong = 0xFFFF;
    std::thread t([&] {
        GetThreadError(&otherShort, &otherLong);  // never failed: (0, 0)
        SetThreadError(104, 2014);
        ThreadErrorThreadDetach();
    });
    // The lambda writes otherShort and otherLong by reference, so they may be read only after the
    // join.
    t.join();
    EXPECT_EQ(otherShort, 0);
    EXPECT_EQ(otherLong, 0u);
    BYTE s = 0;
    DWORD l = 0;
    GetThreadError(&s, &l);
    EXPECT_EQ(s, 155);
    EXPECT_EQ(l, 2019u);
}

TEST(EngineThreadError, CopyDriverErrorToThreadTakesShortAndLongCode) {
    Probe p;
    p.SetError(ErrPair::kNoAcknowledge, 6, "at ASICCmd::WriteCommand(),if (!success)");
    // A new thread's pair starts at (0, 0), so 174 and 2011 can only come from the copy. The
    // captured Probe outlives the thread because of the join below.
    std::thread t([&] {
        CopyDriverErrorToThread(p);
        BYTE s = 0;
        DWORD l = 0;
        GetThreadError(&s, &l);
        EXPECT_EQ(s, 174);
        EXPECT_EQ(l, 2011u);
    });
    t.join();
}
