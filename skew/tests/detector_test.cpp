// The detector on its own: group timing, edge points per pixel layout,
// refused parameter blocks and careful handling of short or missing data.
#include "skew_detector.h"
#include "synthetic_sheet.h"

#include <gtest/gtest.h>

#include <memory>

namespace skew {
namespace {

using skewtest::Rgb;
using skewtest::SheetSpec;
using skewtest::SyntheticSheet;

// A grey or colour column counts as sheet only when its group mean is more than 25 away from the
// background profile; a difference of exactly 25 still counts as backing.
constexpr DWORD kThreshold = 25;
constexpr DWORD kLimit = 13;

// Carries the set-up code next to the detector so that each test can decide what to do with a
// failure.
struct Prepared {
    std::unique_ptr<SkewDetector> detector = std::make_unique<SkewDetector>();
    int setup_result = 0;
};

// The default of 45 backing lines gives a group size of 45 / 2 = 22. The line numbers and point
// counts expected below all follow from that 22, so changing the default means working them out
// again.
Prepared Prepare(const SyntheticSheet& sheet, uint32_t backing_lines = 45, DWORD expected = 0) {
    Prepared p;
    std::vector<BYTE> backing = sheet.Backing(backing_lines);
    SKEW_DETECT_PARAMS params = sheet.Params(backing, kThreshold, kLimit, expected);
    p.setup_result = p.detector->Setup(&params);
    // The detector must not need the raster after set-up.
    std::fill(backing.begin(), backing.end(), BYTE(0));
    return p;
}

// Feeds lines one call each, as the engine does; returns the 1-based line at
// which the detector reported a skew, or 0.
uint32_t FeedLines(SkewDetector& d, const SyntheticSheet& sheet, uint32_t first, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k) {
        std::vector<BYTE> line = sheet.Lines(first + k, 1);
        int rc = d.Process(line.data(), static_cast<DWORD>(line.size()));
        if (rc == TFSKEW_DETECTED) return first + k + 1;
        // A non-fatal check, since the fatal ASSERT forms need a function returning void; after an
        // unexpected code the remaining lines are still fed.
        EXPECT_EQ(rc, TFSKEW_NO_ERROR);
    }
    return 0;
}

TEST(SkewDetectorTiming, FirstDecisionAfterTwoGroupsThenEveryGroup) {
    SyntheticSheet sheet(SheetSpec{});
    Prepared p = Prepare(sheet, 45);
    ASSERT_EQ(p.setup_result, TFSKEW_NO_ERROR);
    SkewDetector& d = *p.detector;
    ASSERT_EQ(d.Reset(), TFSKEW_NO_ERROR);
    EXPECT_EQ(d.group_size(), 22u);

    EXPECT_EQ(FeedLines(d, sheet, 0, 22), 0u);
    EXPECT_EQ(d.left_edge().size(), 0u) << "line 22 does not exceed the first decision line";
    FeedLines(d, sheet, 22, 21);
    EXPECT_EQ(d.left_edge().size(), 0u);
    FeedLines(d, sheet, 43, 1);
    ASSERT_EQ(d.left_edge().size(), 1u);
    // A point is placed half a group before the deciding line: 44 - 22 / 2 = 33. The next two
    // follow as 66 - 11 = 55 and 88 - 11 = 77.
    EXPECT_EQ(d.left_edge()[0].y, 33u);
    FeedLines(d, sheet, 44, 21);
    EXPECT_EQ(d.left_edge().size(), 1u);
    FeedLines(d, sheet, 65, 1);
    ASSERT_EQ(d.left_edge().size(), 2u);
    EXPECT_EQ(d.left_edge()[1].y, 55u);
    FeedLines(d, sheet, 66, 22);
    ASSERT_EQ(d.right_edge().size(), 3u);
    EXPECT_EQ(d.right_edge()[2].y, 77u);
}

TEST(SkewDetectorTiming, StartBeginsANewSheetButKeepsTheBackground) {
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet sheet(spec);
    Prepared p = Prepare(sheet);
    ASSERT_EQ(p.setup_result, TFSKEW_NO_ERROR);
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    EXPECT_EQ(FeedLines(*p.detector, sheet, 0, 300), 264u);
    // Half a sheet, then a new sheet: counting starts over.
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    EXPECT_EQ(p.detector->left_edge().size(), 0u);
    EXPECT_EQ(FeedLines(*p.detector, sheet, 0, 200), 0u);
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    EXPECT_EQ(p.detector->lines_since_start(), 0u);
    EXPECT_EQ(FeedLines(*p.detector, sheet, 0, 300), 264u);
}

struct LayoutCase {
    const char* name;
    SheetSpec spec;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay in the same
// namespace as LayoutCase; without it a failing case is printed as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class SkewDetectorLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SkewDetectorLayout, FindsTheEdgesOfAStraightSheet) {
    SyntheticSheet sheet(GetParam().spec);
    Prepared p = Prepare(sheet);
    ASSERT_EQ(p.setup_result, TFSKEW_NO_ERROR);
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    // 330 lines are 15 groups, which give 14 points because the first two groups share one. That
    // is enough to judge, but points all in one column make the fit's quality NaN, which
    // KeepBetter never takes, so the angle stays 0.
    EXPECT_EQ(FeedLines(*p.detector, sheet, 0, 330), 0u);
    const EdgeList& left = p.detector->left_edge();
    const EdgeList& right = p.detector->right_edge();
    ASSERT_EQ(left.size(), 14u);
    for (size_t k = 0; k < left.size(); ++k) {
        EXPECT_EQ(left[k].x, static_cast<uint32_t>(sheet.spec().left)) << "point " << k;
        // The sheet's right bound is exclusive, while the detector reports the last column that
        // differs, hence the - 1.
        EXPECT_EQ(right[k].x, static_cast<uint32_t>(sheet.spec().right) - 1) << "point " << k;
    }
}

// When no column differs, DecideGroup keeps its starting values, column 0 and the last column, and
// still appends a point. 600 lines complete 27 groups and so give 27 - 1 = 26 points.
TEST_P(SkewDetectorLayout, SheetLikeTheBackingGivesTheOuterColumns) {
    SheetSpec spec = GetParam().spec;
    spec.paper = spec.backing;
    // 1-bit columns are judged by their majority of set bits and not against the profile, so equal
    // colours do not settle this layout; an empty span does.
    if (spec.pixel_type == TFSKEW_PIXEL_1BIT) spec.left = spec.right = 0;  // no paper bits at all
    SyntheticSheet sheet(spec);
    Prepared p = Prepare(sheet);
    ASSERT_EQ(p.setup_result, TFSKEW_NO_ERROR);
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    EXPECT_EQ(FeedLines(*p.detector, sheet, 0, 600), 0u);
    const EdgeList& left = p.detector->left_edge();
    const EdgeList& right = p.detector->right_edge();
    ASSERT_EQ(left.size(), 26u);
    for (size_t k = 0; k < left.size(); ++k) {
        EXPECT_EQ(left[k].x, 0u);
        EXPECT_EQ(right[k].x, spec.width - 1);
    }
}

SheetSpec Layout(DWORD type, Rgb backing, Rgb paper, uint32_t stride = 0, bool invert = false) {
    SheetSpec s;
    s.pixel_type = type;
    s.backing = backing;
    s.paper = paper;
    s.stride = stride;
    s.invert_bits = invert;
    return s;
}

// The grey cases put paper both above and below the backing (230 and 90 against 180), because
// ColumnDiffers uses the absolute difference. For colour, WeighRgb turns the bytes 200, 100, 50
// into (600 + 600 + 50) / 10 = 125. The names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    SkewDetector, SkewDetectorLayout,
    ::testing::Values(
        LayoutCase{"Gray", Layout(TFSKEW_PIXEL_GRAY8, {0, 180, 0}, {0, 230, 0})},
        LayoutCase{"GrayDarkPaperPaddedStride", Layout(TFSKEW_PIXEL_GRAY8, {0, 180, 0}, {0, 90, 0}, 2700)},
        LayoutCase{"RgbNeutral", Layout(TFSKEW_PIXEL_RGB24, {180, 180, 180}, {232, 232, 232})},
        // A coloured backing must be weighed like the sheet lines, or the
        // whole backing would look like paper.
        LayoutCase{"RgbColouredBacking", Layout(TFSKEW_PIXEL_RGB24, {200, 100, 50}, {230, 230, 230})},
        LayoutCase{"RgbBlueBackingPadded", Layout(TFSKEW_PIXEL_RGB24, {20, 60, 220}, {120, 120, 120}, 7900)},
        LayoutCase{"OneBit", Layout(TFSKEW_PIXEL_1BIT, {}, {})},
        LayoutCase{"OneBitInverted", Layout(TFSKEW_PIXEL_1BIT, {}, {}, 0, true)},
        LayoutCase{"OneBitPadded", Layout(TFSKEW_PIXEL_1BIT, {}, {}, 400)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkewDetectorInput, PartialLinesAreIgnoredAndNeverRead) {
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet sheet(spec);
    Prepared p = Prepare(sheet);
    ASSERT_EQ(p.setup_result, TFSKEW_NO_ERROR);
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    // Exact-size allocations, so a read past the end is caught by the sanitizer.
    for (uint32_t line = 0; line < 300; ++line) {
        std::vector<BYTE> whole = sheet.Lines(line, 1);
        auto partial = std::make_unique<BYTE[]>(sheet.stride() - 1);
        ASSERT_EQ(p.detector->Process(partial.get(), sheet.stride() - 1), TFSKEW_NO_ERROR);
        int rc = p.detector->Process(whole.data(), static_cast<DWORD>(whole.size()));
        if (line + 1 < 264) {
            ASSERT_EQ(rc, TFSKEW_NO_ERROR) << "line " << line + 1;
        } else {
            ASSERT_EQ(rc, TFSKEW_DETECTED) << "line " << line + 1;
            break;
        }
    }
}

TEST(SkewDetectorInput, ManyLinesInOneBufferStopAtTheDecidingLine) {
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet sheet(spec);
    Prepared p = Prepare(sheet);
    // Reset refuses a detector whose set-up failed, so this also covers the set-up result.
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    std::vector<BYTE> block = sheet.Lines(0, 500);
    block.resize(block.size() + sheet.stride() / 2);  // trailing partial line
    EXPECT_EQ(p.detector->Process(block.data(), static_cast<DWORD>(block.size())), TFSKEW_DETECTED);
    // Process returns from inside its loop, so the other 236 whole lines of the buffer are neither
    // read nor counted.
    EXPECT_EQ(p.detector->lines_since_start(), 264u);
}

TEST(SkewDetectorInput, MissingDataIsRefusedOnlyWhenItWouldBeRead) {
    SyntheticSheet sheet(SheetSpec{});
    Prepared p = Prepare(sheet);
    ASSERT_EQ(p.detector->Reset(), TFSKEW_NO_ERROR);
    EXPECT_EQ(p.detector->Process(nullptr, 0), TFSKEW_NO_ERROR);
    EXPECT_EQ(p.detector->Process(nullptr, sheet.stride() - 1), TFSKEW_NO_ERROR);
    // One whole line would have to be read here, so the null pointer is refused before any counter
    // moves.
    EXPECT_EQ(p.detector->Process(nullptr, sheet.stride()), TFSKEW_INVALID_PARAMETER);
    EXPECT_EQ(p.detector->lines_since_start(), 0u);
}

TEST(SkewDetectorInput, UninitialisedDetectorRefusesWork) {
    SkewDetector d;
    BYTE line[16] = {};
    EXPECT_EQ(d.Reset(), TFSKEW_NOT_INITIALIZED);
    // The initialised check must come before the division by the line size, which is still 0 in a
    // new detector.
    EXPECT_EQ(d.Process(line, sizeof line), TFSKEW_NOT_INITIALIZED);
    EXPECT_EQ(d.Setup(nullptr), TFSKEW_INVALID_PARAMETER);
}

struct RefusedCase {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything; each one changes a
    // good block in place.
    void (*spoil)(SKEW_DETECT_PARAMS&);
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class SkewDetectorRefusal : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SkewDetectorRefusal, RefusesTheBlockAndStaysUninitialised) {
    SyntheticSheet sheet(SheetSpec{});
    std::vector<BYTE> backing = sheet.Backing(45);
    SKEW_DETECT_PARAMS params = sheet.Params(backing, kThreshold, kLimit);
    SkewDetector d;
    // A good set-up first: a refused one must not leave it usable.
    ASSERT_EQ(d.Setup(&params), TFSKEW_NO_ERROR);
    GetParam().spoil(params);
    // Setup clears initialised_ before it looks at the block, so a refusal also ends the use of
    // the earlier good set-up.
    EXPECT_EQ(d.Setup(&params), TFSKEW_INVALID_PARAMETER);
    EXPECT_FALSE(d.initialised());
    EXPECT_EQ(d.Reset(), TFSKEW_NOT_INITIALIZED);
    EXPECT_EQ(d.Process(backing.data(), static_cast<DWORD>(backing.size())), TFSKEW_NOT_INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(
    SkewDetector, SkewDetectorRefusal,
    ::testing::Values(
        RefusedCase{"NoBackground", [](SKEW_DETECT_PARAMS& p) { p.pBackground = nullptr; }},
        RefusedCase{"NoBackgroundBytes", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundBytes = 0; }},
        RefusedCase{"NoBackgroundLines", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundLines = 0; }},
        RefusedCase{"OneBackgroundLine", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundLines = 1; }},
        RefusedCase{"BackgroundShorterThanItsLines", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundBytes -= 1; }},
        RefusedCase{"NoPixels", [](SKEW_DETECT_PARAMS& p) { p.dwPixelsPerLine = 0; }},
        RefusedCase{"NoBytesPerLine", [](SKEW_DETECT_PARAMS& p) { p.dwBytesPerLine = 0; }},
        RefusedCase{"GrayLineTooShort", [](SKEW_DETECT_PARAMS& p) { p.dwBytesPerLine = p.dwPixelsPerLine - 1; }},
        RefusedCase{"RgbLineTooShort",
                    [](SKEW_DETECT_PARAMS& p) {
                        p.dwPixelType = TFSKEW_PIXEL_RGB24;
                        // One pixel more than fits: with 100 bytes this gives 34 pixels, which
                        // need 102.
                        p.dwPixelsPerLine = p.dwBytesPerLine / 3 + 1;
                    }},
        RefusedCase{"OneBitLineTooShort",
                    [](SKEW_DETECT_PARAMS& p) {
                        p.dwPixelType = TFSKEW_PIXEL_1BIT;
                        // The extra pixel needs a byte of its own: 10 bytes hold 80 pixels, and 81
                        // need 11.
                        p.dwPixelsPerLine = 8 * p.dwBytesPerLine + 1;
                    }},
        RefusedCase{"UnknownPixelType", [](SKEW_DETECT_PARAMS& p) { p.dwPixelType = 3; }},
        RefusedCase{"HugePixelType", [](SKEW_DETECT_PARAMS& p) { p.dwPixelType = 0xFFFFFFFF; }},
        RefusedCase{"GroupTooLargeForColumnSums",
                    [](SKEW_DETECT_PARAMS& p) {
                        // Claims more lines than 32-bit column sums can average.
                        p.dwPixelsPerLine = p.dwBytesPerLine = 1;
                        // Half of this is 8421505, one above kMaxGroupSize (4294967295 / 510 =
                        // 8421504). The byte count matches the claimed lines, so only the group
                        // bound refuses the block, and it does so before the much smaller raster
                        // is read.
                        p.dwBackgroundLines = 16843010;
                        p.dwBackgroundBytes = 16843010;
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SkewDetectorRefusal, SmallestLinesThatHoldTheirPixelsAreAccepted) {
    struct {
        DWORD type, pixels, bytes;
    } cases[] = {{TFSKEW_PIXEL_GRAY8, 10, 10}, {TFSKEW_PIXEL_RGB24, 10, 30}, {TFSKEW_PIXEL_1BIT, 17, 3},
                 {TFSKEW_PIXEL_1BIT, 16, 2}};
    for (const auto& c : cases) {
        // Two lines are the fewest Setup accepts, and the raster holds exactly those two. The
        // 17-pixel case needs (17 + 7) / 8 = 3 bytes, the 16-pixel case 2.
        std::vector<BYTE> backing(2 * c.bytes, 0x80);
        SKEW_DETECT_PARAMS p{};
        p.dwPixelsPerLine = c.pixels;
        p.dwBytesPerLine = c.bytes;
        p.dwPixelType = c.type;
        p.dwBackgroundBytes = static_cast<DWORD>(backing.size());
        p.dwBackgroundLines = 2;
        p.pBackground = backing.data();
        SkewDetector d;
        EXPECT_EQ(d.Setup(&p), TFSKEW_NO_ERROR) << "type " << c.type << " pixels " << c.pixels;
        // One-line groups decide on every line from the second on.
        std::vector<BYTE> lines(5 * c.bytes, 0x10);
        EXPECT_EQ(d.Process(lines.data(), static_cast<DWORD>(lines.size())), TFSKEW_NO_ERROR);
        EXPECT_EQ(d.left_edge().size(), 4u);
    }
}

}  // namespace
}  // namespace skew
