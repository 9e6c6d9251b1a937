// Page-sized test rasters for the converter's benchmarks.
#include "bench_images.h"

#include <cmath>

std::vector<uint8_t> PhotoLikePage(int width, int lines, int components) {
    std::vector<uint8_t> page(static_cast<size_t>(width) * lines * components);
    uint32_t seed = 0x2545F491u;
    size_t i = 0;
    for (int y = 0; y < lines; ++y) {
        for (int x = 0; x < width; ++x) {
            const double shade = 0.5 + 0.35 * std::sin(x / 97.0) * std::cos(y / 131.0);
            const bool edge = ((x / 180) + (y / 240)) % 2 == 0;
            for (int c = 0; c < components; ++c) {
                seed = seed * 1664525u + 1013904223u;
                double v = 255.0 * shade * (0.8 + 0.1 * c) + (edge ? 30 : -30) + static_cast<int>(seed >> 27) - 16;
                page[i++] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return page;
}
