// Page-sized test rasters for the converter's benchmarks.
#include "bench_images.h"

#include <algorithm>
#include <cmath>

// Both generators compute every pixel from its position and add noise from a small congruential
// generator with a fixed seed, so equal arguments give equal pages and runs can be compared.
// Samples are interleaved, with no padding between lines. This one multiplies two slow waves into
// a shade, shifts alternate blocks of 180 by 240 pixels by 30 either way and clamps the sum.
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

std::vector<uint8_t> ChartLikePage(int width, int lines, int components) {
    std::vector<uint8_t> page(static_cast<size_t>(width) * lines * components, 245);
    // The sheet's grid cell, 63 pixels at width 2550. The minimum of 8 keeps unit / 8 at least 1,
    // so strokes do not vanish on narrow pages.
    const int unit = std::max(8, width / 40);
    uint32_t seed = 0x9E3779B9u;
    for (int y = 0; y < lines; ++y) {
        uint8_t* line = &page[static_cast<size_t>(y) * width * components];
        for (int x = 0; x < width; ++x) {
            const int row = y / unit, col = x / unit;
            int v[3] = {245, 245, 245};
            if (row % 6 == 1 && col > 2 && col < 37) {
                // A row of grey and colour patches.
                v[0] = (col * 37) % 256;
                v[1] = (col * 71 + row * 13) % 256;
                v[2] = (col * 113) % 256;
            } else if (row % 6 >= 3 && (x % unit) < unit / 2 && ((col * 7 + row * 3) % 5) != 0 &&
                       (y % (unit / 2)) < unit / 8) {
                v[0] = v[1] = v[2] = 20;  // text-sized strokes
            } else if (x % (unit * 4) == 0 || y % (unit * 6) == 0) {
                // Tested last, so patches and strokes cover the rules.
                v[0] = v[1] = v[2] = 0;  // ruled lines
            }
            for (int c = 0; c < components; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // The top three bits give 0 to 7, so the noise runs from -4 to 3.
                const int n = v[c % 3] + static_cast<int>(seed >> 29) - 4;  // sensor noise
                line[x * components + c] = static_cast<uint8_t>(n < 0 ? 0 : n > 255 ? 255 : n);
            }
        }
    }
    return page;
}
