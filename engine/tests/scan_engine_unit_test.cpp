// The scan engine's small operations, image block buffer, skew binding,
// calibration and bad scan parameters, against the simulated scanner where
// a device is needed.
#include "scan_engine_fixture.h"

#include "image_block_buffer.h"

#include <numeric>

using namespace enginetest;

namespace {

// ------------------------------------------------------- image block buffer

TEST(ImageBlockBuffer, CopyOutMoveToAndReset) {
    ImageBlockBuffer a, b;
    ASSERT_TRUE(a.Allocate(8));
    ASSERT_TRUE(b.Allocate(6));
    const BYTE data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(a.Append(data, 6));
    // The refused append must leave nothing behind: 6 bytes stay in the buffer, which the counts
    // below depend on.
    EXPECT_FALSE(a.Append(data, 3));  // only 2 bytes of room left
    BYTE out[4] = {};
    DWORD pos = 0;
    // Copies as much as both sides allow, here 4 of the 6 bytes, and moves pos on by that number.
    // The bytes 5 and 6 stay unread.
    a.CopyOut(out, 4, &pos);
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(a.GetFilled(), 2u);
    a.CopyOut(out, 4, &pos);  // a full destination changes nothing
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(a.GetFilled(), 2u);
    ASSERT_TRUE(b.Append(data, 2));
    DWORD skip = 0;
    BYTE one;
    // Reads the 1 out of b and leaves the 2, so that MoveTo meets a buffer whose unread data does
    // not begin at its start.
    b.CopyOut(&one, 1, &skip);  // b now has its unread byte at offset 1
    a.MoveTo(&b);               // appends after b's unread bytes
    // One byte left in b and two from a make 2, 5, 6. A move that ignored b's read position would
    // bring the 1 back or overwrite the 2.
    EXPECT_EQ(b.GetFilled(), 3u);
    EXPECT_EQ(b.GetData()[0], 2);
    EXPECT_EQ(b.GetData()[1], 5);
    EXPECT_EQ(b.GetData()[2], 6);
    EXPECT_TRUE(a.IsEmpty());
    // Reset drops the content but keeps the memory, so the capacity is still 6.
    b.Reset();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.GetCapacity(), 6u);
}

// ---------------------------------------------------------- numeric helpers

TEST(ScanEngineCodes, FrontEndCodesAndToneCurve) {
    EXPECT_EQ(MAINBOARD_VU50::AFEGainCode(1.0), 0);
    EXPECT_EQ(MAINBOARD_VU50::AFEGainCode(2.0), 37);  // (737.1 - 378) / 9.7
    // 0x11A is 0x100 + 26: the same magnitude as for +30 below, with bit 8 marking the negative
    // sign.
    EXPECT_EQ(MAINBOARD_VU50::AFEOffsetCode(-30), 0x11A);
    EXPECT_EQ(MAINBOARD_VU50::AFEOffsetCode(0), 0);
    EXPECT_EQ(MAINBOARD_VU50::AFEOffsetCode(30), 26);
    BYTE identity[256], out[256];
    // With an identity table as input, the output is the tone curve itself.
    std::iota(identity, identity + 256, 0);
    MAINBOARD_VU50::ComposeToneCurve(identity, out, 50, 128);
    // 64 is 25 x 128 / 50, while both ends of the range stay where they were.
    EXPECT_EQ(out[25], 64);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[255], 255);
}

