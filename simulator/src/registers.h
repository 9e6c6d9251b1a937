// The controller's register file: the 256 bytes of the register map, read
// and written by register number (the wire's pairs) or by named field.
#pragma once
#include <simulator/register_map.h>

#include <cstdint>

namespace simulator {

class RegisterFile {
public:
    RegisterFile() { reset(); }
    void reset() { regs_ = power_up_registers(); }
    uint8_t get(uint8_t r) const { return regs_[r]; }
    void set(uint8_t r, uint8_t v) { regs_[r] = v; }
    uint32_t get(RegField f) const { return field_value(regs_, f); }
    void set(RegField f, uint32_t v) { store_field(regs_, f, v); }
    bool on(RegField f) const { return get(f) != 0; }

private:
    RegisterBytes regs_{};
};

}  // namespace simulator
