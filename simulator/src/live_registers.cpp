// Registers as the controller shows them (sensors, buffer state, counters,
// inputs) and the side effects of writing them.
#include "scanner_state.h"
#include "sim_clock.h"

namespace simulator {

namespace {
// Rotary switch lines (GPIO18, 19, 20) for positions 1..6.
constexpr uint8_t kRotaryLines[7] = {0b111, 0b101, 0b001, 0b011, 0b010, 0b110, 0b111};
}  // namespace

bool Scanner::State::button_held(int b) const {
    return held[b] || clock_ms() < held_until_ms[b];
}

uint8_t Scanner::State::read_register(uint8_t r) {
    uint8_t v = regs.get(r);
    // The live fields of register r show the controller's state instead of
    // what was written there.
    auto live = [&](RegField f, uint32_t value) {
        if (f.covers(r)) v = field_byte(f, value, r, v);
    };
    if (r == fld::ADFSNR.reg) {
        bool clear = true;
        switch (bus.ports[2]) {
        case 0: clear = !paper.front_sensor_covered(); break;
        case 1: clear = !paper.path_sensor_covered(); break;
        default: break;
        }
        live(fld::ADFSNR, clear);
        live(fld::COVERSNR, !cover_open);
        live(fld::DOCJAM, docjam);
    } else if (r == fld::BUFEMPTY.reg) {
        live(fld::BUFEMPTY, !stream || stream->bytes_remaining() == 0);
        live(fld::MOTORENB, watch);
    } else if (fld::VALIDWORD.covers(r)) {
        // Words of 16 bits waiting; capped so that the buffer never looks
        // close to full.
        live(fld::VALIDWORD, stream ? static_cast<uint32_t>(std::min<uint64_t>(stream->bytes_remaining() / 2, 0xFFFF)) : 0);
    } else if (fld::FEDCNT.covers(r)) {
        live(fld::FEDCNT, fedcnt);
    } else if (fld::SCANCNT.covers(r)) {
        live(fld::SCANCNT, scancnt);
    } else if (r == fld::SC_NUM.reg) {
        live(fld::SC_NUM, static_cast<uint32_t>(end_counts.size()));
    } else if (r == fld::GPIO_INPUTS.reg) {
        // Lines whose direction is output read back what was written.
        const uint32_t outputs = regs.get(fld::GPOE_INPUTS);
        bool line17 = true;
        switch (bus.ports[4]) {
        case 1: line17 = !input_a; break;
        case 2: line17 = thermal_ok; break;
        case 3: line17 = config.power_type != 0; break;
        default: break;
        }
        const int pos = (config.rotary_position >= 1 && config.rotary_position <= 6) ? config.rotary_position : 6;
        // GPIO21 is unused and pulled up.
        const uint32_t in = (line17 ? 1u : 0u) | (kRotaryLines[pos] << 1) | 0x10;
        live(fld::GPIO_INPUTS, (regs.get(fld::GPIO_INPUTS) & outputs) | (in & ~outputs));
    } else if (r == fld::GPIO12.reg) {
        // GPIO12 low as an input: automatic power-off is supported.
        if (!regs.on(fld::GPOE12) && !regs.on(fld::GPOM12)) live(fld::GPIO12, 0);
    }
    return v;
}

void Scanner::State::write_register(uint8_t r, uint8_t v) {
    const RegisterFile before = regs;
    regs.set(r, v);
    auto rose = [&](RegField f) { return !before.on(f) && regs.on(f); };
    if (fld::FEEDL.covers(r)) {
        feedl_written = true;
        return;
    }
    switch (r) {
    case fld::SCAN.reg:
        if (before.on(fld::SCAN) && !regs.on(fld::SCAN)) {
            // Scanning off: the motor stops and buffered data is dropped;
            // paper stays where it is, a sheet whose page was not read out
            // where the lines read so far brought it.
            stop_paper_mid_page();
            stream.reset();
            continuous = false;
            watch = false;
        }
        break;
    case fld::CLRMCNT.reg:
        // Level-triggered: every write with a bit set clears again.
        if (regs.on(fld::CLRMCNT)) fedcnt = 0;
        if (regs.on(fld::CLRDOCJM)) docjam = false;
        if (regs.on(fld::CLRLNCNT)) {
            scancnt = 0;
            end_counts.clear();
        }
        break;
    case fld::SCANRESET.reg:
        controller_reset();
        break;
    case fld::MOVE.reg:
        start_move();
        break;
    case fld::FEWRDATA.last_reg(): {
        // The low byte's write performs the serial write, to the control
        // ports while GPIO5 selects them, else to the front end.
        const bool to_ports = regs.on(fld::GPIO5);
        bus.write(to_ports, static_cast<uint8_t>(regs.get(fld::FEWRA)), static_cast<uint16_t>(regs.get(fld::FEWRDATA)));
        if (to_ports) powered_down = bus.ports[5] == 2 && !watch && !stream;
        break;
    }
    case fld::GPIO4.reg:
        // A pulse on line 4 clears the control-port device.
        if (rose(fld::GPIO4) && regs.on(fld::GPOE4)) bus.reset_ports();
        break;
    default:
        break;
    }
}

}  // namespace simulator
