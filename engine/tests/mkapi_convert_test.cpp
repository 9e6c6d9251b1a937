// Line-art conversion and scaling of extended reads: resolution pick,
// threshold, halftone and error diffusion bits, and the fixed-point scaler's
// copy, first-pixel and reload behaviour.
#include <gtest/gtest.h>

#include "mkapi_driver.h"

#include <vector>

namespace {

TEST(LineArtConversion, ResolutionsArePickedFromTheScannersLists) {
    const DWORD xs[] = {600, 300}, ys[] = {600, 300, 200};
    struct {
        DWORD value, x, y;
    } cases[] = {{400, 600, 600}, {150, 300, 200}, {300, 300, 300}, {1200, 600, 600}, {1, 300, 200}};
    for (const auto& c : cases) {
        EXPECT_EQ(PickResolution(c.value, xs, 2), c.x) << c.value;
        EXPECT_EQ(PickResolution(c.value, ys, 3), c.y) << c.value;
    }
    EXPECT_TRUE(CheckResolution(300, 200));
    EXPECT_FALSE(CheckResolution(200, 200));
    EXPECT_FALSE(CheckResolution(600, 150));
}

TEST(LineArtConversion, ThresholdHalftoneAndErrorDiffusionSetBitsMostSignificantFirst) {
    const BYTE line[16] = {0, 255, 127, 128, 10, 200, 30, 250, 255, 255, 255, 255, 255, 255, 255, 0};
    BYTE out[2] = {0xAA, 0xAA};
    ThresholdLine(line, out, 16);
    EXPECT_EQ(out[0], 0xAA);  // 0,127,10,30 are black: bits 7,5,3,1
    EXPECT_EQ(out[1], 0x01);
    const BYTE* row = DitherRow(1, 0);  // 127 46 154 26 134 53 161 19
    HalftoneLine(line, out, 16, row);
    EXPECT_EQ(out[0], 0xAA);  // 0<127, 127<154, 10<134, 30<161
    EXPECT_EQ(out[1], 0x01);  // 0<19
    EXPECT_EQ(DitherRow(2, 9)[1], 151);  // rows repeat every 8 lines
    // A line of 127s: the first pixel is black and carries its error on.
    std::vector<BYTE> flat(8, 127);
    int16_t cur[8] = {}, next[8] = {};
    ErrorDiffusionLine(flat.data(), out, 8, cur, next);
    EXPECT_EQ(out[0] & 0x80, 0x80);
    EXPECT_EQ(cur[1], 127 * 7 / 16);
    EXPECT_EQ(out[0] & 0x40, 0x00);  // 127 + 55 is white
}

SCALE_REQUEST Request(std::vector<BYTE>& engine, std::vector<BYTE>& out, DWORD pixels, DWORD lines, DWORD outPixels,
                      DWORD outLines, DWORD hwRes, DWORD res) {
    SCALE_REQUEST r{};
    r.dwHWXRes = r.dwHWYRes = hwRes;
    r.dwHWPixels = pixels;
    r.dwHWLines = lines;
    r.dwInputKind = 1;
    r.pbyBuffer = engine.data() + pixels;  // one look-behind line before it
    r.dwBufferSize = r.dwAvailable = pixels * lines;
    r.dwXRes = r.dwYRes = res;
    r.dwOutPixels = outPixels;
    r.dwOutLines = outLines;
    r.dwOutputKind = 1;
    r.pbyOutput = out.data();
    r.dwRequested = DWORD(out.size());
    return r;
}

TEST(LineArtConversion, EqualResolutionsCopyLinesAndScalingStartsAtTheFirstEnginePixel) {
    const DWORD P = 16, L = 8;
    std::vector<BYTE> engine((L + 1) * P);
    for (size_t i = 0; i < engine.size(); ++i) engine[i] = BYTE(i * 7);
    std::vector<BYTE> out(P * L);
    SCALE_REQUEST r = Request(engine, out, P, L, P, L, 600, 600);
    std::vector<BYTE> line(P);
    r.pbyLineBuffer = line.data();
    DWORD produced = 0;
    BOOL reload = FALSE;
    ASSERT_TRUE(ScaleGrayToLineartCopy(&r, &produced, &reload));
    EXPECT_EQ(produced, P * L);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), engine.begin() + P));
    // 600 to 400: output pixel 0 of line 0 is engine pixel 0 of line 0, and
    // the last output line falls exactly on the page's last engine line,
    // which has no line after it: the whole page is produced.
    std::vector<BYTE> scaled(11 * 5);
    SCALE_REQUEST s = Request(engine, scaled, P, L, 11, 5, 600, 400);
    s.pbyLineBuffer = line.data();
    ASSERT_TRUE(ScaleGrayToLineartCopy(&s, &produced, &reload));
    EXPECT_EQ(scaled[0], engine[P]);
    EXPECT_FALSE(reload);
    EXPECT_EQ(produced, 11u * 5);
    EXPECT_EQ(scaled[4 * 11], engine[P + (L - 1) * P]);
    EXPECT_EQ(scaled[4 * 11 + 10], engine[P + L * P - 1]);
    // With the last engine line not yet in the buffer the read asks for more.
    s.dwAvailable = P * (L - 1);
    ASSERT_TRUE(ScaleGrayToLineartCopy(&s, &produced, &reload));
    EXPECT_TRUE(reload);
    EXPECT_EQ(produced, 11u * 4);
    // A page that ended after six engine lines: output line 3 lies between
    // engine lines 5 and 6; while more data may come it waits for line 6,
    // once the data has ended line 5 is the page's last and serves alone.
    s.dwAvailable = P * 6;
    ASSERT_TRUE(ScaleGrayToLineartCopy(&s, &produced, &reload));
    EXPECT_TRUE(reload);
    EXPECT_EQ(produced, 11u * 3);
    s.bDataEnd = TRUE;
    ASSERT_TRUE(ScaleGrayToLineartCopy(&s, &produced, &reload));
    EXPECT_TRUE(reload);
    EXPECT_EQ(produced, 11u * 4);
    EXPECT_EQ(scaled[3 * 11], engine[P + 5 * P]);
    // Kinds the conversion does not know are refused.
    s.dwInputKind = 3;
    EXPECT_FALSE(ScaleGrayToLineartCopy(&s, &produced, &reload));
}

}  // namespace
