// Raw line making: what each sensor segment samples on each pixel clock
// under the LED of the line, through the analog front end and the shading.
#include "line_maker.h"

#include "signal_model.h"

#include <algorithm>
#include <cstring>

namespace simulator {

namespace {

bool same_bits(const Rgb& a, const Rgb& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What a column sees when no sheet covers it.
constexpr int kBacking = -1;
constexpr int kShadow = -2;

}  // namespace

LineMaker::LineMaker(const ScanSetup& setup, const std::vector<PlacedSheet>& view) : s_(setup), view_(view) {
    const int W = s_.width;
    // The feeder's guides centre the paper; the left edge of the widest
    // sheet they take lies where a centred frame starts, a 300 dpi pixel
    // into the line, so a window as wide as that sheet holds it whole to the
    // pixel, and the sensors' few spare pixels lie beyond its right edge.
    const double first = -ImageLimits::kWidestSheetIn / 2 - ImageLimits::kLeadInIn;
    for (int slot = 0; slot < 2; ++slot) row_[slot].resize(W);
    for (int face = 0; face < 2; ++face) {
        column_x_[face].resize(W);
        for (int x = 0; x < W; ++x) {
            // Output column x as the reader of that face sees it; the back
            // is seen from the other side of the sheet.
            double xc = first + (x + 0.5) / s_.xres;
            if (face == 1) xc = -xc;
            column_x_[face][x] = xc;
        }
    }
    owner_.resize(W);
    face_u_.resize(W);
    face_v_.resize(W);
    sampled_.resize(W);
}

void LineMaker::fill_row(int slot, uint32_t row) {
    if (cached_row_[slot] == row) return;
    cached_row_[slot] = row;
    const int W = s_.width;
    const int cis = s_.cis[slot];
    const bool moving = s_.advance_per_row > 0;
    const double shift = s_.prefed + row * s_.advance_per_row;
    const double centre = moving ? 0.5 / s_.yres : 0.0;

    // Columns run left to right across the front, right to left across the
    // back: those whose cross position lies in [lo, hi) are one stretch.
    const auto stretch = [this, W](int face, double lo, double hi, int owner) {
        const double* xs = column_x_[face].data();
        const double* end = xs + W;
        const double* a = face == 1 ? std::partition_point(xs, end, [hi](double c) { return c >= hi; })
                                    : std::partition_point(xs, end, [lo](double c) { return c < lo; });
        const double* b = face == 1 ? std::partition_point(xs, end, [lo](double c) { return c >= lo; })
                                    : std::partition_point(xs, end, [hi](double c) { return c < hi; });
        for (int x = static_cast<int>(a - xs); x < b - xs; ++x)
            if (owner_[x] == kBacking) owner_[x] = owner;
    };

    // Which sheet each column sees: the first in the path that covers it.
    std::fill(owner_.begin(), owner_.end(), kBacking);
    sheet_y_.resize(view_.size());
    for (size_t i = 0; i < view_.size(); ++i) {
        const PlacedSheet& p = view_[i];
        const double y = (p.lead + shift - p.sensor_at(cis)) / 300.0 + centre;
        sheet_y_[i] = y;
        if (y < 0) continue;
        const SheetGeometry& g = *p.geometry;
        const int me = static_cast<int>(i), face = p.face_seen(cis);
        if (g.unskewed()) {
            if (g.row_on_sheet(y)) stretch(face, -g.half_width(), g.half_width(), me);
            continue;
        }
        const double* xs = column_x_[face].data();
        for (int x = 0; x < W; ++x) {
            double u, v;
            if (owner_[x] == kBacking && g.locate(xs[x], y, &u, &v)) owner_[x] = me;
        }
    }
    // Of the backing that shows, what lies beside a sheet's side edge is in
    // its shadow.
    for (size_t i = 0; i < view_.size(); ++i) {
        const double y = sheet_y_[i];
        if (y < 0) continue;
        const SheetGeometry& g = *view_[i].geometry;
        const int face = view_[i].face_seen(cis);
        if (g.unskewed()) {
            if (!g.row_on_sheet(y)) continue;
            const double hw = g.half_width();
            stretch(face, -hw - path::kEdgeShadowIn, -hw, kShadow);
            stretch(face, hw, hw + path::kEdgeShadowIn, kShadow);
            continue;
        }
        const double* xs = column_x_[face].data();
        for (int x = 0; x < W; ++x)
            if (owner_[x] == kBacking && g.in_side_shadow(xs[x], y)) owner_[x] = kShadow;
    }

    new_runs_.clear();
    for (int x = 0; x < W;) {
        const int o = owner_[x];
        int end = x + 1;
        while (end < W && owner_[end] == o) ++end;
        Run r;
        r.start = x;
        r.length = end - x;
        if (o == kBacking || o == kShadow) {
            r.uniform = true;
            r.colour = o == kBacking ? backing(cis) : edge_shadow(cis);
        } else {
            const Sheet& s = *view_[o].sheet;
            const auto& f = view_[o].face_seen(cis) == 0 ? s.front : s.back;
            if (!f) {
                r.uniform = true;
                r.colour = {kPaperWhite, kPaperWhite, kPaperWhite};
            } else {
                r.uniform = f->uniform(&r.colour);
            }
        }
        new_runs_.push_back(r);
        x = end;
    }

    // Only what differs from the previous row is written; a stretch of one
    // colour that is already there is left alone.
    Rgb* out = row_[slot].data();
    const auto& old = runs_[slot];
    bool changed = false;
    size_t j = 0;
    for (const Run& r : new_runs_) {
        const int end = r.start + r.length;
        if (r.uniform) {
            while (j < old.size() && old[j].start < r.start) ++j;
            if (j < old.size() && old[j].start == r.start && old[j].length == r.length && old[j].uniform &&
                same_bits(old[j].colour, r.colour))
                continue;
            for (int x = r.start; x < end; ++x) {
                if (!changed && !same_bits(out[x], r.colour)) changed = true;
                out[x] = r.colour;
            }
        } else {
            const int o = owner_[r.start];
            const Sheet& s = *view_[o].sheet;
            const SheetGeometry& g = *view_[o].geometry;
            const double y = sheet_y_[o];
            const int face = view_[o].face_seen(cis);
            const double* xs = column_x_[face].data();
            // Each pixel reports the mean over its footprint: one pixel
            // across, one line's travel along (a stationary read sees as far
            // along as across), given by its top-left corner on the face.
            const double du = 1.0 / s_.xres, dv = 1.0 / s_.yres;
            for (int x = r.start; x < end; ++x) {
                double fu = 0, fv = 0;
                g.locate(xs[x], y, &fu, &fv);
                face_u_[x] = (face == 1 ? s.width_in - fu : fu) - du / 2;
                face_v_[x] = fv - dv / 2;
            }
            const Face& f = face == 0 ? *s.front : *s.back;
            f.area_many(&face_u_[r.start], &face_v_[r.start], r.length, du, dv, &sampled_[r.start]);
            const size_t bytes = static_cast<size_t>(r.length) * sizeof(Rgb);
            if (!changed && std::memcmp(out + r.start, &sampled_[r.start], bytes) != 0) changed = true;
            std::memcpy(out + r.start, &sampled_[r.start], bytes);
        }
    }
    std::swap(runs_[slot], new_runs_);
    if (changed) ++row_version_[slot];
}

const std::vector<uint8_t>& LineMaker::line(uint32_t n) {
    const int L = s_.lines_per_pixel;
    const uint32_t row = n / L;
    const int u = static_cast<int>(n % L);
    // Each CIS line of a colour pixel is lit blue, red, green in turn.
    const int colour = L == 3 ? (u + 2) % 3 : s_.gray_led;
    const unsigned exposure = s_.exposure[colour];
    const int S = s_.sides;
    const int N = s_.clocks;

    for (int slot = 0; slot < S; ++slot) fill_row(slot, row);
    MadeLine& made = made_[u];
    if (made.valid && made.versions == row_version_) return made.bytes;

    const size_t samples = static_cast<size_t>(3) * N * S;
    samples_.resize(samples);
    uint16_t* sample = samples_.data();
    const double Rgb::*channel = colour == 0 ? &Rgb::r : colour == 1 ? &Rgb::g : &Rgb::b;
    const double light = exposure_light(exposure, s_.sides, s_.xres);
    int seg_start = 0;
    for (int seg = 0; seg < 3; ++seg) {
        const int head = s_.head[seg], stop = N - s_.tail[seg];
        const double gain = s_.gain[seg], offset = s_.offset[seg];
        const uint16_t dark = afe_sample(kDarkCounts, gain, offset);
        for (int slot = 0; slot < S; ++slot) {
            const Rgb* rho = row_[slot].data();
            const bool mirror = s_.mirror[slot];
            uint16_t* to = sample + 3 * slot + seg;
            const size_t stride = static_cast<size_t>(3) * S;
            // Neighbouring pixels mostly see the same reflectance.
            double last_r = 0;
            uint16_t last = 0;
            bool have = false;
            for (int k = 0; k < N; ++k) {
                uint16_t s16 = dark;
                if (k >= head && k < stop) {
                    const int x = seg_start + (k - head);
                    const int x_out = mirror ? s_.width - 1 - x : x;
                    const double r = rho[x_out].*channel;
                    if (have && r == last_r) {
                        s16 = last;
                    } else {
                        const double v = kDarkCounts + (s_.lit ? light * r : 0.0);
                        s16 = afe_sample(v, gain, offset);
                        last_r = r;
                        last = s16;
                        have = true;
                    }
                }
                to[k * stride] = s16;
            }
        }
        seg_start += stop - head;
    }

    std::vector<uint8_t>& line = made.bytes;
    line.resize(s_.line_bytes());
    uint8_t* dst = line.data();
    if (s_.bits16) {
        for (size_t j = 0; j < samples; ++j) {
            dst[2 * j] = static_cast<uint8_t>(sample[j]);
            dst[2 * j + 1] = static_cast<uint8_t>(sample[j] >> 8);
        }
    } else if (s_.shading) {
        const auto& sh_off = s_.shading_offset[u];
        const auto& sh_gain = s_.shading_gain[u];
        for (size_t j = 0; j < samples; ++j) {
            const double off = j < sh_off.size() ? sh_off[j] : 0;
            const double gain = j < sh_gain.size() ? sh_gain[j] : 0;
            const double y = std::clamp((sample[j] - off) * gain / 8192.0, 0.0, 65535.0);
            dst[j] = static_cast<uint8_t>(static_cast<uint32_t>(y) >> 8);
        }
    } else {
        for (size_t j = 0; j < samples; ++j) dst[j] = static_cast<uint8_t>(sample[j] >> 8);
    }
    made.valid = true;
    made.versions = row_version_;
    return made.bytes;
}

}  // namespace simulator