TEST(ScanEngineLines, DeinterleaveAndArrangeAreInverse) {
    for (DWORD xres : {300u, 600u})
        for (BOOL duplex : {FALSE, TRUE}) {
            const CIS_STRUCTURE cis = TimingTable::getCisStructure(xres);
            // N is the number of clocks in a raw line and W the number of pixels delivered per
            // side. A clock carries three samples for each side, hence the raw size of N x S x 3.
            const DWORD N = cis.dwWord[1], W = cis.dwWord[8], S = duplex ? 2 : 1;
            std::vector<WORD> front(size_t(W) * 3), back(size_t(W) * 3);
            // Multiplying by an odd number gives values that do not repeat within 65536 entries,
            // and the two sides use different multipliers. A sample landing on a wrong pixel or
            // side therefore shows up as a mismatch.
            for (size_t i = 0; i < front.size(); ++i) {
                front[i] = WORD(i * 7 + 1);
                back[i] = WORD(i * 13 + 5);
            }
            // In colour, a raw line holds one channel. Each pass arranges and takes apart channel
            // ch alone, so only the entries at 3 * x + ch are compared.
            for (DWORD ch = 0; ch < 3; ++ch) {
                std::vector<WORD> raw(size_t(N) * S * 3, 0);
                MAINBOARD_VU50::ArrangeShadingLine(reinterpret_cast<BYTE*>(raw.data()), cis, TRUE, duplex, TRUE, ch,
                                                   reinterpret_cast<BYTE*>(front.data()),
                                                   reinterpret_cast<BYTE*>(back.data()));
                std::vector<WORD> f2(size_t(W) * 3, 0), b2(size_t(W) * 3, 0);
                MAINBOARD_VU50::DeinterleaveLine16(reinterpret_cast<BYTE*>(raw.data()), cis, duplex, TRUE, ch,
                                                   reinterpret_cast<BYTE*>(f2.data()),
                                                   reinterpret_cast<BYTE*>(b2.data()), FALSE, FALSE);
                for (DWORD x = 0; x < W; ++x) {
                    ASSERT_EQ(f2[3 * x + ch], front[3 * x + ch]) << xres << " " << duplex << " " << x;
                    // A simplex raw line has no room for back samples, so there is nothing to
                    // compare for that side.
                    if (duplex) {
                        ASSERT_EQ(b2[3 * x + ch], back[3 * x + ch]) << xres << " " << x;
                    }
                }
            }
        }
}

TEST(ScanEngineLines, MirroredSideWalksBackwards) {
    const CIS_STRUCTURE cis = TimingTable::getCisStructure(300);
    const DWORD N = cis.dwWord[1], W = cis.dwWord[8];
    std::vector<BYTE> raw(size_t(N) * 6);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = BYTE(i * 31 + 7);
    std::vector<BYTE> f(W), b(W), fm(W), bm(W);
    // The two calls differ only in the last flag, which turns the back. The front must stay as it
    // was, and the back must come out reversed: bm[0] is b[W - 1].
    MAINBOARD_VU50::DeinterleaveLine8(raw.data(), cis, TRUE, FALSE, 0, f.data(), b.data(), FALSE, FALSE);
    MAINBOARD_VU50::DeinterleaveLine8(raw.data(), cis, TRUE, FALSE, 0, fm.data(), bm.data(), FALSE, TRUE);
    for (DWORD x = 0; x < W; ++x) {
        ASSERT_EQ(fm[x], f[x]);
        ASSERT_EQ(bm[x], b[W - 1 - x]);
    }
    // Segment 0 starts after its 11 dead clocks: pixel 0 is clock 11's sample.
    EXPECT_EQ(f[0], raw[11 * 6 + 0]);
    // In duplex each clock holds six samples, with the front's first at offset 0 and the back's
    // first at offset 3. Pixel 0 is thus raw[66] on the front and raw[69] on the back.
    EXPECT_EQ(b[0], raw[11 * 6 + 3]);
}

// ------------------------------------------------------ hardware operations

TEST_F(ScanEngineTest, RotarySwitchReportsEveryPosition) {
    for (int position = 1; position <= 6; ++position) {
        scanner_->set_rotary_position(position);
        // 0 is not among the positions set here, so a call that succeeds without storing a value
        // fails the comparison.
        DWORD read = 0;
        ASSERT_TRUE(engine_->ReadRotarySwitch(&read)) << codes(*engine_).text;
        EXPECT_EQ(read, DWORD(position));
    }
}

