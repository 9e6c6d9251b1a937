// The engine driver's request sequences, scripted: device creation, job
// start and one page, sent over a usbscan handle in the driver's own wire
// forms (register shadow, verified writes, field writes, memory window
// pieces, bulk headers), so golden tests can scan through any hosting.
#pragma once
#include "usb_link.h"
#include "wire.h"

#include <simulator/register_map.h>
#include <simulator/vendor_requests.h>

#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

using Field = simulator::RegField;
namespace fld = simulator::fld;
namespace vendor = simulator::vendor;

// Where the non-volatile fields the sequences touch live.
namespace nvm_at {
// Byte offsets for read_memory and write_memory. The byte at kChecksumValid is a flag, and the
// four bytes after it are read when it is not zero.
inline constexpr uint32_t kScanCounts = 144, kSerial = 188, kPowerOffTime = 264, kEdgeEnable = 270,
                          kCalibrationValid = 1481, kCalibrationGroup = 1484, kChecksumValid = 1556;
}

// What scan_page returns. The raw data can run past cis_lines, because chunks are read at full
// size until the page end is known.
struct PageResult {
    uint16_t end_count = 0;
    uint32_t cis_lines = 0;
    std::vector<uint8_t> raw;
    // Time spent in the page's image reads (headers and bulk transfers).
    std::chrono::nanoseconds read_time{0};
};

// Drives one scanner over a link it borrows, which must outlive it. A first process calls create,
// then start_job and scan_page. A process joining a device already created may begin at start_job;
// its shadow then holds power-up values and its writes are verified.
class EngineScript {
public:
    explicit EngineScript(UsbLink& link) : link_(link) { reset_shadow(); }

