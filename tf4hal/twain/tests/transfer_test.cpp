// The wrapper against the stand-in source: open and its refusals, the
// transfer-ready wait on a driven clock, memory transfers of a duplex sheet,
// failures of each triplet, and the feeder status.
#include "source_fixture.h"

#include <cstring>
#include <memory>

namespace tf4hal::testing {
namespace {

// Runs the wrapper through whole scans while the script decides what the source answers and logs
// what it was asked. A scan goes Open, optionally Configure, then Start, Read until it returns 0,
// and Finish or Cancel, with Close at the end. One scan record travels along: Start writes the
// size and kind of the image into it, and Read works from those fields, so a test that changes the
// record between the two changes what Read does. Tests that loop over a table must undo the
// script, clock or queue state of one row before the next, because the fixture prepares these once
// per test.
class TransferTest : public SourceTest {
protected:
    // The record is value-initialised, so Duplex, ScanDirection and Compression are 0 unless a
    // test sets them. 50 is the neutral tone setting: at 50 for both intensity and contrast,
    // ApplyToneCurve gives the identity table.
    _TFSCANINFO Record() const {
        _TFSCANINFO info{};
        info.ADF = 2;
        info.ScanHardware = TFSCANHRDW_ADF;
        info.DataType = TFSCANMODE_COLOR;
        info.Xresolution = info.Yresolution = 200;
        info.Intensity = info.Contrast = info.Threshold = 50;
        info.Window = {0, 0, 5, 3};
        return info;
    }
    // Reads an image to its end in buffers of the given size.
    std::vector<uint8_t> ReadImage(CTWAINwrap& wrap, _TFSCANINFO& info, int32_t bufferSize,
                                   std::vector<int32_t>* counts = nullptr) {
        std::vector<uint8_t> image, buffer(bufferSize);
        // The bound keeps a source that goes on delivering data from hanging the test; the normal
        // way out is the zero count below.
        for (int guard = 0; guard < 1000; ++guard) {
            _TFSTATUS status = TFHARDWARE_STATUS_OK;
            bool end = false;
            int32_t n = wrap.Read(&info, buffer.data(), bufferSize, &status, &end);
            // EXPECT and not ASSERT, because the fatal gtest macros need a function that returns
            // void.
            EXPECT_EQ(status, TFHARDWARE_STATUS_OK);
            // Recorded before the test for zero, so the closing 0 is part of the list that callers
            // compare.
            if (counts) counts->push_back(n);
            image.insert(image.end(), buffer.begin(), buffer.begin() + n);
            if (n == 0) break;
        }
        return image;
    }
};

TEST_F(TransferTest, OpenMapsTheSourceRefusals) {
    // The table below keeps a bare pointer into this string, so it has to live as long as the
    // table.
    const std::wstring noEntry = Wide(TWAIN_NOENTRY_FILE);
    struct Case {
        const char* what;
        // Null stands for the regular source the fixture loaded; the loop fills in its path.
        const wchar_t* path;
        // A plain function pointer, so the lambdas in the table cannot capture and reach the
        // script through their argument.
        void (*arrange)(twainds::Script&);
        _TFSTATUS status;
    };
    // A refused open is mapped by its condition code: no free connection is busy, an offline
    // device is not found, and a paper jam is a plain failure here, although the same code during
    // a transfer is reported as a jam. Among the capability sets, a bad value for the feeder is
    // tolerated and Open still succeeds, while a failure inside the source or TWCC_BUMMER makes
    // Open fail.
    const Case cases[] = {
        {"fine", nullptr, [](twainds::Script&) {}, TFHARDWARE_STATUS_OK},
        {"no such file", L"/nonexistent/PX4820.ds", [](twainds::Script&) {}, TFHARDWARE_STATUS_FAIL},
        {"no DS_Entry", noEntry.c_str(), [](twainds::Script&) {}, TFHARDWARE_STATUS_FAIL},
        {"not TWAIN 2", nullptr, [](twainds::Script& s) { s.twain2 = false; }, TFHARDWARE_STATUS_FAIL},
        {"busy", nullptr,
         [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, MSG_OPENDS}] = {TWRC_FAILURE, TWCC_MAXCONNECTIONS}; },
         TFHARDWARE_STATUS_DRIVERBUSY},
        {"offline", nullptr,
         [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, MSG_OPENDS}] = {TWRC_FAILURE, TWCC_CHECKDEVICEONLINE}; },
         TFHARDWARE_STATUS_NOTFOUND},
        {"jammed on open", nullptr,
         [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, MSG_OPENDS}] = {TWRC_FAILURE, TWCC_PAPERJAM}; },
         TFHARDWARE_STATUS_FAIL},
        {"feeder set fails inside", nullptr,
         [](twainds::Script& s) { s.capRefusals[{CAP_FEEDERENABLED, MSG_SET}] = {TWRC_FAILURE, 0, true}; },
         TFHARDWARE_STATUS_FAIL},
        {"sensing set fails inside", nullptr,
         [](twainds::Script& s) { s.capRefusals[{CAP_AUTOMATICSENSEMEDIUM, MSG_SET}] = {TWRC_FAILURE, TWCC_BUMMER}; },
         TFHARDWARE_STATUS_FAIL},
        {"feeder refused", nullptr,
         [](twainds::Script& s) { s.capRefusals[{CAP_FEEDERENABLED, MSG_SET}] = {TWRC_FAILURE, TWCC_BADVALUE}; },
         TFHARDWARE_STATUS_OK},
    };
    for (const Case& c : cases) {
        // Without this, the refusals arranged for one case would still be in force in the next.
        script_->Reset();
        c.arrange(*script_);
        // Declared inside the loop and not closed by hand: each round ends with its destructor,
        // which has to give the session back. That is why each successful case can expect id 1
        // again, and why the map holds one entry at most.
        CTWAINwrap wrap;
        EXPECT_EQ(wrap.Open(nullptr, c.path ? c.path : dsPath_.c_str()), c.status) << c.what;
        // Id 0 means no session. A failed open must leave the map empty too, or a half-opened
        // session would remain behind the error.
        EXPECT_EQ(wrap.SessionId(), c.status == TFHARDWARE_STATUS_OK ? 1 : 0) << c.what;
        EXPECT_EQ(SessionMap::Sessions().size(), c.status == TFHARDWARE_STATUS_OK ? 1u : 0u) << c.what;
    }
    CTWAINwrap none;
    EXPECT_EQ(none.Open(nullptr, nullptr), TFHARDWARE_STATUS_FAIL);
    // Without a session every operation fails, and Close succeeds.
    _TFSCANINFO info = Record();
    _TFSTATUS status;
    bool end;
    EXPECT_EQ(none.Configure(&info), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(none.Start(&info), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(none.Read(&info, nullptr, 0, &status, &end), 0);
    // Read reports through both its result and the status. A count of 0 with OK can be the end of
    // the image, while 0 with a failure status is an error, so a caller has to look at both.
    EXPECT_EQ(status, TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(none.Finish(&info), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(none.Cancel(), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(none.GetADFStatus(), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(none.Close(), TFHARDWARE_STATUS_OK);
}

TEST_F(TransferTest, TwoWrappersGetTheirOwnSessions) {
    CTWAINwrap first, second;
    ASSERT_EQ(first.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    ASSERT_EQ(second.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(first.SessionId(), 1);
    EXPECT_EQ(second.SessionId(), 2);
    EXPECT_STREQ(SessionMap::Find(1)->AppIdentity().ProductName, "TF4onTWAIN1");
    EXPECT_STREQ(SessionMap::Find(2)->AppIdentity().ProductName, "TF4onTWAIN2");
    EXPECT_EQ(TW_UINT32{SessionMap::Find(2)->AppIdentity().SupportedGroups}, 0x20000003u);
    // With the second session still open, this leaves a gap at 1. Ids are reused, so the third
    // wrapper gets 1; a running counter would give it 3.
    first.Close();
    CTWAINwrap third;
    ASSERT_EQ(third.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(third.SessionId(), 1);  // the smallest free id
}

TEST_F(TransferTest, DuplexSheetArrivesFrontThenBackWithPageAndSide) {
    // The seeds tell the sides apart: the bytes of the front count up from 0, those of the back
    // from 100. Both carry page number 1, as they belong to one sheet.
    AddPage(MakePage(1, TWCS_TOP, 5, 3, TWPT_RGB, 24, 0));
    AddPage(MakePage(1, TWCS_BOTTOM, 5, 3, TWPT_RGB, 24, 100));
    CTWAINwrap wrap;
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    _TFSCANINFO info = Record();
    info.Duplex = 1;
    info.ScanDirection = 7;
    ASSERT_EQ(wrap.Configure(&info), TFHARDWARE_STATUS_OK);

    ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
    // ScanDirection is passed on to the source as its source value.
    EXPECT_EQ(script_->lastSourceValue, 7);
    EXPECT_EQ(info.WidthPixels, 5);
    EXPECT_EQ(info.WidthBytes, 16);  // 15 bytes padded to 4
    EXPECT_EQ(info.Lines, 3);
    EXPECT_EQ(info.PixelBits, 24);
    EXPECT_EQ(info.DataType, TFSCANMODE_COLOR);
    EXPECT_EQ(info.PagesScanned, 1);
    EXPECT_EQ(info.ActiveSide, 0);
    EXPECT_EQ(clock_.sleeps, 1);  // the source was ready while enabling
    std::vector<int32_t> counts;
    // A 40-byte buffer has room for two 16-byte lines, with 8 bytes left unused. The three lines
    // therefore arrive as 32 bytes, then 16, then the 0 that ends the image.
    std::vector<uint8_t> front = ReadImage(wrap, info, 40, &counts);
    EXPECT_EQ(counts, (std::vector<int32_t>{32, 16, 0}));  // whole lines only
    ASSERT_EQ(front.size(), 48u);
    // Red and blue change places in every 3-byte group of a line.
    EXPECT_EQ(front[0], 2);
    EXPECT_EQ(front[1], 1);
    EXPECT_EQ(front[2], 0);
    EXPECT_EQ(front[15], 15);  // the padding byte is not part of a group
    // The second line starts at byte 16 with 16, 17, 18, which become 18, 17, 16. Swapping
    // restarts at each line; groups counted on through the padding byte would give other values
    // here.
    EXPECT_EQ(front[16], 18);
    EXPECT_EQ(info.LinesScanned, 3);
    // Finish ends the transfer of the front alone. The back is still pending, so the feeder
    // reports a page; after the second Finish nothing is pending and it reports empty.
    EXPECT_EQ(wrap.Finish(&info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_PAGE);

    // The back follows without enabling the source again.
    const size_t enables = CallsOf(DAT_USERINTERFACE).size();
    ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(CallsOf(DAT_USERINTERFACE).size(), enables);
    EXPECT_EQ(info.PagesScanned, 1);
    EXPECT_EQ(info.ActiveSide, 1);
    // The buffer is larger than the 48-byte image, so one read takes it whole and the next returns
    // 0.
    std::vector<uint8_t> back = ReadImage(wrap, info, 1000);
    ASSERT_EQ(back.size(), 48u);
    EXPECT_EQ(back[0], 102);
    EXPECT_EQ(back[2], 100);
    EXPECT_EQ(wrap.Finish(&info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_EMPTY);
    wrap.Close();
    // Gives the handle check in TearDown its meaning: the source did allocate containers, so an
    // unchanged count shows they were freed and not that there were none.
    EXPECT_GT(script_->containersAllocated, 0);
}

TEST_F(TransferTest, OnlyUncompressed24BitImagesAreSwapped) {
    struct Case {
        int16_t pixelType;
        int16_t bits;
        int32_t compression;
        bool swapped;
    };
    // Swapping needs a colour image and compression 0. 48-bit colour is swapped as well as 24-bit.
    const Case cases[] = {
        {TWPT_RGB, 24, 0, true},
        {TWPT_RGB, 24, 1, false},
        {TWPT_GRAY, 8, 0, false},
        {TWPT_RGB, 48, 0, true},
    };
    for (const Case& c : cases) {
        script_->Reset();
        AddPage(MakePage(3, TWCS_TOP, 4, 2, c.pixelType, c.bits, 10));
        CTWAINwrap wrap;
        ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
        _TFSCANINFO info = Record();
        ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
        // Set after Start and before the first Read, since Read takes the decision to swap from
        // the record.
        info.Compression = c.compression;
        std::vector<uint8_t> image = ReadImage(wrap, info, 4096);
        ASSERT_FALSE(image.empty());
        const uint8_t first = image[0];
        // The page starts with 10, 11, 12, so an untouched image begins with 10 and a swapped
        // 24-bit one with 12. The check asks only whether the first byte changed, and so does not
        // pin down how the samples of a 48-bit pixel are exchanged.
        EXPECT_EQ(first != 10, c.swapped) << c.bits << " bits, compression " << c.compression;
        // Start replaces the requested data type with that of the actual image: the record asks
        // for colour, yet the 8-bit page turns it into grey.
        EXPECT_EQ(info.DataType, c.bits == 48 ? TFSCANMODE_COLOR48 : c.bits == 24 ? TFSCANMODE_COLOR : TFSCANMODE_GREY);
        // The page number given by the source, not a count of images: this is the first image of
        // the job and the value is 3.
        EXPECT_EQ(info.PagesScanned, 3);
    }
}

TEST_F(TransferTest, ABufferSmallerThanALineAsksForNothing) {
    AddPage(MakePage(1, TWCS_TOP, 5, 3, TWPT_RGB, 24, 0));
    CTWAINwrap wrap;
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    _TFSCANINFO info = Record();
    ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
    uint8_t small[10];
    _TFSTATUS status;
    bool end;
    // A line takes 16 bytes and the buffer has 10. The answer is 0 with OK, the same as at the end
    // of an image, so a caller must provide at least WidthBytes or it will take the image for
    // finished.
    EXPECT_EQ(wrap.Read(&info, small, sizeof small, &status, &end), 0);
    EXPECT_EQ(status, TFHARDWARE_STATUS_OK);
    // A record that cannot describe a transfer never reaches the source.
    const size_t transfers = CallsOf(DAT_IMAGEMEMXFER).size();
    info.WidthBytes = 0;
    EXPECT_EQ(wrap.Read(&info, small, sizeof small, &status, &end), 0);
    EXPECT_EQ(status, TFHARDWARE_STATUS_FAIL);
    // Restored so that the next two reads are refused for their own reason, the negative size and
    // the null buffer, and not for the line width.
    info.WidthBytes = 16;
    EXPECT_EQ(wrap.Read(&info, small, -5, &status, &end), 0);
    EXPECT_EQ(status, TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(wrap.Read(&info, nullptr, 64, &status, &end), 0);
    EXPECT_EQ(status, TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(CallsOf(DAT_IMAGEMEMXFER).size(), transfers);
    EXPECT_EQ(wrap.Cancel(), TFHARDWARE_STATUS_OK);
}

TEST_F(TransferTest, TransferFailuresReachTheCallerAsStatuses) {
    struct Case {
        TW_UINT16 condition;
        _TFSTATUS status;
    };
    const Case cases[] = {
        {TWCC_PAPERJAM, TFHARDWARE_STATUS_PAPERJAM},       {TWCC_PAPERDOUBLEFEED, TFHARDWARE_STATUS_DOUBLE_FEED},
        {TWCC_CHECKDEVICEONLINE, TFHARDWARE_STATUS_NOTFOUND}, {TWCC_INTERLOCK, TFHARDWARE_STATUS_LIDOPEN},
        {TWCC_NOMEDIA, TFHARDWARE_STATUS_ADF_EMPTY},       {0x8000, TFHARDWARE_STATUS_DOCSKEW},
        {0x8001, TFHARDWARE_STATUS_SHIPLOCK},              {TWCC_BUMMER, TFHARDWARE_STATUS_FAIL},
    };
    for (const Case& c : cases) {
        script_->Reset();
        AddPage(MakePage(1, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
        // The second page keeps an image waiting behind the failed one. The empty feeder after
        // Cancel is then the effect of Cancel and not of having run out of pages.
        AddPage(MakePage(2, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
        script_->transferFailures[0] = c.condition;
        CTWAINwrap wrap;
        ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
        _TFSCANINFO info = Record();
        ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        _TFSTATUS status;
        bool end;
        EXPECT_EQ(wrap.Read(&info, buffer, sizeof buffer, &status, &end), 0);
        EXPECT_EQ(status, c.status) << c.condition;
        EXPECT_FALSE(end);
        // Cancel ends the job: the feeder counts as empty until the source closes.
        EXPECT_EQ(wrap.Cancel(), TFHARDWARE_STATUS_OK);
        EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_EMPTY);
        EXPECT_EQ(wrap.Close(), TFHARDWARE_STATUS_OK);
        // Once closed there is no session to ask, so the status is a failure and no longer empty.
        EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_FAIL);
    }
}

TEST_F(TransferTest, EachTripletOfAScanCanFail) {
    struct Case {
        const char* what;
        std::pair<TW_UINT16, TW_UINT16> triplet;
        twainds::Refusal refusal;
        _TFSTATUS start;
        _TFSTATUS finish;
    };
    // The two statuses are for Start and Finish. When the source value or the enable fails, Start
    // fails and so does Finish, as no scan is under way. When the image information fails, the
    // source is already enabled, so Start fails but Finish can still end the job. Refused page and
    // side data, memory setup or disable do not reach the caller.
    const Case cases[] = {
        {"source value fails inside", {DAT_USERINTERFACE, kMsgSourceValue}, {TWRC_FAILURE, 0, true},
         TFHARDWARE_STATUS_FAIL, TFHARDWARE_STATUS_FAIL},
        {"source value refused", {DAT_USERINTERFACE, kMsgSourceValue}, {TWRC_FAILURE, TWCC_BADVALUE},
         TFHARDWARE_STATUS_OK, TFHARDWARE_STATUS_OK},
        {"enable jams", {DAT_USERINTERFACE, MSG_ENABLEDS}, {TWRC_FAILURE, TWCC_PAPERJAM},
         TFHARDWARE_STATUS_PAPERJAM, TFHARDWARE_STATUS_FAIL},
        {"enable cancelled", {DAT_USERINTERFACE, MSG_ENABLEDS}, {TWRC_CANCEL, 0},
         TFHARDWARE_STATUS_USERCANCEL, TFHARDWARE_STATUS_FAIL},
        {"image information", {DAT_IMAGEINFO, MSG_GET}, {TWRC_FAILURE, TWCC_BUMMER},
         TFHARDWARE_STATUS_FAIL, TFHARDWARE_STATUS_OK},
        {"page and side", {kDatSourceImageInfo, MSG_GET}, {TWRC_FAILURE, TWCC_BADPROTOCOL},
         TFHARDWARE_STATUS_OK, TFHARDWARE_STATUS_OK},
        {"memory setup", {DAT_SETUPMEMXFER, MSG_GET}, {TWRC_FAILURE, TWCC_BUMMER},
         TFHARDWARE_STATUS_OK, TFHARDWARE_STATUS_OK},
        {"end of transfer", {DAT_PENDINGXFERS, MSG_ENDXFER}, {TWRC_FAILURE, TWCC_PAPERDOUBLEFEED},
         TFHARDWARE_STATUS_OK, TFHARDWARE_STATUS_DOUBLE_FEED},
        {"disable", {DAT_USERINTERFACE, MSG_DISABLEDS}, {TWRC_FAILURE, 0, true},
         TFHARDWARE_STATUS_OK, TFHARDWARE_STATUS_OK},
    };
    for (const Case& c : cases) {
        script_->Reset();
        AddPage(MakePage(4, TWCS_TOP, 8, 2, TWPT_GRAY, 8, 0));
        script_->refusals[c.triplet] = c.refusal;
        CTWAINwrap wrap;
        ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK) << c.what;
        _TFSCANINFO info = Record();
        info.ScanDirection = 200;  // handed to the source again at Finish
        EXPECT_EQ(wrap.Start(&info), c.start) << c.what;
        // Skipped after a failed Start, because ReadImage expects each read to succeed.
        if (c.start == TFHARDWARE_STATUS_OK) ReadImage(wrap, info, 64);
        EXPECT_EQ(wrap.Finish(&info), c.finish) << c.what;
        EXPECT_EQ(wrap.Close(), TFHARDWARE_STATUS_OK);
    }
}

TEST_F(TransferTest, IdleBudgetEndsAWaitForASilentSource) {
    AddPage(MakePage(1, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
    script_->xferReady = twainds::XferReady::Never;
    CTWAINwrap wrap;
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    _TFSCANINFO info = Record();
    EXPECT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_USERCANCEL);
    // Idle time is counted in steps of the driven clock, not read from it.
    EXPECT_EQ(clock_.sleptMs, CTWAINwrap::kIdleBudgetMs + CTWAINwrap::kIdleStepMs);
    // The wait gives up when the idle time exceeds the budget, not when it reaches it: 3000 steps
    // fill the budget and one more goes past it. Changing the budget or the step alone changes
    // this number.
    EXPECT_EQ(clock_.sleeps, 3001);
    wrap.Close();
}

TEST_F(TransferTest, WaitEndsOnTheSourceMessageNotOnOthers) {
    struct Case {
        twainds::XferReady mode;
        int unrelated;
        _TFSTATUS status;
        int sleeps;
    };
    // Unrelated messages neither end the wait nor cost a sleep. Readiness during the enable takes
    // no sleep here with two messages queued, while the duplex test, which sets none, counts one.
    // The foreign case ends as a user cancel after a single sleep, long before the idle budget is
    // used up.
    const Case cases[] = {
        {twainds::XferReady::ByMessage, 0, TFHARDWARE_STATUS_OK, 0},
        {twainds::XferReady::ByMessage, 3, TFHARDWARE_STATUS_OK, 0},
        {twainds::XferReady::DuringEnable, 2, TFHARDWARE_STATUS_OK, 0},
        {twainds::XferReady::Foreign, 0, TFHARDWARE_STATUS_USERCANCEL, 1},
    };
    for (const Case& c : cases) {
        script_->Reset();
        // Assigned in place, because the sleep hook holds the address of this object.
        clock_ = DrivenClock{};
        AddPage(MakePage(1, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
        script_->xferReady = c.mode;
        script_->unrelatedMessages = c.unrelated;
        CTWAINwrap wrap;
        ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
        _TFSCANINFO info = Record();
        EXPECT_EQ(wrap.Start(&info), c.status);
        EXPECT_EQ(clock_.sleeps, c.sleeps);
        wrap.Close();
        MSG msg;
        // What a case leaves in the thread queue would otherwise be seen by the wait of the next
        // one and change its number of sleeps.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
}

TEST_F(TransferTest, QuitEndsTheWaitAndStaysForTheHost) {
    AddPage(MakePage(1, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
    script_->xferReady = twainds::XferReady::Never;
    CTWAINwrap wrap;
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    _TFSCANINFO info = Record();
    PostQuitMessage(7);
    // The transfer is attempted at once, and fails: nothing is ready.
    EXPECT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_FAIL);
    EXPECT_EQ(clock_.sleeps, 0);
    MSG msg;
    // The wrapper meets the quit message in its own wait and has to leave it in the queue with the
    // exit code intact. If it were swallowed, the message loop of the host would not learn that it
    // should end.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    wrap.Close();
}

TEST_F(TransferTest, FeederStatusFollowsTheJobAndTheSource) {
    CTWAINwrap wrap;
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_PAGE);  // feeder on and loaded
    script_->caps[CAP_FEEDERLOADED].current = 0;
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_EMPTY);
    // The loaded capability is still 0 here, so the answer of a page shows that it does not count
    // while the feeder is off.
    script_->caps[CAP_FEEDERENABLED].current = 0;
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_PAGE);  // no feeder: a page is always there
    script_->capRefusals[{CAP_FEEDERENABLED, MSG_GETCURRENT}] = {TWRC_FAILURE, TWCC_BUMMER};
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_FAIL);
    // An unsupported capability is read as a source without a feeder, whereas any other trouble,
    // like the TWCC_BUMMER above, is a failure.
    script_->capRefusals[{CAP_FEEDERENABLED, MSG_GETCURRENT}] = {TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_PAGE);
    // After a cancelled job the feeder counts as empty until the source closes.
    EXPECT_EQ(wrap.Cancel(), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_EMPTY);
    wrap.Close();
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    // With the refusal gone and both capabilities back at 1, only a remembered cancel could still
    // make the feeder look empty. The page reported below shows that closing and opening again has
    // cleared it.
    script_->capRefusals.clear();
    script_->caps[CAP_FEEDERENABLED].current = 1;
    script_->caps[CAP_FEEDERLOADED].current = 1;
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_PAGE);
    wrap.Close();
}

// A source that reads sheet by sheet: it counts the client's asks for what
// comes next, and can say why it has no first image.
class SheetPages : public twainds::ScriptedPages {
public:
    // TWCC_SUCCESS means that there is no reason to report.
    explicit SheetPages(TW_UINT16 why = TWCC_SUCCESS) : why_(why) {}
    // Only counts; which images are delivered depends on the pages a test adds.
    void LookAhead() override { ++lookAheads; }
    TW_UINT16 FailureCondition() const override { return why_; }
    int lookAheads = 0;

private:
    TW_UINT16 why_;
};

// A source that finds no first image and says why fails the enable with it:
// the wrapper answers the mapped status at once instead of waiting out its
// idle budget for a transfer that will not come.
TEST_F(TransferTest, ASourceWithoutAFirstImageTellsWhyAtTheEnable) {
    const std::pair<TW_UINT16, _TFSTATUS> cases[] = {
        {TWCC_NOMEDIA, TFHARDWARE_STATUS_ADF_EMPTY},
        {TWCC_PAPERJAM, TFHARDWARE_STATUS_PAPERJAM},
        {TWCC_INTERLOCK, TFHARDWARE_STATUS_LIDOPEN},
    };
    for (const auto& [why, status] : cases) {
        SCOPED_TRACE(why);
        // No page is added, so the enable finds no first image. The script owns the object, and
        // the next round replaces it.
        script_->pages = std::make_unique<SheetPages>(why);
        CTWAINwrap wrap;
        ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
        _TFSCANINFO info = Record();
        ASSERT_EQ(wrap.Configure(&info), TFHARDWARE_STATUS_OK);
        // The clock runs on across the cases, so the check compares with the count just before
        // Start.
        const int sleeps = clock_.sleeps;
        EXPECT_EQ(wrap.Start(&info), status);
        EXPECT_EQ(clock_.sleeps, sleeps) << "no wait for a transfer";
        // The feeder counts as empty after each of these failures, a jam or an open cover
        // included.
        EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_EMPTY);
        EXPECT_EQ(wrap.Cancel(), TFHARDWARE_STATUS_OK);
        wrap.Close();
    }
}

// The source asks for the next sheet only when the client has taken the
// whole image and ends its transfer; a transfer ended untaken (a client that
// stops) asks for nothing more.
TEST_F(TransferTest, OnlyATakenImageMovesTheFeederOn) {
    // The script takes ownership in the next line; this pointer stays valid for reading the
    // counter as long as the script keeps these pages.
    auto* pages = new SheetPages;
    script_->pages.reset(pages);
    pages->Add(MakePage(1, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
    pages->Add(MakePage(2, TWCS_TOP, 5, 3, TWPT_GRAY, 8, 0));
    CTWAINwrap wrap;
    ASSERT_EQ(wrap.Open(nullptr, dsPath_.c_str()), TFHARDWARE_STATUS_OK);
    _TFSCANINFO info = Record();
    info.DataType = TFSCANMODE_GREY;
    ASSERT_EQ(wrap.Configure(&info), TFHARDWARE_STATUS_OK);
    ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
    // Five grey pixels take 5 bytes, padded to 8, and three such lines make 24.
    EXPECT_EQ(ReadImage(wrap, info, 1000).size(), 24u);
    EXPECT_EQ(wrap.Finish(&info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(pages->lookAheads, 1);
    EXPECT_EQ(wrap.GetADFStatus(), TFHARDWARE_STATUS_ADF_PAGE);
    // The second sheet's image is ready; the client stops without taking it.
    ASSERT_EQ(wrap.Start(&info), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(wrap.Cancel(), TFHARDWARE_STATUS_OK);
    EXPECT_EQ(pages->lookAheads, 1);
    wrap.Close();
}

}  // namespace
}  // namespace tf4hal::testing
