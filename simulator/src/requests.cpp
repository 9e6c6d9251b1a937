// The controller's USB surface: the descriptor, vendor control requests
// (handled in vendor_requests.cpp), the bulk pipes over the controller's
// address space and the flush, each logged in the trace.
#include "scanner_state.h"
#include "sim_clock.h"

#include <cstring>

namespace simulator {

namespace {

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
        result = s.vendor_request({request_type, request, value, index, data, length}, &moved);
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
    uint64_t pace_until_ms = 0;
    // A held page gives out no more image data until the hold is lifted;
    // everything below looks at the scanner as it is afterwards.
    const auto held = [&] {
        return !s.unplugged && s.faults.hold_after_lines >= 0 && h.armed && h.in && h.address == addr::kDramBase &&
               s.regs.on(fld::SCAN) && s.stream && s.stream->lines_started() >= s.faults.hold_after_lines &&
               s.totals.pages >= s.faults.hold_from_page;
    };
    // In real-time mode the page stands still while it is held: its lines
    // come at the sensor's pace again from the moment the hold is lifted,
    // not all at once for the time it was held (however long a slow test
    // took to act on the hold, the rest of the page takes as long as it
    // would have).
    const bool was_held = held();
    const uint64_t hold_began_ms = was_held ? clock_ms() : 0;
    const uint64_t held_page = s.totals.pages;
    while (held()) {
        s.holding = true;
        s.hold_lifted.wait(lock);
    }
    s.holding = false;
    if (was_held && s.stream && s.totals.pages == held_page) s.stream_started_ms += clock_ms() - hold_began_ms;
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
        } else if (h.address == addr::kDramBase && s.regs.on(fld::SCAN)) {
            // While scanning, the start of DRAM is the image buffer's output.
            moved = s.stream ? s.stream->read(data, want) : 0;
            pace_until_ms = s.paced_until_ms();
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
    if (pace_until_ms) {
        lock.unlock();
        sleep_until_ms(pace_until_ms);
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
