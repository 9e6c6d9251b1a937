// Sheets: faces from PNG, JPEG and PNM files with a physical size, refused
// files, built-in chart features, skewed and double-fed geometry, and an
// image sheet scanned through the path.
#include "wire.h"

#include <platform/winerror.h>

#include <png.h>
#include <stdio.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using simulator::Face;
using simulator::Sheet;

namespace {

// Each test gets its own directory, and the destructor removes it with everything in it, so the
// images exist only while the object is in scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array rather
        // than a pointer to a literal.
        char tmpl[] = "/tmp/simsheetXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A 4 x 2 image: left half red, right half blue.
std::vector<uint8_t> two_colour(int w, int h) {
    // The bytes start at zero, so green never needs writing. Width 64 makes columns 0 to 31 red
    // and 32 to 63 blue; with an odd width the middle column is blue.
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = x < w / 2 ? 255 : 0;
            p[2] = x < w / 2 ? 0 : 255;
        }
    return rgb;
}

// ASSERT_NE needs a void function and leaves only this helper, so after a failed open the calling
// test carries on and then fails at its own load.
void write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Eight-bit RGB without interlacing lets each row be handed over once, top to bottom, as w * 3
    // bytes straight from the packed buffer.
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, &rgb[static_cast<size_t>(y) * w * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

void write_jpeg(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    // Full quality keeps the compression loss small enough for the 0.9 and 0.1 colour limits that
    // the PNG and PPM copies also have to meet.
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter and the row
    // offset follows from the library's own position.
    while (c.next_scanline < c.image_height) {
        // JSAMPROW points to non-const samples, hence the cast; the compressor only reads the row.
        JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

void write_file(const std::string& path, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // Binary mode and the string's own length keep zero bytes and line ends as given.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(SimulatorSheets, ImageFilesBecomeFacesOfAPhysicalSize) {
    TempDir dir;
    const auto rgb = two_colour(64, 32);
    write_png(dir.file("a.png"), 64, 32, rgb);
    write_jpeg(dir.file("a.jpg"), 64, 32, rgb);
    // The comment line sits between the magic number and the size, so the loader has to skip it to
    // find 64 and 32.
    std::string ppm = "P6\n# two colours\n64 32\n255\n";
    ppm.append(reinterpret_cast<const char*>(rgb.data()), rgb.size());
    write_file(dir.file("a.ppm"), ppm);
    // The maximum here is 100, so sample 100 must come back as 1.0; a loader that always divided
    // by 255 would give about 0.39.
    std::string pgm = "P2\n2 1\n100\n0 100\n";
    write_file(dir.file("g.pgm"), pgm);

    for (const char* name : {"a.png", "a.jpg", "a.ppm"}) {
        std::shared_ptr<const Face> f;
        ASSERT_EQ(simulator::load_image_face(dir.file(name), 4.0, 2.0, &f), ERROR_SUCCESS) << name;
        // 64 pixels over 4 inches is 16 per inch, so the points fall in columns 8 and 56, far from
        // the colour change at 2 inches where JPEG blurs the edge.
        const auto left = f->at(0.5, 1.0), right = f->at(3.5, 1.0);
        EXPECT_GT(left.r, 0.9) << name;
        EXPECT_LT(left.b, 0.1) << name;
        EXPECT_GT(right.b, 0.9) << name;
        EXPECT_LT(right.r, 0.1) << name;
    }
    std::shared_ptr<const Face> g;
    ASSERT_EQ(simulator::load_image_face(dir.file("g.pgm"), 2.0, 1.0, &g), ERROR_SUCCESS);
    EXPECT_DOUBLE_EQ(g->at(0.5, 0.5).g, 0.0);
    EXPECT_DOUBLE_EQ(g->at(1.5, 0.5).g, 1.0);

    Sheet s;
    ASSERT_EQ(simulator::image_sheet(dir.file("a.png"), dir.file("a.jpg"), 4.0, 2.0, &s), ERROR_SUCCESS);
    EXPECT_TRUE(s.front && s.back);
}

TEST(SimulatorSheets, UnreadableImagesAreRefused) {
    TempDir dir;
    write_file(dir.file("text.png"), "not an image at all");
    // The explicit length is needed because the zero bytes would end a C string early. The 16
    // bytes are the signature, a chunk length of 13 and the chunk name, with none of the 13 bytes
    // following.
    write_file(dir.file("trunc.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write_file(dir.file("trunc.jpg"), std::string("\xFF\xD8\xFF\xE0\0\x10JFIF", 10));
    // A 10 x 10 colour image needs 300 sample bytes and only three follow the header.
    write_file(dir.file("short.ppm"), "P6\n10 10\n255\nabc");
    write_file(dir.file("bad.pgm"), "P2\n-3 2\n255\n");
    struct Case {
        std::string path;
        double w, h;
        DWORD expected;
    } cases[] = {
        {dir.file("missing.png"), 1, 1, ERROR_FILE_NOT_FOUND},
        {dir.file("text.png"), 1, 1, ERROR_BAD_FORMAT},
        {dir.file("trunc.png"), 1, 1, ERROR_BAD_FORMAT},
        {dir.file("trunc.jpg"), 1, 1, ERROR_BAD_FORMAT},
        {dir.file("short.ppm"), 1, 1, ERROR_BAD_FORMAT},
        {dir.file("bad.pgm"), 1, 1, ERROR_BAD_FORMAT},
        {dir.file("text.png"), 0, 1, ERROR_INVALID_PARAMETER},
    };
    // The last case pairs a bad file with a zero width and expects the parameter error, so the
    // size check takes precedence over the content.
    for (const auto& c : cases) {
        std::shared_ptr<const Face> f;
        EXPECT_EQ(simulator::load_image_face(c.path, c.w, c.h, &f), c.expected) << c.path;
        EXPECT_FALSE(f);
    }
    Sheet s;
    EXPECT_EQ(simulator::image_sheet(dir.file("missing.png"), "", 1, 1, &s), ERROR_FILE_NOT_FOUND);
}

TEST(SimulatorSheets, ChartFeaturesSitWhereDocumented) {
    using G = simulator::ChartGeometry;
    const Sheet s = simulator::chart_sheet();
    auto grey = [](simulator::Rgb c) { return c.g; };
    EXPECT_DOUBLE_EQ(grey(s.front->at(G::kMarkOffset + 0.01, G::kMarkOffset + 0.01)), simulator::kInkBlack);
    EXPECT_DOUBLE_EQ(grey(s.front->at(0.1, 0.1)), simulator::kPaperWhite);
    // The ruler line starts at 3 inches and is G::kRulerWidth wide, so 0.0005 inch past its edge
    // is already ink.
    EXPECT_DOUBLE_EQ(grey(s.front->at(3.0005, 0.5)), simulator::kInkBlack);  // ruler
    // Patch colours are built from paper and ink levels, not from 1 and 0: red is at paper level
    // while green is at ink level.
    EXPECT_DOUBLE_EQ(s.front->at(G::kRedLeft + 0.1, G::kPatchTop + 0.1).r, simulator::kPaperWhite);
    EXPECT_DOUBLE_EQ(s.front->at(G::kRedLeft + 0.1, G::kPatchTop + 0.1).g, simulator::kInkBlack);
    // The back's mark is on the other corner.
    EXPECT_DOUBLE_EQ(grey(s.back->at(G::kMarkOffset + 0.01, G::kMarkOffset + 0.01)), simulator::kPaperWhite);
    EXPECT_DOUBLE_EQ(grey(s.back->at(8.5 - G::kMarkOffset - 0.01, G::kMarkOffset + 0.01)), simulator::kInkBlack);
}

TEST(SimulatorSheets, SkewedSheetIsLongerOnThePathAndDoubleFeedsAddUp) {
    const Sheet straight = simulator::skewed_sheet(0, 4, 6);
    const Sheet turned = simulator::skewed_sheet(15, 4, 6);
    // Height of the box around a rotated rectangle. For 4 x 6 at 15 degrees it is 4 * 0.2588 + 6 *
    // 0.9659, about 6.83, just above the 6.8 limit below.
    const auto ext = [](const Sheet& s) {
        return s.width_in * std::fabs(std::sin(s.skew_deg * M_PI / 180)) +
               s.length_in * std::cos(s.skew_deg * M_PI / 180);
    };
    EXPECT_DOUBLE_EQ(ext(straight), 6.0);
    EXPECT_GT(ext(turned), 6.8);
    const Sheet pair = simulator::double_feed(simulator::blank_sheet(8.5, 11), simulator::blank_sheet(8.5, 11), 2);
    // Two 11-inch sheets overlapping by 2 inches: 11 + 11 - 2 = 20.
    EXPECT_DOUBLE_EQ(pair.length_in, 20.0);
}

TEST(SimulatorSheets, SkewedSheetEdgeDriftsAcrossTheScan) {
    // The left paper edge moves by tan(angle) pixels per line.
    simulator::Scanner s;
    simtest::Wire w(s);
    s.load_tray({simulator::skewed_sheet(10, 4, 6)});
    simtest::ScanPlan p;
    p.colour = false;
    simtest::start_scan(w, p);
    std::vector<uint8_t> d;
    w.bulk_read(0x1100002, 2, &d);
    std::vector<uint8_t> raw;
    ASSERT_EQ(w.bulk_read(0x10000000, 1200 * p.line_bytes(), &raw), ERROR_SUCCESS);
    const auto dec = simtest::decode(raw, p, {false, false});
    // Takes the first pixel of the line as the backing level and returns the first one more than
    // 10 above it, or -1 if there is none. It relies on the sheet not reaching column 0.
    auto left_edge = [&](size_t line) {
        const uint16_t backing = dec.at(0, line, 0, 0, 1);
        for (int x = 0; x < dec.width; ++x)
            if (dec.at(0, line, x, 0, 1) > backing + 10) return x;
        return -1;
    };
    const int a = left_edge(900), b = left_edge(1100);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Over 200 lines a 10-degree edge moves about 35.3 pixels. The absolute value leaves the
    // direction of the skew open, and 3 pixels allow for whole-pixel edge positions.
    EXPECT_NEAR(std::abs(b - a), 200 * std::tan(10 * M_PI / 180), 3);
}

TEST(SimulatorSheets, ImageSheetScansWithItsColours) {
    TempDir dir;
    write_png(dir.file("a.png"), 64, 32, two_colour(64, 32));
    Sheet sheet;
    ASSERT_EQ(simulator::image_sheet(dir.file("a.png"), "", 4.0, 2.0, &sheet), ERROR_SUCCESS);
    simulator::Scanner s;
    simtest::Wire w(s);
    s.load_tray({sheet});
    simtest::ScanPlan p;
    simtest::start_scan(w, p);
    std::vector<uint8_t> d;
    w.bulk_read(0x1100002, 2, &d);
    std::vector<uint8_t> raw;
    ASSERT_EQ(w.bulk_read(0x10000000, 300 * p.line_bytes(), &raw), ERROR_SUCCESS);
    const auto dec = simtest::decode(raw, p, {false, false});
    // At 300 dpi the 4-inch sheet is 1200 pixels wide, centred in a line of 2554, so it starts at
    // 677. Offsets 150 and 1050 are 0.5 and 3.5 inches in, the middle of each half.
    const int left = (2554 - 1200) / 2;
    EXPECT_GT(dec.at(0, 50, left + 150, 0, 3), dec.at(0, 50, left + 150, 2, 3) + 50);   // red half
    EXPECT_GT(dec.at(0, 50, left + 1050, 2, 3), dec.at(0, 50, left + 1050, 0, 3) + 50);  // blue half
}

TEST(SimulatorSheets, PhotoPatternIsTheSameEveryTimeAndVariesFromPixelToPixel) {
    const auto a = simulator::photo_face(), b = simulator::photo_face();
    const Sheet sheet = simulator::photo_sheet();
    int differs_from_left = 0, back_differs = 0;
    simulator::Rgb last{};
    for (int i = 0; i < 1000; ++i) {
        // Steps of one pixel at 300 dpi, sampled at pixel centres, while y creeps down a tenth as
        // fast.
        const double x = (i + 0.5) / 300.0 + 1.0, y = 4.0 + i / 3000.0;
        const simulator::Rgb p = a->at(x, y), q = b->at(x, y), back = sheet.back->at(x, y);
        // The two faces were made by separate calls, so exact equality shows that the pattern
        // depends on the position and not on the instance or on earlier reads.
        ASSERT_EQ(p.r, q.r);
        ASSERT_EQ(p.g, q.g);
        ASSERT_EQ(p.b, q.b);
        if (i > 0 && (p.r != last.r || p.g != last.g || p.b != last.b)) ++differs_from_left;
        if (back.r != p.r || back.g != p.g || back.b != p.b) ++back_differs;
        last = p;
    }
    EXPECT_GT(differs_from_left, 900);  // grain on every pixel, like a photograph
    EXPECT_GT(back_differs, 900);       // the back is another picture
}

namespace {

// A face that only answers points: a black line [3, 3 + width) inches
// across, white elsewhere.
class PointLineFace final : public Face {
public:
    explicit PointLineFace(double width) : width_(width) {}
    // Only the point query is overridden, so area_many on this face runs the default of Face,
    // which is what the point-only case measures.
    simulator::Rgb at(double x, double) const override {
        const double v = x >= 3.0 && x < 3.0 + width_ ? 0.0 : 1.0;
        return {v, v, v};
    }

private:
    double width_;
};

// What a pixel at `dpi` reports over the box whose left edge lies `phase`
// of a pixel before x = 3 inches, at height y.
double pixel_over_line(const Face& f, int dpi, double phase, double y, bool down = false) {
    const double a = 3.0 - phase / dpi, b = y;
    // Swapping the axes lets the same arithmetic measure a line that runs across the page instead
    // of down it.
    const double x0 = down ? b : a, y0 = down ? a : b;
    simulator::Rgb out;
    f.area_many(&x0, &y0, 1, 1.0 / dpi, 1.0 / dpi, &out);
    return out.g;
}

// A sensor pixel reports the mean over its footprint: at 50 and 100 dpi a
// thin line darkens the pixel it falls in by the share of the pixel it
// covers, wherever in the pixel it lies, for the chart's 2/300-inch rulers
// (across and down, exactly), a 1-point line printed in an image file
// (exactly, by the image's pixel squares), and a face that only answers
// points (to the grid of 600 points per inch the default keeps).
TEST(SimulatorSheets, ThinLinesDarkenLowResolutionPixelsByTheirCoverage) {
    using G = simulator::ChartGeometry;
    const Sheet chart = simulator::chart_sheet();
    // A letter page at 72 pixels per inch with a black column at 3 inches:
    // a 1-point line.
    std::vector<uint8_t> rgb(612 * 792 * 3, 255);
    // Column 216 is 3 * 72, so the black column covers 3 to 3 + 1/72 inches.
    for (int y = 0; y < 792; ++y)
        for (int c = 0; c < 3; ++c) rgb[(static_cast<size_t>(y) * 612 + 216) * 3 + c] = 0;
    const auto point_line = simulator::pixel_face(612, 792, rgb, 8.5, 11.0);
    const PointLineFace grid_line(4.0 / 600);
    // The cases hold references, so the chart, the image face and the point face have to outlive
    // the table. The point-only tolerance of 1/12 is half a grid column at 100 dpi, where a pixel
    // spans six.
    const struct {
        const char* what;
        const Face& face;
        double line_in, white, ink, tolerance;
        bool down;
    } cases[] = {
        {"ruler across", *chart.front, G::kRulerWidth, simulator::kPaperWhite, simulator::kInkBlack, 1e-9, false},
        {"ruler down", *chart.front, G::kRulerWidth, simulator::kPaperWhite, simulator::kInkBlack, 1e-9, true},
        {"1-point line in an image", *point_line, 1.0 / 72, 1.0, 0.0, 1e-9, false},
        {"point-only face", grid_line, 4.0 / 600, 1.0, 0.0, 1.0 / 12 + 1e-9, false},
    };
    for (const auto& c : cases) {
        for (int dpi : {50, 100}) {
            for (double phase : {0.0, 0.1, 0.25}) {
                // The share of the pixel [3 - phase, 4 - phase) / dpi the line covers.
                const double coverage = std::min(c.line_in * dpi, 1.0 - phase);
                const double expected = c.white - coverage * (c.white - c.ink);
                SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(dpi) + " dpi, phase " +
                             std::to_string(phase));
                const double got = pixel_over_line(c.face, dpi, phase, 5.3, c.down);
                EXPECT_NEAR(got, expected, c.tolerance);
                // The smallest coverage in the table is 1/3, which stays above 0.2 even after
                // losing the 1/12 tolerance.
                EXPECT_LT(got, c.white - 0.2 * (c.white - c.ink));  // visibly darker than paper
            }
        }
    }
    // A line split between two pixels shares its darkness between them.
    const double left = pixel_over_line(*chart.front, 100, 0.995, 5.3);
    const double right = pixel_over_line(*chart.front, 100, -0.005, 5.3);
    const double spent = 2 * simulator::kPaperWhite - left - right;
    EXPECT_NEAR(spent, G::kRulerWidth * 100 * (simulator::kPaperWhite - simulator::kInkBlack), 1e-9);
    EXPECT_GT(simulator::kPaperWhite - left, 0.0);
}

}  // namespace
