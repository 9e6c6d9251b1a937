// The session with a data source and no source manager: opening and its
// refusals, units, composite results, containers, the callback, the memory
// entry points and the TWAIN states each operation is allowed in.
#include "source_fixture.h"

namespace tf4hal::testing {
namespace {

class SessionTest : public SourceTest {
protected:
    // A session opened on the stand-in and entered in the map (as the
    // wrapper does), so the source's callbacks reach it.
    TW_UINT32 Open(CTWAINSession& session, const wchar_t* path = nullptr) {
        // The 9 given here must equal the SessionMap key below, because the source's callback
        // finds its session by application id. This is an EXPECT because gtest's ASSERT macros
        // need a function that returns void.
        EXPECT_EQ(session.OpenDSM(TF4ApplicationIdentity(9), 9), 0u);
        TW_UINT32 r = session.OpenDS(path ? path : dsPath_.c_str());
        // The map holds a bare pointer to the caller's local session. It is entered only after a
        // successful open, so a refused session needs no erase, just CloseDSM.
        if (r == 0) SessionMap::Sessions()[9] = &session;
        return r;
    }
    void Close(CTWAINSession& session) {
        // The entry goes first, so no callback can reach the session while it is being taken down.
        // The results below are ignored on purpose: from state 4, for example, DisableDS is
        // refused with kTWSeqError and CloseDS still does its work.
        SessionMap::Sessions().erase(9);
        session.DisableDS();
        session.CloseDS();
        session.CloseDSM();
    }
};

TEST_F(SessionTest, OpensInInchesWithTheSettingsEverySourceMustTake) {
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    EXPECT_EQ(session.State(), 4);
    EXPECT_EQ(session.Unit(), TWUN_INCHES);
    EXPECT_EQ(TW_UINT32{session.SourceIdentity().Id}, 9u);
    EXPECT_STREQ(session.AppIdentity().ProductName, "TF4onTWAIN9");
    EXPECT_EQ(TW_UINT32{script_->entryPoint.Size}, sizeof(TW_ENTRYPOINT));
    // SetsOf gives one inner list for each set the source received, so {{0}} demands exactly one
    // set, with the value 0. A repeated set would fail here too.
    EXPECT_EQ(SetsOf(CAP_INDICATORS), (std::vector<std::vector<int64_t>>{{0}}));
    EXPECT_EQ(SetsOf(ICAP_XFERMECH), (std::vector<std::vector<int64_t>>{{TWSX_NATIVE}}));
    EXPECT_EQ(SetsOf(ICAP_UNITS), (std::vector<std::vector<int64_t>>{{TWUN_INCHES}}));
    EXPECT_GT(script_->containersAllocated, 0);
    Close(session);
    EXPECT_EQ(session.State(), 2);
}

TEST_F(SessionTest, RefusesSourcesItCannotLoadOrThatAreNotTwain2) {
    // The table below stores only the c_str() pointer, so this string must outlive it.
    const std::wstring noEntry = Wide(TWAIN_NOENTRY_FILE);
    struct Case {
        const wchar_t* path;
        bool twain2;
    };
    const Case cases[] = {
        {L"/nonexistent/folder/PX4820.ds", true},
        {noEntry.c_str(), true},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        // Reset has to come before the row's own setting, or it would undo it.
        script_->Reset();
        script_->twain2 = c.twain2;
        CTWAINSession session;
        EXPECT_EQ(Open(session, c.path), kTWSeqError);
        // A refused open falls back to state 3 with the manager still open, which is why CloseDSM
        // alone ends each pass. For a library whose entry point was never found the log is empty
        // and the loop below has nothing to check.
        EXPECT_EQ(session.State(), 3);
        // Nothing went past the identity query.
        for (const auto& call : script_->log) EXPECT_EQ(call.msg, kMsgQueryIdentity);
        session.CloseDSM();
    }
    // An open without a path uses the one given before.
    CTWAINSession again;
    ASSERT_EQ(again.OpenDSM(TF4ApplicationIdentity(9), 9), 0u);
    EXPECT_EQ(again.OpenDS(nullptr), kTWSeqError);
}

TEST_F(SessionTest, OpenRefusalsTable) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and change only
        // the script they are handed.
        void (*arrange)(twainds::Script&);
        TW_UINT32 result;
    };
    // The rows follow the order of an open. A failure at the identity query or the entry points
    // becomes kTWSeqError, a refusal of MSG_OPENDS keeps its own return and condition codes, and
    // an exception becomes kTWBummer. After that, the capability rows fail an open that the source
    // had already accepted.
    const Case cases[] = {
        {"identity query fails",
         [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, kMsgQueryIdentity}] = {}; }, kTWSeqError},
        {"entry points refused", [](twainds::Script& s) { s.refusals[{DAT_ENTRYPOINT, MSG_SET}] = {}; }, kTWSeqError},
        {"busy", [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, MSG_OPENDS}] = {TWRC_FAILURE, TWCC_MAXCONNECTIONS}; },
         TWComposite(TWRC_FAILURE, TWCC_MAXCONNECTIONS)},
        {"offline",
         [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, MSG_OPENDS}] = {TWRC_FAILURE, TWCC_CHECKDEVICEONLINE}; },
         TWComposite(TWRC_FAILURE, TWCC_CHECKDEVICEONLINE)},
        {"throws on open",
         [](twainds::Script& s) { s.refusals[{DAT_IDENTITY, MSG_OPENDS}] = {TWRC_FAILURE, 0, true}; }, kTWBummer},
        {"indicators bad value",
         [](twainds::Script& s) { s.capRefusals[{CAP_INDICATORS, MSG_SET}] = {TWRC_FAILURE, TWCC_BADVALUE}; },
         kTWBadValue},
        {"indicators stay on", [](twainds::Script& s) { s.caps[CAP_INDICATORS].allowed = {1}; }, kTWBadValue},
        {"transfer mechanism reads back wrong",
         [](twainds::Script& s) { s.caps[ICAP_XFERMECH].itemType = TWTY_UINT32; }, kTWBummer},
        {"units fail inside the source",
         [](twainds::Script& s) { s.capRefusals[{ICAP_UNITS, MSG_SET}] = {TWRC_FAILURE, TWCC_BUMMER}; }, kTWBummer},
        {"only pixels",
         [](twainds::Script& s) {
             // Pixels are the one unit on offer, so there is no physical unit to fall back on and
             // the open fails.
             s.caps[ICAP_UNITS] = {TWTY_UINT16, TWON_ENUMERATION, TWUN_PIXELS, {TWUN_PIXELS}};
         },
         kTWBummer},
    };
    for (const Case& c : cases) {
        script_->Reset();
        c.arrange(*script_);
        CTWAINSession session;
        EXPECT_EQ(Open(session), c.result) << c.what;
        // State 3 is required even for the capability rows, where the source was already open when
        // the failure came, so the session must step back from a half-finished open.
        EXPECT_EQ(session.State(), 3) << c.what;
        session.CloseDSM();
    }
}