TEST_F(ScanEngineTest, ButtonBitStaysLatchedUntilAskedFor) {
    scanner_->press_button(0);
    DWORD other = 9;
    ASSERT_TRUE(engine_->ReadButtonBit(&other, 2));  // reads and latches, clears only bit 2
    // Both start at the opposite of the expected value, so an output left untouched is noticed.
    // The first read returns the latched press and clears it, which is why the second finds 0.
    DWORD first = 0, again = 1;
    ASSERT_TRUE(engine_->ReadButtonBit(&first, 0));
    ASSERT_TRUE(engine_->ReadButtonBit(&again, 0));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(again, 0u);
}

TEST_F(ScanEngineTest, SensorsControlPortsAndMemoryTest) {
    DWORD cover = 0;
    ASSERT_TRUE(engine_->ReadCoverSensor(&cover));
    EXPECT_EQ(cover, 1u);
    scanner_->set_cover_open(true);
    EXPECT_FALSE(engine_->SCAN_CheckCover());
    EXPECT_EQ(codes(*engine_).l, 2014u);
    // Each fault is taken away before the next one is set, so that every error code checked
    // belongs to a single cause.
    scanner_->set_cover_open(false);
    scanner_->set_thermal_ok(false);
    EXPECT_FALSE(engine_->SCAN_CheckThermoSensor());
    EXPECT_EQ(codes(*engine_).i, 36u);
    scanner_->set_thermal_ok(true);
    ASSERT_TRUE(engine_->SetControlPort(3, 2));
    EXPECT_EQ(scanner_->control_port(3), 2);
    // An accepted write shows up in two places, the device's port and the shadow copy in the
    // shared GLOBAL_INFORMATION.
    EXPECT_EQ(gi_.dwControlPortShadow[3], 2u);
    EXPECT_FALSE(engine_->SetControlPort(6, 0));
    BOOL ok = FALSE;
    // The return value says whether the test could be run, and ok says what it found. With aliased
    // memory the call still succeeds and only ok turns FALSE.
    ASSERT_TRUE(engine_->TestBufferMemory(&ok));
    EXPECT_TRUE(ok);
    scanner_->alias_dram(1 << 20);
    ASSERT_TRUE(engine_->TestBufferMemory(&ok));
    EXPECT_FALSE(ok);
    ASSERT_TRUE(engine_->LED_Control(0, 0));
    EXPECT_EQ(scanner_->led().state, 0);
    ASSERT_TRUE(engine_->LED_Control(2, 0));
    EXPECT_EQ(scanner_->led().state, 2);
}

// ---------------------------------------------------------------- bad input

