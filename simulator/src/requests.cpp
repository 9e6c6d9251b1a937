// The controller's USB request set: vendor control requests (register,
// memory window, bulk header, GPIO byte, clock and start commands) and the
// bulk pipes over the controller's address space, each logged in the trace.
#include "scanner_state.h"

#include <cstring>
#include <thread>

namespace simulator {

namespace {

constexpr uint8_t kIn = 0xC0, kOut = 0x40;
constexpr uint8_t kCheckByte = 0x55;

bool region_ok(uint32_t address, uint32_t count, bool read) {
    const uint64_t end = static_cast<uint64_t>(address) + count;
    if (address >= addr::kGammaBase && end <= addr::kGammaBase + addr::kGammaSize) return true;
    if (address >= addr::kDramBase && end <= static_cast<uint64_t>(addr::kDramBase) + addr::kDramSize) return true;
    return read && address == addr::kEndCount && count == 2;
}

struct Request {
    uint8_t type, request;
    uint16_t value, index;
    uint8_t* data;
    uint16_t length;
};

// One vendor request against the device state; returns the Win32 result and
// the bytes moved.
DWORD dispatch(Scanner::State& s, const Request& q, DWORD* moved) {
    *moved = 0;
    const bool known_code = q.request == 0x04 || q.request == 0x0C;
    if (!known_code) return ERROR_GEN_FAILURE;
    if (q.length && !q.data) return ERROR_INVALID_PARAMETER;

    if (q.type == kIn) {
        // Register read: n registers then the check byte.
        if (q.value == 0x8E && (q.index & 0xFF) == 0x22 && q.length >= 2 && q.length <= 4) {
            const uint8_t first = static_cast<uint8_t>(q.index >> 8);
            const int n = q.length - 1;
            s.poll(first, n);
            for (int i = 0; i < n; ++i) q.data[i] = s.read_register(static_cast<uint8_t>(first + i));
            q.data[n] = kCheckByte;
            if (s.faults.bad_check > 0) {
                --s.faults.bad_check;
                q.data[n] = 0x00;
            }
            *moved = q.length;
            return ERROR_SUCCESS;
        }
        if (q.value == 0x8E && q.length == 1 && q.index <= 0x21) {
            switch (q.index) {
            case 0x00:  // mode byte
                q.data[0] = s.config.verify_writes ? 0x00 : 0x08;
                break;
            case 0x20:  // write acknowledge
                q.data[0] = s.last_write_ok ? kCheckByte : 0x00;
                if (s.faults.bad_ack > 0) {
                    --s.faults.bad_ack;
                    q.data[0] = 0x00;
                }
                break;
            case 0x21:  // button latch, cleared by reading it
                q.data[0] = s.status_latch;
                s.status_latch = 0;
                break;
            default:
                return ERROR_GEN_FAILURE;
            }
            *moved = 1;
            return ERROR_SUCCESS;
        }
        if (q.value == 0x8A && q.index == 0 && q.length == 1) {
            // Button levels: 1 released, 0 held.
            uint8_t v = 0xFF;
            if (s.button_held(0)) v &= static_cast<uint8_t>(~0x01);
            if (s.button_held(1)) v &= static_cast<uint8_t>(~0x04);
            q.data[0] = v;
            *moved = 1;
            return ERROR_SUCCESS;
        }
        if (q.value == 0x8A && q.index == 5 && q.length == 4) {
            const uint32_t a = s.word_address;
            if (a < addr::kGammaBase || a + 2 > addr::kWordReadEnd) return ERROR_GEN_FAILURE;
            std::memcpy(q.data, &s.gamma.bytes[a - addr::kGammaBase], 2);
            q.data[2] = q.data[3] = 0;
            *moved = 4;
            return ERROR_SUCCESS;
        }
        if (q.value == 0x84 && (q.index & 0xF800) == 0xD000 && q.length >= 1 && q.length <= 64) {
            const uint32_t a = q.index & 0x7FF;
            if (a + q.length > kNvmSize) return ERROR_GEN_FAILURE;
            std::memcpy(q.data, &s.nvm[a], q.length);
            *moved = q.length;
            return ERROR_SUCCESS;
        }
        return ERROR_GEN_FAILURE;
    }

    if (q.type != kOut) return ERROR_GEN_FAILURE;
    s.last_write_ok = false;
    switch (q.value) {
    case 0x83:
        if (q.index == 0) {
            // Register pairs, applied in order.
            if (q.length == 0 || q.length % 2 || q.length > 64) return ERROR_GEN_FAILURE;
            for (int i = 0; i < q.length; i += 2) s.write_register(q.data[i], q.data[i + 1]);
            s.after_register_writes();
        } else if ((q.index & 0xF800) == 0xD000) {
            // Memory window: at most 16 bytes inside one 16-byte line.
            const uint32_t a = q.index & 0x7FF;
            if (q.length == 0 || q.length > 16 || (a % 16) + q.length > 16) return ERROR_GEN_FAILURE;
            std::memcpy(&s.nvm[a], q.data, q.length);
        } else {
            return ERROR_GEN_FAILURE;
        }
        break;
    case 0x82: {
        if (q.length != 8 || q.index > 1) return ERROR_GEN_FAILURE;
        uint32_t address, count;
        std::memcpy(&address, q.data, 4);
        std::memcpy(&count, q.data + 4, 4);
        const bool in = q.index == 0;
        if (!region_ok(address, count, in)) {
            s.bulk = {};
            return ERROR_GEN_FAILURE;
        }
        s.bulk = {true, in, address, count, 0};
        break;
    }
    case 0x89:
        if (q.index != 0 || q.length != 1) return ERROR_GEN_FAILURE;
        s.direction_byte = q.data[0];
        break;
    case 0x8B:
        if (q.index == 0 && q.length == 1) {
            const uint8_t old = s.output_byte;
            s.output_byte = q.data[0];
            if (!(old & 0x08) && (q.data[0] & 0x08)) s.bus.reset_ports();
        } else if (q.index == 6 && q.length == 4) {
            std::memcpy(&s.word_address, q.data, 4);
        } else if (q.index == 4 && q.length == 1) {
            // Sent after a system resume; no effect on the controller.
            if (s.faults.deny_disconnect > 0) {
                --s.faults.deny_disconnect;
                return ERROR_ACCESS_DENIED;
            }
        } else {
            return ERROR_GEN_FAILURE;
        }
        break;
    case 0x8C:
        if (q.index == 0x10 && q.length == 1)
            s.scanner_clock = q.data[0];
        else if (q.index == 0x13 && q.length == 1)
            s.amba_clock = q.data[0];
        else if (q.index == 0x17 && q.length == 2)
            std::memcpy(s.control17, q.data, 2);
        else
            return ERROR_GEN_FAILURE;
        break;
    case 0x8D:
        if (q.index != 0 || q.length != 1) return ERROR_GEN_FAILURE;
        s.started = q.data[0] != 0;
        break;
    default:
        return ERROR_GEN_FAILURE;
    }
    s.last_write_ok = true;
    *moved = q.length;
    return ERROR_SUCCESS;
}

void log(Scanner::State& s, TraceEntry e) {
    if (s.trace_on) s.trace.push_back(std::move(e));
}

}  // namespace

platform::UsbDeviceDescriptor Scanner::descriptor() {
    std::lock_guard lock(mutex_);
    log(*s_, TraceEntry{RequestKind::Descriptor, 0, 0, 0, 0, 0, 0, ERROR_SUCCESS, {}});
    return {0x0F3C, 0x0A21, 0x0606, 0x0409};
}

DWORD Scanner::control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                       uint16_t length, DWORD* transferred) {
    std::lock_guard lock(mutex_);
    State& s = *s_;
    DWORD moved = 0;
    DWORD result;
    const bool in = request_type & 0x80;
    if (s.unplugged) {
        result = ERROR_DEVICE_NOT_CONNECTED;
    } else if (s.faults.fail_control > 0) {
        --s.faults.fail_control;
        result = s.faults.fail_control_error;
    } else {
        result = dispatch(s, {request_type, request, value, index, data, length}, &moved);
        if (result == ERROR_SUCCESS && in && s.faults.short_in > 0 && moved > 0) {
            --s.faults.short_in;
            --moved;
        }
    }
    if (transferred) *transferred = moved;
    if (s.trace_on) {
        TraceEntry e{RequestKind::Control, request_type, request, value, index, length, moved, result, {}};
        if (data && (!in || result == ERROR_SUCCESS)) e.data.assign(data, data + (in ? moved : length));
        s.trace.push_back(std::move(e));
    }
    return result;
}

