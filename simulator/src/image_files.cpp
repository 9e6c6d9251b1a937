// Faces from image files (PNG through libpng, JPEG through libjpeg, PNM
// read here) stretched over a physical size and sampled nearest-neighbour.
#include <simulator/sheet.h>

#include <png.h>
#include <stdio.h>
#include <jpeglib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace simulator {

namespace {

// Pixel (px, py) starts at byte (py * width + px) * 3, with no padding between rows. Sampling
// clamps to width - 1 and height - 1, so an image needs at least one pixel each way; the file
// readers refuse empty ones.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

// A face that owns its decoded pixels and maps face positions to them by proportion. w_ and h_
// must be positive and in the unit of the x and y passed in, since every lookup divides by them.
class ImageFace final : public Face {
public:
    ImageFace(Pixels p, double w, double h) : p_(std::move(p)), w_(w), h_(h) {}
    Rgb at(double x, double y) const override { return value(x, y); }
    void at_many(const double* x, const double* y, size_t n, Rgb* out) const override {
        for (size_t i = 0; i < n; ++i) out[i] = value(x[i], y[i]);
    }
    // Each image pixel is a uniform square on the face: a box's mean weighs
    // the pixels it touches by the area it shares with each.
    void area_many(const double* x, const double* y, size_t n, double w, double h, Rgb* out) const override {
        // Pixels per unit of face length: 850 pixels over a width of 8.5 give 100.
        const double sx = p_.width / w_, sy = p_.height / h_;
        // The boxes of a sensor row share their band: its rows are worked
        // out once.
        Span rows{};
        // The last y that rows was worked out for, compared exactly. The i == 0 test is needed as
        // well, because a first box at y = 0 would match this starting value and use the empty
        // span.
        double rows_for = 0;
        for (size_t i = 0; i < n; ++i) {
            const Span cols = span(x[i] * sx, (x[i] + w) * sx, p_.width);
            if (i == 0 || y[i] != rows_for) {
                rows = span(y[i] * sy, (y[i] + h) * sy, p_.height);
                rows_for = y[i];
            }
            // A box inside one pixel, or off the image, takes that pixel's colour directly. No
            // weighting is done, so the result equals what value() gives for the same pixel.
            if (cols.first == cols.last && rows.first == rows.last) {
                const uint8_t* v = &p_.rgb[(static_cast<size_t>(rows.first) * p_.width + cols.first) * 3];
                out[i] = {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0};
                continue;
            }
            double r = 0, g = 0, b = 0, total = 0;
            for (int py = rows.first; py <= rows.last; ++py) {
                const double wy = rows.weight(py);
                if (wy <= 0) continue;
                const uint8_t* row = &p_.rgb[static_cast<size_t>(py) * p_.width * 3];
                for (int px = cols.first; px <= cols.last; ++px) {
                    const double wt = wy * cols.weight(px);
                    if (wt <= 0) continue;
                    const uint8_t* v = row + static_cast<size_t>(px) * 3;
                    r += wt * v[0];
                    g += wt * v[1];
                    b += wt * v[2];
                    total += wt;
                }
            }
            // Without any shared area the division below would be by zero, so the box falls back
            // to the pixel under its top-left corner.
            if (total <= 0) {
                out[i] = value(x[i], y[i]);
                continue;
            }
            // One factor both divides by the covered area and brings 0..255 down to 0..1.
            const double k = 1.0 / (255.0 * total);
            out[i] = {r * k, g * k, b * k};
        }
    }

private:
    // The pixels [first, last] that [a, b) (in pixels) touches, clamped to
    // the image, and the length each shares with it; a range off the image
    // takes its edge pixel.
    struct Span {
        int first, last;
        double a, b;
        // A single pixel weighs 1 whatever its overlap: the weights are divided by their total
        // afterwards, and a range off the image has a = b, which would otherwise weigh nothing.
        double weight(int p) const {
            if (first == last) return 1.0;
            return std::min(b, p + 1.0) - std::max(a, static_cast<double>(p));
        }
    };
    // Example: span(2.25, 4.5, 10) gives pixels 2 to 4 with weights 0.75, 1 and 0.5. size must be
    // at least 1, or the clamps to size - 1 have no valid range.
    static Span span(double a, double b, int size) {
        const double lo = std::clamp(a, 0.0, static_cast<double>(size)), hi = std::clamp(b, 0.0, static_cast<double>(size));
        // Clamping leaves nothing of a range wholly off the image: [-3, -1) becomes pixel 0, and
        // one past the right end becomes size - 1.
        if (hi <= lo) {
            const int p = std::clamp(static_cast<int>(std::floor(a)), 0, size - 1);
            return {p, p, lo, hi};
        }
        // Slivers below a billionth of a pixel are rounding, not coverage.
        constexpr double kSliver = 1e-9;
        // A start of 2.9999999999 counts as 3 and an end of 5.0000000001 as 5, giving pixels 3 and
        // 4 rather than 2 to 5. The lower clamp on last keeps at least one pixel for a very narrow
        // range.
        const int first = std::clamp(static_cast<int>(std::floor(lo + kSliver)), 0, size - 1);
        const int last = std::clamp(static_cast<int>(std::ceil(hi - kSliver)) - 1, first, size - 1);
        return {first, last, lo, hi};
    }

