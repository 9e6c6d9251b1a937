// White balance through the exports: a sheet of neutral white paper scanned
// front only, back only and duplex reads the same level on every channel
// and on both faces once the scanner is calibrated.
#include "export_fixture.h"

#include <algorithm>
#include <array>

using namespace exporttest;

namespace {

// Mean of each channel over the middle of the sheet (2 x 2 inches); a gray
// image has its one channel in all three.
std::array<double, 3> MiddleLevels(const Image& img, DWORD dpi) {
    std::array<double, 3> sum{};
    const DWORD x0 = DWORD(3.25 * dpi), y0 = DWORD(4.5 * dpi), n = 2 * dpi;
    const DWORD channels = img.bytes_per_pixel;
    for (DWORD y = y0; y < y0 + n; ++y)
        for (DWORD x = x0; x < x0 + n; ++x)
            for (DWORD c = 0; c < 3; ++c) sum[c] += img.at(x, y)[c % channels];
    for (double& s : sum) s /= double(n) * n;
    return sum;
}

TEST_F(ExportTest, WhitePaperReadsOneLevelOnEveryChannelAndBothFaces) {
    AttachAndCreate();
    struct Case {
        BYTE method, mode;
        WORD dpi;
        const char* name;
    };
    const Case cases[] = {{1, 4, 300, "front only"},
                          {5, 4, 300, "back only"},
                          {4, 4, 300, "duplex"},
                          {4, 2, 300, "duplex gray"},
                          {4, 4, 600, "duplex 600 dpi"}};
    std::vector<std::array<double, 3>> levels;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        scanner_->load_tray({simulator::blank_sheet()});
        ScanRequest r;
        r.method = c.method;
        r.mode = c.mode;
        r.dpi = c.dpi;
        std::vector<Image> sides;
        std::string problem;
        ASSERT_TRUE(ScanTray(*lib_, device_, r, &sides, &problem)) << c.name << ": " << problem;
        ASSERT_EQ(sides.size(), c.method == 4 ? 2u : 1u) << c.name;
        for (size_t s = 0; s < sides.size(); ++s) {
            levels.push_back(MiddleLevels(sides[s], r.dpi));
            names.push_back(std::string(c.name) + (s ? " back" : (c.method == 5 ? "" : " front")));
        }
    }
    double low = 255, high = 0;
    std::string all;
    for (size_t i = 0; i < levels.size(); ++i) {
        const std::string text =
            std::to_string(levels[i][0]) + ", " + std::to_string(levels[i][1]) + ", " + std::to_string(levels[i][2]);
        RecordProperty(names[i], text);
        all += names[i] + ": (" + text + ")\n";
        for (double v : levels[i]) low = std::min(low, v), high = std::max(high, v);
    }
    EXPECT_LE(high - low, 3.0) << all;
    // White paper is the lightest thing the scanner sees: well above the
    // grey of the empty paper path, and not clipped.
    EXPECT_GT(low, 200.0) << all;
    EXPECT_LT(high, 254.5) << all;
}

}  // namespace
