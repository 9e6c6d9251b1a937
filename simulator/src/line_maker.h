// The sensors' raw lines of one scan: the set-up captured from the registers
// when the scan starts, the view of the paper path, and the making of each
// line (sensor segments, LEDs, analog front end, shading, 8/16-bit packing).
#pragma once
#include "paper_path.h"

#include <array>
#include <cstdint>
#include <vector>

namespace simulator {

struct ScanSetup {
    int lines_per_pixel = 3;   // CIS lines per image line: 3 colour, 1 gray
    int sides = 1;
    std::array<int, 2> cis{0, 1};  // per side slot: 0 front (down) sensor, 1 back (up)
    std::array<bool, 2> mirror{false, true};
    int xres = 300, yres = 300;
    int clocks = 936, width = 2554;
    std::array<int, 3> head{11, 0, 0}, tail{0, 234, 9};
    bool bits16 = false;
    bool shading = false;
    bool lit = true;
    int gray_led = 0;                  // 0 red, 1 green, 2 blue
    std::array<unsigned, 3> exposure{};  // red, green, blue
    std::array<double, 3> gain{1, 1, 1}, offset{};
    double prefed = 0;          // units the sheet travels before line 0
    double advance_per_row = 0; // units per image line; 0 for a stationary read
    // Shading pairs per raw sample of each CIS line of an image line.
    std::array<std::vector<uint16_t>, 3> shading_offset, shading_gain;

    uint32_t line_bytes() const { return static_cast<uint32_t>(clocks) * sides * 3 * (bits16 ? 2 : 1); }
};

// Makes the lines of one scan in any order; lines of one image line are
// cheapest made together and in order. One maker serves one thread.
class LineMaker {
public:
    LineMaker(const ScanSetup& setup, const std::vector<PlacedSheet>& view);
    // The bytes of CIS line n, valid until the next call.
    const std::vector<uint8_t>& line(uint32_t n);

private:
    void fill_row(int slot, uint32_t row);

    ScanSetup s_;
    std::vector<PlacedSheet> view_;
    std::array<int64_t, 2> cached_row_{-1, -1};
    std::array<std::vector<Rgb>, 2> row_;
    // Cross position (inches, front orientation) of each output column, as
    // a sensor sees it on the front (0) and on the back (1) of a sheet;
    // fixed for the whole scan.
    std::array<std::vector<double>, 2> column_x_;
    // A row is made of stretches that each come from one sheet's face (or
    // the empty path); stretches of one colour are kept as such so that an
    // unchanged row of them costs no per-pixel work.
    struct Run {
        int start = 0, length = 0;
        bool uniform = false;
        Rgb colour{};
    };
    std::array<std::vector<Run>, 2> runs_;
    std::vector<Run> new_runs_;
    // Per-row scratch: the sheet under each column and the face point it sees.
    std::vector<int> owner_;
    std::vector<double> sheet_y_;  // each sheet's row position (inches) for this row
    std::vector<double> face_u_, face_v_;
    std::vector<Rgb> sampled_;
    std::vector<uint16_t> samples_;  // front-end output of the line being made
    // Lines repeat wherever the sensors see the same thing (a motor-off
    // read, blank stretches of paper): each side's row content has a
    // version, and the last line made for each CIS line of a pixel is kept
    // with the versions it was made from.
    std::array<uint64_t, 2> row_version_{0, 0};
    struct MadeLine {
        bool valid = false;
        std::array<uint64_t, 2> versions{};
        std::vector<uint8_t> bytes;
    };
    std::array<MadeLine, 3> made_;
};

}  // namespace simulator
