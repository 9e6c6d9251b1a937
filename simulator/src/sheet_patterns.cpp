// Built-in test sheets: plain paper, the geometry chart (marks, rulers,
// colour patches) with a distinct back, skewed, long and double-fed sheets.
#include <simulator/sheet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace simulator {

namespace {

class PlainFace final : public Face {
public:
    explicit PlainFace(Rgb c) : c_(c) {}
    Rgb at(double, double) const override { return c_; }
    void at_many(const double*, const double*, size_t n, Rgb* out) const override { std::fill_n(out, n, c_); }
    bool uniform(Rgb* colour) const override {
        *colour = c_;
        return true;
    }

private:
    Rgb c_;
};

bool inside(double v, double start, double size) { return v >= start && v < start + size; }

class ChartFace final : public Face {
public:
    ChartFace(bool back, double width_in) : back_(back), width_(width_in) {}
    Rgb at(double x, double y) const override { return value(x, y); }
    void at_many(const double* x, const double* y, size_t n, Rgb* out) const override {
        for (size_t i = 0; i < n; ++i) out[i] = value(x[i], y[i]);
    }

private:
    Rgb value(double x, double y) const {
        using G = ChartGeometry;
        const Rgb black{kInkBlack, kInkBlack, kInkBlack};
        const double mark_left = back_ ? width_ - G::kMarkOffset - G::kMarkSize : G::kMarkOffset;
        if (inside(x, mark_left, G::kMarkSize) && inside(y, G::kMarkOffset, G::kMarkSize)) return black;
        if (!back_ && inside(y, G::kPatchTop, G::kPatchSize)) {
            if (inside(x, G::kRedLeft, G::kPatchSize)) return {kPaperWhite, kInkBlack, kInkBlack};
            if (inside(x, G::kGreenLeft, G::kPatchSize)) return {kInkBlack, kPaperWhite, kInkBlack};
            if (inside(x, G::kBlueLeft, G::kPatchSize)) return {kInkBlack, kInkBlack, kPaperWhite};
        }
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
    bool uniform(Rgb* colour) const override {
        Rgb a{kPaperWhite, kPaperWhite, kPaperWhite}, b = a;
        if (first_ && !first_->uniform(&a)) return false;
        if (second_ && !second_->uniform(&b)) return false;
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

Sheet skewed_sheet(double angle_deg, double width_in, double length_in) {
    Sheet s = chart_sheet(width_in, length_in);
    s.skew_deg = angle_deg;
    return s;
}

Sheet long_sheet(double length_in) { return chart_sheet(8.5, length_in); }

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
