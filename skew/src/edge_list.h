// Growable list of edge points of one sheet side; a point that cannot be
// stored is dropped rather than failing the scan.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace skew {

struct EdgePoint {
    uint32_t x;  // column
    uint32_t y;  // line
};

class EdgeList {
public:
    static constexpr size_t kMaxPoints = 0x0FFFFFFF;

    void Append(EdgePoint p) noexcept;
    void Clear() noexcept { size_ = 0; }
    void Release() noexcept;
    size_t size() const noexcept { return size_; }
    const EdgePoint* data() const noexcept { return points_.get(); }
    const EdgePoint& operator[](size_t i) const noexcept { return points_[i]; }

private:
    std::unique_ptr<EdgePoint[]> points_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace skew
