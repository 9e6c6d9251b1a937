// Test-side speaker of the controller's request set: the same wire forms the
// engine driver sends, so tests drive the simulated scanner at request level.
#pragma once
#include <simulator/register_map.h>
#include <simulator/scanner.h>
#include <simulator/vendor_requests.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace simtest {

using simulator::field_value;
using simulator::RegField;
using simulator::RegisterBytes;
using simulator::Scanner;
using simulator::store_field;
namespace fld = simulator::fld;
namespace vendor = simulator::vendor;

// Turns register, side-bus and bulk operations into control and bulk calls on a simulated scanner.
// Register writes end up as number/value pairs in one control request, and bulk transfers are
// announced by a header request before the data moves. On top of this, start_scan programs a whole
// scan from a ScanPlan, with MOVE written last; the test then reads the raw lines and decode sorts
// them into pixels. The same plan must be given to both, because the line size and layout are
// computed from it.
class Wire {
public:
    explicit Wire(Scanner& s) : s_(s) {}

    // Taken by value, so that control gets a writable buffer. The length travels as 16 bits and
    // also picks the request code.
    DWORD out(uint16_t value, uint16_t index, std::vector<uint8_t> data) {
        DWORD n = 0;
        const uint16_t length = static_cast<uint16_t>(data.size());
        return s_.control(vendor::kTypeOut, vendor::request_for(length), value, index, data.data(), length, &n);
    }
    DWORD in(uint8_t req, uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>* data,
             DWORD* got = nullptr) {
        // The 0xEE fill makes bytes the scanner did not write stand out from real zeros.
        data->assign(length, 0xEE);
        DWORD n = 0;
        const DWORD r = s_.control(vendor::kTypeIn, req, value, index, data->data(), length, &n);
        if (got) *got = n;
        return r;
    }
    // A failed ASSERT leaves only this function; the caller carries on with the test already
    // marked failed.
    void pairs(std::vector<uint8_t> list) { ASSERT_EQ(out(vendor::kRegisterPairs, 0, list), ERROR_SUCCESS); }
    // Whole registers by number, as the wire carries them.
    void set(uint8_t r, uint8_t v) { pairs({r, v}); }
    // Two bytes are read for one register: its value, then a check byte.
    uint8_t reg(uint8_t r) {
        std::vector<uint8_t> d;
        EXPECT_EQ(in(vendor::kRequestLong, vendor::kStatus, vendor::register_read_index(r), 2, &d), ERROR_SUCCESS);
        EXPECT_EQ(d[1], vendor::kCheckByte);
        return d[0];
    }
    // Named fields: a read of the registers the field spans; a write of
    // them with the field's bits changed in what the controller holds.
    uint32_t get(RegField f) {
        std::vector<uint8_t> d;
        EXPECT_EQ(in(vendor::kRequestLong, vendor::kStatus, vendor::register_read_index(f.reg),
                     static_cast<uint16_t>(f.regs + 1), &d),
                  ERROR_SUCCESS);
        RegisterBytes bytes{};
        for (int i = 0; i < f.regs; ++i) bytes[static_cast<size_t>(f.reg + i)] = d[static_cast<size_t>(i)];
        return field_value(bytes, f);
    }
    // The current bytes come straight from the scanner object rather than over the wire, so fields
    // sharing these registers keep their bits. All the registers of the field then go out in one
    // request.
    void set(RegField f, uint32_t value) {
        RegisterBytes bytes{};
        for (int r = f.reg; r <= f.last_reg(); ++r) bytes[static_cast<size_t>(r)] = s_.register_value(static_cast<uint8_t>(r));
        store_field(bytes, f, value);
        std::vector<uint8_t> list;
        for (int r = f.reg; r <= f.last_reg(); ++r) {
            list.push_back(static_cast<uint8_t>(r));
            list.push_back(bytes[static_cast<size_t>(r)]);
        }
        pairs(list);
    }
    void side_bus(bool ports, uint8_t address, uint16_t value) {
        set(fld::GPIO5, ports ? 1 : 0);
        // The high byte goes to the first data register and the low byte to the last: 0x010A is
        // sent as 0x01, then 0x0A.
        pairs({fld::FEWRA.reg, address, fld::FEWRDATA.reg, static_cast<uint8_t>(value >> 8), fld::FEWRDATA.last_reg(),
               static_cast<uint8_t>(value)});
    }
    void afe(uint8_t address, uint16_t value) { side_bus(false, address, value); }
    // The low two bits carry the value and the bits above them the port index, so v must stay
    // within 0 to 3. Port 3 with value 2 becomes 14.
    void port(int index, int v) { side_bus(true, 0, static_cast<uint16_t>(index * 4 + v)); }

