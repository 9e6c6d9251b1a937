// The PNG stream: signature, header, data chunks as the deflater fills
// them, end chunk, then the header's height and check value rewritten.
#include "png_stream.h"

#include "page_writer.h"

#include <cerrno>
#include <cstring>

namespace scanstack {
namespace {

// What both front-ends compress with (see page_writer.h): rows filtered
// against the row above, the only filter written here.
static_assert(scancli::kPngFast.filter == scancli::PngFilter::Up);
// Capacity of the deflater's output buffer, and so the largest data chunk; only the last one of an
// image is normally shorter.
constexpr size_t kChunkBytes = 256 * 1024;
constexpr uint8_t kFilterUp = 2;
constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Most significant byte first, as PNG wants its integers, whatever the host's byte order.
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}  // namespace

// An inch is 0.0254 m, so this is dpi * 10000 / 254, with half the divisor added to round: 300
// gives 3000127 / 254 = 11811. The 64-bit product cannot overflow.
uint32_t pixels_per_metre(uint32_t dpi) { return uint32_t((uint64_t(dpi) * 10000 + 127) / 254); }

namespace {

// A short write may leave errno at 0; EIO then stands in, so the reason never reads as success.
std::string io_words() { return strerror(errno ? errno : EIO); }

}  // namespace

PngStream::~PngStream() {
    if (deflating_) deflateEnd(&z_);
}

// Writes length, type, data and check value in that order. The check value covers type and data
// but not the length.
bool PngStream::chunk(const char type[4], const uint8_t* data, size_t size, std::string* problem) {
    uint8_t head[8], tail[4];
    put32(head, uint32_t(size));
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    // Skipped for an empty chunk: zlib's crc32 given a null buffer returns its start value, which
    // would lose the type's part.
    if (size) crc = crc32(crc, data, uInt(size));
    put32(tail, uint32_t(crc));
    if (fwrite(head, 1, 8, f_) != 8 || (size && fwrite(data, 1, size, f_) != size) || fwrite(tail, 1, 4, f_) != 4) {
        *problem = io_words();
        return false;
    }
    return true;
}

bool PngStream::start(FILE* f, uint32_t width, bool color, int bits, std::string* problem, uint32_t x_dpi,
                      uint32_t y_dpi) {
    f_ = f;
    rows_ = 0;
    const bool bitonal = bits == 1 && !color;
    // Bytes in a row without the filter byte: 10 pixels take 2 as line art, 10 as gray, 30 as
    // colour.
    stride_ = bitonal ? (size_t(width) + 7) / 8 : size_t(width) * (color ? 3 : 1);
    if (width == 0 || stride_ == 0) {
        *problem = "an image without width";
        return false;
    }
    // The first row has none above it, and PNG counts the missing one as zeros.
    above_.assign(stride_, 0);
    filtered_.resize(stride_ + 1);
    out_.resize(kChunkBytes);
    // An image begun but never ended still holds zlib's memory, which clearing z_ would leak.
    if (deflating_) deflateEnd(&z_);
    z_ = z_stream{};
    deflating_ = deflateInit2(&z_, scancli::kPngFast.zlib_level, Z_DEFLATED, 15, 8,
                               scancli::kPngFast.run_length ? Z_RLE : Z_DEFAULT_STRATEGY) == Z_OK;
    if (!deflating_) {
        *problem = "out of memory";
        return false;
    }
    z_.next_out = out_.data();
    z_.avail_out = uInt(out_.size());
    ihdr_.assign(13, 0);
    put32(&ihdr_[0], width);
    // The height stays 0 until end() knows it.
    ihdr_[8] = uint8_t(bitonal ? 1 : 8);
    ihdr_[9] = color ? 2 : 0;  // truecolour or greyscale; deflate, adaptive filtering, no interlace follow as 0
    if (fwrite(kSignature, 1, sizeof kSignature, f_) != sizeof kSignature) {
        *problem = io_words();
        return false;
    }
    // Signature, then the chunk's length and type: 8 + 8 = 16. end() seeks there from the file's
    // beginning, so f must be seekable and stand at its start here.
    header_at_ = long(sizeof kSignature) + 8;
    if (!chunk("IHDR", ihdr_.data(), ihdr_.size(), problem)) return false;
    if (x_dpi == 0 || y_dpi == 0) return true;
    // PNG keeps its resolution in pixels per metre (unit 1), rounded.
    uint8_t phys[9];
    put32(phys, pixels_per_metre(x_dpi));
    put32(phys + 4, pixels_per_metre(y_dpi));
    phys[8] = 1;
    return chunk("pHYs", phys, sizeof phys, problem);
}

// Runs the deflater until it has taken all input or, with Z_FINISH, has ended the stream. Only a
// full buffer or the stream's end writes a chunk, so most rows may write nothing.
bool PngStream::deflate_some(int flush, std::string* problem) {
    for (;;) {
        const int r = deflate(&z_, flush);
        // Z_BUF_ERROR is let through: it only means no progress was possible, as when a full
        // buffer was emptied and nothing more was pending.
        if (r == Z_STREAM_ERROR) {
            *problem = "the image could not be compressed";
            return false;
        }
        // Noted before the buffer is reset below, since a full buffer means more output may be
        // waiting even with no input left.
        const bool full = z_.avail_out == 0;
        if (full || (flush == Z_FINISH && r == Z_STREAM_END)) {
            const size_t n = out_.size() - z_.avail_out;
            if (n && !chunk("IDAT", out_.data(), n, problem)) return false;
            z_.next_out = out_.data();
            z_.avail_out = uInt(out_.size());
        }
        if (flush == Z_FINISH ? r == Z_STREAM_END : (z_.avail_in == 0 && !full)) return true;
    }
}

bool PngStream::row(const uint8_t* bytes, std::string* problem) {
    filtered_[0] = kFilterUp;
    uint8_t* out = filtered_.data() + 1;
    const uint8_t* above = above_.data();
    // Sixteen bytes at a time: the compiler does not vectorise a byte loop
    // over buffers it cannot tell apart.
    using Bytes16 = uint8_t __attribute__((vector_size(16)));
    size_t i = 0;
    for (; i + 16 <= stride_; i += 16) {
        Bytes16 line, up;
        memcpy(&line, bytes + i, 16);
        memcpy(&up, above + i, 16);
        // Each byte wraps modulo 256, as the filter demands: 5 below 250 gives 11.
        line -= up;
        memcpy(out + i, &line, 16);
    }
    // The bytes short of a block of sixteen: the last 2 of a stride of 50.
    for (; i < stride_; ++i) out[i] = uint8_t(bytes[i] - above[i]);
    // The next row is filtered against these unfiltered bytes.
    memcpy(above_.data(), bytes, stride_);
    z_.next_in = filtered_.data();
    z_.avail_in = uInt(filtered_.size());
    if (!deflate_some(Z_NO_FLUSH, problem)) return false;
    ++rows_;
    return true;
}

bool PngStream::end(std::string* problem) {
    if (rows_ == 0) {
        *problem = "an image without lines";
        return false;
    }
    // Z_FINISH pushes out whatever the deflater still holds, which must precede the end chunk.
    if (!deflate_some(Z_FINISH, problem) || !chunk("IEND", nullptr, 0, problem)) return false;
    deflateEnd(&z_);
    deflating_ = false;
    // The header's height, and its check value after it.
    put32(&ihdr_[4], rows_);
    uint8_t type_and_data[17];
    memcpy(type_and_data, "IHDR", 4);
    memcpy(type_and_data + 4, ihdr_.data(), ihdr_.size());
    uint8_t crc[4];
    put32(crc, uint32_t(crc32(0, type_and_data, sizeof type_and_data)));
    // The 13 data bytes and the check value lie side by side, so one seek serves both; the last
    // seek leaves the file at its end.
    if (fseek(f_, header_at_, SEEK_SET) != 0 || fwrite(ihdr_.data(), 1, ihdr_.size(), f_) != ihdr_.size() ||
        fwrite(crc, 1, 4, f_) != 4 || fseek(f_, 0, SEEK_END) != 0) {
        *problem = io_words();
        return false;
    }
    return true;
}

}  // namespace scanstack
