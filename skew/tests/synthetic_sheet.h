// Synthetic sheets for the detector tests: a band of paper between a left and
// a right edge that may drift by a fixed number of columns per line, over a
// uniform backing, in any of the detector's pixel layouts.
#pragma once
#include "SkewFix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace skewtest {

struct Rgb {
    BYTE r, g, b;
};

struct SheetSpec {
    DWORD pixel_type = TFSKEW_PIXEL_GRAY8;
    uint32_t width = 2600;
    uint32_t stride = 0;      // 0: the smallest stride that holds a line
    Rgb backing{180, 180, 180};
    Rgb paper{230, 230, 230};
    double left = 300;        // first paper column at line 0
    double right = 1500;      // first backing column right of the paper at line 0
    double drift = 0;         // columns per line, both edges
    uint32_t drift_from = 0;  // line from which the edges start to drift
    bool invert_bits = false; // 1-bit: paper as cleared bits
    BYTE pad = 0xA5;          // filler for stride bytes beyond the pixels
};

inline double DriftForDegrees(double degrees) { return std::tan(degrees * M_PI / 180.0); }

class SyntheticSheet {
public:
    explicit SyntheticSheet(const SheetSpec& spec) : spec_(spec) {
        if (spec_.stride == 0) spec_.stride = MinStride(spec_.pixel_type, spec_.width);
    }

    static uint32_t MinStride(DWORD type, uint32_t width) {
        if (type == TFSKEW_PIXEL_RGB24) return 3 * width;
        if (type == TFSKEW_PIXEL_GRAY8) return width;
        return (width + 7) / 8;
    }

    uint32_t stride() const { return spec_.stride; }
    const SheetSpec& spec() const { return spec_; }

    // Lines [first, first + count) of the sheet, back to back.
    std::vector<BYTE> Lines(uint32_t first, uint32_t count) const {
        std::vector<BYTE> out(static_cast<size_t>(count) * spec_.stride);
        for (uint32_t k = 0; k < count; ++k) WriteLine(first + k, false, out.data() + size_t(k) * spec_.stride);
        return out;
    }

    // Lines of the empty paper path as the background read delivers them.
    std::vector<BYTE> Backing(uint32_t count) const {
        std::vector<BYTE> out(static_cast<size_t>(count) * spec_.stride);
        for (uint32_t k = 0; k < count; ++k) WriteLine(0, true, out.data() + size_t(k) * spec_.stride);
        return out;
    }

    // A parameter block for this sheet over the given background raster.
    SKEW_DETECT_PARAMS Params(const std::vector<BYTE>& backing, DWORD threshold, DWORD limit,
                              DWORD expected_lines = 0) const {
        SKEW_DETECT_PARAMS p{};
        p.dwPixelsPerLine = spec_.width;
        p.dwBytesPerLine = spec_.stride;
        p.dwExpectedLines = expected_lines;
        p.dwEdgeThreshold = threshold;
        p.dwSkewLimit = limit;
        p.dwPixelType = spec_.pixel_type;
        p.dwBackgroundBytes = static_cast<DWORD>(backing.size());
        p.dwBackgroundLines = static_cast<DWORD>(backing.size() / spec_.stride);
        p.pBackground = backing.data();
        p.bInvertBits = spec_.invert_bits ? 1 : 0;
        return p;
    }

    // Edge columns at a line: paper covers [LeftAt, RightAt).
    int64_t LeftAt(uint32_t line) const { return static_cast<int64_t>(std::floor(spec_.left + Shift(line))); }
    int64_t RightAt(uint32_t line) const { return static_cast<int64_t>(std::floor(spec_.right + Shift(line))); }

private:
    double Shift(uint32_t line) const {
        return line > spec_.drift_from ? spec_.drift * (line - spec_.drift_from) : 0.0;
    }

    void WriteLine(uint32_t line, bool empty, BYTE* out) const {
        std::fill(out, out + spec_.stride, spec_.pad);
        const int64_t lo = LeftAt(line), hi = RightAt(line);
        if (spec_.pixel_type == TFSKEW_PIXEL_1BIT) std::fill(out, out + (spec_.width + 7) / 8, BYTE(0));
        for (uint32_t j = 0; j < spec_.width; ++j) {
            const bool paper = !empty && j >= lo && j < hi;
            const Rgb& c = paper ? spec_.paper : spec_.backing;
            switch (spec_.pixel_type) {
            case TFSKEW_PIXEL_RGB24:
                out[3 * j] = c.r;
                out[3 * j + 1] = c.g;
                out[3 * j + 2] = c.b;
                break;
            case TFSKEW_PIXEL_GRAY8: out[j] = c.g; break;
            default:
                if (paper != spec_.invert_bits) out[j / 8] |= BYTE(1u << (j % 8));
                break;
            }
        }
    }

    SheetSpec spec_;
};

}  // namespace skewtest
