// The serial side bus behind registers 0x51/0x3A/0x3B: the analog front end
// (configuration, gain and offset per sensor segment) and the six 2-bit
// control ports of the paper-path device.
#pragma once
#include <array>
#include <cstdint>

namespace simulator {

struct SideBus {
    std::array<uint16_t, 8> afe{};   // 0 config, 1 ..., 2-4 gain codes, 5-7 offset codes
    std::array<int, 6> ports{};      // control ports 0..5

    // One serial write; `to_ports` when the port device is selected.
    void write(bool to_ports, uint8_t address, uint16_t value);
    void reset_ports() { ports.fill(0); }

    // Analog transfer of segment s: counts in, 16-bit sample out.
    double gain(int segment) const;
    double offset(int segment) const;
};

}  // namespace simulator
