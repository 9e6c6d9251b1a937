// The simulated sheet-fed scanner: its controller (vendor requests, register
// file, bulk address space, side bus, non-volatile memory), paper path and
// image sensors, behind the USB device interface the engine driver drives.
// All state lives in one object guarded by one mutex, so one instance can
// serve several handles, threads or (hosted by a daemon) processes.
#pragma once
#include <platform/usbdevice.h>
#include <platform/winerror.h>
#include <simulator/nvm_image.h>
#include <simulator/sheet.h>
#include <simulator/trace.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace simulator {

struct ScannerConfig {
    std::string serial = "SIM00000001";
    NvmPreset nvm = NvmPreset::Calibrated;
    // Mode byte bit 3 clear: the driver confirms every write.
    bool verify_writes = true;
    // Level of the power-type input (1 = bus powered).
    int power_type = 1;
    int rotary_position = 6;  // 1..6
    // Pace image data at the sensor's line rate (LPERIOD x 200 ns per CIS
    // line, counted from the start of the scan) instead of handing it over
    // as fast as it is asked for.
    bool realtime = false;
};

struct LedStatus {
    bool blinking = false;
    int blink_count = 0;
    // Without blinking: 0 (first colour), 1 (second colour), 2 (off).
    int state = 2;
};

// The mechanics of a scan as the controller's timing registers set them: one
// sensor line every LPERIOD pixel times (the pixel time follows SCANMOD at
// the 60 MHz scanner clock), the paper moving one image line every CIS line
// of a pixel, and the pre-feed travel before the first line at the same speed.
struct ScanTiming {
    bool moving = false;
    uint32_t cis_lines = 0;
    double line_period_ns = 0;
    double lead_ns = 0;  // pre-feed travel before line 0
    double line_ready_ns(uint64_t n) const { return lead_ns + static_cast<double>(n) * line_period_ns; }
    double mechanical_ms() const { return line_ready_ns(cis_lines) / 1e6; }
};

// Every moving scan since the scanner was made: how many, and their
// mechanical time summed, so that a run of several sheets can be set beside
// the time the paper path itself needs for them.
struct ScanTotals {
    uint32_t pages = 0;
    double mechanical_ms = 0;
};

struct AfeState {
    std::array<uint16_t, 8> reg{};  // address 0 configuration .. 7 blue offset
};

class Scanner final : public platform::UsbDevice {
public:
    explicit Scanner(ScannerConfig config = {});
    ~Scanner() override;
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // platform::UsbDevice
    platform::UsbDeviceDescriptor descriptor() override;
    DWORD control(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length, DWORD* transferred) override;
    DWORD bulk_in(uint8_t* data, DWORD length, DWORD* transferred) override;
    DWORD bulk_out(const uint8_t* data, DWORD length, DWORD* transferred) override;
    DWORD flush() override;

    // Paper. Sheets added to the tray go under the ones already there; the
    // top sheet is picked first.
    void load_tray(const std::vector<Sheet>& sheets);
    void clear_tray();
    size_t tray_count() const;
    // A sheet in the front slot (covers the front-slot sensor). False when
    // the slot is occupied.
    bool load_front_slot(const Sheet& sheet);
    bool front_slot_loaded() const;
    // A sheet lying in the path over the path sensor, as after a jam or a
    // power cut mid-feed.
    void place_sheet_in_path(const Sheet& sheet);
    size_t sheets_in_path() const;
    // What a user does after a jam: through the open cover, takes every
    // sheet out of the path and the front slot, a stuck one too (the path
    // moves paper again). False, with nothing touched, while the cover is
    // closed: the path cannot be reached then. *taken counts the sheets.
    bool take_out_sheets(size_t* taken);
    bool paper_stuck() const;
    // Sheets that left the path into the output tray.
    size_t output_count() const;
    void clear_output();
    // Sensor lines begun so far of the page being scanned (or the last one).
    uint32_t page_lines_started() const;
    // The controller's scan engine is on (SCAN set): every motor move it is
    // given then is a moving scan that carries a sheet through.
    bool scan_engine_on() const;

    // Operator panel and covers.
    void press_button(int button);  // short press: latched, never seen held
    void hold_button(int button);   // latched and held until released
    void release_button(int button);
    void press_button_for(int button, std::chrono::milliseconds held);  // real-time long press
    void set_cover_open(bool open);
    bool cover_open() const;
    void set_thermal_ok(bool ok);
    void set_input_a(bool asserted);
    void set_power_type(int level);
    void set_rotary_position(int position);  // 1..6
    // The host's system suspend and resume as the bus carries them to the
    // device: a bus-powered scanner loses its power while the host sleeps
    // and comes back as at power-up, with the paper where it stopped.
    void host_suspend();
    void host_resume();
    bool host_asleep() const;
    void set_realtime(bool on);  // see ScannerConfig::realtime
    bool realtime() const;
    // The current or last scan's timing; all zero before the first scan.
    ScanTiming scan_timing() const;
    ScanTotals scan_totals() const;
    LedStatus led() const;

    // Fault hooks. Counted faults apply to the next n matching requests.
    void fail_acknowledge(int n);       // write acknowledge other than 0x55
    void fail_check_byte(int n);        // register read check byte other than 0x55
    void fail_control(int n, DWORD error = ERROR_GEN_FAILURE);
    void short_control_in(int n);       // IN requests answer one byte short
    void fail_bulk(int n, DWORD error = ERROR_GEN_FAILURE);
    void short_bulk(int n);             // bulk transfers move one byte less
    void deny_disconnect(int n);        // the post-resume request fails with access denied
    void fail_memory_write(uint32_t address, int n);  // memory-window writes that touch the address
    void set_paper_stuck(bool stuck);   // sheets in the path no longer move
    void open_cover_after_lines(uint32_t cis_lines);  // mid-page, counted in lines read
    void unplug_after_lines(uint32_t cis_lines);
    // Image data stops after cis_lines lines of the page were read, as if the
    // scanner stalled mid-page, until hold_after_lines(-1) lifts it; an
    // unplug lifts it too.
    void hold_after_lines(int64_t cis_lines);
    // The same hold at the start of the next page the scanner begins; the
    // page scanned now goes on. Lifted as the other.
    void hold_next_page();
    bool holding() const;  // a transfer waits at the hold now
    void alias_dram(uint32_t size_bytes);  // memory repeats every size_bytes (0: healthy)
    void damage_nvm_checksum();
    void unplug();                      // every later request fails
    bool connected() const;

    // Non-volatile memory and state for tests and tools.
    NvmImage nvm() const;
    void set_nvm(const NvmImage& image);
    uint8_t register_value(uint8_t reg) const;
    AfeState afe() const;
    int control_port(int index) const;
    bool powered_down() const;  // control port 5 was set to 2 while idle
    uint32_t end_counts_pending() const;
    std::vector<uint8_t> read_dram(uint32_t address, uint32_t count) const;

    std::vector<TraceEntry> trace() const;
    void clear_trace();
    void set_trace_enabled(bool enabled);

    struct State;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<State> s_;
};

}  // namespace simulator
