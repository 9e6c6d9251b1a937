// The per-pixel loops that fold image lines into per-column values, one per
// pixel layout, kept apart from the detector's bookkeeping.
#pragma once
#include <platform/wintypes.h>

#include <cstdint>

namespace skew {

// Luminance-like weighting of an interleaved RGB pixel, on the 0..255 scale.
inline uint32_t WeighRgb(const BYTE* px) {
    uint32_t v = (3u * px[0] + 6u * px[1] + px[2]) / 10u;
    return v > 255u ? 255u : v;
}

inline void AddRgbLine(uint32_t* sums, const BYTE* line, uint32_t pixels) {
    for (uint32_t j = 0; j < pixels; ++j) sums[j] += WeighRgb(line + 3 * static_cast<size_t>(j));
}

inline void AddGrayLine(uint32_t* sums, const BYTE* line, uint32_t pixels) {
    for (uint32_t j = 0; j < pixels; ++j) sums[j] += line[j];
}

// Pixel j is bit j % 8 of byte j / 8, least significant bit first.
inline void AddBitLine(uint32_t* sums, const BYTE* line, uint32_t pixels, bool invert) {
    const uint32_t flip = invert ? 1u : 0u;
    for (uint32_t j = 0; j < pixels; ++j) sums[j] += ((line[j >> 3] >> (j & 7)) & 1u) ^ flip;
}

}  // namespace skew
