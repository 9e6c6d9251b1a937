// The engine driver's request sequences, scripted: device creation, job
// start and one page, sent over a usbscan handle in the driver's own wire
// forms (register shadow, verified writes, field writes, memory window
// pieces, bulk headers), so golden tests can scan through any hosting.
#pragma once
#include "usb_link.h"
#include "wire.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace simtest {

// A named register field: bits hi..lo of its first register are the most
// significant part; further registers follow whole.
struct Field {
    uint8_t reg;
    int hi, lo;
    int regs = 1;
};

namespace fld {
inline constexpr Field SCAN{0x01, 0, 0}, DVDSET{0x01, 5, 5}, DOGENB{0x01, 6, 6};
inline constexpr Field HOMENEG{0x02, 1, 1}, MTRREV{0x02, 2, 2}, FASTFED{0x02, 3, 3}, MTRPWR{0x02, 4, 4};
inline constexpr Field LAMPPWR{0x03, 4, 4}, XPASEL{0x03, 5, 5}, LAMPDOG{0x03, 7, 7};
inline constexpr Field FESET{0x04, 1, 0}, BITSET{0x04, 6, 6};
inline constexpr Field PWRBIT{0x06, 4, 4};
inline constexpr Field MPENB{0x08, 5, 5}, SCNUMENB{0x08, 6, 6};
inline constexpr Field LPWMEN{0x0A, 4, 4}, ADFSEL{0x0A, 5, 5};
inline constexpr Field DRAMSEL{0x0B, 2, 0}, ENBDRAM{0x0B, 3, 3}, CLKSET{0x0B, 7, 5};
inline constexpr Field CCDLMT{0x0C, 3, 0};
inline constexpr Field CLRLNCNT{0x0D, 0, 0}, CLRDOCJM{0x0D, 1, 1}, CLRMCNT{0x0D, 2, 2};
inline constexpr Field SCANRESET{0x0E, 7, 0}, MOVE{0x0F, 7, 0};
inline constexpr Field EXPR{0x10, 7, 0, 2}, EXPG{0x12, 7, 0, 2}, EXPB{0x14, 7, 0, 2};
inline constexpr Field MTLWD{0x1C, 3, 3}, WDTIME{0x1E, 7, 4};
inline constexpr Field LINCNT{0x25, 3, 0, 3}, LPERIOD{0x38, 7, 0, 2}, FEEDL{0x3D, 3, 0, 3};
inline constexpr Field ADFSNR{0x40, 6, 6}, COVERSNR{0x40, 5, 5}, DOCJAM{0x40, 3, 3};
inline constexpr Field BUFEMPTY{0x41, 6, 6}, MOTORENB{0x41, 0, 0};
inline constexpr Field VALIDWORD{0x43, 7, 0, 3}, FEDCNT{0x48, 4, 0, 3}, SCANCNT{0x4B, 3, 0, 3};
inline constexpr Field DECSEL{0x5E, 7, 5}, FMOVDEC{0x5F, 7, 0}, STEPSEL{0x60, 7, 5}, FSTPSEL{0x63, 7, 5};
inline constexpr Field FMOVNO{0x6A, 7, 0};
inline constexpr Field GPOLEDB{0x6B, 1, 1}, GPOCP{0x6B, 2, 2}, GPOCK4{0x6B, 3, 3}, GPOM11{0x6B, 4, 4},
    GPOM12{0x6B, 5, 5};
inline constexpr Field GPIO10{0x6C, 1, 1}, GPIO12{0x6C, 3, 3};
inline constexpr Field GPIO4{0x6D, 3, 3}, GPIO5{0x6D, 4, 4};
inline constexpr Field GPOE10{0x6E, 1, 1}, GPOE11{0x6E, 2, 2}, GPOE12{0x6E, 3, 3}, GPOE16{0x6E, 7, 7};
inline constexpr Field GPOE4{0x6F, 3, 3}, GPOE5{0x6F, 4, 4};
inline constexpr Field GPOLED10{0x7E, 2, 2}, VRMOVE{0x80, 5, 4};
inline constexpr Field PREFED{0x8F, 3, 0, 3}, PSTFED{0x92, 7, 0, 2}, SCANLEN{0x95, 3, 0, 3};
inline constexpr Field ONDUR{0x98, 7, 0, 2}, OFFDUR{0x9A, 7, 0, 2}, STEPTIM{0x9D, 3, 1};
inline constexpr Field AUTOADF_FULLPAGE{0x9F, 4, 3}, RFHSET{0xA2, 4, 0};
inline constexpr Field GPIO17{0xA6, 0, 0}, ROTARY{0xA6, 3, 1};
inline constexpr Field GPOE17{0xA7, 0, 0}, GPOE18{0xA7, 1, 1}, GPOE19{0xA7, 2, 2}, GPOE20{0xA7, 3, 3};
inline constexpr Field ADFSNRDIS{0xA8, 5, 5};
inline constexpr Field GPO28{0xA9, 0, 0}, GPO32{0xA9, 4, 4}, GPO33{0xA9, 5, 5};
inline constexpr Field SC_NUM{0xBF, 5, 0};
}  // namespace fld

