// The motor and the scan engine of the controller: moves started by the
// MOVE register, feeds with and without paper pick, the unlimited feed that
// steps on each poll, stationary and moving reads and the end-of-page count.
#include "scanner_state.h"
#include "sim_clock.h"

#include <algorithm>
#include <cmath>

namespace simulator {

namespace {
constexpr uint32_t kFedMask = 0x1FFFFF;
constexpr uint32_t kUnlimitedFeed = 0xFFFFF;
constexpr uint32_t kWatchQuantum = 400;  // steps per poll of an unlimited feed
constexpr size_t kMaxEndCounts = 63;
}  // namespace

void Scanner::State::count_steps(double units, bool reverse) {
    const uint32_t steps = static_cast<uint32_t>(std::lround(units * path::kStepsPerUnit));
    fedcnt = (reverse ? fedcnt - steps : fedcnt + steps) & kFedMask;
}

void Scanner::State::start_move() {
    const bool scan = regs.on(fld::SCAN);
    const bool power = regs.on(fld::MTRPWR);
    const bool reverse = regs.on(fld::MTRREV);
    if (scan) {
        start_scan(power);
        return;
    }
    if (!power) return;
    const uint32_t feedl = regs.get(fld::FEEDL);
    if (feedl == kUnlimitedFeed) {
        watch = true;
        watch_reverse = reverse;
        front_travel = 0;
        return;
    }
    run_feed(feedl, reverse, bus.ports[3]);
}

void Scanner::State::run_feed(uint32_t steps, bool reverse, int mode) {
    const double units = steps / path::kStepsPerUnit;
    if (reverse) {
        // Backwards the rollers hold the front-slot sheet (pre-load) and take
        // a front-fed sheet on; with the pick roller engaged they also turn a
        // sheet that a pick only took as far as the path sensor back into
        // the tray.
        if (mode == 1 && !paper.stuck) paper.unpick(units);
        paper.advance_front(units);
        count_steps(units, true);
        return;
    }
    paper.return_front();
    if (mode == 1) {
        // Feed until a sheet waits at the path sensor. The exit rollers
        // carry out what is still in the path beyond the sensor (a sheet
        // whose page stopped early) before the pick takes the next.
        if (paper.path_sensor_covered()) return;
        const double clearing = std::min(units, paper.travel_to_clear());
        paper.advance(clearing);
        double travelled = 0;
        if (!paper.pick(units - clearing, &travelled)) paper.advance(travelled);
        count_steps(clearing + travelled, false);
        return;
    }
    paper.advance(units);
    count_steps(units, false);
}

void Scanner::State::poll(uint8_t first, int count) {
    const int last = first + count - 1;
    auto reads = [&](RegField f) { return first <= f.reg && last >= f.reg; };
    const bool motor_poll = reads(fld::ADFSNR) || reads(fld::FEDCNT);
    if (motor_poll && watch) {
        const double units = kWatchQuantum / path::kStepsPerUnit;
        if (watch_reverse) {
            count_steps(units, true);
            paper.advance_front(units);
            front_travel += units;
            if (paper.front_slot && front_travel >= (*paper.front_slot)->length_in * 300 && !paper.stuck) {
                paper.front_slot.reset();
                ++paper.output;
            }
        } else {
            paper.return_front();
            paper.advance(units);
            count_steps(units, false);
        }
    }
    if (reads(fld::BUFEMPTY) || reads(fld::VALIDWORD)) maybe_continue_feeding();
}

void Scanner::State::after_register_writes() {
    if (!feedl_written) return;
    feedl_written = false;
    if (!watch) return;
    // Rewriting the feed length of a running unlimited feed sets what is
    // left of it; without pacing the rest completes at once.
    watch = false;
    const uint32_t feedl = regs.get(fld::FEEDL);
    if (feedl != 0 && feedl != kUnlimitedFeed) run_feed(feedl, watch_reverse, bus.ports[3]);
    if (feedl == kUnlimitedFeed) watch = true;
}

int Scanner::State::derive_yres(int lines_per_pixel, int xres) const {
    // The motor table's plateau (pixel times per step), the step mode and the
    // line period give the sensor lines per inch of travel.
    const uint32_t lperiod = regs.get(fld::LPERIOD);
    const int step_mult = 1 << (regs.get(fld::STEPSEL));
    if (scan_table_last == 0 || lperiod == 0) return xres;
    const double lpi = static_cast<double>(scan_table_last) * step_mult * 600.0 / lperiod / lines_per_pixel;
    int best = 300;
    for (int y : {200, 300, 600})
        if (std::fabs(lpi - y) < std::fabs(lpi - best)) best = y;
    return best;
}

ScanSetup Scanner::State::capture_setup(bool moving, bool reverse) {
    ScanSetup s;
    s.lines_per_pixel = static_cast<int>(regs.get(fld::CCDLMT)) + 1;
    if (s.lines_per_pixel != 1 && s.lines_per_pixel != 3) s.lines_per_pixel = 3;
    switch (bus.ports[1]) {
    case 2:
        s.sides = 1;
        s.cis = {1, 0};
        break;
    case 3:
        s.sides = 2;
        s.cis = {0, 1};
        break;
    default:
        s.sides = 1;
        s.cis = {0, 1};
        break;
    }
    for (int i = 0; i < 2; ++i) s.mirror[i] = (s.cis[i] == 1) != reverse;
    s.xres = regs.on(fld::GPO32) ? 600 : 300;
    if (s.xres == 600) {
        s.clocks = 1872;
        s.width = 5107;
        s.head = {22, 0, 0};
        s.tail = {0, 468, 19};
    }
    s.yres = moving ? derive_yres(s.lines_per_pixel, s.xres) : s.xres;
    s.bits16 = regs.on(fld::BITSET);
    s.shading = regs.on(fld::DVDSET) && !s.bits16;
    s.lit = bus.ports[5] == 1;
    s.gray_led = bus.ports[0] <= 2 ? bus.ports[0] : 0;
    s.exposure = {regs.get(fld::EXPR), regs.get(fld::EXPG), regs.get(fld::EXPB)};
    for (int seg = 0; seg < 3; ++seg) {
        s.gain[seg] = bus.gain(seg);
        s.offset[seg] = bus.offset(seg);
    }
    if (moving) {
        s.prefed = regs.get(fld::PREFED) / path::kStepsPerUnit;
        s.advance_per_row = 300.0 / s.yres;
    }
    if (s.shading) {
        // Table u (CIS line u of a pixel) sits at (SHuDWN + 0x8000) x 8192:
        // 12 zero words, then (offset, gain) pairs, 126 to each 256-word block.
        const uint32_t a = regs.get(fld::STRPIXEL) - regs.get(fld::DUMMY);
        const size_t samples = static_cast<size_t>(3) * s.clocks * s.sides;
        for (int u = 0; u < s.lines_per_pixel; ++u) {
            const uint32_t base = regs.get(fld::SHDWN[u]) * 8192u;
            auto& off = s.shading_offset[u];
            auto& gain = s.shading_gain[u];
            off.resize(samples);
            gain.resize(samples);
            for (size_t j = 0; j < samples; ++j) {
                const size_t i = 3 * static_cast<size_t>(a) + j + 6;
                const uint32_t word = static_cast<uint32_t>((i / 126) * 256 + 2 * (i % 126));
                off[j] = dram.word(base + 2 * word);
                gain[j] = dram.word(base + 2 * word + 2);
            }
        }
    }
    return s;
}

void Scanner::State::start_scan(bool moving) {
    stream.reset();
    continuous = false;
    if (!moving) {
        // Motor off: the sensors read what lies under them, LINCNT lines.
        const uint64_t started_ms = clock_ms();
        const uint32_t lines = regs.get(fld::LINCNT);
        // The motor's direction tells the feed the read is set up for, and
        // with it which way each sensor's lines run.
        stream.emplace(capture_setup(false, regs.on(fld::MTRREV)), paper.view(), lines);
        mark_stream_start(started_ms, 0, 0);
        scancnt = std::min(lines, regs.get(fld::SCANLEN)) & 0xFFFFF;
        return;
    }
    if (start_moving_scan()) {
        continuous = regs.get(fld::AUTOADF_FULLPAGE) == 3;
    }
}

bool Scanner::State::start_moving_scan() {
    const uint64_t started_ms = clock_ms();
    const bool reverse = regs.on(fld::MTRREV);
    const uint32_t feedl = regs.get(fld::FEEDL);
    const int mode = bus.ports[3];
    // Backwards the motor feeds from the front slot: its sheet takes its own
    // path past the sensors, and nothing is picked from the tray.
    PlacedSheet* sheet = reverse ? nullptr : paper.at_sensor();
    if (reverse && !paper.front_fed && paper.front_slot) {
        PlacedSheet p = place(**paper.front_slot, 0.0);
        p.front_feed = true;
        paper.front_fed = std::move(p);
        paper.front_slot.reset();
    }
    if (reverse && paper.front_fed) sheet = &*paper.front_fed;
    if (reverse && !sheet) {
        count_steps(feedl / path::kStepsPerUnit, true);
    } else if (!sheet && (mode == 1 || mode == 2)) {
        double travelled = 0;
        if (paper.pick(feedl / path::kStepsPerUnit, &travelled)) sheet = &paper.sheets.back();
        // A feeder that finds the tray empty still turns its feed length and
        // carries the last sheet out of the path.
        else paper.advance(travelled);
        count_steps(travelled, false);
    } else if (!sheet) {
        count_steps(feedl / path::kStepsPerUnit, false);
    }
    if (!sheet) {
        // The attempt was a scan of its own: its line count starts again, so
        // the counter cannot still show an earlier sheet's scan length.
        scancnt = 0;
        docjam = true;
        return false;
    }

    ScanSetup setup = capture_setup(true, reverse);
    const int L = setup.lines_per_pixel;
    const uint32_t lincnt = regs.get(fld::LINCNT);
    const uint32_t scanlen = regs.get(fld::SCANLEN);
    const uint32_t pstfed = regs.get(fld::PSTFED);
    uint32_t total = lincnt;
    if (paper.stuck) {
        // Nothing moves: the sensors keep seeing the same place.
        setup.advance_per_row = 0;
        setup.prefed = 0;
    } else {
        // The trailing edge passing the trail reference gives the end count.
        const double extent = sheet->geometry->extent_in * 300.0;
        double trail = path::kTrailRef;
        if (reverse) trail = setup.sides == 1 && setup.cis[0] == 1 ? path::kFrontTrailUp : path::kFrontTrailDown;
        const double to_end = extent + trail - setup.prefed - sheet->lead;
        const double c_exact = to_end * setup.yres * L / 300.0;
        const uint32_t c = c_exact < 1 ? 1 : static_cast<uint32_t>(std::ceil(c_exact - 1e-9));
        if (c < scanlen) {
            if (end_counts.size() < kMaxEndCounts) end_counts.push_back(static_cast<uint16_t>(c));
            const uint32_t h = (c + pstfed + L - 1) / L * L;
            if (h < lincnt) total = h;
        }
    }
    sheet->lines_read = total;
    stream.emplace(setup, paper.view(), total);
    mark_stream_start(started_ms, setup.prefed, setup.advance_per_row / L);
    scancnt = std::min(total, scanlen) & 0xFFFFF;
    docjam = false;
    const double travel = setup.prefed + (total / L) * setup.advance_per_row;
    stream_travel = travel;
    stream_prefed = setup.prefed;
    stream_row_advance = setup.advance_per_row / L;
    stream_front = reverse;
    if (reverse)
        paper.advance_front(travel);
    else
        paper.advance(travel);
    count_steps(travel, reverse);
    return true;
}

void Scanner::State::maybe_continue_feeding() {
    // With the feeder left running the controller takes the next sheet as
    // soon as the previous one's data has been read out.
    if (!continuous || docjam || !regs.on(fld::SCAN)) return;
    if (stream && stream->bytes_remaining() > 0) return;
    if (!start_moving_scan()) continuous = false;
}

void Scanner::State::stop_paper_mid_page() {
    if (!stream || stream->bytes_remaining() == 0 || stream_travel <= 0) return;
    const double done = stream_prefed + stream->lines_started() * stream_row_advance;
    if (done < stream_travel) {
        if (!stream_front)
            paper.advance(done - stream_travel);
        else if (paper.front_fed)
            paper.front_fed->lead += done - stream_travel;
    }
    stream_travel = 0;
}

void Scanner::State::after_stream_read() {
    if (!stream) return;
    const int64_t lines = stream->lines_started();
    if (faults.cover_after_lines >= 0 && lines >= faults.cover_after_lines) {
        stop_paper_mid_page();
        cover_open = true;
        faults.cover_after_lines = -1;
    }
    if (faults.unplug_after_lines >= 0 && lines >= faults.unplug_after_lines) {
        unplugged = true;
        faults.unplug_after_lines = -1;
    }
}

void Scanner::State::controller_reset() {
    // Registers and the scan/motor machinery restart; the front end, control
    // ports, memories and the paper stay as they are.
    regs.reset();
    watch = false;
    stream.reset();
    continuous = false;
    end_counts.clear();
    docjam = false;
    fedcnt = 0;
    scancnt = 0;
    bulk = {};
}

void Scanner::State::power_up() {
    controller_reset();
    bus = SideBus{};
    output_byte = direction_byte = 0;
    word_address = 0;
    scanner_clock = amba_clock = 0;
    control17[0] = control17[1] = 0;
    started = false;
    last_write_ok = true;
    status_latch = 0;
    powered_down = false;
    // A transfer waiting at a held page finds the page gone.
    hold_lifted.notify_all();
}

}  // namespace simulator