    // ---- command layer ----
    void in(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length, const char* what) {
        DWORD got = 0;
        const DWORD e = link_.control(true, request, value, index, data, length, &got);
        // A short transfer counts as a failure even when the call itself succeeded.
        if (e != ERROR_SUCCESS || got != length) throw error(what, e);
    }
    // Sends a command and, when verifying, reads the acknowledge and repeats the same bytes until
    // it is right, three times at most. A transport error is thrown at once and not retried.
    void write_command(uint16_t value, uint16_t index, std::vector<uint8_t> data) {
        const uint8_t request = vendor::request_for(static_cast<uint16_t>(data.size()));
        for (int attempt = 0; attempt < 3; ++attempt) {
            DWORD got = 0;
            const DWORD e = link_.control(false, request, value, index, data.data(),
                                          static_cast<uint16_t>(data.size()), &got);
            if (e != ERROR_SUCCESS) throw error("write command", e);
            if (!verify_) return;
            uint8_t ack = 0;
            in(vendor::kRequestShort, vendor::kStatus, vendor::kWriteAcknowledge, &ack, 1, "write acknowledge");
            if (ack == vendor::kCheckByte) return;
        }
        throw std::runtime_error("write not acknowledged three times");
    }
    // Splits the list into pieces of 64 bytes, the most the controller takes, so 130 bytes go as
    // 64, 64 and 2. As 64 is even, a register is never parted from its value.
    void write_pairs(const std::vector<uint8_t>& list) {
        for (size_t at = 0; at < list.size(); at += 64) {
            std::vector<uint8_t> piece(list.begin() + at, list.begin() + std::min(list.size(), at + 64));
            write_command(vendor::kRegisterPairs, 0, piece);
            // The shadow follows piece by piece after acceptance, so an exception midway leaves it
            // matching what the controller took.
            for (size_t i = 0; i + 1 < piece.size(); i += 2) shadow_[piece[i]] = piece[i + 1];
        }
    }
    // Reads n registers, 1 to 3, as one number with the lowest register most significant: 0x01
    // then 0x02 gives 0x0102. The buffer has room for three values and the check byte.
    uint32_t read_registers(uint8_t r, int n) {
        uint8_t d[4] = {};
        in(vendor::kRequestLong, vendor::kStatus, vendor::register_read_index(r), d, static_cast<uint16_t>(n + 1), "register read");
        if (d[n] != vendor::kCheckByte) throw std::runtime_error("register read check byte wrong");
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | d[i];
        return v;
    }
    // Merges the value into a copy of the shadow, so other fields sharing these registers keep
    // their bits. The field's registers are sent even if unchanged, and the shadow itself is
    // updated in write_pairs.
    void write_field(const Field& f, uint32_t value) {
        simulator::RegisterBytes next = shadow_;
        simulator::store_field(next, f, value);
        std::vector<uint8_t> list;
        for (int r = f.reg; r <= f.last_reg(); ++r) {
            list.push_back(static_cast<uint8_t>(r));
            list.push_back(next[static_cast<size_t>(r)]);
        }
        write_pairs(list);
    }
    // Asks the device and not the shadow, since status fields change by themselves. The bytes are
    // laid out in a blank register image at their own numbers, so field_value can extract the
    // field.
    uint32_t read_field(const Field& f) {
        const uint32_t raw = read_registers(f.reg, f.regs);
        simulator::RegisterBytes bytes{};
        for (int i = 0; i < f.regs; ++i) bytes[static_cast<size_t>(f.reg + i)] = static_cast<uint8_t>(raw >> (8 * (f.regs - 1 - i)));
        return simulator::field_value(bytes, f);
    }
    void write_register_bits(uint8_t r, int shift, int count, uint8_t v) {
        // For shift 1 and count 1 the mask is 0x02. Bits of v beyond the count are cut off, so
        // neighbours are not disturbed.
        const uint8_t mask = static_cast<uint8_t>(((1u << count) - 1) << shift);
        const uint8_t b = static_cast<uint8_t>((shadow_[r] & ~mask) | ((v << shift) & mask));
        write_command(vendor::kRegisterPairs, 0, {r, b});
        shadow_[r] = b;
    }
    void set_output_bit(int n, int v) { set_bit_byte(&output_, vendor::kOutputs, n, v); }
    void set_direction_bit(int n, int v) { set_bit_byte(&direction_, vendor::kDirection, n, v); }
    // Reads in pieces of at most 64 bytes, the controller's limit: 100 bytes go as 64 and 36.
    std::vector<uint8_t> read_memory(uint32_t address, uint32_t count) {
        std::vector<uint8_t> out(count);
        for (uint32_t off = 0; off < count; off += 64) {
            const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(64, count - off));
            in(vendor::request_for(n), vendor::kMemoryRead, vendor::memory_index(address + off), &out[off], n,
               "memory read");
        }
        return out;
    }
    void write_memory(uint32_t address, const std::vector<uint8_t>& data) {
        for (uint32_t off = 0; off < data.size();) {
            const uint32_t a = address + off;
            // Each piece ends at a 16-byte line, because the controller refuses a write that
            // crosses one. Sixteen bytes at 140 go as 4 and then 12.
            const uint32_t n = std::min<uint32_t>(16 - (a & 15), static_cast<uint32_t>(data.size()) - off);
            write_command(vendor::kRegisterPairs, vendor::memory_index(a),
                          std::vector<uint8_t>(data.begin() + off, data.begin() + off + n));
            off += n;
        }
    }
    void bulk_write(uint32_t address, const std::vector<uint8_t>& data) {
        // The header must come first: it gives the controller the address and count for the data
        // that follows.
        write_command(vendor::kBulkHeader, vendor::kBulkWrite, header(address, static_cast<uint32_t>(data.size())));
        DWORD put = 0;
        const DWORD e = link_.bulk_out(data.data(), static_cast<DWORD>(data.size()), &put);
        if (e != ERROR_SUCCESS || put != data.size()) throw error("bulk write", e);
    }
    // The caller provides room for count bytes. Fewer bytes than announced is an error.
    void bulk_read(uint32_t address, uint8_t* out, uint32_t count) {
        write_command(vendor::kBulkHeader, vendor::kBulkRead, header(address, count));
        DWORD got = 0;
        const DWORD e = link_.bulk_in(out, count, &got);
        if (e != ERROR_SUCCESS || got != count) throw error("bulk read (ret_size!=dwSize)", e);
    }
    // Reading this byte also clears the button presses latched so far.
    uint8_t status_byte() {
        uint8_t b = 0;
        in(vendor::kRequestShort, vendor::kStatus, vendor::kButtonLatch, &b, 1, "status byte");
        return b;
    }

    // ---- engine operations ----
    void select_port_device(int v) {
        write_field(fld::GPOE5, 1);
        set_direction_bit(5, 1);
        write_field(fld::GPIO5, static_cast<uint32_t>(v));
        set_output_bit(5, v);
    }
    // Address, high byte and low byte go in one list, so the controller receives them in one
    // request. The value 192 is sent as 0x00, 0xC0.
    void afe(uint8_t address, uint16_t value) {
        write_pairs({fld::FEWRA.reg, address, fld::FEWRDATA.reg, static_cast<uint8_t>(value >> 8), fld::FEWRDATA.last_reg(),
                     static_cast<uint8_t>(value)});
    }
    void set_control_port(int index, int v) {
        select_port_device(1);
        ports_[index] = v;
        afe(0, static_cast<uint16_t>(index * 4 + v));
    }
    uint32_t read_selected_input() {
        // The line is made an input before it is read. What it shows depends on the value last
        // sent to control port 4.
        write_field(fld::GPOE17, 0);
        return read_field(fld::GPIO17);
    }
    // State 0 is on and 2 is off; state 1 raises GPIO10 instead of GPO33.
    void led(int state) {
        write_field(fld::GPOCK4, 1);
        write_field(fld::GPOE10, 1);
        write_field(fld::GPOLED10, 0);
        write_field(fld::GPO33, state == 0 ? 1 : 0);
        write_field(fld::GPIO10, state == 1 ? 1 : 0);
    }
    void watchdog(bool on) {
        // The time is programmed before the watchdog is enabled, so it does not start with an old
        // setting.
        if (on) {
            write_field(fld::MTLWD, 1);
            write_field(fld::WDTIME, 15);
        }
        write_field(fld::DOGENB, on ? 1 : 0);
    }
    void wait_motor_stop() {
        for (int polls = 0; read_field(fld::MOTORENB) != 0; ++polls)
            if (polls > 100000) throw std::runtime_error("motor never stopped");
    }
    bool paper_at(int sensor) {
        // Port 2 chooses which sensor ADFSNR shows and stays set afterwards. A reading of 0 means
        // paper.
        set_control_port(2, sensor);
        return read_field(fld::ADFSNR) == 0;
    }
    void check_cover() {
        if (read_field(fld::COVERSNR) == 0) throw std::runtime_error("cover open");
    }
    void clear_scan_counters() {
        write_field(fld::CLRMCNT, 1);
        write_field(fld::CLRLNCNT, 1);
        write_field(fld::CLRDOCJM, 1);
        write_field(fld::MPENB, 1);
        write_field(fld::SCNUMENB, 1);
    }

    // The feed primitive: pull-in (no watch) or the watched eject.
    void feed_paper(uint32_t length, bool port_mode, bool watch, uint32_t protect_steps) {
        check_cover();
        write_field(fld::GPOM12, 1);
        write_field(fld::GPOM11, 1);
        write_field(fld::GPOE12, 1);
        write_field(fld::GPOE11, 1);
        write_field(fld::STEPTIM, 2);
        write_field(fld::VRMOVE, 1);
        write_field(fld::FSTPSEL, 1);
        // Eight equal entries make a constant step time with no ramp; the same table serves both
        // motor table addresses.
        const std::vector<uint8_t> fast = motor_table(2400, 8);
        bulk_write(0x1000C000, fast);
        write_field(fld::FMOVNO, 2);
        bulk_write(0x10010000, fast);
        write_field(fld::FMOVDEC, 2);
        write_field(fld::MTRREV, 0);
        write_field(fld::ADFSEL, 0);
        if (watch) {
            set_control_port(3, 3);
            // The watched feed starts with a very large distance, so that it keeps running until
            // the sensor clears. The real length is written then.
            write_field(fld::FEEDL, 0xFFFFF);
        } else {
            set_control_port(3, port_mode ? 1 : 3);
            write_field(fld::FEEDL, length);
        }
        write_field(fld::HOMENEG, 1);
        write_field(fld::DECSEL, 1);
        write_field(fld::FASTFED, 1);
        write_field(fld::MTRPWR, 1);
        write_field(fld::CLRMCNT, 1);
        watchdog(true);
        // Starts the movement, so tables, distance, motor power and watchdog must be in place by
        // now.
        write_field(fld::MOVE, 255);
        if (watch) {
            set_control_port(2, 1);
            for (;;) {
                // A reading of 1 means the sheet has left sensor 1, and the distance can now be
                // limited to the requested length.
                if (read_field(fld::ADFSNR) == 1) {
                    set_control_port(3, port_mode ? 1 : 3);
                    write_field(fld::FEEDL, length);
                    break;
                }
                // Too many steps with paper still at the sensor is taken as a jam. The page eject
                // allows 36000.
                if (read_field(fld::FEDCNT) > protect_steps) throw std::runtime_error("jam during feed");
            }
        }
        wait_motor_stop();
        write_field(fld::MTRPWR, 0);
        watchdog(false);
        write_field(fld::ADFSEL, 1);
    }

    // Creation of the device by its first (creator) process.
    void create() {
        // The identity is checked before the first request, so a different device is not written
        // to.
        const DEVICE_DESCRIPTOR d = link_.descriptor();
        if (d.usVendorId != 0x0F3C || d.usProductId != 0x0A21 || d.usBcdDevice != 0x0606)
            throw std::runtime_error("not the scanner");
        uint8_t mode = 0;
        in(vendor::kRequestShort, vendor::kStatus, vendor::kModeByte, &mode, 1, "mode byte");
        // Must be known before the first write, because write_command uses it to decide whether to
        // read the acknowledge.
        verify_ = (mode & vendor::kModeNoVerify) == 0;

        // Controller start-up.
        reset_shadow();
        // The shadow was put back to power-up values just before, so this and later field writes
        // send those neighbour bits and not leftovers.
        write_field(fld::SCANRESET, 255);
        write_field(fld::PWRBIT, 1);
        if (DWORD e = link_.flush()) throw error("flush", e);
        write_command(vendor::kStart, 0, {1});
        write_field(fld::GPOLEDB, 1);
        write_field(fld::GPO28, 0);
        write_field(fld::DRAMSEL, 4);
        write_field(fld::RFHSET, 15);
        write_field(fld::ENBDRAM, 1);
        write_field(fld::FESET, 2);
        write_field(fld::CLKSET, 4);
        write_command(vendor::kClocks, vendor::kScannerClock, {14});
        write_command(vendor::kClocks, vendor::kAmbaClock, {14});
        write_field(fld::LAMPDOG, 0);
        write_field(fld::XPASEL, 0);
        write_field(fld::LPWMEN, 1);
        write_field(fld::LAMPPWR, 1);
        write_field(fld::ONDUR, 30000);
        write_field(fld::OFFDUR, 30000);
        for (int& p : ports_) p = 0;
        write_field(fld::GPOE4, 1);
        set_direction_bit(4, 1);
        for (int v : {0, 1, 0}) {
            write_field(fld::GPIO4, static_cast<uint32_t>(v));
            set_output_bit(4, v);
        }
        write_field(fld::ADFSEL, 1);
        write_field(fld::GPOE16, 0);
        write_field(fld::ADFSNRDIS, 0);
        write_register_bits(0xA9, 1, 1, 1);
        set_direction_bit(1, 0);
        set_direction_bit(3, 0);
        write_field(fld::GPOCP, 1);
        write_field(fld::GPO32, 0);
        select_port_device(0);
        afe(0, 60);
        afe(1, 192);
        read_selected_input();
        set_control_port(4, 3);
        read_selected_input();
        write_command(vendor::kClocks, vendor::kControl17, {11, 9});
        // Drops button presses latched before creation.
        status_byte();
        set_direction_bit(1, 0);
        set_direction_bit(3, 0);
        write_field(fld::GPOE18, 0);
        write_field(fld::GPOE19, 0);
        write_field(fld::GPOE20, 0);

        // Identity, memory check, power-off support, sensors and switch.
        read_memory(nvm_at::kPowerOffTime, 2);
        const uint8_t saved_m = shadow_[fld::GPOM12.reg], saved_e = shadow_[fld::GPOE12.reg];
        write_field(fld::GPOM12, 0);
        write_field(fld::GPOE12, 0);
        read_field(fld::GPIO12);
        write_pairs({fld::GPOM12.reg, saved_m, fld::GPOE12.reg, saved_e});
        led(2);
        const auto sn = read_memory(nvm_at::kSerial, 24);
        // A serial that fills all 24 bytes has no terminator, so the length is bounded.
        serial_.assign(reinterpret_cast<const char*>(sn.data()), strnlen(reinterpret_cast<const char*>(sn.data()), 24));
        if (!test_buffer_memory()) throw std::runtime_error("controller memory check failed");
        if (read_memory(nvm_at::kChecksumValid, 1)[0] != 0) read_memory(nvm_at::kChecksumValid + 1, 4);
        // Sensor 1 is not asked when sensor 0 already sees paper.
        if (paper_at(0) || paper_at(1)) throw std::runtime_error("paper in the path at creation");
        read_field(fld::ROTARY);
    }

    // Tests the data lines and then the address lines of the buffer, overwriting what was there. A
    // mismatch returns false, while a failed transfer throws.
    bool test_buffer_memory() {
        bool ok = true;
        uint8_t back[2];
        // One bit at a time is written and read back at a single address, so a stuck or joined
        // data line shows.
        for (int bit = 0; bit < 16; ++bit) {
            const uint16_t v = static_cast<uint16_t>(1u << bit);
            bulk_write(0x10000000, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
            bulk_read(0x10000000, back, 2);
            ok = ok && (back[0] | back[1] << 8) == v;
        }
        // Writes j at distance 2 << j, from 0x10000002 for j = 0 to 0x12000000 for j = 24. The
        // reads wait until the last write, so that two addresses reaching the same cell show up as
        // an overwritten value.
        for (uint32_t j = 0; j <= 24; ++j)
            bulk_write(0x10000000 + 2 * (1u << j), {static_cast<uint8_t>(j), 0});
        for (uint32_t j = 0; j <= 24; ++j) {
            bulk_read(0x10000000 + 2 * (1u << j), back, 2);
            ok = ok && back[0] == j && back[1] == 0;
        }
        return ok;
    }

    // Job start: LED on, paper status with the pull-in, scan parameters.
    bool start_job() {
        led(0);
        set_control_port(4, 1);
        const bool input_a = read_selected_input() == 0;
        paper_at(0);
        bool present = paper_at(1);
        // The pull-in runs only when neither the input nor sensor 1 reports a sheet, and the
        // sensor is then read again. If paper is still missing the sequence goes on and the result
        // is false.
        if (!input_a && !present) {
            feed_paper(6000, true, false, 0);
            present = paper_at(1);
        }
        set_control_port(4, 3);
        read_selected_input();
        if (read_memory(nvm_at::kCalibrationValid, 1)[0] != 1) throw std::runtime_error("not calibrated");
        read_memory(nvm_at::kCalibrationGroup, 24);
        return present;
    }

    // Programs a scan (as the parameter set-up does) and runs one page:
    // start, data polls, chunked reads, motor stop, eject.
    PageResult scan_page(const ScanPlan& p) {
        // Shading references: dark and lit 16-bit stationary reads of the backing.
        for (int lit : {0, 1}) {
            // The references keep the page's resolution and colour but stand still for 20 lines.
            // Their pixels are read and dropped; the page data is not corrected with them here.
            ScanPlan ref = p;
            ref.moving = false;
            ref.bits16 = true;
            ref.lit = lit != 0;
            ref.fixed_lines = 20;
            program(ref);
            begin_page(ref);
            std::vector<uint8_t> lines(static_cast<size_t>(ref.lincnt()) * ref.line_bytes());
            wait_data_ready(ref);
            bulk_read(0x10000000, lines.data(), static_cast<uint32_t>(lines.size()));
            end_scan();
        }
        read_memory(nvm_at::kEdgeEnable, 1);
        // The references left their own settings in the registers, so the page must be programmed
        // again after them.
        program(p);
        check_cover();
        set_control_port(4, 2);
        if (read_selected_input() == 0) throw std::runtime_error("thermal sensor");
        clear_scan_counters();
        begin_page(p);
        wait_data_ready(p);

        PageResult r;
        const uint32_t L = static_cast<uint32_t>(p.L());
        // Chunks are whole multiples of L, so a chunk does not split a group of L lines.
        const uint32_t chunk = 50 * L;
        uint32_t eop = 0;
        bool end_known = false;
        for (uint32_t done = 0; !end_known || done < eop;) {
            // A non-zero SC_NUM tells that the page has ended. From then on the end count fixes
            // how much is left to read.
            if (!end_known && read_field(fld::SC_NUM) != 0) {
                uint8_t c[2];
                bulk_read(0x1100002, c, 2);
                r.end_count = static_cast<uint16_t>(c[0] | c[1] << 8);
                // Adds the post-feed and rounds up to a multiple of L: with L = 3, a count of 1000
                // and a post-feed of 21, 1021 becomes 1023.
                eop = (r.end_count + p.pstfed() + L - 1) / L * L;
                end_known = true;
                // Earlier full chunks may already have passed the end, and eop - done would then
                // wrap to a huge number.
                if (done >= eop) break;
            }
            read_field(fld::VALIDWORD);
            // The last chunk is cut to what remains: with eop 1023, done 900 and chunk 150, it is
            // 123 lines.
            const uint32_t n = end_known ? std::min(chunk, eop - done) : chunk;
            const size_t at = r.raw.size();
            r.raw.resize(at + static_cast<size_t>(n) * p.line_bytes());
            const auto t0 = std::chrono::steady_clock::now();
            // The address stays the same for each chunk; progress is kept in done and not in the
            // address.
            bulk_read(0x10000000, &r.raw[at], n * p.line_bytes());
            r.read_time += std::chrono::steady_clock::now() - t0;
            check_cover();
            done += n;
        }
        r.cis_lines = eop;
        end_scan();
        if (paper_at(1)) throw std::runtime_error("jam after the page");
        feed_paper(6000, true, true, 36000);
        paper_at(1);
        // Job end: LED off and the scan counter bumped in the memory window.
        led(2);
        // The counter is the second four-byte word of the block. The whole 16 bytes are written
        // back so the other words survive, and offset 144 starts a 16-byte line, so one write is
        // enough.
        auto counts = read_memory(nvm_at::kScanCounts, 16);
        uint32_t single = 0;
        std::memcpy(&single, &counts[4], 4);
        ++single;
        std::memcpy(&counts[4], &single, 4);
        write_memory(nvm_at::kScanCounts, counts);
        return r;
    }

    // Empty until create has read it.
    const std::string& serial() const { return serial_; }

private:
    void reset_shadow() { shadow_ = simulator::power_up_registers(); }
    void set_bit_byte(uint8_t* shadow, uint16_t value, int n, int v) {
        const uint8_t b = static_cast<uint8_t>(v ? (*shadow | (1u << (n - 1))) : (*shadow & ~(1u << (n - 1))));
        write_command(value, 0, {b});
        *shadow = b;
    }
    // Address then count, four bytes each in host order, the layout write_bulk_header unpacks.
    static std::vector<uint8_t> header(uint32_t address, uint32_t count) {
        std::vector<uint8_t> h(8);
        std::memcpy(h.data(), &address, 4);
        std::memcpy(h.data() + 4, &count, 4);
        return h;
    }
    // Repeats one 16-bit entry n times, low byte first: 2400 is 0x0960 and becomes 0x60, 0x09.
    static std::vector<uint8_t> motor_table(uint16_t entry, int n) {
        std::vector<uint8_t> t;
        for (int i = 0; i < n; ++i) {
            t.push_back(static_cast<uint8_t>(entry));
            t.push_back(static_cast<uint8_t>(entry >> 8));
        }
        return t;
    }
    static std::runtime_error error(const char* what, DWORD e) {
        return std::runtime_error(std::string(what) + " failed, error " + std::to_string(e));
    }

    // The scan parameter set-up: window, exposure, motor and distances.
    void program(const ScanPlan& p) {
        const int cis9 = p.xres == 600 ? 2200 : 1100;
        // For one side in colour at 300 dpi with method 3 this is 200 x 1100 = 220000, which makes
        // LPERIOD 1100. Without colour it is three times that.
        const double e = 200.0 * p.sides() * cis9 * (p.method == 3 ? 1 : 2) * (p.colour ? 1 : 3);
        // A longer line time, finer yres or larger L slows the motor. With e = 220000, yres 300
        // and L = 3 the rate is about 3030, and the table entry about 825.
        const double pps = 6e11 / (e * p.yres * p.L());
        bulk_write(0x10000000, motor_table(static_cast<uint16_t>(1e9 / pps / 200 / 2), 4));
        write_field(fld::STEPSEL, 1);
        write_field(fld::LPERIOD, static_cast<uint32_t>(e / 200));
        for (const Field& f : {fld::EXPR, fld::EXPG, fld::EXPB}) write_field(f, p.exposure);
        write_field(fld::CCDLMT, static_cast<uint32_t>(p.L() - 1));
        write_field(fld::GPOCP, 1);
        write_field(fld::GPO32, p.xres == 600 ? 1 : 0);
        write_field(fld::BITSET, p.bits16 ? 1 : 0);
        write_field(fld::DVDSET, p.shading ? 1 : 0);
        write_field(fld::LINCNT, p.lincnt());
        // A stationary scan gets the largest distance, so that the line count ends it and not the
        // travel.
        write_field(fld::SCANLEN, p.moving ? p.scanlen() : 0xFFFFF);
        write_field(fld::PSTFED, p.pstfed());
        write_field(fld::PREFED, p.moving ? 4 * p.pre_feed() : 14);
        write_field(fld::FEEDL, p.moving ? 6000 : 1);
        write_field(fld::AUTOADF_FULLPAGE, p.continuous ? 3 : 0);
        set_control_port(0, 0);
        set_control_port(2, p.moving ? 1 : 2);
        set_control_port(3, 2);
    }
    void begin_page(const ScanPlan& p) {
        select_port_device(0);
        afe(0, 40);
        set_control_port(1, p.method);
        set_control_port(5, p.lit ? 1 : 0);
        watchdog(true);
        // A stationary reference also gets the MOVE start below, but with the motor unpowered.
        write_field(fld::MTRPWR, p.moving ? 1 : 0);
        write_field(fld::SCAN, 1);
        write_field(fld::MOVE, 255);
    }
    // Returns once the buffer is not empty and holds more than 10 words. It gives up on a missing
    // sheet, an open cover or too many polls.
    void wait_data_ready(const ScanPlan& p) {
        for (int polls = 0;; ++polls) {
            const bool empty = read_field(fld::BUFEMPTY) != 0;
            const uint32_t words = read_field(fld::VALIDWORD);
            if (!empty && words > 10) return;
            // With DOCJAM set, a count that has not reached SCANLEN is taken as no sheet.
            // References stand still, so the test is skipped for them.
            if (p.moving && read_field(fld::DOCJAM) == 1 && read_field(fld::SCANCNT) != read_field(fld::SCANLEN))
                throw std::runtime_error("no paper");
            check_cover();
            if (polls > 1000) throw std::runtime_error("no image data");
        }
    }
    void end_scan() {
        wait_motor_stop();
        write_field(fld::SCAN, 0);
        write_field(fld::MTRPWR, 0);
        watchdog(false);
        set_control_port(1, 0);
        set_control_port(5, 0);
        select_port_device(0);
        afe(0, 44);
    }

    UsbLink& link_;
    // The register values this object last had accepted. Writes by another process do not appear
    // here.
    simulator::RegisterBytes shadow_{};
    // The script does not read these two bytes back, so the copies are what keeps the other lines
    // unchanged when one is set.
    uint8_t output_ = 0, direction_ = 0;
    int ports_[6] = {};
    // Stays true unless create learns otherwise, so a script that skips create verifies its
    // writes.
    bool verify_ = true;
    std::string serial_;
};

}  // namespace simtest