TEST_F(SessionTest, OpensWithoutIndicatorSupport) {
    // A refused indicator value fails the open in the table above, but a source that does not know
    // the capability at all is accepted.
    script_->capRefusals[{CAP_INDICATORS, 0}] = {TWRC_FAILURE, TWCC_CAPUNSUPPORTED};
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    EXPECT_EQ(session.State(), 4);
    Close(session);
}

TEST_F(SessionTest, FallsBackToTheFirstUnitThatIsNotPixels) {
    // The fields are item type, container, current value and allowed values. Inches are missing
    // and pixels, though current and first in the list, are passed over, which leaves centimeters.
    script_->caps[ICAP_UNITS] = {TWTY_UINT16, TWON_ENUMERATION, TWUN_PIXELS, {TWUN_PIXELS, TWUN_CENTIMETERS}};
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    EXPECT_EQ(session.Unit(), TWUN_CENTIMETERS);
    // Clearing the log drops the sets made while opening, so the checks below see only what the
    // test sends.
    script_->log.clear();
    // Callers always speak in inches, so 300 per inch is sent as 300 / 2.54 = 118.1102 per
    // centimeter. In 16.16 fixed point that is 118 whole and 0.1102 * 65536 = 7224 in the
    // fraction.
    ASSERT_EQ(session.SetCap(ICAP_XRESOLUTION, TWTY_FIX32, TWON_ONEVALUE, false, FixValue::Fixed(300 * 65536)), 0u);
    EXPECT_EQ(SetsOf(ICAP_XRESOLUTION), (std::vector<std::vector<int64_t>>{{118 * 65536 + 7224}}));
    // Lengths go the other way, and read back in inches.
    ASSERT_EQ(session.SetCap(ICAP_PHYSICALHEIGHT, TWTY_FIX32, TWON_ONEVALUE, false, FixValue(2)), 0u);
    // Two inches are 5.08 cm, and 5.08 * 65536 = 332922.88. The integer division expects 332922,
    // so the conversion must drop the fraction rather than round up.
    EXPECT_EQ(SetsOf(ICAP_PHYSICALHEIGHT).back(), (std::vector<int64_t>{508 * 65536 / 100}));
    TW_UINT16 type = 0;
    FixValue height;
    ASSERT_EQ(session.GetCapCurrent(ICAP_PHYSICALHEIGHT, &type, &height), 0u);
    // The value sent was cut to slightly under 5.08 cm, which is slightly under 2 inches, yet it
    // must come back as 2 and not 1.
    EXPECT_EQ(height.ToInt(), 2);
    Close(session);

    // A range is listed from its minimum upwards.
    script_->Reset();
    // The unit codes are twips 4, pixels 5 and millimeters 6. Inches, 0, lie below the range, so
    // its lowest value, twips, is the first that is not pixels.
    script_->caps[ICAP_UNITS] = {TWTY_UINT16, TWON_RANGE, TWUN_TWIPS, {TWUN_TWIPS, TWUN_PIXELS, TWUN_MILLIMETERS}};
    CTWAINSession ranged;
    ASSERT_EQ(Open(ranged), 0u);
    EXPECT_EQ(ranged.Unit(), TWUN_TWIPS);
    Close(ranged);
}

