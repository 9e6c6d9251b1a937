// Sparse DRAM of the simulated controller.
#include "address_space.h"

#include <algorithm>
#include <cstring>

namespace simulator {

// Bytes move a stretch at a time: up to the end of a page, or of the
// aliased range when addresses repeat.
uint32_t Dram::stretch(uint32_t offset, uint32_t count) const {
    const uint32_t a = map(offset);
    uint32_t n = std::min(count, kPage - a % kPage);
    if (alias_) n = std::min(n, alias_ - offset % alias_);
    return n;
}

void Dram::write(uint32_t offset, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count;) {
        const uint32_t a = map(offset + i), n = stretch(offset + i, count - i);
        auto& page = pages_[a / kPage];
        if (!page) {
            page = std::make_unique<std::array<uint8_t, kPage>>();
            page->fill(0);
        }
        std::memcpy(page->data() + a % kPage, data + i, n);
        i += n;
    }
}

void Dram::read(uint32_t offset, uint8_t* data, uint32_t count) const {
    for (uint32_t i = 0; i < count;) {
        const uint32_t a = map(offset + i), n = stretch(offset + i, count - i);
        auto it = pages_.find(a / kPage);
        if (it == pages_.end())
            std::memset(data + i, 0, n);
        else
            std::memcpy(data + i, it->second->data() + a % kPage, n);
        i += n;
    }
}

uint16_t Dram::word(uint32_t offset) const {
    uint8_t b[2];
    read(offset, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace simulator
