// Raw line generation: what each sensor segment samples on each pixel clock
// under the LED of the line, through the analog front end and the shading.
#include "scan_stream.h"

#include "signal_model.h"

#include <algorithm>
#include <cstring>

namespace simulator {

ScanStream::ScanStream(ScanSetup setup, std::vector<PlacedSheet> view, uint32_t total_lines)
    : s_(std::move(setup)), view_(std::move(view)), total_(total_lines) {
    for (auto& r : row_) r.resize(s_.width);
}

uint64_t ScanStream::bytes_remaining() const {
    const uint64_t whole = static_cast<uint64_t>(total_ - next_line_) * s_.line_bytes();
    return whole + (line_.size() - line_pos_);
}

uint32_t ScanStream::read(uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        if (line_pos_ == line_.size()) {
            if (next_line_ >= total_) break;
            make_line(next_line_++);
        }
        const size_t n = std::min<size_t>(count - done, line_.size() - line_pos_);
        std::memcpy(out + done, line_.data() + line_pos_, n);
        line_pos_ += n;
        done += static_cast<uint32_t>(n);
    }
    return done;
}

void ScanStream::fill_row(int slot, uint32_t row) {
    if (cached_row_[slot] == row) return;
    cached_row_[slot] = row;
    std::swap(row_[slot], spare_row_);
    row_[slot].resize(s_.width);
    const int cis = s_.cis[slot];
    const double at = cis == 0 ? path::kDownCis : path::kUpCis;
    const bool moving = s_.advance_per_row > 0;
    const double shift = s_.prefed + row * s_.advance_per_row;
    const double centre = moving ? 0.5 / s_.yres : 0.0;
    const double half = s_.width / 2.0;
    for (int x = 0; x < s_.width; ++x) {
        // Output column x as the reader of that face sees it; the back sensor
        // looks at the sheet from the other side.
        double xc = (x + 0.5 - half) / s_.xres;
        if (cis == 1) xc = -xc;
        row_[slot][x] = sample_sheets(view_, shift, at, xc, centre, cis);
    }
    const bool same = spare_row_.size() == row_[slot].size() &&
                      std::memcmp(spare_row_.data(), row_[slot].data(), row_[slot].size() * sizeof(Rgb)) == 0;
    if (!same) ++row_version_[slot];
}

void ScanStream::make_line(uint32_t n) {
    const int L = s_.lines_per_pixel;
    const uint32_t row = n / L;
    const int u = static_cast<int>(n % L);
    // Each CIS line of a colour pixel is lit blue, red, green in turn.
    const int colour = L == 3 ? (u + 2) % 3 : s_.gray_led;
    const unsigned exposure = s_.exposure[colour];
    const int S = s_.sides;
    const int N = s_.clocks;

    line_pos_ = 0;
    for (int slot = 0; slot < S; ++slot) fill_row(slot, row);
    MadeLine& made = made_[u];
    if (made.valid && made.versions == row_version_) {
        line_ = made.bytes;
        return;
    }
    line_.assign(s_.line_bytes(), 0);
    int seg_start[3];
    seg_start[0] = 0;
    for (int seg = 1; seg < 3; ++seg)
        seg_start[seg] = seg_start[seg - 1] + (N - s_.head[seg - 1] - s_.tail[seg - 1]);

    const auto& sh_off = s_.shading_offset[u];
    const auto& sh_gain = s_.shading_gain[u];

    for (int k = 0; k < N; ++k) {
        for (int slot = 0; slot < S; ++slot) {
            for (int seg = 0; seg < 3; ++seg) {
                double v = kDarkCounts;
                if (k >= s_.head[seg] && k < N - s_.tail[seg]) {
                    const int x = seg_start[seg] + (k - s_.head[seg]);
                    const int x_out = s_.mirror[slot] ? s_.width - 1 - x : x;
                    const Rgb& rho = row_[slot][x_out];
                    const double r = colour == 0 ? rho.r : colour == 1 ? rho.g : rho.b;
                    v = analog_level(r, exposure, s_.xres, s_.lit);
                }
                const uint16_t s16 = afe_sample(v, s_.gain[seg], s_.offset[seg]);
                const size_t j = static_cast<size_t>(3) * (static_cast<size_t>(k) * S + slot) + seg;
                if (s_.bits16) {
                    line_[2 * j] = static_cast<uint8_t>(s16);
                    line_[2 * j + 1] = static_cast<uint8_t>(s16 >> 8);
                } else if (s_.shading) {
                    const double off = j < sh_off.size() ? sh_off[j] : 0;
                    const double gain = j < sh_gain.size() ? sh_gain[j] : 0;
                    const double y = std::clamp((s16 - off) * gain / 8192.0, 0.0, 65535.0);
                    line_[j] = static_cast<uint8_t>(static_cast<uint32_t>(y) >> 8);
                } else {
                    line_[j] = static_cast<uint8_t>(s16 >> 8);
                }
            }
        }
    }
    made.valid = true;
    made.versions = row_version_;
    made.bytes = line_;
}

}  // namespace simulator
