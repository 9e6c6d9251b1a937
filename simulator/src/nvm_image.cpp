// Manufacture images of the non-volatile memory, the edge checksum, and the
// calibration result the driver's own search finds against the signal model.
#include <simulator/nvm_image.h>

#include "side_bus.h"
#include "signal_model.h"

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

// The level the driver measures at one exposure register value and offset
// code: every pixel of the empty path gives the same sample.
uint16_t measured_level(unsigned exposure_register, uint16_t offset_code) {
    SideBus bus;
    bus.afe[5] = offset_code;
    return afe_sample(analog_level(kBackingReflectance, exposure_register, 300, true), bus.gain(0), bus.offset(0));
}

}  // namespace

CalibrationResult model_calibration(int scan_method) {
    const bool duplex = scan_method == 3;
    const unsigned exposure_offset = duplex ? 144 : 72;
    const unsigned max_exposure = duplex ? 2006 : 2098;
    constexpr double kDarkTarget = 4096, kWhiteTarget = 0x6000;

    // Offset: one bit at a time from the sign bit down, at the lowest exposure.
    uint16_t offset = 0;
    bool down = false;
    for (int b = 8; b >= 0; --b) {
        offset = static_cast<uint16_t>(offset | (1u << b));
        const double m = measured_level(exposure_offset + exposure_offset + 10, offset);
        bool keep;
        if (b == 8) {
            keep = m >= kDarkTarget;
            down = keep;
        } else {
            keep = down ? m >= kDarkTarget : m <= kDarkTarget;
        }
        if (!keep) offset = static_cast<uint16_t>(offset & ~(1u << b));
    }
    // Exposure: bisection on the white level.
    unsigned low = 10, high = max_exposure, mid = 0;
    do {
        mid = (low + high) / 2;
        if (measured_level(exposure_offset + mid, offset) < kWhiteTarget)
            low = mid;
        else
            high = mid;
    } while (high - low >= 2);

    CalibrationResult r{};
    for (int c = 0; c < 3; ++c) {
        r.led[c] = mid;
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
