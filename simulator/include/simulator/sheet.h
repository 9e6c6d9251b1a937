// Sheets of paper for the simulated scanner: a physical object with a size and
// one or two printed faces, each a function from a position on the face to a
// reflectance. Built-in test patterns and user images both produce these.
#pragma once
#include <platform/winerror.h>
#include <platform/wintypes.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simulator {

// Reflectance per colour, 0 (black) to 1 (perfect white).
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// What is printed on one side of a sheet. Coordinates are inches from the
// face's top-left corner as a reader holding that side up sees it; the top is
// the edge that enters the scanner first. at() is only asked for positions on
// the face.
class Face {
public:
    virtual ~Face() = default;
    virtual Rgb at(double x_in, double y_in) const = 0;
    // The same values as at() for n points at once: the sensors take a whole
    // row per line, and one call per row keeps that loop tight.
    virtual void at_many(const double* x_in, const double* y_in, size_t n, Rgb* out) const {
        for (size_t i = 0; i < n; ++i) out[i] = at(x_in[i], y_in[i]);
    }
    // The mean reflectance over n boxes of one size, w_in x h_in, with their
    // top-left corners at (x_in[i], y_in[i]): what a sensor pixel reports is
    // the light of its whole footprint, so detail finer than a pixel shows as
    // a share of its darkness rather than appearing or vanishing with the
    // phase of the pixel grid. Parts of a box off the face count as the
    // face's nearest content. This version averages a grid of points at
    // least 600 to the inch; faces that know their shapes do it exactly.
    virtual void area_many(const double* x_in, const double* y_in, size_t n, double w_in, double h_in,
                           Rgb* out) const;
    // True, with the colour, when every point of the face has the same one.
    virtual bool uniform(Rgb* /*colour*/) const { return false; }
};

struct Sheet {
    double width_in = 8.5;
    double length_in = 11.0;
    // Rotation of the sheet on the paper path, in degrees; positive turns the
    // sheet clockwise as the front sensor sees it.
    double skew_deg = 0.0;
    std::shared_ptr<const Face> front;  // null: blank paper
    std::shared_ptr<const Face> back;   // null: blank paper
};

constexpr double kPaperWhite = 0.8;
constexpr double kInkBlack = 0.05;
constexpr double mm_to_in(double mm) { return mm / 25.4; }

// A face of one uniform reflectance.
std::shared_ptr<const Face> plain_face(Rgb colour);

// The geometry chart: white paper with a black 1/3-inch square 1/6 inch from
// the top-left corner, 2/300-inch ruler lines every inch across and down, and
// pure red, green and blue patches (1/2 inch squares, tops at 2 inches, lefts
// at 1, 2 and 3 inches). Its back (chart_back_face) carries the square at the
// top-right corner instead and no patches, so the two sides and their
// orientation can be told apart.
std::shared_ptr<const Face> chart_front_face();
std::shared_ptr<const Face> chart_back_face();

// Where the chart's features sit (inches), for tests that look for them.
struct ChartGeometry {
    static constexpr double kMarkOffset = 1.0 / 6.0;
    static constexpr double kMarkSize = 1.0 / 3.0;
    static constexpr double kRulerWidth = 2.0 / 300.0;
    static constexpr double kPatchTop = 2.0;
    static constexpr double kPatchSize = 0.5;
    static constexpr double kRedLeft = 1.0, kGreenLeft = 2.0, kBlueLeft = 3.0;
};

// Letter-size chart sheet, both faces printed.
Sheet chart_sheet(double width_in = 8.5, double length_in = 11.0);
// Blank white paper.
Sheet blank_sheet(double width_in = 8.5, double length_in = 11.0);
// A chart sheet fed at an angle.
Sheet skewed_sheet(double angle_deg, double width_in = 4.0, double length_in = 6.0);
// A sheet longer than any document the scanner accepts: what two sheets
// overlapping in a double feed look like to the paper path.
Sheet long_sheet(double length_in);
Sheet double_feed(const Sheet& first, const Sheet& second, double overlap_in);

// The largest image a face takes: no more pixels than the widest and longest
// sheet the scanner feeds shows at the finest resolution its sensors render,
// and neither side longer than that sheet's length there. Anything larger
// would only be thrown away by the sampling, at the cost of its memory.
struct ImageLimits {
    static constexpr double kWidestSheetIn = 8.5;
    static constexpr double kLongestSheetIn = 37.0;
    static constexpr int kFinestDpi = 600;
    static constexpr uint64_t kMaxSide = static_cast<uint64_t>(kLongestSheetIn * kFinestDpi);
    static constexpr uint64_t kMaxPixels = static_cast<uint64_t>(kWidestSheetIn * kFinestDpi) * kMaxSide;
    // The sensors' span ahead of the widest sheet's left edge. The feeder is
    // a little wider than that sheet (2553 pixels at 300 dpi) and its guides
    // centre the paper: a front-end centres its frame the same way, one
    // whole 300 dpi pixel in, and the sheet's edge lies there.
    static constexpr double kLeadInIn = 1.0 / 300.0;
};

// A face from 8-bit RGB pixels in memory (width x height, rows top first)
// stretched over width_in x length_in, sampled as image files are.
std::shared_ptr<const Face> pixel_face(int width, int height, std::vector<uint8_t> rgb, double width_in,
                                       double length_in);

// A photograph-like face: smooth colour gradients, soft shapes and grain,
// generated the same way every time at 300 pixels per inch.
std::shared_ptr<const Face> photo_face(double width_in = 8.5, double length_in = 11.0);
// A sheet with photo faces on both sides (the back a different picture).
Sheet photo_sheet(double width_in = 8.5, double length_in = 11.0);

// A face from an image file (PNG, JPEG, or PNM: P2, P3, P5, P6) stretched over
// width_in x length_in. Returns ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_BAD_FORMAT (unreadable, damaged or unknown content),
// ERROR_NOT_SUPPORTED (the header declares an image beyond ImageLimits; it is
// refused before anything is allocated for it), ERROR_NOT_ENOUGH_MEMORY or
// ERROR_INVALID_PARAMETER (a size that is not positive). It never throws.
DWORD load_image_face(const std::string& path, double width_in, double length_in,
                      std::shared_ptr<const Face>* out);
// The pixels of an image file as read for a face, 8-bit RGB (gray files
// expanded), with the same results as load_image_face.
struct ImagePixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, row by row
};
DWORD load_image_pixels(const std::string& path, ImagePixels* out);
// A sheet from one or two image files; back_path empty for a blank back.
DWORD image_sheet(const std::string& front_path, const std::string& back_path, double width_in,
                  double length_in, Sheet* out);

}  // namespace simulator
