// The row-by-row PNG: what libpng reads back is the image given, whatever
// its kind, width and length, its header naming the length once known.
#include "png_stream.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <random>
#include <vector>

namespace {

// Since decode asks libpng for no conversion, 1-bit pixels stay packed eight to a byte, the layout
// in which the tests hand rows to PngStream.
struct Decoded {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = -1;
    std::vector<uint8_t> rows;
};

bool decode(FILE* f, Decoded* d) {
    rewind(f);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns nonzero. A failure
    // in a later call thus ends as false, with d perhaps partly filled and the file left open for
    // the caller.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    d->bit_depth = png_get_bit_depth(png, info);
    d->color_type = png_get_color_type(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    d->rows.resize(stride * d->height);
    for (uint32_t y = 0; y < d->height; ++y) png_read_row(png, &d->rows[y * stride], nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

struct Shape {
    const char* name;
    uint32_t width, lines;
    bool color;
    int bits;
    bool noise;  // rows that deflate leaves large, so that the data spans many chunks
};

TEST(PngStreamTest, LibpngReadsBackEveryShapeAsGiven) {
    const Shape shapes[] = {
        {"colour", 1700, 40, true, 8, false},   {"gray", 1275, 33, false, 8, false},
        {"one pixel", 1, 1, true, 8, false},    {"line art, whole bytes", 2544, 20, false, 1, false},
        {"line art, 5 bits over", 2549, 21, false, 1, false}, {"colour noise", 5100, 120, true, 8, true},
    };
    std::mt19937 random(7);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        // A 1-bit row rounds up to whole bytes: 2544 pixels take 318, 2549 take 319 with three
        // bits left over.
        const size_t stride = s.bits == 1 ? (s.width + 7) / 8 : size_t(s.width) * (s.color ? 3 : 1);
        std::vector<uint8_t> image(stride * s.lines);
        // The smooth pattern rises by 3 a row and by 1 every five bytes, wrapping at 256: row 2,
        // byte 10 gives 6 + 2 = 8.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = s.noise ? uint8_t(random()) : uint8_t((i / stride) * 3 + (i % stride) / 5);
        // Bits past the last pixel carry no image data, so a reader need not return them; zeroing
        // them keeps the comparison exact. With 5 bits over, 0xFF00 >> 5 is 0x7F8, whose low byte
        // 0xF8 keeps the top five. A width divisible by 8 must skip this: the mask would be 0 and
        // wipe eight real pixels.
        if (s.bits == 1 && s.width % 8)
            for (uint32_t y = 0; y < s.lines; ++y) image[y * stride + stride - 1] &= uint8_t(0xFF00 >> (s.width % 8));
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        scanstack::PngStream png;
        std::string problem;
        ASSERT_TRUE(png.start(f, s.width, s.color, s.bits, &problem)) << problem;
        for (uint32_t y = 0; y < s.lines; ++y) ASSERT_TRUE(png.row(&image[y * stride], &problem)) << problem;
        ASSERT_TRUE(png.end(&problem)) << problem;
        // The rewind in decode reports no failure, so a write that cannot reach the file has to be
        // caught here.
        ASSERT_EQ(fflush(f), 0);
        Decoded d;
        ASSERT_TRUE(decode(f, &d));
        fclose(f);
        EXPECT_EQ(d.width, s.width);
        EXPECT_EQ(d.height, s.lines);
        EXPECT_EQ(d.bit_depth, s.bits);
        EXPECT_EQ(d.color_type, s.color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
        EXPECT_TRUE(d.rows == image);
    }
}

// The resolution a side was scanned at, as libpng reads it: pixels per
// metre, the metre its unit; none when none is given.
TEST(PngStreamTest, TheFileCarriesTheResolutionGiven) {
    // An inch is 0.0254 m, so 300 dpi is 11811.02 and becomes 11811, while 150 dpi is 5905.51 and
    // must round up to 5906. The unequal pair would show swapped axes.
    struct Case {
        uint32_t x_dpi, y_dpi;
        bool has;
        png_uint_32 x_ppm, y_ppm;
    } cases[] = {{300, 300, true, 11811, 11811}, {100, 100, true, 3937, 3937}, {600, 300, true, 23622, 11811},
                 {150, 150, true, 5906, 5906},   {0, 0, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x_dpi) + " x " + std::to_string(c.y_dpi));
        FILE* f = tmpfile();
        ASSERT_NE(f, nullptr);
        scanstack::PngStream png;
        std::string problem;
        const uint8_t row[3] = {1, 2, 3};
        ASSERT_TRUE(png.start(f, 3, false, 8, &problem, c.x_dpi, c.y_dpi)) << problem;
        ASSERT_TRUE(png.row(row, &problem));
        ASSERT_TRUE(png.end(&problem));
        ASSERT_EQ(fflush(f), 0);
        rewind(f);
        png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(read);
        ASSERT_FALSE(setjmp(png_jmpbuf(read)));
        png_init_io(read, f);
        png_read_info(read, info);
        png_uint_32 x = 0, y = 0;
        int unit = -1;
        // png_get_pHYs returns 0 when the file has no such chunk, which is what a resolution of 0
        // x 0 must lead to.
        EXPECT_EQ(png_get_pHYs(read, info, &x, &y, &unit) != 0, c.has);
        if (c.has) {
            EXPECT_EQ(x, c.x_ppm);
            EXPECT_EQ(y, c.y_ppm);
            EXPECT_EQ(unit, PNG_RESOLUTION_METER);
        }
        png_destroy_read_struct(&read, &info, nullptr);
        fclose(f);
    }
}

TEST(PngStreamTest, AnImageWithoutRowsIsRefused) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    scanstack::PngStream png;
    std::string problem;
    ASSERT_TRUE(png.start(f, 16, false, 8, &problem));
    // start is not told the number of lines, so it succeeds; only end can know that none came.
    EXPECT_FALSE(png.end(&problem));
    EXPECT_EQ(problem, "an image without lines");
    fclose(f);
}

}  // namespace
