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

// The driver's shading, built as it builds it from a dark and a white read
// of the empty path (target 40960, unit gain 8192, no offset target), puts
// every sensor sample of that same white back at the target: 40960 >> 8.
TEST(SimulatorSignal, ShadingBuiltFromTheBackingPutsTheBackingOnTheTarget) {
    constexpr double kTarget = 40960.0, kUnitGain = 8192.0;
    constexpr uint32_t kStartPixel = 95, kDummy = 21, a = kStartPixel - kDummy;
    constexpr uint32_t kPixels = a + 936;
    Scanner s;
    Wire w(s);
    w.set(simulator::fld::STRPIXEL, kStartPixel);
    w.set(simulator::fld::DUMMY, kDummy);
    ScanPlan p;
    p.moving = false;
    p.fixed_lines = 1;
    p.exposure = 400;
    p.bits16 = true;
    auto read = [&](bool lit) {
        p.lit = lit;
        start_scan(w, p);
        std::vector<uint8_t> raw;
        EXPECT_EQ(w.bulk_read(0x10000000, 3 * p.line_bytes(), &raw), ERROR_SUCCESS);
        return raw;
    };
    const std::vector<uint8_t> dark = read(false), white = read(true);
    auto le16 = [](const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };

    for (uint32_t u = 0; u < 3; ++u) {
        // 12 leading zero words, then (offset, gain) pairs, 126 to a block.
        std::vector<uint8_t> table((3 * kPixels * 512 / 252 + 512) * 2, 0);
        for (uint32_t i = 0; i < 3 * kPixels; ++i) {
            double offset = 0, gain = kUnitGain;
            if (i >= 3 * a) {
                const size_t at = static_cast<size_t>(u) * p.line_bytes() + 2 * (i - 3 * a);
                const double d = le16(dark, at), wh = le16(white, at);
                if (d < wh) {
                    offset = d;
                    gain = std::min(65535.0, kTarget / (wh - d) * kUnitGain);
                } else {
                    gain = 0xFFFF;
                }
            }
            const size_t word = ((i + 6) / 126) * 256 + 2 * ((i + 6) % 126);
            const auto o = static_cast<uint16_t>(offset), g = static_cast<uint16_t>(gain);
            table[2 * word] = static_cast<uint8_t>(o);
            table[2 * word + 1] = static_cast<uint8_t>(o >> 8);
            table[2 * word + 2] = static_cast<uint8_t>(g);
            table[2 * word + 3] = static_cast<uint8_t>(g >> 8);
        }
        const uint32_t shdwn = 10 + 2 * u;
        w.set(simulator::fld::SHDWN[u], shdwn);
        ASSERT_EQ(w.bulk_write((shdwn + 0x8000) * 8192, table), ERROR_SUCCESS);
    }

    p.bits16 = false;
    p.shading = true;
    const std::vector<uint8_t> shaded = read(true);
    const auto d = decode(shaded, p, {false, false});
    for (int x = 0; x < d.width; ++x)
        for (int c = 0; c < 3; ++c) {
            const uint16_t v = d.at(0, 0, x, c, 3);
            ASSERT_TRUE(v == 160 || v == 159) << "pixel " << x << " channel " << c << ": " << v;
        }
}
