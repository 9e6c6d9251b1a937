// Register file storage and the controller's power-up register image.
#include "registers.h"

namespace simulator {

namespace {
struct Default {
    uint8_t reg, value;
};
// What the controller holds after power-up and after a reset; the driver
// keeps the same image as its starting shadow.
constexpr Default kDefaults[] = {
    {0x03, 0x8F}, {0x05, 0x40}, {0x0B, 0x01}, {0x16, 0x33}, {0x17, 0x14}, {0x18, 0x10}, {0x1A, 0x10},
    {0x1D, 0x04}, {0x1E, 0x80}, {0x25, 0x08}, {0x38, 0x2A}, {0x39, 0x30}, {0x3E, 0x37}, {0x5E, 0xA4},
    {0x60, 0x20}, {0x67, 0x3F}, {0x68, 0x3F}, {0x70, 0x06}, {0x71, 0x08}, {0x72, 0x08}, {0x73, 0x0A},
    {0x94, 0x1F}, {0xA1, 0x80}, {0xAE, 0x3F}, {0xBC, 0xFF}, {0xBD, 0x1F},
};
}  // namespace

void RegisterFile::reset() {
    regs_.fill(0);
    for (const auto& d : kDefaults) regs_[d.reg] = d.value;
}

void RegisterFile::set_bit(uint8_t r, int b, bool on) {
    if (on)
        regs_[r] = static_cast<uint8_t>(regs_[r] | (1u << b));
    else
        regs_[r] = static_cast<uint8_t>(regs_[r] & ~(1u << b));
}

uint32_t RegisterFile::field(uint8_t first, int count, int first_bits) const {
    uint32_t v = regs_[first] & ((1u << first_bits) - 1);
    for (int i = 1; i < count; ++i) v = (v << 8) | regs_[static_cast<uint8_t>(first + i)];
    return v;
}

void RegisterFile::set_field(uint8_t first, int count, int first_bits, uint32_t value) {
    for (int i = count - 1; i >= 1; --i) {
        regs_[static_cast<uint8_t>(first + i)] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    const uint32_t mask = (1u << first_bits) - 1;
    regs_[first] = static_cast<uint8_t>((regs_[first] & ~mask) | (value & mask));
}

}  // namespace simulator
