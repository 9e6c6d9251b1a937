// Built-in test sheets: plain paper, the geometry chart (marks, rulers,
// colour patches) with a distinct back, skewed, long and double-fed sheets.
#include <simulator/sheet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace simulator {

namespace {

// Answers what colour a sheet shows at a point, or on average over a small box, with positions in
// inches, and builds the sheets that carry these faces. The plain face gives one colour, the chart
// works out its averages exactly from rectangle areas, and the stacked face passes each query on
// to one of two other faces. A face without its own area_many gets the sampling version, which
// calls at_many. Faces never change after construction, so sheets can share them through shared
// pointers.
class PlainFace final : public Face {
public:
    explicit PlainFace(Rgb c) : c_(c) {}
    Rgb at(double, double) const override { return c_; }
    void at_many(const double*, const double*, size_t n, Rgb* out) const override { std::fill_n(out, n, c_); }
    void area_many(const double*, const double*, size_t n, double, double, Rgb* out) const override {
        std::fill_n(out, n, c_);
    }
    bool uniform(Rgb* colour) const override {
        *colour = c_;
        return true;
    }

private:
    Rgb c_;
};


// An axis-aligned rectangle [x0, x1) x [y0, y1) in inches.
struct Box {
    double x0, y0, x1, y1;
    double area() const { return x1 > x0 && y1 > y0 ? (x1 - x0) * (y1 - y0) : 0.0; }
    // Boxes that don't meet give an inverted result (x1 < x0 or y1 < y0), which area() turns into
    // 0. Callers therefore test the area and need no separate overlap check.
    Box operator&(const Box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
};

// Length of [a, b) covered by the strips [k, k + w) at every whole k >= 1.
double strip_cover(double a, double b, double w) {
    // No strip exists at 0, so the part of the range below 1 is cut off first. With a = 0.5, b =
    // 2.005 and w = 0.01, the strip at 1 gives 0.01 and the one at 2 gives 0.005, together 0.015.
    a = std::max(a, 1.0);
    if (b <= a) return 0;
    double sum = 0;
    // Starts at the whole number at or below a, because that strip may still reach past a; when it
    // ends before a, the inner max drops it.
    for (double k = std::floor(a); k < b; k += 1.0) sum += std::max(0.0, std::min(b, k + w) - std::max(a, k));
    return sum;
}

// Point queries go through value() and box queries through mean(), or a shortcut for sensor rows.
// Both must keep the same layering: mark and patches on top, then rulers, then white paper. A
// change to the layout in one needs the same change in the other.
class ChartFace final : public Face {
public:
    ChartFace(bool back, double width_in) : back_(back), width_(width_in) {}
    Rgb at(double x, double y) const override { return value(x, y); }
    void at_many(const double* x, const double* y, size_t n, Rgb* out) const override {
        for (size_t i = 0; i < n; ++i) out[i] = value(x[i], y[i]);
    }
    void area_many(const double* x, const double* y, size_t n, double w, double h, Rgb* out) const override {
        // A sensor row asks for boxes along one band: where the band misses
        // the mark and the patches only the rulers remain, and their share
        // across the band is the same for every box.
        const Box m = mark();
        const double y0 = n ? y[0] : 0, y1 = y0 + h;
        const bool one_band = std::all_of(y, y + n, [y0](double v) { return v == y0; });
        // Patch 0 stands for all three, since they share top and size; the back has none. The size
        // test keeps the division by total below from dividing by zero.
        const bool clear = one_band && (y1 <= m.y0 || y0 >= m.y1) &&
                           (back_ || y1 <= patch(0).y0 || y0 >= patch(0).y1) && w > 0 && h > 0;
        if (!clear) {
            for (size_t i = 0; i < n; ++i) out[i] = mean({x[i], y[i], x[i] + w, y[i] + h});
            return;
        }
        const double ly = strip_cover(y0, y1, ChartGeometry::kRulerWidth), total = w * h;
        for (size_t i = 0; i < n; ++i) {
            const double lx = strip_cover(x[i], x[i] + w, ChartGeometry::kRulerWidth);
            // Down strips plus across strips, less the crossings counted twice. For a 0.1 by 0.1
            // box with lx = 0.01 and ly = 0.02 this is 0.001 + 0.002 - 0.0002 = 0.0028, so 28% of
            // the box is black.
            const double black = lx * h + ly * w - lx * ly;
            const double v = (black * kInkBlack + (total - black) * kPaperWhite) / total;
            out[i] = {v, v, v};
        }
    }

private:
    static constexpr Rgb kPatchColour[3] = {
        {kPaperWhite, kInkBlack, kInkBlack}, {kInkBlack, kPaperWhite, kInkBlack}, {kInkBlack, kInkBlack, kPaperWhite}};