TEST_F(ScanEngineTest, OutOfRangeParametersAndWindowsAreRefused) {
    // Each case changes one field of a parameter set that is accepted further down, so the refusal
    // can only come from that field.
    PageRequest r;
    const VU50_SCANPARAMETER good = Parameter(r);
    struct Bad {
        const char* what;
        void (*change)(VU50_SCANPARAMETER*);
    } cases[] = {
        {"resolution 0", [](VU50_SCANPARAMETER* p) { p->dwHW_XRes = 0; }},
        {"y resolution 0", [](VU50_SCANPARAMETER* p) { p->dwHW_YRes = 0; }},
        {"bits 0", [](VU50_SCANPARAMETER* p) { p->dwBitsPerSample = 0; }},
        {"method 7", [](VU50_SCANPARAMETER* p) { p->dwScanMethod = 7; }},
        {"fixed count 0", [](VU50_SCANPARAMETER* p) { p->bFixedLineCount = 1; }},
    };
    for (const Bad& b : cases) {
        VU50_SCANPARAMETER p = good;
        b.change(&p);
        EXPECT_FALSE(engine_->SCAN_SetScanParameter(&p)) << b.what;
        EXPECT_EQ(codes(*engine_).l, 2005u) << b.what;
        // A refused set must leave no timing table for later calls to work with.
        EXPECT_EQ(engine_->GetTimingTable(), nullptr) << b.what;
    }
    // The windows are judged against an accepted set, whose line at 300 dpi is 2554 pixels wide.
    ASSERT_TRUE(engine_->SCAN_SetScanParameter(&good)) << codes(*engine_).text;
    // Refused in turn for no width, for one pixel more than the 2554 available, for the offset of
    // 10 (a width of 2550 alone would fit), and for no lines.
    const SCAN_READ_WINDOW windows[] = {{0, 0, 0, 100}, {0, 0, 2555, 100}, {0, 10, 2550, 100}, {0, 0, 100, 0}};
    for (const SCAN_READ_WINDOW& w : windows) {
        EXPECT_FALSE(engine_->SetReadWindow(&w));
        EXPECT_EQ(codes(*engine_).l, 2005u);
    }
    // The width fits, so the window is accepted; its size only matters at the start. 2554 pixels
    // of 3 bytes over 16777215 lines are about 128 billion bytes, far beyond what a 32-bit count
    // can hold.
    const SCAN_READ_WINDOW huge{0, 0, 2554, 0xFFFFFF};
    ASSERT_TRUE(engine_->SetReadWindow(&huge));
    EXPECT_FALSE(engine_->SCAN_StartScan());  // the page buffer cannot be sized
    BYTE buf[16];
    DWORD got = 0;
    BOOL complete = FALSE, mf = FALSE;
    // After a failed start a read has to fail too, not report an empty or finished page.
    EXPECT_FALSE(engine_->SCAN_ReadWindow(buf, sizeof(buf), &got, &complete, &mf));
}

// -------------------------------------------------------------- skew binding

class SkewScanTest : public ScanEngineTest {
protected:
    // Reads the empty path as the skew detector's background, then scans a
    // sheet fed at an angle with detection on.
    BOOL ScanSkewed(double angle) {
        scanner_->load_tray({simulator::skewed_sheet(angle)});
        BYTE present = 0;
        DWORD source = 0;
        if (!engine_->SCAN_GetADFStatus(&present, &source)) return FALSE;
        PageRequest r;
        r.mode = kGray;
        VU50_SCANPARAMETER p = Parameter(r);
        // The background is read before Prepare loads the tables, so they are set here as well.
        // Background and sheet then pass through the same curve.
        IdentityGamma();
        // A copy, so that the motor-off flag applies to the background read and does not reach the
        // page scan.
        VU50_SCANPARAMETER bg = p;
        bg.bMotorOffRead = 1;
        const simulator::CalibrationResult cal = simulator::model_calibration(1);
        CALIBRATION_RESULT result{};
        for (int i = 0; i < 3; ++i) {
            // All three entries take channel 1, the one Parameter uses for gray, so the background
            // is lit like the sheet.
            result.dwLed[i] = cal.led[1];
            result.wOffset[i] = cal.offset[i];
        }
        constexpr DWORD kLines = 45;
        // Gray takes one byte per pixel: 45 lines of 2554 pixels are 114930 bytes. The second
        // output is null because a simplex read has no back side.
        std::vector<BYTE> background(size_t(kLines) * 2554);
        BYTE* out[2] = {background.data(), nullptr};
        if (!engine_->ReadCalibratedLines(&bg, &result, kLines, out)) return FALSE;
        p.bSkewDetect = 1;
        p.dwSkewTolerance = 25;
        p.dwSkewLimit = 13;
        p.dwSkewBackgroundLines = kLines;
        p.dwSkewBackgroundBytes = DWORD(background.size());
        // Points into the local vector, which therefore has to live until Prepare has handed the
        // parameters over.
        p.pSkewBackground = background.data();
        if (!Prepare(p, r)) return FALSE;
        // The engine's stored parameters must not keep the caller's pointer, since the buffer is
        // gone once this function returns.
        EXPECT_EQ(engine_->GetScanParameter().pSkewBackground, nullptr);
        if (!engine_->SCAN_StartScan()) return FALSE;
        SideImage front;
        if (!ReadSide(&front)) {
            // The page is ended even though the read failed. The callers look at the error codes
            // after this, so ending the page must not wipe out the error that stopped it.
            engine_->SCAN_EndPage(TRUE, TRUE);
            return FALSE;
        }
        return engine_->SCAN_EndPage(FALSE, FALSE);
    }
};