DWORD Scanner::bulk_in(uint8_t* data, DWORD length, DWORD* transferred) {
    std::unique_lock lock(mutex_);
    State& s = *s_;
    DWORD moved = 0;
    DWORD result = ERROR_SUCCESS;
    BulkHeader& h = s.bulk;
    std::chrono::steady_clock::time_point pace_until{};
    if (s.unplugged) {
        result = ERROR_DEVICE_NOT_CONNECTED;
    } else if (s.faults.fail_bulk > 0) {
        --s.faults.fail_bulk;
        result = s.faults.fail_bulk_error;
    } else if (!h.armed || !h.in || length > h.remaining) {
        // Not armed for this transfer: the pipe stalls.
        h = {};
        result = ERROR_GEN_FAILURE;
    } else if (length && !data) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        DWORD want = length;
        if (s.faults.short_bulk > 0 && want > 0) {
            --s.faults.short_bulk;
            --want;
        }
        const uint32_t address = h.address + h.done;
        if (h.address == addr::kEndCount) {
            uint16_t c = 0;
            if (h.done == 0 && !s.end_counts.empty()) {
                c = s.end_counts.front();
                s.end_counts.pop_front();
            }
            for (DWORD i = 0; i < want; ++i) data[i] = static_cast<uint8_t>(c >> (8 * ((h.done + i) & 1)));
            moved = want;
        } else if (h.address == addr::kDramBase && s.regs.bit(reg::kScanCtl, 0)) {
            // While scanning, the start of DRAM is the image buffer's output.
            moved = s.stream ? s.stream->read(data, want) : 0;
            pace_until = s.paced_until();
            s.after_stream_read();
            if (moved < want) result = ERROR_SEM_TIMEOUT;
        } else if (address >= addr::kDramBase) {
            s.dram.read(address - addr::kDramBase, data, want);
            moved = want;
        } else {
            std::memcpy(data, &s.gamma.bytes[address - addr::kGammaBase], want);
            moved = want;
        }
        h.done += moved;
        h.remaining -= moved;
        if (h.remaining == 0) h = {};
    }
    if (transferred) *transferred = moved;
    if (s.trace_on) {
        TraceEntry e{RequestKind::BulkIn, 0, 0, 0, 0, length, moved, result, {}};
        if (data) e.data.assign(data, data + std::min<size_t>(moved, TraceEntry::kBulkBytesKept));
        s.trace.push_back(std::move(e));
    }
    // The data is handed over once the sensor would have produced it; the
    // wait happens unlocked so the panel, paper and other requests go on.
    if (pace_until != std::chrono::steady_clock::time_point{}) {
        lock.unlock();
        std::this_thread::sleep_until(pace_until);
    }
    return result;
}

