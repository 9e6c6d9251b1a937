// A photograph-like test picture, generated rather than shipped: smooth
// colour gradients, a few soft shapes and per-pixel grain, so that almost
// every pixel of a scan differs from its neighbours as in a real photo.
#include <simulator/sheet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace simulator {

namespace {

constexpr int kPixelsPerInch = 300;

// Well-mixed bits of a pixel's index: the grain is the same on every run.
uint64_t mix(uint64_t v) {
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

struct Blob {
    double x, y, radius;  // inches
    double r, g, b;       // colour it pulls towards
};

std::vector<uint8_t> render(int width, int height, uint64_t seed) {
    std::vector<Blob> blobs;
    for (int i = 0; i < 7; ++i) {
        const uint64_t h = mix(seed * 97 + static_cast<uint64_t>(i));
        const double u = (h & 0xFFFF) / 65535.0, v = ((h >> 16) & 0xFFFF) / 65535.0;
        const double s = ((h >> 32) & 0xFFFF) / 65535.0;
        blobs.push_back({u * width / kPixelsPerInch, v * height / kPixelsPerInch, 0.6 + 1.6 * s,
                         ((h >> 48) & 0xF) / 15.0, ((h >> 52) & 0xF) / 15.0, ((h >> 56) & 0xF) / 15.0});
    }
    const double phase = static_cast<double>(seed % 17);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int j = 0; j < height; ++j) {
        const double y = static_cast<double>(j) / kPixelsPerInch;
        for (int i = 0; i < width; ++i) {
            const double x = static_cast<double>(i) / kPixelsPerInch;
            double c[3] = {0.55 + 0.3 * std::sin(0.9 * x + 0.4 * std::sin(1.3 * y) + phase),
                           0.5 + 0.3 * std::cos(0.7 * y - 0.5 * x + phase),
                           0.45 + 0.25 * std::sin(0.6 * (x + y) + 0.5 * std::cos(0.8 * x))};
            for (const Blob& b : blobs) {
                const double d2 = ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y)) / (b.radius * b.radius);
                const double wgt = std::exp(-d2);
                c[0] += (b.r - c[0]) * wgt;
                c[1] += (b.g - c[1]) * wgt;
                c[2] += (b.b - c[2]) * wgt;
            }
            const uint64_t grain = mix(seed ^ (static_cast<uint64_t>(j) << 32 | static_cast<uint32_t>(i)));
            uint8_t* out = &rgb[(static_cast<size_t>(j) * width + i) * 3];
            for (int k = 0; k < 3; ++k) {
                const double noise = static_cast<double>((grain >> (16 * k)) & 0x1F) - 15.5;
                out[k] = static_cast<uint8_t>(std::clamp(std::lround(c[k] * 255.0 + noise), 0L, 255L));
            }
        }
    }
    return rgb;
}

std::shared_ptr<const Face> render_photo(double width_in, double length_in, uint64_t seed) {
    const int w = std::max(1, static_cast<int>(std::lround(width_in * kPixelsPerInch)));
    const int h = std::max(1, static_cast<int>(std::lround(length_in * kPixelsPerInch)));
    return pixel_face(w, h, render(w, h, seed), width_in, length_in);
}

// A picture is rendered once per size and side and then shared: faces are
// immutable, and every sheet of a stack can carry the same one.
std::shared_ptr<const Face> photo(double width_in, double length_in, uint64_t seed) {
    static std::mutex mutex;
    static std::map<std::tuple<double, double, uint64_t>, std::shared_ptr<const Face>> rendered;
    std::lock_guard lock(mutex);
    auto& face = rendered[{width_in, length_in, seed}];
    if (!face) face = render_photo(width_in, length_in, seed);
    return face;
}

}  // namespace

std::shared_ptr<const Face> photo_face(double width_in, double length_in) { return photo(width_in, length_in, 1); }

Sheet photo_sheet(double width_in, double length_in) {
    Sheet s;
    s.width_in = width_in;
    s.length_in = length_in;
    s.front = photo(width_in, length_in, 1);
    s.back = photo(width_in, length_in, 2);
    return s;
}

}  // namespace simulator
