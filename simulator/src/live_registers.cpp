// Registers as the controller shows them (sensors, buffer state, counters,
// inputs) and the side effects of writing them.
#include "scanner_state.h"

namespace simulator {

namespace {
// Rotary switch lines (GPIO18, 19, 20) for positions 1..6.
constexpr uint8_t kRotaryLines[7] = {0b111, 0b101, 0b001, 0b011, 0b010, 0b110, 0b111};
}  // namespace

bool Scanner::State::button_held(int b) const {
    return held[b] || std::chrono::steady_clock::now() < held_until[b];
}

uint8_t Scanner::State::read_register(uint8_t r) {
    uint8_t v = regs.get(r);
    switch (r) {
    case reg::kStatus: {
        v &= static_cast<uint8_t>(~0x68);
        bool clear = true;
        switch (bus.ports[2]) {
        case 0: clear = !paper.front_sensor_covered(); break;
        case 1: clear = !paper.path_sensor_covered(); break;
        default: break;
        }
        if (clear) v |= 0x40;
        if (!cover_open) v |= 0x20;
        if (docjam) v |= 0x08;
        return v;
    }
    case reg::kState: {
        v &= static_cast<uint8_t>(~0x41);
        if (!stream || stream->bytes_remaining() == 0) v |= 0x40;
        if (watch) v |= 0x01;
        return v;
    }
    case reg::kValidWord:
    case reg::kValidWord + 1:
    case reg::kValidWord + 2: {
        // Words of 16 bits waiting; capped so that the buffer never looks
        // close to full.
        const uint64_t words = stream ? std::min<uint64_t>(stream->bytes_remaining() / 2, 0xFFFF) : 0;
        return static_cast<uint8_t>(words >> (8 * (reg::kValidWord + 2 - r)));
    }
    case reg::kFedCnt: return static_cast<uint8_t>((v & 0xE0) | ((fedcnt >> 16) & 0x1F));
    case reg::kFedCnt + 1: return static_cast<uint8_t>(fedcnt >> 8);
    case reg::kFedCnt + 2: return static_cast<uint8_t>(fedcnt);
    case reg::kScanCnt: return static_cast<uint8_t>((v & 0xF0) | ((scancnt >> 16) & 0x0F));
    case reg::kScanCnt + 1: return static_cast<uint8_t>(scancnt >> 8);
    case reg::kScanCnt + 2: return static_cast<uint8_t>(scancnt);
    case reg::kScNum: return static_cast<uint8_t>((v & 0xC0) | (end_counts.size() & 0x3F));
    case reg::kGpioInputs: {
        const uint8_t outputs = regs.get(reg::kGpoeInputs);
        uint8_t in = 0;
        bool line17 = true;
        switch (bus.ports[4]) {
        case 1: line17 = !input_a; break;
        case 2: line17 = thermal_ok; break;
        case 3: line17 = config.power_type != 0; break;
        default: break;
        }
        in |= line17 ? 1 : 0;
        const int pos = (config.rotary_position >= 1 && config.rotary_position <= 6) ? config.rotary_position : 6;
        in |= static_cast<uint8_t>(kRotaryLines[pos] << 1);
        in |= 0x10;  // GPIO21 unused, pulled up
        return static_cast<uint8_t>((v & outputs) | (in & ~outputs & 0x1F) | (v & 0xE0));
    }
    case reg::kGpioHigh: {
        // GPIO12 low as an input: automatic power-off is supported.
        const bool output = regs.bit(reg::kGpoeHigh, 3) || regs.bit(reg::kGpoMode, 5);
        if (!output) v &= static_cast<uint8_t>(~0x08);
        return v;
    }
    default:
        return v;
    }
}

void Scanner::State::write_register(uint8_t r, uint8_t v) {
    const uint8_t old = regs.get(r);
    regs.set(r, v);
    switch (r) {
    case reg::kScanCtl:
        if ((old & 1) && !(v & 1)) {
            // Scanning off: the motor stops and buffered data is dropped;
            // paper stays where it is.
            stream.reset();
            continuous = false;
            watch = false;
        }
        break;
    case reg::kClear:
        // Level-triggered: every write with a bit set clears again.
        if (v & 0x04) fedcnt = 0;
        if (v & 0x02) docjam = false;
        if (v & 0x01) {
            scancnt = 0;
            end_counts.clear();
        }
        break;
    case reg::kReset:
        controller_reset();
        break;
    case reg::kMove:
        start_move();
        break;
    case reg::kFeWrLow: {
        const bool to_ports = regs.bit(reg::kGpioLow, 4);
        const uint16_t value = static_cast<uint16_t>(((regs.get(reg::kFeWrHigh) & 1) << 8) | v);
        bus.write(to_ports, regs.get(reg::kFeWrA) & 0x3F, value);
        if (to_ports) powered_down = bus.ports[5] == 2 && !watch && !stream;
        break;
    }
    case reg::kFeedL:
    case reg::kFeedL + 1:
    case reg::kFeedL + 2:
        feedl_written = true;
        break;
    case reg::kGpioLow:
        // A pulse on line 4 clears the control-port device.
        if (!(old & 0x08) && (v & 0x08) && regs.bit(reg::kGpoeLow, 3)) bus.reset_ports();
        break;
    default:
        break;
    }
}

}  // namespace simulator