TEST_F(SkewScanTest, SkewedSheetEndsThePageWithTheSkewError) {
    BOOL loaded = FALSE;
    engine_->IsSkewLibraryLoaded(&loaded);
    // Checked first because a skewed sheet passes without the library, and the failure below would
    // then point at the wrong cause.
    ASSERT_TRUE(loaded) << "SkewFix.so beside the test program";
    EXPECT_FALSE(ScanSkewed(15.0));
    const Codes c = codes(*engine_);
    EXPECT_EQ(c.s, 253);
    EXPECT_EQ(c.l, 2033u);
    EXPECT_EQ(c.i, 63u);
}

// The counterpart to the skewed sheet: the same set-up at an angle of 0 must not raise the skew
// error, so detection alone does not stop a page.
TEST_F(SkewScanTest, StraightSheetScansThroughWithDetectionOn) {
    BOOL loaded = FALSE;
    engine_->IsSkewLibraryLoaded(&loaded);
    ASSERT_TRUE(loaded) << "SkewFix.so beside the test program";
    EXPECT_TRUE(ScanSkewed(0.0)) << codes(*engine_).text;
}

TEST_F(SkewScanTest, WithoutTheLibraryASkewedSheetScansThrough) {
    MAINBOARD_VU50::SetSkewLibraryFolder((root() + "/nowhere").c_str());
    // SetUp has already started an engine, so a new one is needed after the folder changes.
    // TearDown puts the folder back.
    StartEngine();
    BOOL loaded = TRUE;
    engine_->IsSkewLibraryLoaded(&loaded);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(ScanSkewed(15.0)) << codes(*engine_).text;
}

// ---------------------------------------------------------------- calibration

TEST_F(ScanEngineTest, CalibrationConvergesFromPowerUpAndIsStored) {
    simulator::ScannerConfig config;
    config.nvm = simulator::NvmPreset::Uncalibrated;
    // Replaces the device SetUp attached, so the search starts from a scanner that holds no
    // calibration.
    Attach(config);
    CalibrationDataFile file;
    CalibrationParameter keys[CALIBRATION_KEYS_300];
    CalibrationDataFile::GetCalibrationKeys300(keys);
    for (const CalibrationParameter& key : keys) {
        ASSERT_TRUE(engine_->CalibrateEntry(&file, &key)) << codes(*engine_).text;
        BOOL found = FALSE;
        // The search also selects the record that GetLed, GetGain and GetOffset read from, so it
        // has to come before them.
        file.SearchCalibrationData(&key, &found);
        ASSERT_TRUE(found);
        const simulator::CalibrationResult model = simulator::model_calibration(int(key.dwScanMethod));
        for (int c = 0; c < 3; ++c) {
            // The exposure search stops once its bracket is narrower than 2 and so may end beside
            // the model's value. The offset has to match exactly.
            EXPECT_NEAR(double(file.GetLed(c)), double(model.led[c]), 2.0) << key.dwScanMethod << " " << c;
            EXPECT_EQ(file.GetOffset(c), model.offset[c]) << key.dwScanMethod << " " << c;
        }
        CALIBRATION_DATA data{};
        data.CalibrationParameter = {key.dwHW_XRes, key.dwScanMethod, key.dwScanMode};
        for (int c = 0; c < 3; ++c) {
            data.dwLed[c] = file.GetLed(c);
            data.wGain[c] = file.GetGain(c);
            data.wOffset[c] = file.GetOffset(c);
        }
        ASSERT_TRUE(engine_->NVRAM_Write_CALIBRATION_DATA(&data)) << codes(*engine_).text;
    }
    // The valid mark is written after the last record, so it never stands for a set that is only
    // partly stored.
    ASSERT_TRUE(engine_->NVRAM_Write_CALIBRATION_DATA_Valid(1));
    // A fresh engine reads the stored results back.
    StartEngine();
    for (const CalibrationParameter& key : keys) {
        CALIBRATION_DATA k{}, stored{};
        // k carries only the key to look for; the record found is returned separately in stored.
        k.CalibrationParameter = {key.dwHW_XRes, key.dwScanMethod, key.dwScanMode};
        ASSERT_TRUE(engine_->NVRAM_Read_CALIBRATION_DATA(&k, &stored)) << codes(*engine_).text;
        const simulator::CalibrationResult model = simulator::model_calibration(int(key.dwScanMethod));
        EXPECT_NEAR(double(stored.dwLed[0]), double(model.led[0]), 2.0);
    }
    BYTE valid = 0;
    ASSERT_TRUE(engine_->NVRAM_Read_CALIBRATION_DATA_Valid(&valid));
    EXPECT_EQ(valid, 1);
    // The three results extend to every configuration.
    ASSERT_TRUE(file.ExtendCalibrationData());
    EXPECT_EQ(file.GetRecordCount(), 24u);
    CalibrationParameter k600{600, 3, kColor, 0};
    BOOL found = FALSE;
    file.SearchCalibrationData(&k600, &found);
    ASSERT_TRUE(found);
    // Saved now because the next search moves the file object to another record, and GetLed would
    // then return the 300 dpi value.
    const DWORD led600 = file.GetLed(0);
    CalibrationParameter k300{300, 3, kColor, 0};
    file.SearchCalibrationData(&k300, &found);
    ASSERT_TRUE(found);
    // Extending doubles the exposure for 600 dpi, in step with the factor that Parameter applies.
    EXPECT_EQ(led600, 2 * file.GetLed(0));
}

