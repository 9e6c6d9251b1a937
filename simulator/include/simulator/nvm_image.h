// The scanner's 2048-byte non-volatile memory as it leaves manufacture, with
// the presets the simulated scanner can start from.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace simulator {

constexpr size_t kNvmSize = 2048;
using NvmImage = std::array<uint8_t, kNvmSize>;

enum class NvmPreset {
    Calibrated,    // manufactured and calibrated against this model's own sensor
    Uncalibrated,  // manufactured, calibration results not valid
    Blank,         // all zero, never initialised
    EdgeData,      // calibrated, with paper-edge corrections and their checksum
    BadChecksum,   // calibrated, edge checksum marked valid but wrong
};

// Addresses of the fields the simulator fills (bytes, little-endian values).
struct NvmAddr {
    static constexpr size_t kConfig = 5;
    static constexpr size_t kVendorBlock = 16;
    static constexpr size_t kProductBlock = 64;
    static constexpr size_t kSerialBlock = 112;
    static constexpr size_t kSignature = 128;
    static constexpr size_t kVersion1 = 136;
    static constexpr size_t kVersion2 = 140;
    static constexpr size_t kSerialNumber = 188;  // 24 bytes
    static constexpr size_t kPowerOffTime = 264;
    static constexpr size_t kEdgeEnable = 270;
    static constexpr size_t kEdgeGroups = 271;  // six groups of 5 bytes
    static constexpr size_t kCalibrationValid = 1481;
    static constexpr size_t kCalibrationCount = 1482;
    static constexpr size_t kCalibrationGroups = 1484;  // three groups of 24 bytes
    static constexpr size_t kChecksumValid = 1556;
    static constexpr size_t kChecksum = 1557;
};

// The image for a preset; serial is at most 15 characters in the serial block
// and 24 in the serial-number field (longer serials are cut).
NvmImage build_nvm_image(NvmPreset preset, const std::string& serial);

// The paper-edge checksum as the driver computes it: the absolute value of
// the signed sum of the enable byte and the six groups' valid bytes and
// signed 16-bit edges.
uint32_t edge_checksum(const NvmImage& nvm);

// LED exposure adjustment and AFE offset code the driver's calibration finds
// for one scan method (1 simplex down, 2 simplex up, 3 duplex) at 300 dpi
// against this model; the calibrated presets store them.
struct CalibrationResult {
    uint32_t led[3];
    uint16_t gain[3];
    uint16_t offset[3];
};
CalibrationResult model_calibration(int scan_method);

}  // namespace simulator
