// Manufacture images of the non-volatile memory, the edge checksum, and the
// calibration result the driver's own search finds against the signal model.
#include <simulator/nvm_image.h>

#include "side_bus.h"
#include "signal_model.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace simulator {

namespace {

void put16(NvmImage& m, size_t a, uint16_t v) {
    m[a] = static_cast<uint8_t>(v);
    m[a + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(NvmImage& m, size_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[a + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_block(NvmImage& m, size_t a, size_t max_chars, const std::string& text) {
    const size_t n = std::min(text.size(), max_chars);
    m[a] = static_cast<uint8_t>(n);
    std::memcpy(&m[a + 1], text.data(), n);
}

// The levels the driver measures for the three exposure register values and
// an offset code: every pixel of the empty
// path gives the same sample, so its percentiles are that sample. Per
// channel, dark levels take the lower of the sensors, white levels the
// higher, as the driver's searches do.
struct Levels {
    double dark[3], white[3];
};

Levels measured_levels(const std::array<unsigned, 3>& exposure_register, uint16_t offset_code, int scan_method) {
    const int sensors = scan_method == 3 ? 2 : 1;
    const int first = scan_method == 2 ? 1 : 0;
    SideBus bus;
    bus.afe[5] = offset_code;
    Levels l{};
    for (int c = 0; c < 3; ++c) {
        l.dark[c] = 65535;
        l.white[c] = 0;
        for (int sensor = first; sensor < first + sensors; ++sensor) {
            const Rgb b = backing(sensor);
            const double rho = c == 0 ? b.r : c == 1 ? b.g : b.b;
            const double light = exposure_light(exposure_register[c], sensors, 300);
            const double v = afe_sample(kDarkCounts + light * rho, bus.gain(0), bus.offset(0));
            l.dark[c] = std::min(l.dark[c], v);
            l.white[c] = std::max(l.white[c], v);
        }
    }
    return l;
}

}  // namespace

CalibrationResult model_calibration(int scan_method) {
    const bool duplex = scan_method == 3;
    const unsigned exposure_offset = duplex ? 144 : 72;
    const unsigned max_exposure = duplex ? 2006 : 2098;
    constexpr double kDarkTarget = 4096, kWhiteTarget = 0x6000;

    // Offset: one bit at a time from the sign bit down, with every LED value
    // at the exposure offset plus 10 (each register holds offset + value).
    const unsigned dim_register = exposure_offset + exposure_offset + 10;
    const std::array<unsigned, 3> dim{dim_register, dim_register, dim_register};
    uint16_t offset = 0;
    bool down = false;
    for (int b = 8; b >= 0; --b) {
        offset = static_cast<uint16_t>(offset | (1u << b));
        const Levels l = measured_levels(dim, offset, scan_method);
        const double m = std::min({l.dark[0], l.dark[1], l.dark[2]});
        bool keep;
        if (b == 8) {
            keep = m >= kDarkTarget;
            down = keep;
        } else {
            keep = down ? m >= kDarkTarget : m <= kDarkTarget;
        }
        if (!keep) offset = static_cast<uint16_t>(offset & ~(1u << b));
    }
    // Exposure: one bisection per channel on the white level, every channel
    // measured each round until all brackets are closed; the last mids stay.
    std::array<unsigned, 3> low{10, 10, 10}, high{max_exposure, max_exposure, max_exposure}, mid{};
    bool open = true;
    while (open) {
        std::array<unsigned, 3> reg{};
        for (int c = 0; c < 3; ++c) {
            mid[c] = (low[c] + high[c]) / 2;
            reg[c] = exposure_offset + mid[c];
        }
        const Levels l = measured_levels(reg, offset, scan_method);
        open = false;
        for (int c = 0; c < 3; ++c) {
            if (l.white[c] < kWhiteTarget)
                low[c] = mid[c];
            else
                high[c] = mid[c];
            if (high[c] - low[c] >= 2) open = true;
        }
    }

    CalibrationResult r{};
    for (int c = 0; c < 3; ++c) {
        r.led[c] = mid[c];
        r.gain[c] = 0;
        r.offset[c] = offset;
    }
    return r;
}

uint32_t edge_checksum(const NvmImage& nvm) {
    int32_t sum = nvm[NvmAddr::kEdgeEnable];
    for (int g = 0; g < 6; ++g) {
        const size_t a = NvmAddr::kEdgeGroups + 5 * g;
        sum += nvm[a];
        sum += static_cast<int16_t>(nvm[a + 1] | (nvm[a + 2] << 8));
        sum += static_cast<int16_t>(nvm[a + 3] | (nvm[a + 4] << 8));
    }
    return static_cast<uint32_t>(std::abs(sum));
}

NvmImage build_nvm_image(NvmPreset preset, const std::string& serial) {
    NvmImage m{};
    if (preset == NvmPreset::Blank) return m;

    m[NvmAddr::kConfig] = 1;
    put_block(m, NvmAddr::kVendorBlock, 47, "Quorval");
    put_block(m, NvmAddr::kProductBlock, 47, "Paxline 4820");
    put_block(m, NvmAddr::kSerialBlock, 15, serial);
    std::memcpy(&m[NvmAddr::kSignature], "DE50REZ", 8);
    put32(m, NvmAddr::kVersion1, 2);
    put32(m, NvmAddr::kVersion2, 2);
    std::memcpy(&m[NvmAddr::kSerialNumber], serial.data(), std::min<size_t>(serial.size(), 24));
    put16(m, NvmAddr::kPowerOffTime, 240);

    if (preset != NvmPreset::Uncalibrated) {
        m[NvmAddr::kCalibrationValid] = 1;
        put16(m, NvmAddr::kCalibrationCount, 1);
        for (int method = 1; method <= 3; ++method) {
            const CalibrationResult r = model_calibration(method);
            const size_t a = NvmAddr::kCalibrationGroups + 24 * (method - 1);
            for (int c = 0; c < 3; ++c) {
                put32(m, a + 4 * c, r.led[c]);
                put16(m, a + 12 + 2 * c, r.gain[c]);
                put16(m, a + 18 + 2 * c, r.offset[c]);
            }
        }
    }
    if (preset == NvmPreset::EdgeData || preset == NvmPreset::BadChecksum) {
        // ADF simplex-down group: the leading edge is 12/600 inch late.
        m[NvmAddr::kEdgeEnable] = 1;
        m[NvmAddr::kEdgeGroups] = 1;
        put16(m, NvmAddr::kEdgeGroups + 1, 12);
        m[NvmAddr::kChecksumValid] = 1;
        put32(m, NvmAddr::kChecksum, edge_checksum(m) + (preset == NvmPreset::BadChecksum ? 1 : 0));
    }
    return m;
}

}  // namespace simulator