    Box mark() const {
        using G = ChartGeometry;
        // On the back the mark sits at the same distance from the right edge as it does from the
        // left edge on the front, the only use of the sheet width here.
        const double left = back_ ? width_ - G::kMarkOffset - G::kMarkSize : G::kMarkOffset;
        return {left, G::kMarkOffset, left + G::kMarkSize, G::kMarkOffset + G::kMarkSize};
    }
    static Box patch(int i) {
        using G = ChartGeometry;
        const double left = i == 0 ? G::kRedLeft : i == 1 ? G::kGreenLeft : G::kBlueLeft;
        return {left, G::kPatchTop, left + G::kPatchSize, G::kPatchTop + G::kPatchSize};
    }

    // Area of the rulers inside b: the across and down strips, their
    // crossings counted once.
    static double ruler_area(const Box& b) {
        // An inverted box has to stop here: one that is empty in y only would still have a
        // positive lx, and multiplying it by a negative height would give a false area.
        if (b.area() == 0) return 0;
        const double w = ChartGeometry::kRulerWidth;
        const double lx = strip_cover(b.x0, b.x1, w), ly = strip_cover(b.y0, b.y1, w);
        return lx * (b.y1 - b.y0) + ly * (b.x1 - b.x0) - lx * ly;
    }

    // The exact mean over b: the mark and the patches cover the rulers, and
    // neither overlaps the other.
    Rgb mean(const Box& b) const {
        const double total = b.area();
        // A box without area has no mean, so it takes the colour of its corner point instead of
        // dividing by zero.
        if (total == 0) return value(b.x0, b.y0);
        const Box m = b & mark();
        // The mark is black throughout, so ruler parts under it are taken out to avoid counting
        // them twice.
        double black = m.area() + ruler_area(b) - ruler_area(m);
        double r = 0, g = 0, bl = 0, coloured = 0;
        if (!back_) {
            for (int i = 0; i < 3; ++i) {
                const Box p = b & patch(i);
                const double a = p.area();
                if (a == 0) continue;
                // Patches hide the rulers, so their black goes and the patch colour counts for the
                // whole overlap.
                black -= ruler_area(p);
                coloured += a;
                r += a * kPatchColour[i].r;
                g += a * kPatchColour[i].g;
                bl += a * kPatchColour[i].b;
            }
        }
        const double white = total - black - coloured;
        const double rest = black * kInkBlack + white * kPaperWhite;
        return {(r + rest) / total, (g + rest) / total, (bl + rest) / total};
    }

    Rgb value(double x, double y) const {
        const Rgb black{kInkBlack, kInkBlack, kInkBlack};
        const Box m = mark();
        // Edges are half-open here as in Box, so a point on a shared edge belongs to one side
        // only. The first match wins, which puts the mark and patches above the rulers.
        if (x >= m.x0 && x < m.x1 && y >= m.y0 && y < m.y1) return black;
        if (!back_)
            for (int i = 0; i < 3; ++i) {
                const Box p = patch(i);
                if (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1) return kPatchColour[i];
            }
        using G = ChartGeometry;
        // Rulers at every whole inch, starting at 1 so the edges stay white.
        const double fx = x - std::floor(x), fy = y - std::floor(y);
        if ((x >= 1.0 && fx < G::kRulerWidth) || (y >= 1.0 && fy < G::kRulerWidth)) return black;
        return {kPaperWhite, kPaperWhite, kPaperWhite};
    }

