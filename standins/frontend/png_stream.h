// A PNG written row by row while the side is still being scanned, before
// its length is known: the rows are filtered (each byte less the one above
// it) and deflated as they come, and the header's height is filled in once
// the last row is in.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace scanstack {

// A resolution in dots per inch as PNG's pixels per metre, to the nearest.
uint32_t pixels_per_metre(uint32_t dpi);

class PngStream {
public:
    PngStream() = default;
    ~PngStream();
    PngStream(const PngStream&) = delete;
    PngStream& operator=(const PngStream&) = delete;

    // Starts an image of rows of width pixels (8-bit RGB or gray, or 1-bit
    // gray with the leftmost pixel in the top bit) in f, which stays the
    // caller's. A resolution given (dots per inch across and down, both
    // above 0) goes into the file, so that a viewer shows the page at its
    // size on paper. False with the reason in *problem.
    bool start(FILE* f, uint32_t width, bool color, int bits, std::string* problem, uint32_t x_dpi = 0,
               uint32_t y_dpi = 0);
    // One row of the image's bytes.
    bool row(const uint8_t* bytes, std::string* problem);
    // Ends the image, its height the rows given (at least one).
    bool end(std::string* problem);
    uint32_t rows() const { return rows_; }

private:
    bool deflate_some(int flush, std::string* problem);
    bool chunk(const char type[4], const uint8_t* data, size_t size, std::string* problem);

    FILE* f_ = nullptr;
    z_stream z_{};
    bool deflating_ = false;
    size_t stride_ = 0;
    uint32_t rows_ = 0;
    long header_at_ = 0;          // where the header chunk's data starts in the file
    std::vector<uint8_t> ihdr_;   // the header chunk's data
    std::vector<uint8_t> above_;  // the row before, as it is
    std::vector<uint8_t> filtered_;
    std::vector<uint8_t> out_;  // deflated bytes on their way into a data chunk
};

}  // namespace scanstack
