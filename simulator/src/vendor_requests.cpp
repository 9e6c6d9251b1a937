// The controller's vendor control requests: one small handler per command
// and selector, found through a table keyed by direction, command and the
// wIndex selector.
#include "scanner_state.h"

#include <simulator/vendor_requests.h>

#include <cstring>

namespace simulator {

namespace {

using namespace vendor;
using State = Scanner::State;
using Handler = DWORD (*)(State&, const VendorRequest&);

// Accepts a bulk range that lies wholly inside gamma or DRAM, plus one special case. The end is
// summed in 64 bits so that an address near the top cannot wrap: 0xFFFFFFF0 + 0x20 gives
// 0x100000010, not 0x10.
bool region_ok(uint32_t address, uint32_t count, bool read) {
    const uint64_t end = static_cast<uint64_t>(address) + count;
    if (address >= addr::kGammaBase && end <= addr::kGammaBase + addr::kGammaSize) return true;
    if (address >= addr::kDramBase && end <= static_cast<uint64_t>(addr::kDramBase) + addr::kDramSize) return true;
    // The end count can be read as exactly two bytes; a write header for it is refused.
    return read && address == addr::kEndCount && count == 2;
}

// Keeps the one byte of a request that carries exactly one.
DWORD store_byte(const VendorRequest& q, uint8_t* to) {
    // The length test must come before data[0] is touched, because the dispatcher lets a null data
    // pointer through when the length is zero.
    if (q.length != 1) return ERROR_GEN_FAILURE;
    *to = q.data[0];
    return ERROR_SUCCESS;
}

// The reading twin of store_byte. A caller that clears state on a read must look at the result
// first, since a wrong length delivers nothing.
DWORD answer_byte(const VendorRequest& q, uint8_t v) {
    if (q.length != 1) return ERROR_GEN_FAILURE;
    q.data[0] = v;
    return ERROR_SUCCESS;
}

// ---- device to host ----

// n registers (n = 1..3), then the check byte.
DWORD read_registers(State& s, const VendorRequest& q) {
    // The length carries the register count: 4 asks for three registers and the check byte.
    if (q.length < 2 || q.length > 4) return ERROR_GEN_FAILURE;
    // The register number travels in the high byte of wIndex, which is why this route compares
    // just the low byte.
    const uint8_t first = static_cast<uint8_t>(q.index >> 8);
    const int n = q.length - 1;
    s.poll(first, n);
    // The cast wraps the register number: first = 0xFF with n = 2 reads 0xFF and then 0x00.
    for (int i = 0; i < n; ++i) q.data[i] = s.read_register(static_cast<uint8_t>(first + i));
    q.data[n] = kCheckByte;
    // Each injected fault spoils one answer. The request still succeeds, so the host notices only
    // by testing the last byte.
    if (s.faults.bad_check > 0) {
        --s.faults.bad_check;
        q.data[n] = 0x00;
    }
    return ERROR_SUCCESS;
}

DWORD read_mode_byte(State& s, const VendorRequest& q) {
    return answer_byte(q, s.config.verify_writes ? 0x00 : kModeNoVerify);
}

// Reports last_write_ok, which vendor_request keeps. Reading does not change it, so after an
// injected 0x00 the next read tells the real outcome again.
DWORD read_write_acknowledge(State& s, const VendorRequest& q) {
    uint8_t v = s.last_write_ok ? kCheckByte : 0x00;
    if (s.faults.bad_ack > 0) {
        --s.faults.bad_ack;
        v = 0x00;
    }
    return answer_byte(q, v);
}

// Presses since the last read; reading clears them.
DWORD read_button_latch(State& s, const VendorRequest& q) {
    const DWORD r = answer_byte(q, s.status_latch);
    // A request of the wrong length leaves the latch alone, so the presses wait for the next good
    // read.
    if (r == ERROR_SUCCESS) s.status_latch = 0;
    return r;
}

// 1 released, 0 held; bit 0 button 0, bit 2 button 1.
DWORD read_button_levels(State& s, const VendorRequest& q) {
    // Starts from all ones and pulls bits down: button 0 held gives 0xFE, both held give 0xFA.
    uint8_t v = 0xFF;
    if (s.button_held(0)) v &= static_cast<uint8_t>(~0x01);
    if (s.button_held(1)) v &= static_cast<uint8_t>(~0x04);
    return answer_byte(q, v);
}

// Second half of a two-step read: write_word_read_address has stored the address, and its range is
// tested here, at the time of use. The answer is two data bytes padded with two zeros.
DWORD read_word(State& s, const VendorRequest& q) {
    const uint32_t a = s.word_address;
    if (q.length != 4 || a < addr::kGammaBase || a + 2 > addr::kWordReadEnd) return ERROR_GEN_FAILURE;
    std::memcpy(q.data, &s.gamma.bytes[a - addr::kGammaBase], 2);
    q.data[2] = q.data[3] = 0;
    return ERROR_SUCCESS;
}

DWORD read_memory_window(State& s, const VendorRequest& q) {
    // Selector and address share wIndex, so the selector bits are masked off before the address is
    // used.
    const uint32_t a = q.index & kMemoryAddressMask;
    if (q.length < 1 || q.length > 64 || a + q.length > kNvmSize) return ERROR_GEN_FAILURE;
    std::memcpy(q.data, &s.nvm[a], q.length);
    return ERROR_SUCCESS;
}

// ---- host to device ----

DWORD write_register_pairs(State& s, const VendorRequest& q) {
    // The payload is register, value, register, value, at most 32 pairs. An odd length is refused
    // before the first register changes.
    if (q.length == 0 || q.length % 2 || q.length > 64) return ERROR_GEN_FAILURE;
    for (int i = 0; i < q.length; i += 2) s.write_register(q.data[i], q.data[i + 1]);
    // Runs once after the last pair, so it sees a field spread over several registers complete,
    // not half written.
    s.after_register_writes();
    return ERROR_SUCCESS;
}

// At most 16 bytes inside one 16-byte line.
DWORD write_memory_window(State& s, const VendorRequest& q) {
    const uint32_t a = q.index & kMemoryAddressMask;
    // At offset 0x1C four bytes just fit (12 + 4 = 16), while five would cross into the next line
    // and are refused.
    if (q.length == 0 || q.length > 16 || (a % 16) + q.length > 16) return ERROR_GEN_FAILURE;
    const uint32_t failing = s.faults.fail_memory_write_address;
    // The fault fires when the chosen address falls inside the written range; nothing is stored
    // then.
    if (s.faults.fail_memory_write > 0 && failing >= a && failing < a + q.length) {
        --s.faults.fail_memory_write;
        return ERROR_GEN_FAILURE;
    }
    std::memcpy(&s.nvm[a], q.data, q.length);
    return ERROR_SUCCESS;
}

// Prepares the bulk transfer that follows. The payload is address then count, four bytes each, and
// wIndex gives the direction, so one handler serves both bulk routes.
DWORD write_bulk_header(State& s, const VendorRequest& q) {
    if (q.length != 8) return ERROR_GEN_FAILURE;
    uint32_t address, count;
    std::memcpy(&address, q.data, 4);
    std::memcpy(&count, q.data + 4, 4);
    const bool in = q.index == kBulkRead;
    if (!region_ok(address, count, in)) {
        // A refused range also cancels a transfer set up earlier, so later bulk data cannot use
        // the old header.
        s.bulk = {};
        return ERROR_GEN_FAILURE;
    }
    s.bulk = {true, in, address, count, 0};
    return ERROR_SUCCESS;
}

DWORD write_direction_byte(State& s, const VendorRequest& q) { return store_byte(q, &s.direction_byte); }

// A rising line 4 clears the control-port device.
DWORD write_output_byte(State& s, const VendorRequest& q) {
    if (q.length != 1) return ERROR_GEN_FAILURE;
    // The old byte is kept to find the edge: 0x00 to 0x08 resets the ports, 0x08 to 0x08 does not.
    const uint8_t old = s.output_byte;
    s.output_byte = q.data[0];
    if (!(old & 0x08) && (q.data[0] & 0x08)) s.bus.reset_ports();
    return ERROR_SUCCESS;
}

DWORD write_word_read_address(State& s, const VendorRequest& q) {
    if (q.length != 4) return ERROR_GEN_FAILURE;
    std::memcpy(&s.word_address, q.data, 4);
    return ERROR_SUCCESS;
}

// Sent after a system resume; no effect on the controller.
DWORD write_resume_disconnect(State& s, const VendorRequest& q) {
    if (q.length != 1) return ERROR_GEN_FAILURE;
    // Refuses as many requests as the counter says, with an error code distinct from the general
    // failure used for malformed requests.
    if (s.faults.deny_disconnect > 0) {
        --s.faults.deny_disconnect;
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD write_scanner_clock(State& s, const VendorRequest& q) { return store_byte(q, &s.scanner_clock); }

DWORD write_amba_clock(State& s, const VendorRequest& q) { return store_byte(q, &s.amba_clock); }

DWORD write_control17(State& s, const VendorRequest& q) {
    if (q.length != 2) return ERROR_GEN_FAILURE;
    std::memcpy(s.control17, q.data, 2);
    return ERROR_SUCCESS;
}

DWORD write_start(State& s, const VendorRequest& q) {
    if (q.length != 1) return ERROR_GEN_FAILURE;
    s.started = q.data[0] != 0;
    return ERROR_SUCCESS;
}

// A request matches a route when its wIndex masked equals the route's.
struct Route {
    uint8_t type;
    uint16_t command;
    // The route's index must have no bits outside its mask, or the comparison could never succeed.
    uint16_t index, index_mask;
    Handler handler;
};

constexpr uint16_t kWhole = 0xFFFF;

// Searched from the top and the first match wins, so a masked entry must not cover an exact one
// placed below it.
constexpr Route kRoutes[] = {
    {kTypeIn, kStatus, kRegisterRead, 0x00FF, read_registers},
    {kTypeIn, kStatus, kModeByte, kWhole, read_mode_byte},
    {kTypeIn, kStatus, kWriteAcknowledge, kWhole, read_write_acknowledge},
    {kTypeIn, kStatus, kButtonLatch, kWhole, read_button_latch},
    {kTypeIn, kInputs, kButtonLevels, kWhole, read_button_levels},
    {kTypeIn, kInputs, kWordRead, kWhole, read_word},
    {kTypeIn, kMemoryRead, kMemoryWindow, kMemoryWindowMask, read_memory_window},
    {kTypeOut, kRegisterPairs, 0, kWhole, write_register_pairs},
    {kTypeOut, kRegisterPairs, kMemoryWindow, kMemoryWindowMask, write_memory_window},
    {kTypeOut, kBulkHeader, kBulkRead, kWhole, write_bulk_header},
    {kTypeOut, kBulkHeader, kBulkWrite, kWhole, write_bulk_header},
    {kTypeOut, kDirection, 0, kWhole, write_direction_byte},
    {kTypeOut, kOutputs, kOutputByte, kWhole, write_output_byte},
    {kTypeOut, kOutputs, kWordReadAddress, kWhole, write_word_read_address},
    {kTypeOut, kOutputs, kResumeDisconnect, kWhole, write_resume_disconnect},
    {kTypeOut, kClocks, kScannerClock, kWhole, write_scanner_clock},
    {kTypeOut, kClocks, kAmbaClock, kWhole, write_amba_clock},
    {kTypeOut, kClocks, kControl17, kWhole, write_control17},
    {kTypeOut, kStart, 0, kWhole, write_start},
};

}  // namespace

// Checks the request, finds its route and runs the handler. The moved count is the full length on
// success and zero on failure; partial transfers are not reported.
DWORD Scanner::State::vendor_request(const VendorRequest& q, DWORD* moved) {
    *moved = 0;
    if (q.request != kRequestLong && q.request != kRequestShort) return ERROR_GEN_FAILURE;
    if (q.length && !q.data) return ERROR_INVALID_PARAMETER;
    // Any write clears the acknowledge until it has been accepted.
    if (q.type == kTypeOut) last_write_ok = false;
    for (const Route& r : kRoutes) {
        if (r.type != q.type || r.command != q.value || (q.index & r.index_mask) != r.index) continue;
        const DWORD result = r.handler(*this, q);
        // A failing handler ends the search. For a write, last_write_ok is still false here, so
        // the next acknowledge read shows the refusal.
        if (result != ERROR_SUCCESS) return result;
        if (q.type == kTypeOut) last_write_ok = true;
        *moved = q.length;
        return ERROR_SUCCESS;
    }
    return ERROR_GEN_FAILURE;
}

}  // namespace simulator