    // The pixel containing the point, not a blend of neighbours. The clamps cover points off the
    // face and also x == w_, which would index one past the last column.
    Rgb value(double x, double y) const {
        int px = static_cast<int>(x / w_ * p_.width);
        int py = static_cast<int>(y / h_ * p_.height);
        px = std::clamp(px, 0, p_.width - 1);
        py = std::clamp(py, 0, p_.height - 1);
        const uint8_t* v = &p_.rgb[(static_cast<size_t>(py) * p_.width + px) * 3];
        return {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0};
    }

    Pixels p_;
    double w_, h_;
};

}  // namespace

// Takes over the caller's buffer without checking it: rgb must hold width * height * 3 bytes, and
// all four dimensions must be positive.
std::shared_ptr<const Face> pixel_face(int width, int height, std::vector<uint8_t> rgb, double width_in,
                                       double length_in) {
    Pixels p;
    p.width = width;
    p.height = height;
    p.rgb = std::move(rgb);
    return std::make_shared<ImageFace>(std::move(p), width_in, length_in);
}

namespace {

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// What a header declares is checked before anything is allocated for it.
bool within_limits(uint64_t w, uint64_t h) {
    // The sides are tested first, so the product is formed only for sides already in range. Zero
    // passes; each reader tests for it separately.
    return w <= ImageLimits::kMaxSide && h <= ImageLimits::kMaxSide && w * h <= ImageLimits::kMaxPixels;
}

// The pixel buffer for a declared size; false when memory runs out.
bool allocate(Pixels* out, uint64_t w, uint64_t h) {
    // Turns the exception into a return value so that the readers can destroy their decoder state
    // before leaving. The sizes are set only once the buffer exists.
    try {
        out->rgb.assign(static_cast<size_t>(w * h * 3), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    out->width = static_cast<int>(w);
    out->height = static_cast<int>(h);
    return true;
}

// Works on the descriptor and leaves the stream position alone, which matters because read_png
// calls it after libpng has begun reading.
long file_size(FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Errors unwind to the setjmp in read_png; nothing is printed.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

// Deflate shrinks data at most about 1032 to 1: a file too small to hold the
// rows its header declares is damaged, whatever its first bytes say.
constexpr uint64_t kDeflateMaxRatio = 1032;

// The stream must stand at the start of the file, signature included.
DWORD read_png(FILE* f, Pixels* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return ERROR_NOT_ENOUGH_MEMORY;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // Declared ahead of setjmp, so a jump out of libpng does not leave the scope of a live vector.
    std::vector<png_bytep> rows;
    // setjmp returns 0 at first; an error in any libpng call below comes back here with 1.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ERROR_BAD_FORMAT;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const uint64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    // Bytes per row as stored, before any conversion: the bits rounded up to bytes, plus the
    // filter byte that starts each PNG row. 1000 pixels of 3 channels at 8 bits give 3001.
    const uint64_t raw_row = (w * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 + 1;
    const long size = file_size(f);
    // With 1000 such rows, 3,001,000 bytes must come out of the file, so one of 2907 bytes is
    // refused and one of 2908 goes on.
    if (w == 0 || h == 0 || !within_limits(w, h) || size < 0 ||
        h * raw_row > static_cast<uint64_t>(size) * kDeflateMaxRatio) {
        png_destroy_read_struct(&png, &info, nullptr);
        // A real size beyond the limits is reported as unsupported; an empty image, an unknown
        // file size or too little data counts as a damaged file.
        return w && h && !within_limits(w, h) ? ERROR_NOT_SUPPORTED : ERROR_BAD_FORMAT;
    }
    // Together these bring every PNG colour type to 8-bit RGB. Alpha is dropped, not blended, so
    // transparent pixels show their stored colour. The requests must precede png_read_update_info,
    // which works out the new row size.
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
    png_set_strip_alpha(png);
    png_read_update_info(png, info);
    // The row pointers below are w * 3 bytes apart, so a longer row would overrun into the next
    // one and, at the end, past the buffer.
    if (png_get_rowbytes(png, info) != w * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ERROR_BAD_FORMAT;
    }
    bool allocated = allocate(out, w, h);
    if (allocated) {
        try {
            rows.resize(h);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
    }
    if (!allocated) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // These point into out->rgb, which must not be resized until the read is done. Having all rows
    // at once lets png_read_image handle interlaced files too.
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = &out->rgb[static_cast<size_t>(y) * w * 3];
    png_read_image(png, rows.data());
    // Reads on to the end of the PNG, so an error raised after the pixel data still fails the
    // load.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return ERROR_SUCCESS;
}

// mgr must stay the first member: libjpeg knows only the jpeg_error_mgr, and jpeg_fail casts that
// pointer back to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, hence the jump back into read_jpeg.
void jpeg_fail(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
// Warnings are dropped and decoding goes on, so a file with damage that libjpeg can patch over
// still loads.
void jpeg_quiet(j_common_ptr, int) {}

DWORD read_jpeg(FILE* f, Pixels* out) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    // Set before jpeg_create_decompress because that call can already report an error, and the
    // jump needs a target.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return ERROR_BAD_FORMAT;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    // The decoder's own buffers grow with the image: the check comes first.
    if (!within_limits(cinfo.image_width, cinfo.image_height)) {
        jpeg_destroy_decompress(&cinfo);
        return ERROR_NOT_SUPPORTED;
    }
    // Must come after jpeg_read_header, which sets the default colour space, and before
    // jpeg_start_decompress, which acts on it.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || cinfo.output_width == 0 || cinfo.output_height == 0) {
        jpeg_destroy_decompress(&cinfo);
        return ERROR_BAD_FORMAT;
    }
    if (!allocate(out, cinfo.output_width, cinfo.output_height)) {
        jpeg_destroy_decompress(&cinfo);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // jpeg_read_scanlines advances output_scanline itself, which both ends the loop and picks the
    // next row's place in the buffer.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = &out->rgb[static_cast<size_t>(cinfo.output_scanline) * out->width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ERROR_SUCCESS;
}

// PNM header token, skipping comments.
bool pnm_number(std::istream& in, long* v) {
    // Comments and white space may alternate any number of times before the number. At end of file
    // neither test matches, the loop ends and the extraction below fails. The character after the
    // number stays unread.
    for (;;) {
        int c = in.peek();
        if (c == '#') {
            std::string skip;
            std::getline(in, skip);
        } else if (std::isspace(c)) {
            in.get();
        } else {
            break;
        }
    }
    return static_cast<bool>(in >> *v);
}

DWORD read_pnm(const std::string& path, Pixels* out) {
    std::ifstream in(path, std::ios::binary);
    char magic[2];
    if (!in.read(magic, 2) || magic[0] != 'P') return ERROR_BAD_FORMAT;
    const char kind = magic[1];
    // 2 and 3 are text, 5 and 6 binary; 3 and 6 carry three channels, the others one. The bitmap
    // kinds 1 and 4 are refused.
    if (kind != '2' && kind != '3' && kind != '5' && kind != '6') return ERROR_BAD_FORMAT;
    long w, h, maxval;
    if (!pnm_number(in, &w) || !pnm_number(in, &h) || !pnm_number(in, &maxval)) return ERROR_BAD_FORMAT;
    // Negative sizes must go before the casts to unsigned below. maxval is a divisor in to_byte,
    // and a sample has at most two bytes.
    if (w <= 0 || h <= 0 || maxval <= 0 || maxval > 65535) return ERROR_BAD_FORMAT;
    if (!within_limits(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return ERROR_NOT_SUPPORTED;
    const int channels = kind == '3' || kind == '6' ? 3 : 1;
    const bool binary = kind == '5' || kind == '6';
    const int bytes = maxval > 255 ? 2 : 1;
    const uint64_t samples = static_cast<uint64_t>(w) * h * channels;
    // A file shorter than its samples can be is damaged: no buffer for it.
    // Text samples take at least a digit and a separator each.
    if (binary) in.get();  // the single whitespace after the header
    const std::streamoff here = in.tellg();
    in.seekg(0, std::ios::end);
    const std::streamoff left = in.tellg() - here;
    in.seekg(here);
    // A 4 by 2 colour image has 24 samples: 24 bytes in binary with maxval up to 255, or 47 as
    // text, since the last sample needs no separator.
    const uint64_t least = binary ? samples * bytes : samples * 2 - 1;
    if (here < 0 || left < 0 || static_cast<uint64_t>(left) < least) return ERROR_BAD_FORMAT;
    if (!allocate(out, static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return ERROR_NOT_ENOUGH_MEMORY;
    // Scales 0..maxval to 0..255, rounding down: 512 of 1023 becomes 127. Clamping first keeps an
    // out-of-range sample from wrapping in the cast.
    auto to_byte = [maxval](long v) { return static_cast<uint8_t>(std::clamp(v, 0L, maxval) * 255 / maxval); };
    // One row at a time, straight into the pixels.
    std::vector<uint8_t> raw(binary ? static_cast<size_t>(w) * channels * bytes : 0);
    for (long y = 0; y < h; ++y) {
        if (binary && !in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size())))
            return ERROR_BAD_FORMAT;
        uint8_t* row = &out->rgb[static_cast<size_t>(y) * w * 3];
        // i counts samples, not pixels. Two-byte samples are stored high byte first.
        for (long i = 0; i < w * channels; ++i) {
            long v = 0;
            if (binary)
                v = bytes == 2 ? (raw[2 * i] << 8) | raw[2 * i + 1] : raw[i];
            else if (!(in >> v))
                return ERROR_BAD_FORMAT;
            if (channels == 3) {
                row[i] = to_byte(v);
            } else {
                // With one channel i is also the pixel number, so each gray sample fills the three
                // bytes from 3 * i.
                row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = to_byte(v);
            }
        }
    }
    return ERROR_SUCCESS;
}

// The file's pixels, by the format its first bytes name.
DWORD read_image_file(const std::string& path, Pixels* px) {
    File f(fopen(path.c_str(), "rb"));
    // Any failure to open, not just a missing file, is reported this way.
    if (!f) return ERROR_FILE_NOT_FOUND;
    uint8_t head[8] = {};
    const size_t got = fread(head, 1, sizeof head, f.get());
    // The decoders read the signature again themselves, so they need the stream back at its start;
    // read_pnm opens the path anew instead.
    rewind(f.get());
    // got is tested before each signature so that a very short file is not matched on the zeros
    // that fill head.
    if (got >= 8 && png_sig_cmp(head, 0, 8) == 0) return read_png(f.get(), px);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return read_jpeg(f.get(), px);
    if (got >= 2 && head[0] == 'P') return read_pnm(path, px);
    return ERROR_BAD_FORMAT;
}

}  // namespace

// Decodes into a local buffer and moves it out at the end, so *out is untouched on failure.
DWORD load_image_pixels(const std::string& path, ImagePixels* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    Pixels px;
    const DWORD e = read_image_file(path, &px);
    if (e != ERROR_SUCCESS) return e;
    out->width = px.width;
    out->height = px.height;
    out->rgb = std::move(px.rgb);
    return ERROR_SUCCESS;
}

DWORD load_image_face(const std::string& path, double width_in, double length_in,
                      std::shared_ptr<const Face>* out) {
    // Written as !(x > 0) so that a NaN size is refused along with zero and negative ones.
    if (!out || !(width_in > 0) || !(length_in > 0)) return ERROR_INVALID_PARAMETER;
    Pixels px;
    const DWORD e = read_image_file(path, &px);
    if (e != ERROR_SUCCESS) return e;
    try {
        *out = std::make_shared<ImageFace>(std::move(px), width_in, length_in);
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

// Both faces are stretched over the same width and length, which load_image_face checks with the
// front. The sheet is built locally, so a back that fails to load leaves *out as it was.
DWORD image_sheet(const std::string& front_path, const std::string& back_path, double width_in,
                  double length_in, Sheet* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    Sheet s;
    s.width_in = width_in;
    s.length_in = length_in;
    DWORD e = load_image_face(front_path, width_in, length_in, &s.front);
    // An empty path means no back image: s.back stays as a new Sheet has it. LineMaker draws a
    // null face as plain paper.
    if (e == ERROR_SUCCESS && !back_path.empty()) e = load_image_face(back_path, width_in, length_in, &s.back);
    if (e != ERROR_SUCCESS) return e;
    *out = std::move(s);
    return ERROR_SUCCESS;
}

}  // namespace simulator