TEST_F(SessionTest, ReadsEveryContainerKind) {
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    TW_UINT16 type = 0;
    FixValue value;
    std::vector<FixValue> values;

    // A source may answer a query for the current value with a whole enumeration. The value must
    // then be the item its current index points to, here RGB, and not the first in the list.
    script_->caps[ICAP_PIXELTYPE].currentAsGet = true;
    script_->caps[ICAP_PIXELTYPE].current = TWPT_RGB;
    ASSERT_EQ(session.GetCapCurrent(ICAP_PIXELTYPE, &type, &value), 0u);  // enumeration: its current item
    EXPECT_EQ(type, TWTY_UINT16);
    EXPECT_EQ(value.ToInt(), TWPT_RGB);
    ASSERT_EQ(session.GetCapValues(ICAP_PIXELTYPE, &type, &values, &value), 0u);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1].ToInt(), TWPT_GRAY);

    // As a 16-bit item -1 is 0xFFFF, which would read as 65535 if it were widened without its
    // sign.
    script_->caps[CAP_XFERCOUNT] = {TWTY_INT16, TWON_ONEVALUE, -1, {}};
    ASSERT_EQ(session.GetCapCurrent(CAP_XFERCOUNT, &type, &value), 0u);
    EXPECT_EQ(value.ToInt(), -1);  // signed types are sign-extended

    // The current value 100 lies outside the range of -1000 to -990. Reading just the current
    // value accepts that, while listing the values checks it against the range and refuses.
    script_->caps[ICAP_BRIGHTNESS] = {TWTY_FIX32, TWON_RANGE, 100 * 65536, {-1000 * 65536, -990 * 65536}, true};
    ASSERT_EQ(session.GetCapCurrent(ICAP_BRIGHTNESS, &type, &value), 0u);
    EXPECT_EQ(value.ToInt(), 100);
    EXPECT_EQ(session.GetCapValues(ICAP_BRIGHTNESS, &type, &values, &value), kTWBadValue);  // current outside the range

    EXPECT_EQ(session.GetCapCurrent(0x8999, &type, &value), kTWCapUnsupported);

    std::vector<FixValue> feeder;
    ASSERT_EQ(session.GetFeederValues(&feeder), 0u);
    EXPECT_EQ(feeder.size(), 2u);
    // A one-value source is probed with the other value, then set back.
    script_->caps[CAP_FEEDERENABLED] = {TWTY_BOOL, TWON_ONEVALUE, 1, {1}};
    script_->log.clear();
    // The current value is 1, so 0 is tried and refused, as only 1 is allowed. That leaves one
    // value, and 1 is then set again so that the probe does not change the source's setting.
    ASSERT_EQ(session.GetFeederValues(&feeder), 0u);
    EXPECT_EQ(feeder.size(), 1u);
    EXPECT_EQ(SetsOf(CAP_FEEDERENABLED), (std::vector<std::vector<int64_t>>{{0}, {1}}));
    // The feeder setting now comes as TWTY_UINT16 instead of TWTY_BOOL, and is refused rather than
    // converted.
    script_->caps[CAP_FEEDERENABLED] = {TWTY_UINT16, TWON_ONEVALUE, 1, {}};
    EXPECT_EQ(session.GetFeederValues(&feeder), kTWBadValue);
    Close(session);
}