    bool back_;
    double width_;
};

// Two sheets on top of each other, offset along the feed direction: what
// the sensor sees of the pair is the upper sheet where it lies.
class StackedFace final : public Face {
public:
    // The first sheet hides the second down to first_length, even where the second starts earlier.
    // With a first length of 11 and a second start of 9, y = 11 shows the second sheet at its own
    // y = 2. A null face reads as white paper.
    StackedFace(std::shared_ptr<const Face> first, double first_length, std::shared_ptr<const Face> second,
                double second_start)
        : first_(std::move(first)), first_length_(first_length), second_(std::move(second)),
          second_start_(second_start) {}
    Rgb at(double x, double y) const override {
        if (y < first_length_) return first_ ? first_->at(x, y) : Rgb{kPaperWhite, kPaperWhite, kPaperWhite};
        return second_ ? second_->at(x, y - second_start_) : Rgb{kPaperWhite, kPaperWhite, kPaperWhite};
    }
    void at_many(const double* x, const double* y, size_t n, Rgb* out) const override {
        // Stretches of points on the same sheet go to that face together.
        constexpr size_t kChunk = 256;
        // Holds y in the second sheet's own coordinates; its fixed size is why a stretch ends
        // after 256 points.
        double shifted[kChunk];
        size_t i = 0;
        while (i < n) {
            const bool first = y[i] < first_length_;
            size_t end = i + 1;
            while (end < n && end - i < kChunk && (y[end] < first_length_) == first) ++end;
            const size_t count = end - i;
            if (first) {
                if (first_)
                    first_->at_many(x + i, y + i, count, out + i);
                else
                    std::fill_n(out + i, count, Rgb{kPaperWhite, kPaperWhite, kPaperWhite});
            } else if (second_) {
                for (size_t k = 0; k < count; ++k) shifted[k] = y[i + k] - second_start_;
                second_->at_many(x + i, shifted, count, out + i);
            } else {
                std::fill_n(out + i, count, Rgb{kPaperWhite, kPaperWhite, kPaperWhite});
            }
            i = end;
        }
    }
    void area_many(const double* x, const double* y, size_t n, double w, double h, Rgb* out) const override {
        // A box goes to the sheet its centre lies on.
        constexpr size_t kChunk = 256;
        double shifted[kChunk];
        size_t i = 0;
        while (i < n) {
            // A box across the edge is not split: its whole mean comes from one sheet, and the
            // same test must decide where the stretch ends.
            const bool first = y[i] + h / 2 < first_length_;
            size_t end = i + 1;
            while (end < n && end - i < kChunk && (y[end] + h / 2 < first_length_) == first) ++end;
            const size_t count = end - i;
            if (first) {
                if (first_)
                    first_->area_many(x + i, y + i, count, w, h, out + i);
                else
                    std::fill_n(out + i, count, Rgb{kPaperWhite, kPaperWhite, kPaperWhite});
            } else if (second_) {
                for (size_t k = 0; k < count; ++k) shifted[k] = y[i + k] - second_start_;
                second_->area_many(x + i, shifted, count, w, h, out + i);
            } else {
                std::fill_n(out + i, count, Rgb{kPaperWhite, kPaperWhite, kPaperWhite});
            }
            i = end;
        }
    }
    bool uniform(Rgb* colour) const override {
        Rgb a{kPaperWhite, kPaperWhite, kPaperWhite}, b = a;
        if (first_ && !first_->uniform(&a)) return false;
        if (second_ && !second_->uniform(&b)) return false;
        // Compares the bytes, so only exactly equal colours count as uniform. The caller's colour
        // is written only on success.
        if (std::memcmp(&a, &b, sizeof a) != 0) return false;
        *colour = a;
        return true;
    }

private:
    std::shared_ptr<const Face> first_;
    double first_length_;
    std::shared_ptr<const Face> second_;
    double second_start_;
};

}  // namespace

// Averages a grid of points at the centres of equal cells in each box. A width of 1/300 inch gives
// 2 columns, at 1/4 and 3/4 of the width. Above 16/600 inch the cap holds and the points move
// further apart.
void Face::area_many(const double* x, const double* y, size_t n, double w, double h, Rgb* out) const {
    constexpr double kFinest = 600;  // grid points per inch at least
    constexpr int kMaxGrid = 16;
    // The small slack keeps rounding noise in w * 600 from adding a column, and the lower limit of
    // 1 lets a box of no width still be sampled.
    const int gx = std::clamp(static_cast<int>(std::ceil(w * kFinest - 1e-9)), 1, kMaxGrid);
    const int gy = std::clamp(static_cast<int>(std::ceil(h * kFinest - 1e-9)), 1, kMaxGrid);
    constexpr size_t kChunk = 256;
    double px[kChunk], py[kChunk];
    Rgb got[kChunk];
    const double scale = 1.0 / (gx * gy);
    for (size_t i = 0; i < n; i += kChunk) {
        const size_t count = std::min(kChunk, n - i);
        for (size_t k = 0; k < count; ++k) out[i + k] = {};
        // Each pass takes the same grid point of every box in the chunk, so at_many runs once per
        // grid point and chunk, not once per box.
        for (int a = 0; a < gy; ++a)
            for (int b = 0; b < gx; ++b) {
                for (size_t k = 0; k < count; ++k) {
                    px[k] = x[i + k] + (b + 0.5) * w / gx;
                    py[k] = y[i + k] + (a + 0.5) * h / gy;
                }
                at_many(px, py, count, got);
                for (size_t k = 0; k < count; ++k) {
                    out[i + k].r += got[k].r * scale;
                    out[i + k].g += got[k].g * scale;
                    out[i + k].b += got[k].b * scale;
                }
            }
    }
}

std::shared_ptr<const Face> plain_face(Rgb colour) { return std::make_shared<PlainFace>(colour); }

std::shared_ptr<const Face> chart_front_face() { return std::make_shared<ChartFace>(false, 8.5); }
std::shared_ptr<const Face> chart_back_face() { return std::make_shared<ChartFace>(true, 8.5); }

Sheet chart_sheet(double width_in, double length_in) {
    Sheet s;
    s.width_in = width_in;
    s.length_in = length_in;
    s.front = std::make_shared<ChartFace>(false, width_in);
    s.back = std::make_shared<ChartFace>(true, width_in);
    return s;
}

Sheet blank_sheet(double width_in, double length_in) {
    Sheet s;
    s.width_in = width_in;
    s.length_in = length_in;
    return s;
}

// The chart faces stay unrotated; the angle is only recorded on the sheet.
Sheet skewed_sheet(double angle_deg, double width_in, double length_in) {
    Sheet s = chart_sheet(width_in, length_in);
    s.skew_deg = angle_deg;
    return s;
}

Sheet long_sheet(double length_in) { return chart_sheet(8.5, length_in); }

// The pair becomes one longer sheet: two 11 inch sheets overlapping by 2 put the second at 9 and
// give a length of 20. The faces are shared with the inputs, not copied.
Sheet double_feed(const Sheet& first, const Sheet& second, double overlap_in) {
    Sheet s;
    s.width_in = std::max(first.width_in, second.width_in);
    const double start = first.length_in - overlap_in;
    s.length_in = start + second.length_in;
    s.front = std::make_shared<StackedFace>(first.front, first.length_in, second.front, start);
    s.back = std::make_shared<StackedFace>(first.back, first.length_in, second.back, start);
    return s;
}

}  // namespace simulator
