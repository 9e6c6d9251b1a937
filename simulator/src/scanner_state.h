// Everything the simulated scanner holds, in one place, behind the scanner's
// one mutex; the request, motion and panel code all work on it.
#pragma once
#include <simulator/scanner.h>

#include "address_space.h"
#include "paper_path.h"
#include "registers.h"
#include "scan_stream.h"
#include "side_bus.h"

#include <condition_variable>
#include <deque>
#include <optional>

namespace simulator {

struct FaultPlan {
    int bad_ack = 0;
    int bad_check = 0;
    int fail_control = 0;
    DWORD fail_control_error = ERROR_GEN_FAILURE;
    int short_in = 0;
    int fail_bulk = 0;
    DWORD fail_bulk_error = ERROR_GEN_FAILURE;
    int short_bulk = 0;
    int deny_disconnect = 0;
    // Memory-window writes that touch this address fail.
    int fail_memory_write = 0;
    uint32_t fail_memory_write_address = 0;
    int64_t cover_after_lines = -1;
    int64_t unplug_after_lines = -1;
    // Image data stops once this many lines of the page were read, until
    // the hold is lifted (negative: no hold).
    int64_t hold_after_lines = -1;
    // The hold waits for this page (counted as the scan totals count).
    uint32_t hold_from_page = 0;
};

struct BulkHeader {
    bool armed = false;
    bool in = false;
    uint32_t address = 0;
    uint32_t remaining = 0;
    uint32_t done = 0;
};

struct VendorRequest {
    uint8_t type, request;
    uint16_t value, index;
    uint8_t* data;
    uint16_t length;
};

struct Scanner::State {
    explicit State(const ScannerConfig& c);

    ScannerConfig config;
    RegisterFile regs;
    Dram dram;
    GammaArea gamma;
    SideBus bus;
    NvmImage nvm{};
    PaperPath paper;

    // Scanning and motion.
    std::optional<ScanStream> stream;
    bool continuous = false;     // a moving scan ran with the feeder left running
    // The paper's travel over the moving scan's whole stream, which the
    // model applies when the scan starts: a sheet that sticks mid-page has
    // gone only as far as the lines read so far.
    double stream_travel = 0, stream_prefed = 0, stream_row_advance = 0;
    bool stream_front = false;  // the scan fed the front slot's sheet
    // Mid-page the paper stops (stuck, the cover opened) where the lines read
    // so far have brought it: over the paper sensor unless its trailing edge
    // passed.
    void stop_paper_mid_page();
    std::deque<uint16_t> end_counts;
    bool docjam = false;
    uint32_t fedcnt = 0;         // 21 bits
    uint32_t scancnt = 0;        // 20 bits
    bool watch = false;          // an unlimited feed stepping on each poll
    bool watch_reverse = false;
    double front_travel = 0;
    bool feedl_written = false;
    uint16_t scan_table_last = 0;

    // Controller commands.
    BulkHeader bulk;
    uint8_t output_byte = 0, direction_byte = 0;
    uint32_t word_address = 0;
    uint8_t scanner_clock = 0, amba_clock = 0;
    uint8_t control17[2] = {};
    bool started = false;
    bool last_write_ok = true;

    // Panel, covers and inputs.
    uint8_t status_latch = 0;
    bool held[2] = {};
    uint64_t held_until_ms[2] = {};  // on the platform clock
    bool cover_open = false;
    bool thermal_ok = true;
    bool input_a = false;
    bool unplugged = false;
    // A transfer of image data waits here while the page is held.
    bool holding = false;
    std::condition_variable hold_lifted;
    bool powered_down = false;
    bool host_asleep = false;

    // Timing of the current (or last) scan on the platform clock: when it
    // started, the sensor's line period and the travel before line 0.
    uint64_t stream_started_ms = 0;
    ScanTiming timing;
    ScanTotals totals;

    FaultPlan faults;
    std::vector<TraceEntry> trace;
    bool trace_on = true;

    // One vendor control request; the Win32 result and the bytes moved.
    DWORD vendor_request(const VendorRequest& q, DWORD* moved);

    // Registers as the driver reads them (live ones computed).
    uint8_t read_register(uint8_t r);
    void write_register(uint8_t r, uint8_t v);
    void after_register_writes();
    void controller_reset();
    // Power back after the bus power was gone: everything but the memories
    // that keep their data, the paper and the panel starts as at power-up.
    void power_up();
    // A request polls a register the motor state shows in.
    void poll(uint8_t first, int count);

    // Motion and scanning.
    void start_move();
    void run_feed(uint32_t steps, bool reverse, int mode);
    void start_scan(bool moving);
    bool start_moving_scan();
    ScanSetup capture_setup(bool moving, bool reverse);
    int derive_yres(int lines_per_pixel, int xres) const;
    void count_steps(double units, bool reverse);
    void maybe_continue_feeding();
    void after_stream_read();
    // The scan's timing from the clock time its start was asked for, so
    // that making its lines, however long it takes, overlaps the paper's
    // travel to line 0 as the real mechanics would.
    void mark_stream_start(uint64_t started_ms, double lead_units, double units_per_line);
    // The clock time (ms) when the lines handed out so far would have left
    // the sensor; 0 when nothing needs pacing.
    uint64_t paced_until_ms() const;
    bool button_held(int b) const;
};

}  // namespace simulator