    // The header is eight bytes, address first and then count, copied in the host's byte order.
    DWORD header(uint32_t address, uint32_t count, bool read) {
        std::vector<uint8_t> h(8);
        std::memcpy(h.data(), &address, 4);
        std::memcpy(h.data() + 4, &count, 4);
        return out(vendor::kBulkHeader, read ? vendor::kBulkRead : vendor::kBulkWrite, h);
    }
    DWORD bulk_write(uint32_t address, const std::vector<uint8_t>& data) {
        const DWORD r = header(address, static_cast<uint32_t>(data.size()), false);
        if (r != ERROR_SUCCESS) return r;
        DWORD n = 0;
        return s_.bulk_out(data.data(), static_cast<DWORD>(data.size()), &n);
    }
    DWORD bulk_read(uint32_t address, uint32_t count, std::vector<uint8_t>* data, DWORD* got = nullptr) {
        const DWORD r = header(address, count, true);
        if (r != ERROR_SUCCESS) return r;
        // The buffer keeps the full requested size even after a short read; only got tells how
        // much arrived.
        data->assign(count, 0);
        DWORD n = 0;
        const DWORD res = s_.bulk_in(data->data(), count, &n);
        if (got) *got = n;
        return res;
    }

private:
    Scanner& s_;
};

// What a scan is set up for, and the numbers the engine's timing table
// derives from it (ADF path).
struct ScanPlan {
    bool colour = true;
    int method = 1;  // 1 simplex down, 2 simplex up, 3 duplex
    int xres = 300, yres = 300;
    bool bits16 = false;
    bool shading = false;
    bool lit = true;
    unsigned exposure = 1334;  // register value for all three LEDs
    bool moving = true;
    uint32_t fixed_lines = 20;  // stationary reads: image lines
    bool continuous = false;
    bool front_feed = false;  // the motor backwards, the sheet from the front slot

    int L() const { return colour ? 3 : 1; }
    int sides() const { return method == 3 ? 2 : 1; }
    // The factor 3 is the sensor's three segments, not colours, which come as separate lines.
    // Duplex 16-bit at 300 dpi gives 936 * 2 * 3 * 2 = 11232 bytes.
    uint32_t line_bytes() const { return (xres == 600 ? 1872u : 936u) * sides() * 3 * (bits16 ? 2 : 1); }
    uint32_t pre_feed() const {
        if (front_feed) return method == 2 ? 312 : 168;
        return method == 1 ? 516 : 366;
    }
    uint32_t post_feed() const {
        if (front_feed) return method == 1 ? 225 : 381;
        return method == 2 ? 206 : 356;
    }
    uint32_t gap() const { return method == 3 ? (front_feed ? 144 : 150) : 0; }
    uint32_t lines_per_inch() const { return static_cast<uint32_t>(yres * L()); }
    // Feeds are in 1/300 inch and are converted here to sensor lines: 356 at 300 dpi colour is 356
    // * 900 / 300 = 1068.
    uint32_t pstfed() const { return post_feed() * lines_per_inch() / 300; }
    uint32_t lincnt() const {
        if (!moving) return fixed_lines * L();
        // Ten percent more than the gap plus a 15 inch length. Duplex at 300 dpi colour gives 4650
        // * 900 / 300 = 13950, then 15345.
        return static_cast<uint32_t>(((gap() + 4500) * lines_per_inch() / 300) * 1.1);
    }
    uint32_t scanlen() const { return (gap() + 4500) * lines_per_inch() / 300 - pstfed(); }
};

