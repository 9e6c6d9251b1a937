// Detector set-up, per-sheet reset, line accumulation and the skew decision.
#include "skew_detector.h"

#include "column_sums.h"
#include "edge_fit.h"
#include "skew_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

namespace skew {
namespace {

// A group spans at most two group sizes of lines and every line adds at most
// 255 to a column, so this bound keeps the 32-bit column sums (and the
// background profile, summed over 2 x group + 1 lines) from wrapping.
constexpr uint32_t kMaxGroupSize = UINT32_MAX / (2u * 255u);

// Angles this steep are not a sheet running in askew but something else in
// the path (a folded corner, a hand on the sheet); they never stop a sheet.
constexpr int kImplausibleAngle = 50;

constexpr size_t kMinPointsToDecide = 11;

uint64_t BytesForPixels(DWORD type, DWORD pixels) {
    switch (type) {
    case TFSKEW_PIXEL_RGB24: return 3ull * pixels;
    case TFSKEW_PIXEL_GRAY8: return pixels;
    default: return (static_cast<uint64_t>(pixels) + 7) / 8;
    }
}

}  // namespace

bool SkewDetector::BlockIsUsable(const SKEW_DETECT_PARAMS& p) noexcept {
    if (!p.pBackground || p.dwBackgroundBytes == 0 || p.dwBackgroundLines == 0) return false;
    if (p.dwPixelType > TFSKEW_PIXEL_RGB24) return false;
    // A line must hold all of its pixels, or every line read would run past it.
    if (p.dwPixelsPerLine == 0 || p.dwBytesPerLine == 0) return false;
    if (p.dwBytesPerLine < BytesForPixels(p.dwPixelType, p.dwPixelsPerLine)) return false;
    // One background line gives a group size of 0: no group could ever end.
    if (p.dwBackgroundLines < 2 || p.dwBackgroundLines / 2 > kMaxGroupSize) return false;
    // The raster must really hold the lines it claims.
    return static_cast<uint64_t>(p.dwBackgroundLines) * p.dwBytesPerLine <= p.dwBackgroundBytes;
}

int SkewDetector::Setup(const SKEW_DETECT_PARAMS* params) noexcept {
    initialised_ = false;
    if (!params || !BlockIsUsable(*params)) return TFSKEW_INVALID_PARAMETER;

    Release();
    params_ = *params;
    // The raster belongs to the caller and is gone after Initialize returns.
    params_.pBackground = nullptr;

    const uint32_t width = params_.dwPixelsPerLine;
    profile_.reset(new (std::nothrow) uint32_t[width]);
    if (!profile_) return TFSKEW_OUT_OF_MEMORY;
    ComputeBackgroundProfile(params->pBackground);

    decision_enabled_ = true;
    ClearCounters();

    sums_.reset(new (std::nothrow) uint32_t[width]);
    if (!sums_) return TFSKEW_OUT_OF_MEMORY;
    std::fill_n(sums_.get(), width, 0u);
    left_.Clear();
    right_.Clear();
    initialised_ = true;
    return TFSKEW_NO_ERROR;
}

void SkewDetector::ComputeBackgroundProfile(const BYTE* raster) noexcept {
    const uint32_t width = params_.dwPixelsPerLine;
    const uint32_t lines = params_.dwBackgroundLines;
    uint32_t* profile = profile_.get();
    std::fill_n(profile, width, 0u);
    // 1-bit lines are judged by majority, not against a profile.
    if (params_.dwPixelType == TFSKEW_PIXEL_1BIT) return;
    // The background comes from the same read path as the sheet lines, so
    // colour pixels are interleaved and weighed exactly as the sheet's are;
    // any other weighing would see a coloured backing as paper.
    for (uint32_t i = 0; i < lines; ++i) {
        const BYTE* line = raster + static_cast<size_t>(i) * params_.dwBytesPerLine;
        if (params_.dwPixelType == TFSKEW_PIXEL_RGB24)
            AddRgbLine(profile, line, width);
        else
            AddGrayLine(profile, line, width);
    }
    for (uint32_t j = 0; j < width; ++j) profile[j] /= lines;
}

void SkewDetector::ClearCounters() noexcept {
    group_lines_ = 0;
    lines_ = 0;
    group_size_ = params_.dwBackgroundLines / 2;
    next_decision_ = group_size_;
}

int SkewDetector::Reset() noexcept {
    if (!initialised_) return TFSKEW_NOT_INITIALIZED;
    ClearCounters();
    left_.Clear();
    right_.Clear();
    std::fill_n(sums_.get(), params_.dwPixelsPerLine, 0u);
    return TFSKEW_NO_ERROR;
}

void SkewDetector::Release() noexcept {
    profile_.reset();
    sums_.reset();
    left_.Release();
    right_.Release();
}

void SkewDetector::AccumulateLine(const BYTE* line) noexcept {
    const uint32_t width = params_.dwPixelsPerLine;
    switch (params_.dwPixelType) {
    case TFSKEW_PIXEL_RGB24: AddRgbLine(sums_.get(), line, width); break;
    case TFSKEW_PIXEL_GRAY8: AddGrayLine(sums_.get(), line, width); break;
    default: AddBitLine(sums_.get(), line, width, params_.bInvertBits != 0); break;
    }
}

int SkewDetector::Process(const BYTE* data, DWORD bytes) noexcept {
    if (!initialised_) return TFSKEW_NOT_INITIALIZED;
    const DWORD stride = params_.dwBytesPerLine;
    const DWORD count = bytes / stride;  // a trailing partial line is ignored
    if (count > 0 && !data) return TFSKEW_INVALID_PARAMETER;

    for (DWORD k = 0; k < count; ++k) {
        AccumulateLine(data + static_cast<size_t>(k) * stride);
        ++lines_;
        ++group_lines_;
        if (lines_ > next_decision_ && lines_ % group_size_ == 0) {
            if (params_.dwPixelType != TFSKEW_PIXEL_1BIT)
                for (uint32_t j = 0; j < params_.dwPixelsPerLine; ++j) sums_[j] /= group_lines_;
            bool skewed = DecideGroup();
            next_decision_ += group_size_;
            group_lines_ = 0;
            std::fill_n(sums_.get(), params_.dwPixelsPerLine, 0u);
            if (skewed) return TFSKEW_DETECTED;
        }
    }
    return TFSKEW_NO_ERROR;
}

bool SkewDetector::ColumnDiffers(uint32_t column) const noexcept {
    if (params_.dwPixelType == TFSKEW_PIXEL_1BIT) return sums_[column] > group_lines_ / 2;
    int64_t diff = static_cast<int64_t>(sums_[column]) - static_cast<int64_t>(profile_[column]);
    return static_cast<uint64_t>(std::llabs(diff)) > params_.dwEdgeThreshold;
}

bool SkewDetector::DecideGroup() noexcept {
    const uint32_t width = params_.dwPixelsPerLine;
    const uint32_t y = lines_ - group_size_ / 2;

    uint32_t x_left = 0;
    for (uint32_t j = 0; j < width; ++j)
        if (ColumnDiffers(j)) { x_left = j; break; }
    uint32_t x_right = width - 1;
    for (uint32_t j = width; j-- > 0;)
        if (ColumnDiffers(j)) { x_right = j; break; }

    left_.Append({x_left, y});
    right_.Append({x_right, y});
    SkewLog("RealTime Skew detector: %5d .. %5d at %5d\r\n", static_cast<int>(x_left),
            static_cast<int>(x_right), static_cast<int>(y));

    if (!decision_enabled_) return false;
    // The trailing quarter of a sheet of known length is left alone: its
    // bottom corners would bend the edges.
    const uint32_t expected = params_.dwExpectedLines;
    if (expected != 0 && lines_ >= expected - expected / 4) return false;
    if (left_.size() < kMinPointsToDecide) return false;

    EdgeFit fit = CombineEdgeFits(EvaluateEdgeList(left_), EvaluateEdgeList(right_));
    SkewLog("REAL TIME SKEW: %5.3f (%5.3f)\r\n", fit.angle, fit.quality);

    // The angle is a finite double of at most 90 degrees, so the truncation fits.
    const int degrees = std::abs(static_cast<int>(fit.angle));
    if (static_cast<uint32_t>(degrees) <= params_.dwSkewLimit) return false;
    SkewLog("REAL TIME SKEW DETECTED: %i > %i\r\n", degrees, static_cast<int>(params_.dwSkewLimit));
    return degrees < kImplausibleAngle;
}

}  // namespace skew