// The exposure search as calibration is meant to run it: every round sets
// each channel's LED to the middle of its bracket, measures the white levels
// (the brighter side when duplex), moves the lower bound up for a level below
// the target and the upper bound down otherwise, for every channel, until
// all brackets are narrower than 2; each channel keeps its last middle. The
// walk here measures the sensor itself at each round's exposures.
TEST_F(ScanEngineTest, ExposureSearchNarrowsEveryBracketEachRoundAndKeepsTheLastMiddles) {
    struct Case {
        DWORD method;
        WORD white_target;
    };
    // Targets at which one channel's bracket closes a round before another's.
    const Case cases[] = {{kSimplexDown, 0x5000}, {kDuplex, 0x5184}};
    bool closed_early = false;
    for (const Case& c : cases) {
        CalibrationParameter key{300, c.method, kColor, 0};
        VU50_SCANPARAMETER p;
        CalibrationDataFile::BuildCalibrationScanParameter(&key, &p);
        const CALIBRATION_LIMITS limits{10, c.method == kDuplex ? 2006u : 2098u, 4096, c.white_target};
        CALIBRATION_RESULT result{};
        ASSERT_TRUE(engine_->CalibrateAFEAndLED(&p, &limits, &result)) << codes(*engine_).text;

        // The walk has to measure with the offsets the search used, or its levels could fall on
        // the other side of the target and lead to other brackets. One value serves all three, as
        // the check on wOffset below confirms.
        for (int i = 0; i < 3; ++i) p.wAFEOffset[i] = result.wOffset[0];
        DWORD low[3], high[3], middle[3];
        // 0 means still open. Only the first round in which a bracket is narrow enough is
        // recorded.
        int closed_at[3] = {0, 0, 0};
        bool open = true;
        for (int round = 1; open; ++round) {
            // Only a backstop. The widths of 2088 and 1996 are halved each round, so every bracket
            // is closed within 12 rounds.
            ASSERT_LT(round, 40);
            for (int ch = 0; ch < 3; ++ch) {
                if (round == 1) low[ch] = limits.dwMinLed, high[ch] = limits.dwMaxLed;
                // For simplex the first middle is (10 + 2098) / 2 = 1054. A level below the target
                // leaves 1054 to 2098 and a next middle of 1576; otherwise 10 to 1054 remains and
                // the next is 532.
                middle[ch] = (low[ch] + high[ch]) / 2;
                p.dwExposureAdjust[ch] = middle[ch];
            }
            double levels[2][3];
            ASSERT_TRUE(engine_->MeasureLevels(TRUE, &p, levels)) << codes(*engine_).text;
            // Assumed closed until a channel proves otherwise, so the walk ends only in a round
            // where all three brackets are narrower than 2.
            open = false;
            for (int ch = 0; ch < 3; ++ch) {
                // In duplex both sides share one exposure per channel, so the brighter side
                // decides.
                const double level = c.method == kDuplex ? std::max(levels[0][ch], levels[1][ch]) : levels[0][ch];
                (level < c.white_target ? low[ch] : high[ch]) = middle[ch];
                // A closed channel goes on taking part while another is open, and its middle can
                // still change. From 698 to 700 the middle is 699; if that becomes the upper
                // bound, the next round gives 698.
                if (high[ch] - low[ch] < 2) {
                    if (!closed_at[ch]) closed_at[ch] = round;
                } else {
                    open = true;
                }
            }
        }
        for (int ch = 0; ch < 3; ++ch) {
            // Compared exactly: a search that froze each channel when its own bracket closed could
            // end one step away from this.
            EXPECT_EQ(result.dwLed[ch], middle[ch]) << "method " << c.method << " channel " << ch;
            EXPECT_EQ(result.wGain[ch], 0);
            EXPECT_EQ(result.wOffset[ch], result.wOffset[0]);
            if (closed_at[ch] != closed_at[0]) closed_early = true;
        }
    }
    // If all channels closed in the same round, stopping each one separately would give the same
    // result, and the test could not tell the two ways apart.
    EXPECT_TRUE(closed_early) << "no case where the channels' brackets close in different rounds";
}