// Programs the registers, side bus and motor table for a scan and starts it
// (SCAN then MOVE), as the engine's set-up and page start do.
inline void start_scan(Wire& w, const ScanPlan& p) {
    const int cis9 = p.xres == 600 ? 2200 : 1100;
    // Grey triples the line time while colour takes three lines per image line, so both move the
    // paper at the same speed. Simplex 300 dpi colour gives 440000, hence a line period of 2200
    // and a motor entry of about 1650.
    const double e = 200.0 * p.sides() * cis9 * (p.method == 3 ? 1 : 2) * (p.colour ? 1 : 3);
    const uint32_t lperiod = static_cast<uint32_t>(e / 200);
    const double pps = 6e11 / (e * p.yres * p.L());
    const uint16_t entry = static_cast<uint16_t>(1e9 / pps / 200 / 2);
    std::vector<uint8_t> table;
    // Four equal entries, low byte first, so the table holds one constant speed with no ramp.
    for (int i = 0; i < 4; ++i) {
        table.push_back(static_cast<uint8_t>(entry));
        table.push_back(static_cast<uint8_t>(entry >> 8));
    }
    ASSERT_EQ(w.bulk_write(0x10000000, table), ERROR_SUCCESS);
    w.set(fld::STEPSEL, 1);
    w.set(fld::LPERIOD, lperiod);
    for (RegField f : {fld::EXPR, fld::EXPG, fld::EXPB}) w.set(f, p.exposure);
    w.set(fld::CCDLMT, static_cast<uint32_t>(p.L() - 1));
    w.set(fld::GPO32, p.xres == 600);
    w.set(fld::BITSET, p.bits16);
    w.set(fld::DVDSET, p.shading);
    w.set(fld::LINCNT, p.lincnt());
    w.set(fld::SCANLEN, p.moving ? p.scanlen() : 0xFFFFF);
    w.set(fld::PSTFED, p.pstfed());
    w.set(fld::PREFED, p.moving ? 4 * p.pre_feed() : 14);
    w.set(fld::FEEDL, p.moving ? 6000 : 1);
    w.set(fld::AUTOADF_FULLPAGE, p.continuous ? 3 : 0);
    w.port(0, 0);
    w.port(1, p.method);
    w.port(2, p.moving ? 1 : 2);
    w.port(3, p.front_feed ? 3 : 2);
    w.port(5, p.lit ? 1 : 0);
    w.pairs({fld::CLRMCNT.reg, 0x07});  // clear counters
    // Motor on or off; forward, or backwards for the front slot.
    w.set(fld::MTRPWR.reg, (p.moving ? 0x10 : 0x00) | (p.front_feed ? 0x04 : 0x00));
    w.set(fld::SCAN, 1);
    w.set(fld::MOVE, 0xFF);
}

// Raw CIS lines split into per-side ordered lines, as the driver
// de-interleaves them (mirror per side as its sensor select says).
struct Decoded {
    int width = 0;
    // [side][image line][pixel * channels + channel]
    std::vector<std::vector<std::vector<uint16_t>>> sides;
    // The channels argument must match the decoded plan, 3 for colour and 1 for grey, or the index
    // lands on another pixel.
    uint16_t at(int side, size_t line, int x, int channel, int channels) const {
        return sides[side][line][static_cast<size_t>(x) * channels + channel];
    }
};

inline Decoded decode(const std::vector<uint8_t>& raw, const ScanPlan& p, std::array<bool, 2> mirror) {
    const int N = p.xres == 600 ? 1872 : 936;
    const int W = p.xres == 600 ? 5107 : 2554;
    // Columns cut from the start and end of each segment. What remains adds up to the width: at
    // 300 dpi, 925 + 702 + 927 = 2554.
    const int head[3] = {p.xres == 600 ? 22 : 11, 0, 0};
    const int tail[3] = {0, p.xres == 600 ? 468 : 234, p.xres == 600 ? 19 : 9};
    const int S = p.sides(), L = p.L(), ch = p.colour ? 3 : 1, bps = p.bits16 ? 2 : 1;
    const size_t lb = p.line_bytes();
    // The integer division drops an incomplete line at the end of the data.
    const size_t cis_lines = raw.size() / lb;
    Decoded d;
    d.width = W;
    d.sides.assign(S, std::vector<std::vector<uint16_t>>(cis_lines / L, std::vector<uint16_t>(W * ch)));
    for (size_t n = 0; n < cis_lines; ++n) {
        const int u = static_cast<int>(n % L);
        // Within a colour group the lines arrive as channels 2, 0, 1.
        const int channel = p.colour ? (u + 2) % 3 : 0;
        for (int side = 0; side < S; ++side) {
            int x = 0;
            for (int seg = 0; seg < 3; ++seg) {
                for (int k = head[seg]; k < N - tail[seg]; ++k, ++x) {
                    // Samples are interleaved by segment first, then side, then column. In duplex,
                    // column 1 of side 1 in segment 2 is sample 3 * (1 * 2 + 1) + 2 = 11, at byte
                    // 22 of a 16-bit line.
                    const size_t j = (static_cast<size_t>(3) * (k * S + side) + seg) * bps + n * lb;
                    const uint16_t v = bps == 2 ? static_cast<uint16_t>(raw[j] | (raw[j + 1] << 8)) : raw[j];
                    // Mirroring reverses the whole joined line, not each segment on its own.
                    const int xo = mirror[side] ? W - 1 - x : x;
                    d.sides[side][n / L][static_cast<size_t>(xo) * ch + channel] = v;
                }
            }
        }
    }
    return d;
}

}  // namespace simtest
