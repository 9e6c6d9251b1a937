// Edge point list growth: capacity 1, then doubling up to the point limit.
#include "edge_list.h"

#include <algorithm>
#include <new>

namespace skew {

void EdgeList::Append(EdgePoint p) noexcept {
    if (size_ == capacity_) {
        if (capacity_ >= kMaxPoints) return;
        size_t grown = capacity_ == 0 ? 1 : std::min(capacity_ * 2, kMaxPoints);
        std::unique_ptr<EdgePoint[]> bigger(new (std::nothrow) EdgePoint[grown]);
        if (!bigger) return;
        std::copy(points_.get(), points_.get() + size_, bigger.get());
        points_ = std::move(bigger);
        capacity_ = grown;
    }
    points_[size_++] = p;
}

void EdgeList::Release() noexcept {
    points_.reset();
    size_ = capacity_ = 0;
}

}  // namespace skew
