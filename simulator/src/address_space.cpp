// Sparse DRAM of the simulated controller.
#include "address_space.h"

#include <cstring>

namespace simulator {

void Dram::write(uint32_t offset, const uint8_t* data, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = map(offset + i);
        auto& page = pages_[a / kPage];
        if (!page) {
            page = std::make_unique<std::array<uint8_t, kPage>>();
            page->fill(0);
        }
        (*page)[a % kPage] = data[i];
    }
}

void Dram::read(uint32_t offset, uint8_t* data, uint32_t count) const {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = map(offset + i);
        auto it = pages_.find(a / kPage);
        data[i] = it == pages_.end() ? 0 : (*it->second)[a % kPage];
    }
}

uint16_t Dram::word(uint32_t offset) const {
    uint8_t b[2];
    read(offset, b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

}  // namespace simulator
