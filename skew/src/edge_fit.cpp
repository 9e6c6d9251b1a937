// Least-squares edge fitting and the choice of the best window.
#include "edge_fit.h"

#include <cmath>

namespace skew {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kDegenerate = 2.220446049250313e-16;
constexpr double kTrusted = 0.85;

void KeepBetter(EdgeFit* best, const EdgeFit& candidate) {
    // A NaN quality compares false and so never wins.
    if (candidate.quality > best->quality) *best = candidate;
}

}  // namespace

EdgeFit FitWindow(const EdgePoint* points, size_t count) {
    double m = static_cast<double>(count);
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t k = 0; k < count; ++k) {
        double x = points[k].y;
        double y = points[k].x;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    double slope = 0, abs_r = 0, std_err = 0;
    double d = m * sxx - sx * sx;
    if (std::fabs(d) > kDegenerate) {
        slope = (m * sxy - sx * sy) / d;
        double c = slope * (sxy - sx * sy / m);
        double v = syy - sy * sy / m;
        abs_r = std::sqrt(c / v);
        std_err = std::sqrt((v - c) / (m - 2));
    }
    EdgeFit fit;
    fit.quality = abs_r > 0.995 ? abs_r * 1000.0 : abs_r * 100.0 / std_err;
    fit.angle = std::atan(slope) * kDegreesPerRadian;
    return fit;
}

EdgeFit EvaluateEdgeList(const EdgeList& list) {
    EdgeFit best;
    size_t n = list.size();
    const EdgePoint* p = list.data();
    size_t last = n / 2 > 4 ? n / 2 - 4 : 0;
    // Windows k = 1 .. n - i - 1: skip the first point and the i newest.
    for (size_t i = 0; i <= last && n >= i + 4; ++i) KeepBetter(&best, FitWindow(p + 1, n - i - 1));
    // Windows k = i .. n - 2: skip the i oldest and the newest point.
    for (size_t i = 0; i <= last && n >= i + 4; ++i) KeepBetter(&best, FitWindow(p + i, n - 1 - i));
    return best;
}

EdgeFit CombineEdgeFits(const EdgeFit& left, const EdgeFit& right) {
    bool left_ok = left.quality > kTrusted;
    bool right_ok = right.quality > kTrusted;
    EdgeFit out;
    if (left_ok && right_ok) {
        double wl = left.quality * left.quality;
        double wr = right.quality * right.quality;
        out.angle = (wr * right.angle + wl * left.angle) / (wl + wr);
        out.quality = left.quality;
    } else if (left_ok) {
        out = left;
    } else if (right_ok) {
        out = right;
    }
    return out;
}

}  // namespace skew