DWORD Scanner::bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) {
    std::lock_guard lock(mutex_);
    State& s = *s_;
    DWORD moved = 0;
    DWORD result = ERROR_SUCCESS;
    BulkHeader& h = s.bulk;
    if (s.unplugged) {
        result = ERROR_DEVICE_NOT_CONNECTED;
    } else if (s.faults.fail_bulk > 0) {
        --s.faults.fail_bulk;
        result = s.faults.fail_bulk_error;
    } else if (!h.armed || h.in || length > h.remaining) {
        h = {};
        result = ERROR_GEN_FAILURE;
    } else if (length && !data) {
        result = ERROR_INVALID_PARAMETER;
    } else {
        DWORD n = length;
        if (s.faults.short_bulk > 0 && n > 0) {
            --s.faults.short_bulk;
            --n;
        }
        const uint32_t address = h.address + h.done;
        if (address >= addr::kDramBase) {
            s.dram.write(address - addr::kDramBase, data, n);
            // The scan motor table's last entry sets the scan speed.
            if (h.address == addr::kScanMotorTable && h.done + n >= 2)
                s.scan_table_last = s.dram.word(h.done + n - 2);
        } else {
            std::memcpy(&s.gamma.bytes[address - addr::kGammaBase], data, n);
        }
        moved = n;
        h.done += n;
        h.remaining -= n;
        if (h.remaining == 0) h = {};
    }
    if (transferred) *transferred = moved;
    if (s.trace_on) {
        TraceEntry e{RequestKind::BulkOut, 0, 0, 0, 0, length, moved, result, {}};
        if (data) e.data.assign(data, data + std::min<size_t>(length, TraceEntry::kBulkBytesKept));
        s.trace.push_back(std::move(e));
    }
    return result;
}

DWORD Scanner::flush() {
    std::lock_guard lock(mutex_);
    State& s = *s_;
    const DWORD result = s.unplugged ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
    if (result == ERROR_SUCCESS) s.bulk = {};
    log(s, TraceEntry{RequestKind::Flush, 0, 0, 0, 0, 0, 0, result, {}});
    return result;
}

}  // namespace simulator
