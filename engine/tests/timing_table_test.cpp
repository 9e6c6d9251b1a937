// Timing table: the per-mode values of exposure, pixels, feeds, line counts,
// shading placement and buffer layout, and the motor-table limits.
#include "timing_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
// Pins the numbers that TimingTable derives from scan parameters. The timing tests build their
// parameters here, where fields that are not set are value-initialised, so corrections, a fixed
// line count and bDRAM2X start switched off. They then run Init and compare the getters with
// literal values; a second Init on the same table must replace the earlier results. CalcMotorTable
// is also called directly with limits that make it fail, and the last test checks the static
// register table of ASIC_GL848.
VU50_SCANPARAMETER params(DWORD source, DWORD method, DWORD mode, DWORD x, DWORD y, DWORD power) {
    VU50_SCANPARAMETER p{};
    p.dwInputSource = source;
    p.dwScanMethod = method;
    p.dwScanMode = mode;
    p.dwBitsPerSample = 8;
    p.dwHW_XRes = x;
    p.dwHW_YRes = y;
    p.dwPowerType = power;
    return p;
}
}  // namespace

TEST(EngineTimingTable, ValuesPerScanMode) {
    struct Case {
        const char* name;
        VU50_SCANPARAMETER p;
        DWORD exposure, linePeriod, startPixel, endPixel, preFeedSteps, postFeedSteps, scanLength, lineCount;
        DWORD gap;
        bool fastCurve;
        WORD plateau;  // last scan motor table entry: pixel times per step at the scan speed
    };
    // In these rows the line period is the exposure divided by the pixel time of 200, rounded
    // down: 595238 / 200 gives 2976. The line count is 1.1 times the scan length plus post-feed
    // steps: (12432 + 1068) * 1.1 = 14850, and for duplex (12882 + 1068) * 1.1 = 15345. The duplex
    // gap of 150 adds 3 * 150 to the colour scan length and takes 4 * 150 off the pre-feed steps.
    const Case cases[] = {
        {"colour 300 simplex ADF bus", params(kADFFeed, kSimplexDown, kColor, 300, 300, kBusPower), 440000, 2200, 95,
         1031, 2064, 1068, 12432, 14850, 0, false, 1650},
        {"colour 300 simplex ADF mains", params(kADFFeed, kSimplexDown, kColor, 300, 300, kOtherPower), 595238, 2976,
         95, 1031, 2064, 1068, 12432, 14850, 0, false, 2232},
        {"colour 300 duplex ADF bus", params(kADFFeed, kDuplex, kColor, 300, 300, kBusPower), 440000, 2200, 178, 2050,
         1464, 1068, 12882, 15345, 150, false, 1650},
        {"gray 300x200 simplex front", params(kFrontFeed, kSimplexDown, kGray, 300, 200, kBusPower), 1320000, 6600,
         95, 1031, 2 * 168 * 2, 225 * 200 / 300, 4500 * 200 / 300 - 225 * 200 / 300, 3300, 0, true, 1100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASIC_GL848 asic;
        TimingTable t;
        ASSERT_TRUE(t.Init(&c.p, &asic, nullptr));
        EXPECT_EQ(t.getPixelTime(), 200u);
        EXPECT_EQ(t.getExposureTime(), c.exposure);
        EXPECT_EQ(t.getLinePeriod(), c.linePeriod);
        EXPECT_EQ(t.getStartPixel(), c.startPixel);
        EXPECT_EQ(t.getEndPixel(), c.endPixel);
        EXPECT_EQ(t.getPreFeedSteps(), c.preFeedSteps);
        EXPECT_EQ(t.getPostFeedSteps(), c.postFeedSteps);
        EXPECT_EQ(t.getScanLength(FALSE), c.scanLength);
        EXPECT_EQ(t.getLineCount(), c.lineCount);
        EXPECT_EQ(t.getSensorGap(), c.gap);
        double pps = t.getScanPPS();
        // Only the gray row exceeds this limit: its plateau of 1100 corresponds to 1e9 / (1100 * 2
        // * 200), about 2273 steps per second.
        EXPECT_EQ(pps > 2095, c.fastCurve);
        // The motor tables end at the target speed and fill whole step groups.
        ASSERT_GT(t.getScanMotorTableLen(), 0u);
        EXPECT_EQ(t.getScanMotorTableLen() % 4, 0u);
        // At 1515.15 steps per second a step lasts 660000 ns, which is 3300 pixel times of 200 ns;
        // the table holds half of that, 1650.
        EXPECT_EQ(t.getScanMotorTable()[t.getScanMotorTableLen() - 1], c.plateau);
        EXPECT_EQ(t.getFastMotorTableLen() % 4, 0u);
    }
}

TEST(EngineTimingTable, PowerTypeFloorsExposureAndSlowsTheMotor) {
    ASIC_GL848 asic;
    TimingTable t;
    auto p = params(kADFFeed, kSimplexDown, kColor, 300, 300, kOtherPower);
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    // A step lasts one and a half exposures under either power type: 595238 ns gives 1120 steps
    // per second and 440000 ns gives 1515.15. A longer exposure therefore also slows the motor.
    EXPECT_NEAR(t.getScanPPS(), 1120.0, 0.01);
    auto b = params(kADFFeed, kSimplexDown, kColor, 300, 300, kBusPower);
    ASSERT_TRUE(t.Init(&b, &asic, nullptr));
    EXPECT_NEAR(t.getScanPPS(), 1515.15, 0.01);
}

TEST(EngineTimingTable, ShadingAndBufferLayout) {
    ASIC_GL848 asic;
    TimingTable t;
    auto p = params(kADFFeed, kSimplexDown, kColor, 300, 300, kBusPower);
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    EXPECT_EQ(t.getSHDWN(0), 10u);
    EXPECT_EQ(t.getSHDWN(1), 12u);
    EXPECT_EQ(t.getSHDWN(2), 14u);
    EXPECT_EQ(t.getBufferSize(), 2720u);
    EXPECT_EQ(t.getBufferBound(1), 64u);
    EXPECT_EQ(t.getBufferBound(2), 64u + 2720);
    // Bound 1 is where the first buffer starts and bound 2 lies one buffer size further; bound 7
    // is the last position before bound 2.
    EXPECT_EQ(t.getBufferBound(7), 64u + 2719);
    p.bDRAM2X = 1;
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    // Integer division gives 5450. The earlier 2720 is the same sum with half the total, (16384 -
    // 64) / 6.
    EXPECT_EQ(t.getBufferSize(), (32768u - 64) / 6);
}

TEST(EngineTimingTable, DuplexDelaysAndFixedLineCount) {
    ASIC_GL848 asic;
    TimingTable t;
    auto p = params(kADFFeed, kDuplex, kColor, 300, 300, kBusPower);
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    // The two sides wait for the 150-line sensor gap at opposite ends, side 0 before and side 1
    // after, so both have the same total delay.
    EXPECT_EQ(t.getPreFeedDelay(0), 150u);
    EXPECT_EQ(t.getPreFeedDelay(1), 0u);
    EXPECT_EQ(t.getPostFeedDelay(0), 0u);
    EXPECT_EQ(t.getPostFeedDelay(1), 150u);
    p.bFixedLineCount = 1;
    p.dwFixedLineCount = 40;
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    // Colour takes three exposures per line, so 40 lines count as 120. The fixed count also
    // removes the duplex delays, although p is still a duplex scan.
    EXPECT_EQ(t.getLineCount(), 120u);
    EXPECT_EQ(t.getPreFeedDelay(0), 0u);
    EXPECT_EQ(t.getPostFeedDelay(1), 0u);
}

TEST(EngineTimingTable, FeedCorrectionsAreSignedAndEdgeDataMovesThePreFeed) {
    ASIC_GL848 asic;
    TimingTable t;
    auto p = params(kADFFeed, kSimplexDown, kColor, 300, 300, kBusPower);
    p.dwPostFeedAdjust = -3;
    p.dwPreFeedTrim = -4;
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    // Uncorrected, the 1068 post-feed steps of this mode are 3 * 356, and 356 - 3 is 353.
    EXPECT_EQ(t.getPostFeed(), 353u);
    EXPECT_EQ(t.getPreFeed(), 520u);
    // The offset sits in the low 16 bits: -20 becomes 0xFFEC with the upper half zero, so it must
    // be sign-extended from 16 bits. Read as a plain 32-bit number it would be 65516.
    EDGE_DATA_ENTRY edge{kADFFeed, kSimplexDown, uint32_t(uint16_t(int16_t(-20)))};
    ASSERT_TRUE(t.SetEDGE_DATA_Array(&edge, 1));
    EXPECT_EQ(t.getPreFeed(), 520u);  // not used until switched on
    t.setUseEdgeData(TRUE);
    // The switch works without another Init. An offset of -20 moves the pre-feed by half as much,
    // from 520 to 510.
    EXPECT_EQ(t.getPreFeed(), 510u);
}

TEST(EngineTimingTable, MotorTableLimits) {
    ASIC_GL848 asic;
    TimingTable t;
    auto p = params(kADFFeed, kSimplexDown, kColor, 300, 300, kBusPower);
    ASSERT_TRUE(t.Init(&p, &asic, nullptr));
    std::unique_ptr<WORD[]> table;
    DWORD count = 0;
    // Succeeds first so that table holds an allocation, which each failing call below must then
    // reset to null.
    ASSERT_TRUE(t.CalcMotorTable(g_SlowSpeedCurve, g_SlowSpeedCurveLength, 2095, 2, 200, 4, &table, &count));
    EXPECT_NE(table, nullptr);
    struct Case {
        double target;
        DWORD multiplier, pixel, steps;
        const char* text;
    };
    // Each row trips one limit. 9020 lies above the curve's top speed of 9019. With multiplier and
    // pixel time 1, even a step at 9019 takes about 110877 units, more than 16 bits hold. With
    // groups of one step, the ramp to 9019 needs more than 255 groups, while groups of 4 would
    // keep 1000 entries at 250.
    const Case cases[] = {
        {9020, 2, 200, 4, "at  TimingTable::CalcMotorTable(),if(i>=dwPPSCurveLen)"},
        {9019, 1, 1, 4, "at  TimingTable::CalcMotorTable(),if(delta_pixeltime>0xFFFF)"},
        {9019, 2, 200, 1, "at  TimingTable::CalcMotorTable(),if((i/dwStepTim)>0xFF)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(t.CalcMotorTable(g_FastSpeedCurve, g_FastSpeedCurveLength, c.target, c.multiplier, c.pixel,
                                      c.steps, &table, &count));
        EXPECT_EQ(table, nullptr);
        BYTE s = 0;
        DWORD l = 0, i = 0;
        char text[ERROR_DESCRIPTION_MAXLENGTH];
        t.GetError(&s, &l, &i, text);
        EXPECT_EQ(s, 123);
        EXPECT_EQ(l, 2999u);
        EXPECT_EQ(i, 26u);
        // The three numbers are the same for every failure, so only the text tells which limit was
        // hit; it has to match exactly, double space included.
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_EQ(g_SlowSpeedCurve[0], 60);
    EXPECT_EQ(g_SlowSpeedCurve[509], 2096);
    EXPECT_EQ(g_FastSpeedCurve[9], 185);
    EXPECT_EQ(g_FastSpeedCurve[999], 9019);
    // Equal neighbours are allowed but a drop is not, since the curve is an acceleration ramp.
    for (DWORD k = 1; k < g_FastSpeedCurveLength; ++k) ASSERT_GE(g_FastSpeedCurve[k], g_FastSpeedCurve[k - 1]);
}

TEST(EngineRegisterTable, FieldsCoverTheirRegistersInOrder) {
    ErrorContainer e;
    ASSERT_TRUE(ASIC_GL848::PrepareRegisterTable(&e));
    EXPECT_TRUE(ASIC_GL848::IsRegisterTableReady());
    for (DWORD i = 0; i < REGISTER_NUM; ++i) {
        const REGISTER_TABLE_ROW* row = ASIC_GL848::GetRegisterTableRow(i);
        ASSERT_EQ(row->RegisterIndex, i);
        // Checked before the next line, where a count of zero would make the index wrap around.
        ASSERT_GE(row->dwPartCount, 1u);
        // The last part ends at bit 0 of the value, and the parts occupy consecutive registers, so
        // a wide field is stored with its most significant part first.
        ASSERT_EQ(row->Part[row->dwPartCount - 1].dwValueLowBit, 0u) << row->szName;
        for (DWORD p = 1; p < row->dwPartCount; ++p)
            ASSERT_EQ(row->Part[p].byRegister, row->Part[p - 1].byRegister + 1) << row->szName;
    }
    EXPECT_STREQ(ASIC_GL848::GetRegisterTableRow(R_EXPR)->szName, "EXPR");
    EXPECT_EQ(R_EXPR, 61u);
    EXPECT_EQ(R_AUTO_S, 361u);
    EXPECT_EQ(ASIC_GL848::GetRegisterTableRow(REGISTER_NUM), nullptr);
}
