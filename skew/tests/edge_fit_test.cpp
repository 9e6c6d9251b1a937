// Edge fitting: quality and angle of the best window, and how the two edges
// are merged.
#include "edge_fit.h"

#include <gtest/gtest.h>

#include <cmath>

namespace skew {
namespace {

// Checks line fitting on made-up edge points, then the merging of two fits and the point list
// itself. PointsOnLine puts n points at rows y0, y0 + step and so on, with x rounded to a whole
// column. EvaluateEdgeList looks for the best fit in such a list, while FitWindow judges one given
// run of points. Angles are arctangents of columns per row, so a vertical edge has slope 0.
EdgeList PointsOnLine(size_t n, double x0, double slope, uint32_t y0 = 33, uint32_t step = 22) {
    EdgeList list;
    for (size_t k = 0; k < n; ++k) {
        uint32_t y = y0 + static_cast<uint32_t>(k) * step;
        list.Append({static_cast<uint32_t>(std::lround(x0 + slope * y)), y});
    }
    return list;
}

TEST(EdgeFit, PerfectLineOfQuarterColumnPerLineGivesFullQualityAndFourteenDegrees) {
    // y steps of 4 keep x = y / 4 exact.
    EdgeList list = PointsOnLine(11, 100, 0.25, 32, 24);
    // Rows 32, 56 and 80 give x = 108, 114 and 120, so rounding adds no error and the tight
    // tolerances hold.
    EdgeFit fit = EvaluateEdgeList(list);
    EXPECT_NEAR(fit.quality, 1000.0, 1e-3);
    EXPECT_NEAR(fit.angle, std::atan(0.25) * 180.0 / M_PI, 1e-9);
    EXPECT_NEAR(fit.angle, 14.04, 0.005);
}

TEST(EdgeFit, PointsInOneColumnNeverYieldAQuality) {
    EdgeList list = PointsOnLine(20, 250, 0.0);
    EdgeFit window = FitWindow(list.data(), list.size());
    // Without spread in x the correlation is 0/0, hence NaN. EvaluateEdgeList has to turn that
    // into a plain 0 instead of passing it on.
    EXPECT_TRUE(std::isnan(window.quality));
    EdgeFit best = EvaluateEdgeList(list);
    EXPECT_EQ(best.quality, 0.0);
    EXPECT_EQ(best.angle, 0.0);
}

TEST(EdgeFit, NoisyEdgeIsJudgedByCorrelationOverStandardError) {
    // Alternating +-3 columns around a slope of 0.1: |r| stays below 0.995.
    EdgeList list;
    for (uint32_t k = 0; k < 12; ++k) {
        uint32_t y = 33 + 22 * k;
        // The sum is unsigned, so adding -3 wraps and still comes out right: k = 0 gives 500 + 3 -
        // 3 = 500, k = 1 gives 500 + 5 + 3 = 508.
        list.Append({static_cast<uint32_t>(500 + y / 10 + (k % 2 ? 3 : -3)), y});
    }
    EdgeFit window = FitWindow(list.data() + 1, 10);
    EXPECT_GT(window.quality, 0.0);
    EXPECT_LT(window.quality, 995.0);
    EXPECT_NEAR(window.angle, std::atan(0.1) * 180.0 / M_PI, 1.5);
}

TEST(EdgeFit, StrayFirstAndLastPointsAreLeftOutOfTheBestWindow) {
    EdgeList list;
    list.Append({900, 33});  // leading corner, far off the edge
    for (uint32_t k = 1; k < 14; ++k) list.Append({400 + 11 * k, 33 + 22 * k});
    list.Append({10, 33 + 22 * 14});  // trailing stray point
    EdgeFit fit = EvaluateEdgeList(list);
    // Full quality is reachable only if both strays stay outside the window, since just the 13
    // points between them are collinear.
    EXPECT_NEAR(fit.quality, 1000.0, 1e-3);
    EXPECT_NEAR(fit.angle, std::atan(0.5) * 180.0 / M_PI, 1e-9);
}

struct CombineCase {
    const char* name;
    EdgeFit left, right;
    // The order is the reverse of EdgeFit's initializer, which takes quality first and angle
    // second.
    double angle, quality;
};

void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.name; }

class CombineTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombineTest, MergesOnlyTrustedEdges) {
    const CombineCase& c = GetParam();
    EdgeFit out = CombineEdgeFits(c.left, c.right);
    EXPECT_NEAR(out.angle, c.angle, 1e-12);
    EXPECT_NEAR(out.quality, c.quality, 1e-12);
}

// A quality of 1.0 counts as trusted and 0.85 does not, so the cases pin the cutoff between the
// two.
INSTANTIATE_TEST_SUITE_P(
    EdgeFit, CombineTest,
    ::testing::Values(
        // Weighted by the squared qualities: (4 x 10 + 1 x 20) / 5 = 12, quality of the left edge.
        CombineCase{"BothTrusted", {1.0, 20.0}, {2.0, 10.0}, 12.0, 1.0},
        CombineCase{"OnlyLeft", {5.0, 7.0}, {0.85, 30.0}, 7.0, 5.0},
        CombineCase{"OnlyRight", {0.5, 7.0}, {3.0, -9.0}, -9.0, 3.0},
        CombineCase{"Neither", {0.85, 7.0}, {0.0, 9.0}, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EdgeList, GrowsFromEmptyAndClearsWithoutLosingLaterPoints) {
    EdgeList list;
    for (uint32_t k = 0; k < 100; ++k) list.Append({k, 2 * k});
    ASSERT_EQ(list.size(), 100u);
    EXPECT_EQ(list[0].x, 0u);
    EXPECT_EQ(list[99].y, 198u);
    list.Clear();
    EXPECT_EQ(list.size(), 0u);
    list.Append({7, 8});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].x, 7u);
}

}  // namespace
}  // namespace skew