// The shading check works out, for every sample, the gain its correction
// needs (target / (white - dark) x gain x edge factor); more than a tenth of
// the samples needing more than 8 fails it.
TEST_F(ScanEngineTest, ShadingCheckCountsSamplesThatNeedMoreThanEightTimes) {
    PageRequest r;
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(engine_->SCAN_SetScanParameter(&p));
    const TimingTable& t = *engine_->GetTimingTable();
    const DWORD P = t.getCisLinePixels(), L = t.getNCISLinePerLine();
    const size_t samples = size_t(P) * L;
    // The edge cases below count on three channels: 150 pixels x 3 are the 450 extra samples.
    ASSERT_EQ(L, 3u);
    SHADING_CONSTANTS k{};
    for (int i = 0; i < 6; ++i) {
        // With this target a span of 5120 needs 40960 / 5120 = 8, a span of 5119 slightly more,
        // and the ordinary span of 20480 needs 2.
        k.dTarget[i] = 40960;
        k.dGain[i] = 1.0;
        for (double& f : k.dFactor[i]) f = 1.0;
    }
    // A dark reading of 1000 and a white span of 5120 need exactly 8; the
    // other samples span 20480 and need 2.
    constexpr WORD kDark = 1000;
    struct Case {
        const char* what;
        WORD bad_white;     // white reading of the samples under test
        size_t bad;         // how many samples (from pixel 200 on)
        double edge;        // edge factor of the first 150 pixels
        BOOL pass;
    };
    // Rounded down to whole samples. Exactly this many above 8 still pass, and one more fails.
    const size_t tenth = samples / 10;
    const Case cases[] = {
        {"a gain of exactly 8 everywhere", kDark + 5120, samples, 1.0, TRUE},
        {"a tenth just above 8", kDark + 5119, tenth, 1.0, TRUE},
        {"one more than a tenth above 8", kDark + 5119, tenth + 1, 1.0, FALSE},
        {"white below dark on a tenth", kDark - 500, tenth, 1.0, TRUE},
        {"white below dark on more than a tenth", kDark - 500, tenth + 1, 1.0, FALSE},
        {"white equal to dark on more than a tenth", kDark, tenth + 1, 1.0, FALSE},
        // Edge factors of 20 on the first 150 pixels of each of the three
        // channels: 450 more samples above 8 besides the ones under test.
        {"edge factors add the first pixels to the count", kDark + 5119, tenth - 449, 20.0, FALSE},
        {"edge factors and the rest stay within a tenth", kDark + 5119, tenth - 450, 20.0, TRUE},
    };
    for (const Case& c : cases) {
        std::vector<WORD> dark(samples, kDark), white(samples, WORD(kDark + 20480));
        // Starting at pixel 200 keeps the tested samples clear of the 150 edge pixels, so the two
        // groups add up without overlapping. The remainder wraps round for the case that covers
        // every sample.
        for (size_t i = 0; i < c.bad; ++i) white[(size_t(200) * L + i) % samples] = c.bad_white;
        // k is shared by all cases, so the factors are set anew each time. A factor of 20 turns
        // the ordinary need of 2 into 40, which puts all 450 edge samples above 8: tenth - 449 +
        // 450 is one too many, tenth - 450 + 450 is just allowed.
        for (int i = 0; i < 6; ++i)
            for (double& f : k.dFactor[i]) f = c.edge;
        // Starts at the opposite of the expected verdict, so the call has to store one. Its return
        // value only says that the check ran, and is TRUE for failing data too.
        BOOL status = !c.pass;
        ASSERT_TRUE(engine_->CheckShadingData(&status, dark.data(), white.data(), &k)) << c.what;
        EXPECT_EQ(status, c.pass) << c.what;
    }
}

