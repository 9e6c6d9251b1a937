// The sensor's signal model as the driver's calibration sees it: levels rise
// with LED exposure and front-end gain, the offset shifts them, the LEDs off
// (or lit only during the charge transfer) give the dark level, each
// sensor's reference strip has its own colour, the stored calibration lands
// on the driver's targets, and a shading table is applied to 8-bit data.
#include "wire.h"

#include <platform/winerror.h>

#include <algorithm>
#include <array>

using simulator::Scanner;
using simtest::decode;
using simtest::ScanPlan;
using simtest::start_scan;
using simtest::Wire;

namespace {

// The empty path's level per side and channel in a 16-bit stationary read,
// every LED at one exposure register value.
std::array<std::array<uint16_t, 3>, 2> levels(int method, unsigned exposure, uint16_t gain_code,
                                              uint16_t offset_code, bool lit = true) {
    Scanner s;
    Wire w(s);
    for (uint8_t a : {2, 3, 4}) w.afe(a, gain_code);
    for (uint8_t a : {5, 6, 7}) w.afe(a, offset_code);
    ScanPlan p;
    p.method = method;
    p.moving = false;
    p.bits16 = true;
    p.fixed_lines = 1;
    p.exposure = exposure;
    p.lit = lit;
    start_scan(w, p);
    std::vector<uint8_t> raw;
    EXPECT_EQ(w.bulk_read(0x10000000, 3 * p.line_bytes(), &raw), ERROR_SUCCESS);
    const auto d = decode(raw, p, {false, false});
    std::array<std::array<uint16_t, 3>, 2> out{};
    for (int side = 0; side < p.sides(); ++side)
        for (int c = 0; c < 3; ++c) out[side][c] = d.at(side, 0, 1000, c, 3);
    return out;
}

// The green level of the front sensor's empty path.
uint16_t level(unsigned exposure, uint16_t gain_code, uint16_t offset_code, bool lit = true) {
    return levels(1, exposure, gain_code, offset_code, lit)[0][1];
}

}  // namespace

TEST(SimulatorSignal, RisesWithExposureAndGain) {
    const uint16_t low = level(400, 0, 0), high = level(800, 0, 0);
    EXPECT_GT(high, low);
    EXPECT_GT(level(400, 20, 0), low);
    EXPECT_GT(level(400, 40, 0), level(400, 20, 0));
}

TEST(SimulatorSignal, OffsetShiftsTheLevelBothWays) {
    const uint16_t base = level(400, 0, 0);
    const uint16_t up = level(400, 0, 10), down = level(400, 0, 0x100 | 10);
    EXPECT_GT(up, base);
    EXPECT_LT(down, base);
    EXPECT_NEAR(up - base, base - down, 2);
}

TEST(SimulatorSignal, LedsOffGiveTheDarkLevel) {
    const uint16_t dark = level(400, 0, 0, false);
    EXPECT_EQ(dark, level(2000, 0, 0, false));
    EXPECT_LT(dark, level(82, 0, 0));
    // Light before the end of the line's charge transfer (72 clocks per
    // sensor on the line) does not count.
    EXPECT_EQ(dark, level(72, 0, 0));
    EXPECT_EQ(levels(3, 144, 0, 0)[0][1], levels(3, 400, 0, 0, false)[0][1]);
    EXPECT_LT(levels(3, 144, 0, 0)[0][1], levels(3, 154, 0, 0)[0][1]);
}

TEST(SimulatorSignal, EachSensorsReferenceStripHasItsOwnColour) {
    const auto l = levels(3, 1200, 0, 0);
    // Both strips return less red than green, and the front strip less than
    // the back one on every channel.
    for (int side = 0; side < 2; ++side) EXPECT_LT(l[side][0] + 500, l[side][1]) << side;
    for (int c = 0; c < 3; ++c) EXPECT_LT(l[0][c] + 500, l[1][c]) << c;
}

TEST(SimulatorSignal, StoredCalibrationMeetsTheDriverTargets) {
    for (int method : {1, 2, 3}) {
        const auto r = simulator::model_calibration(method);
        const unsigned offset_reg = method == 3 ? 144 : 72;
        const int sides = method == 3 ? 2 : 1;
        // Per channel, the white level (the brighter sensor) within one
        // exposure step of 0x6000.
        for (int c = 0; c < 3; ++c) {
            const auto at = levels(method, offset_reg + r.led[c], r.gain[c], r.offset[c]);
            const auto next = levels(method, offset_reg + r.led[c] + 1, r.gain[c], r.offset[c]);
            const int white = std::max(at[0][c], at[sides - 1][c]);
            const int white_next = std::max(next[0][c], next[sides - 1][c]);
            EXPECT_LE(white, 0x6000 + (white_next - white)) << method << " " << c;
            EXPECT_GE(white_next, 0x6000 - (white_next - white)) << method << " " << c;
        }
        // The darkest channel of either sensor within one offset step of
        // 4096 at the offset search's exposure.
        const auto dim = levels(method, offset_reg + offset_reg + 10, r.gain[0], r.offset[0]);
        int dark = 65535;
        for (int side = 0; side < sides; ++side)
            for (int c = 0; c < 3; ++c) dark = std::min<int>(dark, dim[side][c]);
        EXPECT_GE(dark, 4096) << method;
        EXPECT_LT(dark, 4096 + 34) << method;
    }
}

TEST(SimulatorSignal, ShadingTableScalesEightBitData) {
    Scanner s;
    Wire w(s);
    ScanPlan p;
    p.moving = false;
    p.shading = true;
    p.fixed_lines = 1;
    // Three tables (one per CIS line) at SH0DWN 10, 12, 14: offset 0, gain 2.0
    // for every sample, with the 12 leading words and the gap of each block.
    const size_t samples = 3 * 936 + 3 * 74 + 6;
    std::vector<uint8_t> table((samples / 126 + 2) * 512, 0);
    for (size_t i = 6; i < samples; ++i) {
        const size_t word = (i / 126) * 256 + 2 * (i % 126);
        table[2 * word + 2] = 0x00;
        table[2 * word + 3] = 0x40;  // 16384 = 2 x 8192
    }
    for (uint8_t u = 0; u < 3; ++u) {
        w.set(static_cast<uint8_t>(0xD0 + u), static_cast<uint8_t>(10 + 2 * u));
        ASSERT_EQ(w.bulk_write(0x10000000 + (10 + 2 * u) * 8192, table), ERROR_SUCCESS);
    }
    w.set_field(0x30, 2, 8, 95);
    w.set(0x34, 21);
    p.exposure = 400;
    start_scan(w, p);
    std::vector<uint8_t> raw;
    ASSERT_EQ(w.bulk_read(0x10000000, 3 * p.line_bytes(), &raw), ERROR_SUCCESS);
    const uint16_t shaded = decode(raw, p, {false, false}).at(0, 0, 1000, 1, 3);
    const uint16_t plain16 = level(400, 0, 0);
    EXPECT_EQ(shaded, std::min(65535, 2 * plain16) >> 8);
}