// Where the non-volatile fields the sequences touch live.
namespace nvm_at {
inline constexpr uint32_t kScanCounts = 144, kSerial = 188, kPowerOffTime = 264, kEdgeEnable = 270,
                          kCalibrationValid = 1481, kCalibrationGroup = 1484, kChecksumValid = 1556;
}

struct PageResult {
    uint16_t end_count = 0;
    uint32_t cis_lines = 0;
    std::vector<uint8_t> raw;
};

class EngineScript {
public:
    explicit EngineScript(UsbLink& link) : link_(link) { reset_shadow(); }

    // ---- command layer ----
    void in(uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length, const char* what) {
        DWORD got = 0;
        const DWORD e = link_.control(true, request, value, index, data, length, &got);
        if (e != ERROR_SUCCESS || got != length) throw error(what, e);
    }
    void write_command(uint16_t value, uint16_t index, std::vector<uint8_t> data) {
        const uint8_t request = data.size() < 2 ? 0x0C : 0x04;
        for (int attempt = 0; attempt < 3; ++attempt) {
            DWORD got = 0;
            const DWORD e = link_.control(false, request, value, index, data.data(),
                                          static_cast<uint16_t>(data.size()), &got);
            if (e != ERROR_SUCCESS) throw error("write command", e);
            if (!verify_) return;
            uint8_t ack = 0;
            in(0x0C, 0x8E, 0x20, &ack, 1, "write acknowledge");
            if (ack == 0x55) return;
        }
        throw std::runtime_error("write not acknowledged three times");
    }
    void write_pairs(const std::vector<uint8_t>& list) {
        for (size_t at = 0; at < list.size(); at += 64) {
            std::vector<uint8_t> piece(list.begin() + at, list.begin() + std::min(list.size(), at + 64));
            write_command(0x83, 0, piece);
            for (size_t i = 0; i + 1 < piece.size(); i += 2) shadow_[piece[i]] = piece[i + 1];
        }
    }
    uint32_t read_registers(uint8_t r, int n) {
        uint8_t d[4] = {};
        in(0x04, 0x8E, static_cast<uint16_t>(r * 256 + 0x22), d, static_cast<uint16_t>(n + 1), "register read");
        if (d[n] != 0x55) throw std::runtime_error("register read check byte wrong");
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | d[i];
        return v;
    }
    void write_field(const Field& f, uint32_t value) {
        std::vector<uint8_t> list;
        for (int part = 0; part < f.regs; ++part) {
            const uint8_t r = static_cast<uint8_t>(f.reg + part);
            const int shift = 8 * (f.regs - 1 - part);
            const int hi = part == 0 ? f.hi : 7, lo = part == 0 ? f.lo : 0;
            const uint8_t mask = static_cast<uint8_t>(((1u << (hi - lo + 1)) - 1) << lo);
            const uint8_t bits = static_cast<uint8_t>(((value >> shift) << lo) & mask);
            list.push_back(r);
            list.push_back(static_cast<uint8_t>((shadow_[r] & ~mask) | bits));
        }
        write_pairs(list);
    }
    uint32_t read_field(const Field& f) {
        const uint32_t raw = read_registers(f.reg, f.regs);
        const int low_bits = 8 * (f.regs - 1);
        const uint32_t top = (raw >> low_bits) >> f.lo & ((1u << (f.hi - f.lo + 1)) - 1);
        return (top << low_bits) | (raw & ((1u << low_bits) - 1));
    }
    void write_register_bits(uint8_t r, int shift, int count, uint8_t v) {
        const uint8_t mask = static_cast<uint8_t>(((1u << count) - 1) << shift);
        const uint8_t b = static_cast<uint8_t>((shadow_[r] & ~mask) | ((v << shift) & mask));
        write_command(0x83, 0, {r, b});
        shadow_[r] = b;
    }
    void set_output_bit(int n, int v) { set_bit_byte(&output_, 0x8B, n, v); }
    void set_direction_bit(int n, int v) { set_bit_byte(&direction_, 0x89, n, v); }
    std::vector<uint8_t> read_memory(uint32_t address, uint32_t count) {
        std::vector<uint8_t> out(count);
        for (uint32_t off = 0; off < count; off += 64) {
            const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(64, count - off));
            in(n == 1 ? 0x0C : 0x04, 0x84, static_cast<uint16_t>(0xD000 | ((address + off) & 0x7FF)), &out[off], n,
               "memory read");
        }
        return out;
    }
    void write_memory(uint32_t address, const std::vector<uint8_t>& data) {
        for (uint32_t off = 0; off < data.size();) {
            const uint32_t a = address + off;
            const uint32_t n = std::min<uint32_t>(16 - (a & 15), static_cast<uint32_t>(data.size()) - off);
            write_command(0x83, static_cast<uint16_t>(0xD000 | (a & 0x7FF)),
                          std::vector<uint8_t>(data.begin() + off, data.begin() + off + n));
            off += n;
        }
    }
    void bulk_write(uint32_t address, const std::vector<uint8_t>& data) {
        write_command(0x82, 1, header(address, static_cast<uint32_t>(data.size())));
        DWORD put = 0;
        const DWORD e = link_.bulk_out(data.data(), static_cast<DWORD>(data.size()), &put);
        if (e != ERROR_SUCCESS || put != data.size()) throw error("bulk write", e);
    }
    void bulk_read(uint32_t address, uint8_t* out, uint32_t count) {
        write_command(0x82, 0, header(address, count));
        DWORD got = 0;
        const DWORD e = link_.bulk_in(out, count, &got);
        if (e != ERROR_SUCCESS || got != count) throw error("bulk read (ret_size!=dwSize)", e);
    }
    uint8_t status_byte() {
        uint8_t b = 0;
        in(0x0C, 0x8E, 0x21, &b, 1, "status byte");
        return b;
    }

    // ---- engine operations ----
    void select_port_device(int v) {
        write_field(fld::GPOE5, 1);
        set_direction_bit(5, 1);
        write_field(fld::GPIO5, static_cast<uint32_t>(v));
        set_output_bit(5, v);
    }
    void afe(uint8_t address, uint16_t value) {
        write_pairs({0x51, address, 0x3A, static_cast<uint8_t>(value >> 8), 0x3B, static_cast<uint8_t>(value)});
    }
    void set_control_port(int index, int v) {
        select_port_device(1);
        ports_[index] = v;
        afe(0, static_cast<uint16_t>(index * 4 + v));
    }
    uint32_t read_selected_input() {
        write_field(fld::GPOE17, 0);
        return read_field(fld::GPIO17);
    }
    void led(int state) {
        write_field(fld::GPOCK4, 1);
        write_field(fld::GPOE10, 1);
        write_field(fld::GPOLED10, 0);
        write_field(fld::GPO33, state == 0 ? 1 : 0);
        write_field(fld::GPIO10, state == 1 ? 1 : 0);
    }
    void watchdog(bool on) {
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
        const std::vector<uint8_t> fast = motor_table(2400, 8);
        bulk_write(0x1000C000, fast);
        write_field(fld::FMOVNO, 2);
        bulk_write(0x10010000, fast);
        write_field(fld::FMOVDEC, 2);
        write_field(fld::MTRREV, 0);
        write_field(fld::ADFSEL, 0);
        if (watch) {
            set_control_port(3, 3);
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
        write_field(fld::MOVE, 255);
        if (watch) {
            set_control_port(2, 1);
            for (;;) {
                if (read_field(fld::ADFSNR) == 1) {
                    set_control_port(3, port_mode ? 1 : 3);
                    write_field(fld::FEEDL, length);
                    break;
                }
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
        const DEVICE_DESCRIPTOR d = link_.descriptor();
        if (d.usVendorId != 0x0F3C || d.usProductId != 0x0A21 || d.usBcdDevice != 0x0606)
            throw std::runtime_error("not the scanner");
        uint8_t mode = 0;
        in(0x0C, 0x8E, 0x00, &mode, 1, "mode byte");
        verify_ = (mode & 0x08) == 0;

        // Controller start-up.
        reset_shadow();
        write_field(fld::SCANRESET, 255);
        write_field(fld::PWRBIT, 1);
        if (DWORD e = link_.flush()) throw error("flush", e);
        write_command(0x8D, 0, {1});
        write_field(fld::GPOLEDB, 1);
        write_field(fld::GPO28, 0);
        write_field(fld::DRAMSEL, 4);
        write_field(fld::RFHSET, 15);
        write_field(fld::ENBDRAM, 1);
        write_field(fld::FESET, 2);
        write_field(fld::CLKSET, 4);
        write_command(0x8C, 0x10, {14});
        write_command(0x8C, 0x13, {14});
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
        write_command(0x8C, 0x17, {11, 9});
        status_byte();
        set_direction_bit(1, 0);
        set_direction_bit(3, 0);
        write_field(fld::GPOE18, 0);
        write_field(fld::GPOE19, 0);
        write_field(fld::GPOE20, 0);

        // Identity, memory check, power-off support, sensors and switch.
        read_memory(nvm_at::kPowerOffTime, 2);
        const uint8_t saved_m = shadow_[0x6B], saved_e = shadow_[0x6E];
        write_field(fld::GPOM12, 0);
        write_field(fld::GPOE12, 0);
        read_field(fld::GPIO12);
        write_pairs({0x6B, saved_m, 0x6E, saved_e});
        led(2);
        const auto sn = read_memory(nvm_at::kSerial, 24);
        serial_.assign(reinterpret_cast<const char*>(sn.data()), strnlen(reinterpret_cast<const char*>(sn.data()), 24));
        if (!test_buffer_memory()) throw std::runtime_error("controller memory check failed");
        if (read_memory(nvm_at::kChecksumValid, 1)[0] != 0) read_memory(nvm_at::kChecksumValid + 1, 4);
        if (paper_at(0) || paper_at(1)) throw std::runtime_error("paper in the path at creation");
        read_field(fld::ROTARY);
    }

    bool test_buffer_memory() {
        bool ok = true;
        uint8_t back[2];
        for (int bit = 0; bit < 16; ++bit) {
            const uint16_t v = static_cast<uint16_t>(1u << bit);
            bulk_write(0x10000000, {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
            bulk_read(0x10000000, back, 2);
            ok = ok && (back[0] | back[1] << 8) == v;
        }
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
        program(p);
        check_cover();
        set_control_port(4, 2);
        if (read_selected_input() == 0) throw std::runtime_error("thermal sensor");
        clear_scan_counters();
        begin_page(p);
        wait_data_ready(p);

        PageResult r;
        const uint32_t L = static_cast<uint32_t>(p.L());
        const uint32_t chunk = 50 * L;
        uint32_t eop = 0;
        bool end_known = false;
        for (uint32_t done = 0; !end_known || done < eop;) {
            if (!end_known && read_field(fld::SC_NUM) != 0) {
                uint8_t c[2];
                bulk_read(0x1100002, c, 2);
                r.end_count = static_cast<uint16_t>(c[0] | c[1] << 8);
                eop = (r.end_count + p.pstfed() + L - 1) / L * L;
                end_known = true;
                if (done >= eop) break;
            }
            read_field(fld::VALIDWORD);
            const uint32_t n = end_known ? std::min(chunk, eop - done) : chunk;
            const size_t at = r.raw.size();
            r.raw.resize(at + static_cast<size_t>(n) * p.line_bytes());
            bulk_read(0x10000000, &r.raw[at], n * p.line_bytes());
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
        auto counts = read_memory(nvm_at::kScanCounts, 16);
        uint32_t single = 0;
        std::memcpy(&single, &counts[4], 4);
        ++single;
        std::memcpy(&counts[4], &single, 4);
        write_memory(nvm_at::kScanCounts, counts);
        return r;
    }

    const std::string& serial() const { return serial_; }

private:
    void reset_shadow() {
        shadow_.fill(0);
        static const uint8_t image[][2] = {{0x03, 0x8F}, {0x05, 0x40}, {0x0B, 0x01}, {0x16, 0x33}, {0x17, 0x14},
                                           {0x18, 0x10}, {0x1A, 0x10}, {0x1D, 0x04}, {0x1E, 0x80}, {0x25, 0x08},
                                           {0x38, 0x2A}, {0x39, 0x30}, {0x3E, 0x37}, {0x5E, 0xA4}, {0x60, 0x20},
                                           {0x67, 0x3F}, {0x68, 0x3F}, {0x70, 0x06}, {0x71, 0x08}, {0x72, 0x08},
                                           {0x73, 0x0A}, {0x94, 0x1F}, {0xA1, 0x80}, {0xAE, 0x3F}, {0xBC, 0xFF},
                                           {0xBD, 0x1F}};
        for (const auto& e : image) shadow_[e[0]] = e[1];
    }
    void set_bit_byte(uint8_t* shadow, uint16_t value, int n, int v) {
        const uint8_t b = static_cast<uint8_t>(v ? (*shadow | (1u << (n - 1))) : (*shadow & ~(1u << (n - 1))));
        write_command(value, 0, {b});
        *shadow = b;
    }
    static std::vector<uint8_t> header(uint32_t address, uint32_t count) {
        std::vector<uint8_t> h(8);
        std::memcpy(h.data(), &address, 4);
        std::memcpy(h.data() + 4, &count, 4);
        return h;
    }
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
        const double e = 200.0 * p.sides() * cis9 * (p.method == 3 ? 1 : 2) * (p.colour ? 1 : 3);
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
        write_field(fld::MTRPWR, p.moving ? 1 : 0);
        write_field(fld::SCAN, 1);
        write_field(fld::MOVE, 255);
    }
    void wait_data_ready(const ScanPlan& p) {
        for (int polls = 0;; ++polls) {
            const bool empty = read_field(fld::BUFEMPTY) != 0;
            const uint32_t words = read_field(fld::VALIDWORD);
            if (!empty && words > 10) return;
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
    std::array<uint8_t, 256> shadow_{};
    uint8_t output_ = 0, direction_ = 0;
    int ports_[6] = {};
    bool verify_ = true;
    std::string serial_;
};

}  // namespace simtest
