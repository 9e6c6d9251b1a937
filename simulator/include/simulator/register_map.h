// The controller's register map as named bit fields over its 256-byte
// register file, with the power-up image: one map for the simulated
// controller and for the scripts that drive it as the engine driver does.
#pragma once
#include <array>
#include <cstdint>

namespace simulator {

// A named field: bits hi..lo of its first register are the most significant
// part; `regs` - 1 further registers follow whole, most significant first.
struct RegField {
    uint8_t reg;
    uint8_t hi, lo;
    uint8_t regs = 1;

    constexpr uint8_t top_mask() const { return static_cast<uint8_t>(((1u << (hi - lo + 1)) - 1) << lo); }
    constexpr uint8_t last_reg() const { return static_cast<uint8_t>(reg + regs - 1); }
    constexpr bool covers(uint8_t r) const { return r >= reg && r <= last_reg(); }
};

using RegisterBytes = std::array<uint8_t, 256>;

inline uint32_t field_value(const RegisterBytes& regs, RegField f) {
    uint32_t v = (regs[f.reg] & f.top_mask()) >> f.lo;
    for (int i = 1; i < f.regs; ++i) v = (v << 8) | regs[static_cast<uint8_t>(f.reg + i)];
    return v;
}

// Register r's byte when field f (which covers r) holds `value`; `stored` is
// what the register holds, whose bits outside the field stay.
inline uint8_t field_byte(RegField f, uint32_t value, uint8_t r, uint8_t stored) {
    const uint32_t part = value >> (8 * (f.last_reg() - r));
    if (r != f.reg) return static_cast<uint8_t>(part);
    const uint8_t mask = f.top_mask();
    return static_cast<uint8_t>((stored & ~mask) | ((part << f.lo) & mask));
}

// Stores `value` into the field's bits, leaving the other bits of its first
// register as they are.
inline void store_field(RegisterBytes& regs, RegField f, uint32_t value) {
    for (int r = f.reg; r <= f.last_reg(); ++r) {
        const uint8_t at = static_cast<uint8_t>(r);
        regs[at] = field_byte(f, value, at, regs[at]);
    }
}

namespace fld {
inline constexpr RegField SCAN{0x01, 0, 0}, DVDSET{0x01, 5, 5}, DOGENB{0x01, 6, 6};
inline constexpr RegField HOMENEG{0x02, 1, 1}, MTRREV{0x02, 2, 2}, FASTFED{0x02, 3, 3}, MTRPWR{0x02, 4, 4};
inline constexpr RegField LAMPPWR{0x03, 4, 4}, XPASEL{0x03, 5, 5}, LAMPDOG{0x03, 7, 7};
inline constexpr RegField FESET{0x04, 1, 0}, BITSET{0x04, 6, 6};
inline constexpr RegField SCANMOD{0x06, 7, 5}, PWRBIT{0x06, 4, 4};
inline constexpr RegField MPENB{0x08, 5, 5}, SCNUMENB{0x08, 6, 6};
inline constexpr RegField LPWMEN{0x0A, 4, 4}, ADFSEL{0x0A, 5, 5};
inline constexpr RegField DRAMSEL{0x0B, 2, 0}, ENBDRAM{0x0B, 3, 3}, CLKSET{0x0B, 7, 5};
inline constexpr RegField CCDLMT{0x0C, 3, 0};
inline constexpr RegField CLRLNCNT{0x0D, 0, 0}, CLRDOCJM{0x0D, 1, 1}, CLRMCNT{0x0D, 2, 2};
inline constexpr RegField SCANRESET{0x0E, 7, 0}, MOVE{0x0F, 7, 0};
inline constexpr RegField EXPR{0x10, 7, 0, 2}, EXPG{0x12, 7, 0, 2}, EXPB{0x14, 7, 0, 2};
inline constexpr RegField MTLWD{0x1C, 3, 3}, WDTIME{0x1E, 7, 4};
inline constexpr RegField LINCNT{0x25, 3, 0, 3};
inline constexpr RegField STRPIXEL{0x30, 7, 0, 2}, ENDPIXEL{0x32, 7, 0, 2}, DUMMY{0x34, 7, 0};
inline constexpr RegField LPERIOD{0x38, 7, 0, 2}, FEWRDATA{0x3A, 0, 0, 2}, FEEDL{0x3D, 3, 0, 3};
inline constexpr RegField ADFSNR{0x40, 6, 6}, COVERSNR{0x40, 5, 5}, DOCJAM{0x40, 3, 3};
inline constexpr RegField BUFEMPTY{0x41, 6, 6}, MOTORENB{0x41, 0, 0};
inline constexpr RegField VALIDWORD{0x43, 7, 0, 3}, FEDCNT{0x48, 4, 0, 3}, SCANCNT{0x4B, 3, 0, 3};
inline constexpr RegField FEWRA{0x51, 5, 0};
inline constexpr RegField DECSEL{0x5E, 7, 5}, FMOVDEC{0x5F, 7, 0}, STEPSEL{0x60, 7, 5}, FSTPSEL{0x63, 7, 5};
inline constexpr RegField FMOVNO{0x6A, 7, 0};
inline constexpr RegField GPOLEDB{0x6B, 1, 1}, GPOCP{0x6B, 2, 2}, GPOCK4{0x6B, 3, 3}, GPOM11{0x6B, 4, 4},
    GPOM12{0x6B, 5, 5};
inline constexpr RegField GPIO10{0x6C, 1, 1}, GPIO12{0x6C, 3, 3};
inline constexpr RegField GPIO4{0x6D, 3, 3}, GPIO5{0x6D, 4, 4};
inline constexpr RegField GPOE10{0x6E, 1, 1}, GPOE11{0x6E, 2, 2}, GPOE12{0x6E, 3, 3}, GPOE16{0x6E, 7, 7};
inline constexpr RegField GPOE4{0x6F, 3, 3}, GPOE5{0x6F, 4, 4};
inline constexpr RegField GPOLED10{0x7E, 2, 2}, LEDCNT{0x7F, 3, 0}, VRMOVE{0x80, 5, 4};
inline constexpr RegField PREFED{0x8F, 3, 0, 3}, PSTFED{0x92, 7, 0, 2}, SCANLEN{0x95, 3, 0, 3};
inline constexpr RegField ONDUR{0x98, 7, 0, 2}, OFFDUR{0x9A, 7, 0, 2}, STEPTIM{0x9D, 3, 1};
// FULLPAGE (bit 4) and AUTOADF (bit 3) are always set together.
inline constexpr RegField AUTOADF_FULLPAGE{0x9F, 4, 3}, RFHSET{0xA2, 4, 0};
// GPIO17 is the selected input; GPIO18..20 carry the rotary switch.
inline constexpr RegField GPIO17{0xA6, 0, 0}, ROTARY{0xA6, 3, 1}, GPIO_INPUTS{0xA6, 4, 0};
inline constexpr RegField GPOE17{0xA7, 0, 0}, GPOE18{0xA7, 1, 1}, GPOE19{0xA7, 2, 2}, GPOE20{0xA7, 3, 3},
    GPOE_INPUTS{0xA7, 4, 0};
inline constexpr RegField ADFSNRDIS{0xA8, 5, 5};
inline constexpr RegField GPO28{0xA9, 0, 0}, GPO32{0xA9, 4, 4}, GPO33{0xA9, 5, 5};
inline constexpr RegField SC_NUM{0xBF, 5, 0};
inline constexpr RegField SH0DWN{0xD0, 7, 0}, SH1DWN{0xD1, 7, 0}, SH2DWN{0xD2, 7, 0};
inline constexpr RegField SHDWN[3] = {SH0DWN, SH1DWN, SH2DWN};
}  // namespace fld

// What the controller holds after power-up and after a reset; the driver
// keeps the same image as its starting register shadow.
struct RegisterDefault {
    uint8_t reg, value;
};
inline constexpr RegisterDefault kPowerUpRegisters[] = {
    {0x03, 0x8F}, {0x05, 0x40}, {0x0B, 0x01}, {0x16, 0x33}, {0x17, 0x14}, {0x18, 0x10}, {0x1A, 0x10},
    {0x1D, 0x04}, {0x1E, 0x80}, {0x25, 0x08}, {0x38, 0x2A}, {0x39, 0x30}, {0x3E, 0x37}, {0x5E, 0xA4},
    {0x60, 0x20}, {0x67, 0x3F}, {0x68, 0x3F}, {0x70, 0x06}, {0x71, 0x08}, {0x72, 0x08}, {0x73, 0x0A},
    {0x94, 0x1F}, {0xA1, 0x80}, {0xAE, 0x3F}, {0xBC, 0xFF}, {0xBD, 0x1F},
};

inline RegisterBytes power_up_registers() {
    RegisterBytes regs{};
    for (const auto& d : kPowerUpRegisters) regs[d.reg] = d.value;
    return regs;
}

}  // namespace simulator
