// One feed-skew detector: learns the empty paper path, follows the sheet's
// left and right edges group of lines by group of lines and decides whether
// the sheet runs in at too steep an angle.
#pragma once
#include "SkewFix.h"
#include "edge_list.h"

#include <cstdint>
#include <memory>

namespace skew {

class SkewDetector {
public:
    // Builds the detector from the block; TFSKEW_* code. A failed set-up
    // leaves the detector uninitialised (Start and Process then refuse).
    int Setup(const SKEW_DETECT_PARAMS* params) noexcept;
    // Prepares for the next sheet, keeping the background profile.
    int Reset() noexcept;
    // Feeds the whole lines of the buffer; TFSKEW_DETECTED stops at the line
    // that decided.
    int Process(const BYTE* data, DWORD bytes) noexcept;
    // Frees the working arrays and point lists.
    void Release() noexcept;

    bool initialised() const noexcept { return initialised_; }
    const EdgeList& left_edge() const noexcept { return left_; }
    const EdgeList& right_edge() const noexcept { return right_; }
    uint32_t lines_since_start() const noexcept { return lines_; }
    uint32_t group_size() const noexcept { return group_size_; }

private:
    static bool BlockIsUsable(const SKEW_DETECT_PARAMS& p) noexcept;
    void ComputeBackgroundProfile(const BYTE* raster) noexcept;
    void AccumulateLine(const BYTE* line) noexcept;
    bool ColumnDiffers(uint32_t column) const noexcept;
    // Adds this group's edge points and says whether the sheet is skewed.
    bool DecideGroup() noexcept;
    void ClearCounters() noexcept;

    SKEW_DETECT_PARAMS params_{};
    std::unique_ptr<uint32_t[]> profile_;
    std::unique_ptr<uint32_t[]> sums_;
    EdgeList left_;
    EdgeList right_;
    uint32_t group_lines_ = 0;  // lines in the current group
    uint32_t lines_ = 0;        // lines since Start
    uint32_t group_size_ = 0;
    uint32_t next_decision_ = 0;
    bool initialised_ = false;
    bool decision_enabled_ = false;
};

}  // namespace skew