TEST_F(ScanEngineTest, ShadingFromReferenceLinesPassesTheCheckAndIsWritten) {
    CalibrationParameter key{300, kSimplexDown, kColor, 0};
    VU50_SCANPARAMETER cp;
    CalibrationDataFile::BuildCalibrationScanParameter(&key, &cp);
    // The model's values stand in for an exposure search, so this test depends only on reading the
    // reference lines and on the shading check.
    const simulator::CalibrationResult model = simulator::model_calibration(1);
    CALIBRATION_RESULT result{};
    for (int c = 0; c < 3; ++c) {
        result.dwLed[c] = model.led[c];
        result.wOffset[c] = model.offset[c];
    }
    SHADING_DATA shading{};
    // Fills shading with line buffers that belong to the caller, who gives them back through
    // FreeShadingData.
    ASSERT_TRUE(engine_->ReadShadingLines(&cp, &result, &shading)) << codes(*engine_).text;
    // One side and three channels follow from the simplex colour key.
    EXPECT_EQ(shading.dwSides, 1u);
    EXPECT_EQ(shading.dwChannels, 3u);
    PageRequest r;
    VU50_SCANPARAMETER p = Parameter(r);
    p.dwDVDSET = 1;
    ASSERT_TRUE(engine_->SCAN_SetScanParameter(&p));
    SHADING_CONSTANTS k{};
    for (int i = 0; i < 6; ++i) {
        k.dTarget[i] = 40960;
        k.dGain[i] = 1.0;
        for (double& f : k.dFactor[i]) f = 1.0;
    }
    EXPECT_TRUE(engine_->SCAN_SetImageShadingLine(reinterpret_cast<const WORD*>(shading.pDarkLines),
                                                  reinterpret_cast<const WORD*>(shading.pWhiteLines), &k))
        << codes(*engine_).text;
    // A white reference no brighter than the dark one fails the check.
    std::vector<WORD> flat(shading.dwDarkLineBytes / 2, 3000);
    EXPECT_FALSE(engine_->SCAN_SetImageShadingLine(flat.data(), flat.data(), &k));
    EXPECT_EQ(codes(*engine_).l, 2020u);
    // Comes after the last use of the dark and white lines, which the accepted call above reads
    // directly.
    FreeShadingData(&shading);
}

}  // namespace
