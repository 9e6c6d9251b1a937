// The controller's register file: 256 bytes with the power-up image, and
// names for the registers and bits the simulated controller acts on.
#pragma once
#include <array>
#include <cstdint>

namespace simulator {

namespace reg {
constexpr uint8_t kScanCtl = 0x01;   // bit 0 SCAN, bit 5 DVDSET
constexpr uint8_t kMotorCtl = 0x02;  // bit 4 MTRPWR, bit 2 MTRREV
constexpr uint8_t kFormat = 0x04;    // bit 6 BITSET
constexpr uint8_t kCcdLmt = 0x0C;    // bits 3-0 CIS lines per image line - 1
constexpr uint8_t kClear = 0x0D;     // bit 2 CLRMCNT, bit 1 CLRDOCJM, bit 0 CLRLNCNT
constexpr uint8_t kReset = 0x0E;
constexpr uint8_t kMove = 0x0F;
constexpr uint8_t kExpR = 0x10, kExpG = 0x12, kExpB = 0x14;  // 16 bits each
constexpr uint8_t kStepSel = 0x60;   // bits 7-5
constexpr uint8_t kLinCnt = 0x25;    // 20 bits
constexpr uint8_t kStrPixel = 0x30;  // 16 bits
constexpr uint8_t kDummy = 0x34;
constexpr uint8_t kLPeriod = 0x38;   // 16 bits
constexpr uint8_t kFeWrHigh = 0x3A, kFeWrLow = 0x3B;
constexpr uint8_t kFeedL = 0x3D;     // 20 bits, 0x3D-0x3F
constexpr uint8_t kStatus = 0x40;    // ADFSNR 6, COVERSNR 5, DOCJAM 3
constexpr uint8_t kState = 0x41;     // BUFEMPTY 6, MOTORENB 0
constexpr uint8_t kValidWord = 0x43; // 24 bits
constexpr uint8_t kFedCnt = 0x48;    // 21 bits
constexpr uint8_t kScanCnt = 0x4B;   // 20 bits
constexpr uint8_t kFeWrA = 0x51;
constexpr uint8_t kGpioHigh = 0x6C;  // GPIO16..9: GPIO12 bit 3, GPIO10 bit 1
constexpr uint8_t kGpioLow = 0x6D;   // GPIO8..1: GPIO5 bit 4, GPIO4 bit 3
constexpr uint8_t kGpoeHigh = 0x6E;  // GPOE12 bit 3
constexpr uint8_t kGpoeLow = 0x6F;   // GPOE4 bit 3
constexpr uint8_t kGpoMode = 0x6B;   // GPOM12 bit 5
constexpr uint8_t kLedBlink = 0x7E;  // GPOLED10 bit 2
constexpr uint8_t kLedCount = 0x7F;  // LEDCNT bits 3-0
constexpr uint8_t kPreFed = 0x8F;    // 20 bits
constexpr uint8_t kPstFed = 0x92;    // 16 bits
constexpr uint8_t kScanLen = 0x95;   // 20 bits
constexpr uint8_t kAdfMode = 0x9F;   // FULLPAGE bit 4, AUTOADF bit 3
constexpr uint8_t kGpioInputs = 0xA6;  // GPIO17 bit 0, GPIO18..20 bits 1-3
constexpr uint8_t kGpoeInputs = 0xA7;
constexpr uint8_t kGpo = 0xA9;       // GPO33 bit 5, GPO32 bit 4
constexpr uint8_t kScNum = 0xBF;
constexpr uint8_t kShDwn = 0xD0;     // SH0DWN..SH2DWN
}  // namespace reg

class RegisterFile {
public:
    RegisterFile() { reset(); }
    void reset();
    uint8_t get(uint8_t r) const { return regs_[r]; }
    void set(uint8_t r, uint8_t v) { regs_[r] = v; }
    bool bit(uint8_t r, int b) const { return (regs_[r] >> b) & 1; }
    void set_bit(uint8_t r, int b, bool on);
    // A field spanning `count` consecutive registers from `first`, the first
    // register contributing its low `first_bits` bits as the top part.
    uint32_t field(uint8_t first, int count, int first_bits = 8) const;
    void set_field(uint8_t first, int count, int first_bits, uint32_t value);

private:
    std::array<uint8_t, 256> regs_{};
};

}  // namespace simulator