TEST_F(SessionTest, ComposesResultsFromTheSourceStatus) {
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    struct Case {
        twainds::Refusal refusal;
        TW_UINT32 result;
    };
    // A condition code of success gives 0 even under TWRC_FAILURE. With another code, check-status
    // and failure keep both parts, cancel drops the code and stays a bare TWRC_CANCEL, and an
    // exception becomes kTWBummer.
    const Case cases[] = {
        {{TWRC_CHECKSTATUS, TWCC_SUCCESS}, 0u},
        {{TWRC_CHECKSTATUS, TWCC_BADVALUE}, TWComposite(TWRC_CHECKSTATUS, TWCC_BADVALUE)},
        {{TWRC_FAILURE, TWCC_SUCCESS}, 0u},
        {{TWRC_FAILURE, TWCC_CAPUNSUPPORTED}, kTWCapUnsupported},
        {{TWRC_CANCEL, TWCC_BADVALUE}, TWRC_CANCEL},
        {{TWRC_FAILURE, 0, true}, kTWBummer},
    };
    for (const Case& c : cases) {
        // Each pass overwrites the refusal under the same key. One session serves all rows because
        // a failed SetCap leaves it in state 4.
        script_->capRefusals[{CAP_DUPLEXENABLED, MSG_SET}] = c.refusal;
        EXPECT_EQ(session.SetCap(CAP_DUPLEXENABLED, TWTY_BOOL, TWON_ONEVALUE, false, 1), c.result);
    }
    Close(session);
}

TEST_F(SessionTest, RefusesOperationsOutOfSequenceWithoutCallingTheSource) {
    CTWAINSession session;
    HANDLE event = nullptr;
    // Before any open the session is in state 2, where there is neither a manager to close nor a
    // source to enable.
    EXPECT_EQ(session.CloseDSM(), kTWSeqError);
    EXPECT_EQ(session.EnableDS(&event), kTWSeqError);
    ASSERT_EQ(Open(session), 0u);
    // Opening filled the log, so it is cleared to let the empty check below cover just the refused
    // calls.
    script_->log.clear();
    TW_IMAGEMEMXFER xfer{};
    TW_IMAGEINFO info;
    TW_EXTIMAGEINFO ext{};
    TW_ELEMENT8 response[256] = {};
    EXPECT_EQ(session.MemXfer(&xfer), kTWSeqError);
    EXPECT_EQ(session.GetImageInfo(&info), kTWSeqError);
    EXPECT_EQ(session.GetExtImageInfo(&ext), kTWSeqError);
    EXPECT_EQ(session.EndXfer(nullptr), kTWSeqError);
    EXPECT_EQ(session.DisableDS(), kTWSeqError);
    EXPECT_EQ(session.OpenDSM(TF4ApplicationIdentity(1), 1), kTWSeqError);
    // Naming a path while a source is open is refused even when it is the same path; only the null
    // form counts as already open.
    EXPECT_EQ(session.OpenDS(dsPath_.c_str()), kTWSeqError);
    EXPECT_EQ(session.OpenDS(nullptr), 0u);  // already open
    // SetHalftone and SetCap are allowed in state 4, so these four refusals come from the
    // arguments: a halftone name with a number type, a name one character longer than the 32 of
    // TWTY_STR32, a string type for SetCap, and a range container. The overlong name gives
    // kTWSeqError, not kTWBadValue.
    EXPECT_EQ(session.SetHalftone("Bayer", TWTY_FIX32), kTWBadValue);
    EXPECT_EQ(session.SetHalftone(std::string(33, 'x').c_str(), TWTY_STR32), kTWSeqError);
    EXPECT_EQ(session.SetCap(ICAP_ROTATION, TWTY_STR32, TWON_ONEVALUE, false, 0), kTWBadValue);
    EXPECT_EQ(session.SetCap(ICAP_ROTATION, TWTY_FIX32, TWON_RANGE, false, 0), kTWBadValue);
    EXPECT_TRUE(script_->log.empty());

    // Enabled, the settings of state 4 are refused in turn.
    ASSERT_EQ(session.EnableDS(&event), 0u);
    // The caller receives the session's own event handle, not a duplicate.
    EXPECT_EQ(event, session.Event());
    script_->log.clear();
    EXPECT_EQ(session.ResetAllCaps(), kTWSeqError);
    EXPECT_EQ(session.SetCap(ICAP_ROTATION, TWTY_FIX32, TWON_ONEVALUE, false, 0), kTWSeqError);
    EXPECT_EQ(session.SetGrayResponse(response), kTWSeqError);
    EXPECT_EQ(session.SetRGBResponse(response), kTWSeqError);
    EXPECT_EQ(session.SetImageLayout(0, 0, 1, 1, 1, 1, 1), kTWSeqError);
    EXPECT_TRUE(script_->log.empty());
    Close(session);
}

