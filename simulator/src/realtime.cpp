// Scan timing and real-time mode: each scan's line period and mechanical
// time come from the controller's timing registers; in real-time mode image
// data leaves the scanner no faster than its sensor produces lines.
#include "scanner_state.h"
#include "sim_clock.h"

#include <cmath>

namespace simulator {

namespace {
constexpr double kScannerClockMHz = 60.0;

// Scanner clocks per pixel for each SCANMOD code.
int scanmod_clocks(uint32_t code) {
    switch (code) {
    case 2: return 8;
    case 6: return 18;
    case 7: return 16;
    default: return 12;
    }
}
}  // namespace

void Scanner::set_realtime(bool on) {
    std::lock_guard lock(mutex_);
    s_->config.realtime = on;
}

bool Scanner::realtime() const {
    std::lock_guard lock(mutex_);
    return s_->config.realtime;
}

ScanTiming Scanner::scan_timing() const {
    std::lock_guard lock(mutex_);
    return s_->timing;
}

uint32_t Scanner::page_lines_started() const {
    std::lock_guard lock(mutex_);
    return s_->stream ? s_->stream->lines_started() : 0;
}

ScanTotals Scanner::scan_totals() const {
    std::lock_guard lock(mutex_);
    return s_->totals;
}

void Scanner::State::mark_stream_start(uint64_t started_ms, double lead_units, double units_per_line) {
    stream_started_ms = started_ms;
    const double pixel_ns = std::round(scanmod_clocks(regs.get(fld::SCANMOD)) * 1000.0 / kScannerClockMHz);
    timing = {};
    timing.moving = units_per_line > 0;
    timing.cis_lines = stream ? stream->total_lines() : 0;
    timing.line_period_ns = static_cast<double>(regs.get(fld::LPERIOD)) * pixel_ns;
    timing.lead_ns = timing.moving ? lead_units / units_per_line * timing.line_period_ns : 0.0;
    if (timing.moving) {
        ++totals.pages;
        totals.mechanical_ms += timing.mechanical_ms();
    }
}

uint64_t Scanner::State::paced_until_ms() const {
    if (!config.realtime || !stream || timing.line_period_ns <= 0) return 0;
    // Line n is complete one period after it began; the start is only known
    // to the millisecond, so the wait rounds up past it.
    const double ready_ns = timing.line_ready_ns(stream->lines_started());
    return stream_started_ms + 1 + static_cast<uint64_t>(std::ceil(ready_ns / 1e6));
}

}  // namespace simulator
