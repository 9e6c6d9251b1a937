// The scanner object's own operations: construction at power-up, and the
// operator, paper, fault and inspection calls that tests, tools and a
// hosting daemon make.
#include "scanner_state.h"
#include "sim_clock.h"

namespace simulator {

Scanner::State::State(const ScannerConfig& c) : config(c) {
    nvm = build_nvm_image(c.nvm, c.serial);
}

Scanner::Scanner(ScannerConfig config) : s_(std::make_unique<State>(config)) {}
// Defaulted here rather than in the class, because destroying the unique_ptr needs State to be a
// complete type.
Scanner::~Scanner() = default;

void Scanner::load_tray(const std::vector<Sheet>& sheets) {
    std::lock_guard lock(mutex_);
    // Sheets join at the back while pick() takes from the front, so the first one loaded is fed
    // first and a later load goes under what is already there.
    for (const auto& sh : sheets) s_->paper.tray.push_back(std::make_shared<const Sheet>(sh));
}

void Scanner::clear_tray() {
    std::lock_guard lock(mutex_);
    s_->paper.tray.clear();
}

size_t Scanner::tray_count() const {
    std::lock_guard lock(mutex_);
    return s_->paper.tray.size();
}

bool Scanner::load_front_slot(const Sheet& sheet) {
    std::lock_guard lock(mutex_);
    if (s_->paper.front_slot) return false;
    s_->paper.front_slot = std::make_shared<const Sheet>(sheet);
    return true;
}

bool Scanner::front_slot_loaded() const {
    std::lock_guard lock(mutex_);
    return s_->paper.front_slot.has_value();
}

void Scanner::place_sheet_in_path(const Sheet& sheet) {
    std::lock_guard lock(mutex_);
    // Lead 0 puts the sheet's leading-most point right on the path sensor, where a pick would have
    // left it. The tray is not touched, and sheets already in the path stay where they are.
    s_->paper.sheets.push_back(place(sheet, 0.0));
}

size_t Scanner::sheets_in_path() const {
    std::lock_guard lock(mutex_);
    return s_->paper.in_path();
}

// Sheets can be reached only with the cover open; otherwise this returns false and leaves *taken
// unwritten. Taking them out also ends a paper jam, since take_out() clears the stuck flag.
bool Scanner::take_out_sheets(size_t* taken) {
    std::lock_guard lock(mutex_);
    if (!s_->cover_open) return false;
    const size_t n = s_->paper.take_out();
    if (taken) *taken = n;
    return true;
}

bool Scanner::scan_engine_on() const {
    std::lock_guard lock(mutex_);
    return s_->regs.on(fld::SCAN);
}

bool Scanner::paper_stuck() const {
    std::lock_guard lock(mutex_);
    return s_->paper.stuck;
}

size_t Scanner::output_count() const {
    std::lock_guard lock(mutex_);
    return s_->paper.output;
}

void Scanner::clear_output() {
    std::lock_guard lock(mutex_);
    s_->paper.output = 0;
}

namespace {
// Button 0 latches bit 0 of the status byte, button 1 bit 2.
uint8_t latch_bit(int button) { return button == 0 ? 0x01 : 0x04; }
// The button number also indexes the held arrays, so callers check it here first and ignore other
// numbers.
bool valid_button(int b) { return b == 0 || b == 1; }
}  // namespace

void Scanner::press_button(int button) {
    std::lock_guard lock(mutex_);
    if (valid_button(button)) s_->status_latch |= latch_bit(button);
}

void Scanner::hold_button(int button) {
    std::lock_guard lock(mutex_);
    if (!valid_button(button)) return;
    s_->status_latch |= latch_bit(button);
    s_->held[button] = true;
}

// Ends both kinds of hold, the open-ended one and the timed one. The latched status bit stays set,
// so a press that is already over can still be seen.
void Scanner::release_button(int button) {
    std::lock_guard lock(mutex_);
    if (!valid_button(button)) return;
    s_->held[button] = false;
    s_->held_until_ms[button] = 0;
}

void Scanner::press_button_for(int button, std::chrono::milliseconds held) {
    std::lock_guard lock(mutex_);
    if (!valid_button(button)) return;
    s_->status_latch |= latch_bit(button);
    // Stored as a point in time, so a second call replaces the earlier deadline instead of adding
    // to it.
    s_->held_until_ms[button] = clock_ms() + static_cast<uint64_t>(held.count());
}

void Scanner::set_cover_open(bool open) {
    std::lock_guard lock(mutex_);
    s_->cover_open = open;
}

bool Scanner::cover_open() const {
    std::lock_guard lock(mutex_);
    return s_->cover_open;
}

void Scanner::set_thermal_ok(bool ok) {
    std::lock_guard lock(mutex_);
    s_->thermal_ok = ok;
}

void Scanner::set_input_a(bool asserted) {
    std::lock_guard lock(mutex_);
    s_->input_a = asserted;
}

void Scanner::set_power_type(int level) {
    std::lock_guard lock(mutex_);
    s_->config.power_type = level;
}

void Scanner::host_suspend() {
    std::lock_guard lock(mutex_);
    s_->host_asleep = true;
}

void Scanner::host_resume() {
    std::lock_guard lock(mutex_);
    // A resume without a suspend before it must not run power_up(), which would restart a scanner
    // that never lost its bus.
    if (!s_->host_asleep) return;
    s_->host_asleep = false;
    // A self-powered scanner only saw its bus go quiet.
    if (s_->config.power_type == 1) s_->power_up();
}

bool Scanner::host_asleep() const {
    std::lock_guard lock(mutex_);
    return s_->host_asleep;
}

void Scanner::set_rotary_position(int position) {
    std::lock_guard lock(mutex_);
    if (position >= 1 && position <= 6) s_->config.rotary_position = position;
}

LedStatus Scanner::led() const {
    std::lock_guard lock(mutex_);
    const RegisterFile& r = s_->regs;
    LedStatus l;
    l.blinking = r.on(fld::GPOLED10);
    l.blink_count = static_cast<int>(r.get(fld::LEDCNT));
    const bool gpo33 = r.on(fld::GPO33), gpio10 = r.on(fld::GPIO10);
    // State 0 is GPO33 on alone, 1 is GPIO10 on alone, and 2 covers both on or both off.
    l.state = gpo33 && !gpio10 ? 0 : (!gpo33 && gpio10 ? 1 : 2);
    return l;
}

void Scanner::fail_acknowledge(int n) {
    std::lock_guard lock(mutex_);
    s_->faults.bad_ack = n;
}

void Scanner::fail_check_byte(int n) {
    std::lock_guard lock(mutex_);
    s_->faults.bad_check = n;
}

// The count is a countdown: each control request that finds it above zero uses one up and returns
// the error without reaching vendor_request(). A new call replaces what is left, and requests to
// an unplugged scanner use none.
void Scanner::fail_control(int n, DWORD error) {
    std::lock_guard lock(mutex_);
    s_->faults.fail_control = n;
    s_->faults.fail_control_error = error;
}

// Only a successful inbound request that moved at least one byte uses up a count; it then reports
// one byte fewer.
void Scanner::short_control_in(int n) {
    std::lock_guard lock(mutex_);
    s_->faults.short_in = n;
}

// bulk_in() and bulk_out() draw on the same count, so with n at 2 one failed read and one failed
// write use it up.
void Scanner::fail_bulk(int n, DWORD error) {
    std::lock_guard lock(mutex_);
    s_->faults.fail_bulk = n;
    s_->faults.fail_bulk_error = error;
}

void Scanner::short_bulk(int n) {
    std::lock_guard lock(mutex_);
    s_->faults.short_bulk = n;
}

void Scanner::deny_disconnect(int n) {
    std::lock_guard lock(mutex_);
    s_->faults.deny_disconnect = n;
}

void Scanner::fail_memory_write(uint32_t address, int n) {
    std::lock_guard lock(mutex_);
    s_->faults.fail_memory_write = n;
    s_->faults.fail_memory_write_address = address;
}

void Scanner::set_paper_stuck(bool stuck) {
    std::lock_guard lock(mutex_);
    // Runs only on the change from free to stuck, and before the flag is set, because the paper
    // path's moves do nothing once it is.
    if (stuck && !s_->paper.stuck) s_->stop_paper_mid_page();
    s_->paper.stuck = stuck;
}

void Scanner::open_cover_after_lines(uint32_t cis_lines) {
    std::lock_guard lock(mutex_);
    s_->faults.cover_after_lines = cis_lines;
}

void Scanner::unplug_after_lines(uint32_t cis_lines) {
    std::lock_guard lock(mutex_);
    s_->faults.unplug_after_lines = cis_lines;
}

// Any negative value lifts the hold, and 0 holds a page before its first byte. Page 0 as the
// starting page makes the limit apply to the scan under way too. The waiting bulk_in() is woken to
// test the new limit and goes back to waiting if it is still reached.
void Scanner::hold_after_lines(int64_t cis_lines) {
    std::lock_guard lock(mutex_);
    s_->faults.hold_after_lines = cis_lines < 0 ? -1 : cis_lines;
    s_->faults.hold_from_page = 0;
    s_->hold_lifted.notify_all();
}

void Scanner::hold_next_page() {
    std::lock_guard lock(mutex_);
    s_->faults.hold_after_lines = 1;
    // totals.pages goes up when a scan with paper movement starts, so with 3 pages counted the
    // hold begins at the fourth. A page held at the moment falls below that number and is let go
    // by the wake-up.
    s_->faults.hold_from_page = s_->totals.pages + 1;
    s_->hold_lifted.notify_all();
}

bool Scanner::holding() const {
    std::lock_guard lock(mutex_);
    return s_->holding;
}

void Scanner::alias_dram(uint32_t size_bytes) {
    std::lock_guard lock(mutex_);
    s_->dram.set_alias(size_bytes);
}

void Scanner::damage_nvm_checksum() {
    std::lock_guard lock(mutex_);
    NvmImage& m = s_->nvm;
    // One more than the computed sum differs from it even when the addition wraps to 0. It is
    // stored low byte first, so 0x01020304 becomes 04 03 02 01.
    const uint32_t wrong = edge_checksum(m) + 1;
    m[NvmAddr::kChecksumValid] = 1;
    for (int i = 0; i < 4; ++i) m[NvmAddr::kChecksum + i] = static_cast<uint8_t>(wrong >> (8 * i));
}

void Scanner::unplug() {
    std::lock_guard lock(mutex_);
    s_->unplugged = true;
    // A bulk_in() waiting on a hold would otherwise sleep on; once woken it sees the scanner
    // unplugged and returns the not-connected error.
    s_->hold_lifted.notify_all();
}

bool Scanner::connected() const {
    std::lock_guard lock(mutex_);
    return !s_->unplugged;
}

NvmImage Scanner::nvm() const {
    std::lock_guard lock(mutex_);
    return s_->nvm;
}

void Scanner::set_nvm(const NvmImage& image) {
    std::lock_guard lock(mutex_);
    s_->nvm = image;
}

uint8_t Scanner::register_value(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return s_->regs.get(reg);
}

AfeState Scanner::afe() const {
    std::lock_guard lock(mutex_);
    AfeState a;
    a.reg = s_->bus.afe;
    return a;
}

int Scanner::control_port(int index) const {
    std::lock_guard lock(mutex_);
    // An index outside 0 to 5 gives -1 instead of reading past the ports.
    return index >= 0 && index < 6 ? s_->bus.ports[index] : -1;
}

bool Scanner::powered_down() const {
    std::lock_guard lock(mutex_);
    return s_->powered_down;
}

uint32_t Scanner::end_counts_pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(s_->end_counts.size());
}

std::vector<uint8_t> Scanner::read_dram(uint32_t address, uint32_t count) const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> out(count);
    // The result has `count` bytes in either case; an address below DRAM leaves them all zero.
    if (address >= addr::kDramBase) s_->dram.read(address - addr::kDramBase, out.data(), count);
    return out;
}

std::vector<TraceEntry> Scanner::trace() const {
    std::lock_guard lock(mutex_);
    // Returned as a copy made under the lock, so the caller can walk it while other threads'
    // requests go on adding entries.
    return s_->trace;
}

void Scanner::clear_trace() {
    std::lock_guard lock(mutex_);
    s_->trace.clear();
}

void Scanner::set_trace_enabled(bool enabled) {
    std::lock_guard lock(mutex_);
    // Switching the trace off keeps the entries logged so far; clear_trace() is what drops them.
    s_->trace_on = enabled;
}

}  // namespace simulator
