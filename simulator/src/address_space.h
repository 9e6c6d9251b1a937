// The controller's bulk address space: the gamma area (read by words) and the
// buffer DRAM that holds motor tables, shading tables and memory tests.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace simulator {

namespace addr {
constexpr uint32_t kGammaBase = 0x01000000;
constexpr uint32_t kGammaSize = 0x1000;        // word-readable up to 0x1000A7F
constexpr uint32_t kWordReadEnd = 0x01000A80;
constexpr uint32_t kEndCount = 0x01100002;     // 2-byte end-of-page count port
constexpr uint32_t kDramBase = 0x10000000;
constexpr uint32_t kDramSize = 0x04000000;     // 64 MiB
constexpr uint32_t kScanMotorTable = 0x10000000;
}  // namespace addr

class Dram {
public:
    void write(uint32_t offset, const uint8_t* data, uint32_t count);
    void read(uint32_t offset, uint8_t* data, uint32_t count) const;
    uint16_t word(uint32_t offset) const;
    // Addresses repeat every `size` bytes (a damaged or missing address line).
    void set_alias(uint32_t size) { alias_ = size; }

private:
    static constexpr uint32_t kPage = 4096;
    uint32_t map(uint32_t offset) const { return alias_ ? offset % alias_ : offset; }
    uint32_t stretch(uint32_t offset, uint32_t count) const;
    std::unordered_map<uint32_t, std::unique_ptr<std::array<uint8_t, kPage>>> pages_;
    uint32_t alias_ = 0;
};

struct GammaArea {
    std::array<uint8_t, addr::kGammaSize> bytes{};
};

}  // namespace simulator
