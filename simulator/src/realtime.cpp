// Real-time mode: image data leaves the scanner no faster than its sensor
// produces lines, so timing-sensitive callers see a real device's pace.
#include "scanner_state.h"

namespace simulator {

void Scanner::set_realtime(bool on) {
    std::lock_guard lock(mutex_);
    s_->config.realtime = on;
}

bool Scanner::realtime() const {
    std::lock_guard lock(mutex_);
    return s_->config.realtime;
}

void Scanner::State::mark_stream_start() {
    stream_started = std::chrono::steady_clock::now();
    // One CIS line per line period; the period register counts 200 ns units.
    line_period = std::chrono::nanoseconds(static_cast<int64_t>(regs.field(reg::kLPeriod, 2)) * 200);
}

std::chrono::steady_clock::time_point Scanner::State::paced_until() const {
    if (!config.realtime || !stream || line_period.count() == 0) return {};
    // Line n is complete one period after it began, n periods after the start.
    return stream_started + line_period * static_cast<int64_t>(stream->lines_started());
}

}  // namespace simulator
