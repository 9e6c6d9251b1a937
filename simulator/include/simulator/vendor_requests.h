// The controller's vendor control requests on the wire: the command codes the
// engine driver sends in wValue, their wIndex selectors and the constants of
// their answers, shared by the simulated controller and the scripts that
// drive it.
#pragma once
#include <cstdint>

namespace simulator::vendor {

// bmRequestType of device-to-host and host-to-device vendor requests.
inline constexpr uint8_t kTypeIn = 0xC0, kTypeOut = 0x40;
// bRequest: the controller takes either for any command; the driver sends
// the short form for transfers under two bytes.
inline constexpr uint8_t kRequestLong = 0x04, kRequestShort = 0x0C;
inline constexpr uint8_t request_for(uint16_t length) { return length < 2 ? kRequestShort : kRequestLong; }

// wValue: the command.
enum Command : uint16_t {
    kRegisterPairs = 0x83,  // out: register pairs (index 0) or memory-window write
    kBulkHeader = 0x82,     // out: {address, count} arming the bulk pipe
    kMemoryRead = 0x84,     // in: memory-window read
    kDirection = 0x89,      // out: GPIO direction byte
    kInputs = 0x8A,         // in: button levels (index 0) or a word read (index 5)
    kOutputs = 0x8B,        // out: output byte, word-read address, resume disconnect
    kClocks = 0x8C,         // out: clock settings
    kStart = 0x8D,          // out: controller start
    kStatus = 0x8E,         // in: register read, mode byte, write acknowledge, button latch
};

// wIndex selectors.
inline constexpr uint16_t kRegisterRead = 0x22;  // low byte; the register number is the high byte
inline constexpr uint16_t kModeByte = 0x00, kWriteAcknowledge = 0x20, kButtonLatch = 0x21;
inline constexpr uint16_t kButtonLevels = 0x00, kWordRead = 0x05;
inline constexpr uint16_t kOutputByte = 0x00, kResumeDisconnect = 0x04, kWordReadAddress = 0x06;
inline constexpr uint16_t kBulkRead = 0, kBulkWrite = 1;
inline constexpr uint16_t kScannerClock = 0x10, kAmbaClock = 0x13, kControl17 = 0x17;
// Memory-window requests carry 0xD000 | (address & 0x7FF) in wIndex.
inline constexpr uint16_t kMemoryWindow = 0xD000, kMemoryWindowMask = 0xF800, kMemoryAddressMask = 0x07FF;

inline constexpr uint16_t register_read_index(uint8_t reg) { return static_cast<uint16_t>(reg << 8 | kRegisterRead); }
inline constexpr uint16_t memory_index(uint32_t address) {
    return static_cast<uint16_t>(kMemoryWindow | (address & kMemoryAddressMask));
}

// The byte after the registers of a register read, and the acknowledge of
// an accepted write.
inline constexpr uint8_t kCheckByte = 0x55;
// Mode byte bit 3: the controller needs no write acknowledge.
inline constexpr uint8_t kModeNoVerify = 0x08;

}  // namespace simulator::vendor