TEST_F(SessionTest, EnableThatFailsGoesBackToState4) {
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    // The third field makes the source throw instead of returning a code. The second attempt below
    // fails with an ordinary code, and reaching it shows that a failed enable can be retried
    // without reopening the source.
    script_->refusals[{DAT_USERINTERFACE, MSG_ENABLEDS}] = {TWRC_FAILURE, 0, true, 1};
    HANDLE event;
    EXPECT_EQ(session.EnableDS(&event), kTWBummer);
    EXPECT_EQ(session.State(), 4);
    script_->refusals[{DAT_USERINTERFACE, MSG_ENABLEDS}] = {TWRC_FAILURE, TWCC_PAPERJAM, false, 1};
    EXPECT_EQ(session.EnableDS(&event), TWComposite(TWRC_FAILURE, TWCC_PAPERJAM));
    EXPECT_EQ(session.State(), 4);
    Close(session);
}

TEST_F(SessionTest, CallbackReachesOnlyTheSessionItNames) {
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    // The source stays silent, so every message the session sees here comes from the test's own
    // calls to the callback.
    script_->xferReady = twainds::XferReady::Never;
    HANDLE event;
    ASSERT_EQ(session.EnableDS(&event), 0u);
    // This is the function the session handed to the source in its entry points; calling it plays
    // the source's part.
    DSMENTRYPROC callback = script_->entryPoint.DSM_Entry;
    ASSERT_NE(callback, nullptr);
    TW_IDENTITY source = session.SourceIdentity();
    TW_IDENTITY stranger = session.AppIdentity();
    // No session is entered under 77. The message is accepted with TWRC_SUCCESS, but the open
    // session stays in state 5 and its event stays unsignalled.
    stranger.Id = 77;
    EXPECT_EQ(callback(&source, &stranger, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_SUCCESS);
    EXPECT_EQ(session.State(), 5);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    TW_IDENTITY app = session.AppIdentity();
    // A call without a source identity fails, and so does one whose data type carries no message,
    // even though both name the right application.
    EXPECT_EQ(callback(nullptr, &app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr), TWRC_FAILURE);
    EXPECT_EQ(callback(&source, &app, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(session.State(), 5);

    // A message can also arrive wrapped in a TW_CALLBACK. The session must unpack Message and act
    // as if it had come directly: go to state 6, record it and signal the event.
    TW_CALLBACK invoke{};
    invoke.Message = MSG_XFERREADY;
    EXPECT_EQ(callback(&source, &app, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &invoke), TWRC_SUCCESS);
    EXPECT_EQ(session.State(), 6);
    EXPECT_EQ(session.LastMessage(), MSG_XFERREADY);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    Close(session);
}

TEST_F(SessionTest, MemoryEntryPointsHandleEmptyRequests) {
    CTWAINSession session;
    ASSERT_EQ(Open(session), 0u);
    const TW_ENTRYPOINT& e = script_->entryPoint;
    EXPECT_EQ(e.DSM_MemAllocate(0), nullptr);
    e.DSM_MemFree(nullptr);
    e.DSM_MemUnlock(nullptr);
    EXPECT_EQ(e.DSM_MemLock(nullptr), nullptr);
    TW_HANDLE h = e.DSM_MemAllocate(16);
    ASSERT_NE(h, nullptr);
    // Exactly one more than before the test, although a source is open, so the containers used
    // while opening must all have been freed by now.
    EXPECT_EQ(CTWAINSession::LiveMemoryHandles(), handlesBefore_ + 1);
    auto* p = static_cast<uint8_t*>(e.DSM_MemLock(h));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);  // zero-initialised
    e.DSM_MemUnlock(h);
    e.DSM_MemFree(h);
    Close(session);
}

// Every operation in every TWAIN state: refused without a call to the source
// outside the states it belongs to, passed on inside them.
class StateTableTest : public SourceTest {
protected:
    // Brings a fresh session to a state the way a client does.
    void Reach(CTWAINSession& s, int state) {
        // The script has to be complete before the source is opened and enabled, and Reset must
        // come first or it would discard the page. The ASSERTs here leave only Reach, not the test
        // that called it.
        script_->Reset();
        AddPage(MakePage(1, TWCS_TOP, 4, 2, TWPT_GRAY, 8, 0));
        // States 6 and 7 need the ready message, which arrives while EnableDS is still running.
        // For state 5 it must never come, or the session would move on to 6.
        script_->xferReady = state >= 6 ? twainds::XferReady::DuringEnable : twainds::XferReady::Never;
        if (state >= 3) {
            ASSERT_EQ(s.OpenDSM(TF4ApplicationIdentity(5), 5), 0u);
        }
        if (state >= 4) {
            ASSERT_EQ(s.OpenDS(dsPath_.c_str()), 0u);
        }
        // The entry must exist before EnableDS, since the ready message sent during that call
        // finds the session through key 5.
        SessionMap::Sessions()[5] = &s;
        if (state >= 5) {
            ASSERT_EQ(s.EnableDS(nullptr), 0u);
        }
        if (state >= 7) {
            // The page is 4 by 2 pixels at 8 bits, 8 bytes in all, so 64 bytes take it in one
            // transfer. That first call already returns TWRC_XFERDONE and leaves the session in
            // state 7, with the transfer not yet ended.
            std::vector<uint8_t> buffer(64);
            TW_IMAGEMEMXFER xfer{};
            xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 64, buffer.data()};
            ASSERT_EQ(s.MemXfer(&xfer), static_cast<TW_UINT32>(TWRC_XFERDONE));
        }
        ASSERT_EQ(s.State(), state);
        // What is logged from here on comes from the operation under test, not from the way to the
        // state.
        script_->log.clear();
    }
    // This works from every state because steps that do not apply are simply refused, including
    // after an operation that has itself closed something.
    void Leave(CTWAINSession& s) {
        SessionMap::Sessions().erase(5);
        s.DisableDS();
        s.CloseDS();
        s.CloseDSM();
    }
};

TEST_F(StateTableTest, OperationsRunOnlyInTheirStates) {
    using Op = TW_UINT32 (*)(CTWAINSession&, const std::wstring&);
    struct Row {
        const char* name;
        // Both bounds are inclusive. SetupMemXfer with 4 and 6, for example, must be refused in
        // states 2, 3 and 7.
        int first, last;
        bool callsSource;
        Op op;
    };
    // Static storage lets the lambdas use the table without a capture; with one they would no
    // longer convert to the plain function pointer Op.
    static TW_ELEMENT8 response[256];
    const Row rows[] = {
        {"OpenDSM", 2, 2, false, [](CTWAINSession& s, const std::wstring&) { return s.OpenDSM(TF4ApplicationIdentity(5), 5); }},
        {"CloseDSM", 3, 7, false, [](CTWAINSession& s, const std::wstring&) { return s.CloseDSM(); }},
        {"OpenDS", 3, 3, true, [](CTWAINSession& s, const std::wstring& p) { return s.OpenDS(p.c_str()); }},
        {"CloseDS", 4, 7, true, [](CTWAINSession& s, const std::wstring&) { return s.CloseDS(); }},
        {"EnableDS", 4, 4, true, [](CTWAINSession& s, const std::wstring&) { return s.EnableDS(nullptr); }},
        {"DisableDS", 5, 7, true, [](CTWAINSession& s, const std::wstring&) { return s.DisableDS(); }},
        {"ProcessEvent", 5, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             MSG msg{};
             bool source;
             return s.ProcessEvent(&msg, &source);
         }},
        {"GetImageInfo", 6, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             TW_IMAGEINFO info;
             return s.GetImageInfo(&info);
         }},
        {"GetExtImageInfo", 7, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             TW_EXTIMAGEINFO info{};
             return s.GetExtImageInfo(&info);
         }},
        {"GetSourceImageInfo", 6, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             // This takes the same structure as GetExtImageInfo but is already allowed in state 6,
             // before the transfer has begun.
             TW_EXTIMAGEINFO info{};
             return s.GetSourceImageInfo(&info);
         }},
        {"SetupMemXfer", 4, 6, true,
         [](CTWAINSession& s, const std::wstring&) {
             TW_SETUPMEMXFER setup;
             return s.SetupMemXfer(&setup);
         }},
        {"MemXfer", 6, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             // The request has no buffer, which is enough here: the row checks that the call
             // reaches the source, not that it succeeds.
             TW_IMAGEMEMXFER xfer{};
             return s.MemXfer(&xfer);
         }},
        {"EndXfer", 5, 7, true, [](CTWAINSession& s, const std::wstring&) { return s.EndXfer(nullptr); }},
        {"ResetXfers", 5, 7, true, [](CTWAINSession& s, const std::wstring&) { return s.ResetXfers(); }},
        {"ResetAllCaps", 4, 4, true, [](CTWAINSession& s, const std::wstring&) { return s.ResetAllCaps(); }},
        {"SendSourceValue", 4, 7, true, [](CTWAINSession& s, const std::wstring&) { return s.SendSourceValue(3); }},
        {"SetImageLayout", 4, 4, true,
         [](CTWAINSession& s, const std::wstring&) { return s.SetImageLayout(0, 0, 1, 1, 1, 1, 1); }},
        {"SetGrayResponse", 4, 4, true, [](CTWAINSession& s, const std::wstring&) { return s.SetGrayResponse(response); }},
        {"SetRGBResponse", 4, 4, true, [](CTWAINSession& s, const std::wstring&) { return s.SetRGBResponse(response); }},
        {"SetCap", 4, 4, true,
         [](CTWAINSession& s, const std::wstring&) {
             // The arguments are valid ones, so a refusal outside state 4 can come only from the
             // state.
             return s.SetCap(ICAP_ROTATION, TWTY_FIX32, TWON_ONEVALUE, false, 0);
         }},
        {"SetHalftone", 4, 4, true, [](CTWAINSession& s, const std::wstring&) { return s.SetHalftone("Bayer", TWTY_STR32); }},
        {"GetCapCurrent", 4, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             // Reading a capability stays allowed up to state 7, whereas setting one ends with
             // state 4.
             TW_UINT16 type;
             FixValue v;
             return s.GetCapCurrent(ICAP_PIXELTYPE, &type, &v);
         }},
        {"GetCapValues", 4, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             TW_UINT16 type;
             FixValue v;
             std::vector<FixValue> values;
             return s.GetCapValues(ICAP_PIXELTYPE, &type, &values, &v);
         }},
        {"GetFeederValues", 4, 7, true,
         [](CTWAINSession& s, const std::wstring&) {
             std::vector<FixValue> values;
             return s.GetFeederValues(&values);
         }},
    };
    for (const Row& row : rows) {
        for (int state = 2; state <= 7; ++state) {
            // Every pair of operation and state gets a fresh session, as many of the operations
            // change the state themselves.
            CTWAINSession session;
            Reach(session, state);
            const TW_UINT32 r = row.op(session, dsPath_);
            const bool allowed = state >= row.first && state <= row.last;
            if (!allowed) {
                EXPECT_EQ(r, kTWSeqError) << row.name << " in state " << state;
                EXPECT_TRUE(script_->log.empty()) << row.name << " in state " << state;
            } else if (row.callsSource) {
                // The result is left unchecked, since the source may well refuse such bare
                // arguments; a logged call is the proof that the session passed it on.
                EXPECT_FALSE(script_->log.empty()) << row.name << " in state " << state;
            } else {
                // For operations not required to reach the source, success is the test. CloseDSM
                // must therefore return 0 even from states 4 to 7, with a source still open.
                EXPECT_EQ(r, 0u) << row.name << " in state " << state;
            }
            Leave(session);
        }
    }
}

}  // namespace
}  // namespace tf4hal::testing
