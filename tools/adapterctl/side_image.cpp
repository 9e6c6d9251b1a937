/*
 * Checks a side's raster format, gathers its raw lines and unpacks them into the rows of a page
 * image. ReadRasterFormat comes first: the divisions in append and the indexing in toPage rely on
 * the nonzero sizes and the width check it makes. append only stores bytes and counts lines;
 * channel order, polarity and bit order are settled in toPage, which leaves the raw data
 * unchanged.
 */
#include "side_image.h"

#include "xml_values.h"

#include <platform/utf.h>

namespace adapterctl {

bool ReadRasterFormat(XmlValues& m, RasterFormat* f, std::string* problem) {
    const long width = m.number(L"/Result/ImageDimensions/Width", -1);
    const long bytesPerLine = m.number(L"/Result/Format/BytesPerLine", -1);
    const long bits = m.number(L"/Result/Format/BitsPerPixel", -1);
    if (width <= 0 || bytesPerLine <= 0 || bits <= 0) {
        *problem = "the metadata gives no width, bytes per line or bits per pixel";
        return false;
    }
    f->width = uint32_t(width);
    f->bytesPerLine = uint32_t(bytesPerLine);
    f->bitsPerPixel = uint32_t(bits);
    f->pixels = m.text(L"/Result/Format/Pixels");
    f->interleave = m.text(L"/Result/Format/Interleave");
    f->gender = m.text(L"/Result/Format/PixelGender");
    f->bitOrder = m.text(L"/Result/Format/BitOrder");
    // Colour must be interleaved by pixel because toPage reads three neighbouring bytes for each
    // one; with a single channel the interleave does not matter.
    const bool colour = bits == 24 && (f->pixels == L"RGB" || f->pixels == L"BGR") && f->interleave == L"Pixel";
    const bool gray = (bits == 8 || bits == 1) && f->pixels == L"SingleChannel";
    if (!colour && !gray) {
        *problem = "no PNG rows for " + std::to_string(bits) + " bits a pixel as " + platform::to_utf8(f->pixels) +
                   " interleaved by " + platform::to_utf8(f->interleave);
        return false;
    }
    // Compared in bits, and in 64 bits so the product cannot wrap. At 1700 pixels, 24 bits need
    // 5100 bytes a line and one bit needs 213. Without this toPage could read past a line's end.
    if (uint64_t(f->width) * bits > uint64_t(f->bytesPerLine) * 8) {
        *problem = "the metadata's width " + std::to_string(width) + " does not fit into " +
                   std::to_string(bytesPerLine) + " bytes a line";
        return false;
    }
    return true;
}

bool SideImage::append(const uint8_t* bytes, size_t count, std::string* problem) {
    // Checked before anything is stored, so a refused read leaves raw_ and lines_ in step.
    if (count % format_.bytesPerLine != 0) {
        *problem = "a read delivered " + std::to_string(count) + " bytes, not whole lines of " +
                   std::to_string(format_.bytesPerLine);
        return false;
    }
    raw_.insert(raw_.end(), bytes, bytes + count);
    lines_ += uint32_t(count / format_.bytesPerLine);
    return true;
}

scancli::PageImage SideImage::toPage(const std::string& path) const {
    scancli::PageImage page;
    page.path = path;
    page.width = format_.width;
    page.lines = lines_;
    page.color = format_.bitsPerPixel == 24;
    const size_t stride = size_t(page.width) * (page.color ? 3 : 1);
    page.pixels.resize(stride * lines_);
    const bool swap = format_.pixels == L"BGR";
    // XOR with 0xFF inverts gray and one-bit samples so that 0 comes out black; colour rows are
    // not flipped.
    const uint8_t flip = format_.gender == L"WhiteIsZero" ? 0xFF : 0x00;
    const bool lsbFirst = format_.bitOrder == L"LSBFirst";
    for (uint32_t y = 0; y < lines_; ++y) {
        const uint8_t* in = &raw_[size_t(y) * format_.bytesPerLine];
        uint8_t* out = &page.pixels[size_t(y) * stride];
        switch (format_.bitsPerPixel) {
            case 24:
                for (uint32_t x = 0; x < page.width; ++x, in += 3, out += 3) {
                    out[0] = swap ? in[2] : in[0];
                    out[1] = in[1];
                    out[2] = swap ? in[0] : in[2];
                }
                break;
            case 8:
                for (uint32_t x = 0; x < page.width; ++x) out[x] = in[x] ^ flip;
                break;
            default:
                for (uint32_t x = 0; x < page.width; ++x) {
                    // Pixel 10 lies in byte 1: shift 5 when the high bit comes first, shift 2 when
                    // the low bit does.
                    const unsigned shift = lsbFirst ? x % 8 : 7 - x % 8;
                    out[x] = uint8_t(((in[x / 8] >> shift) & 1) ? 0xFF : 0x00) ^ flip;
                }
                break;
        }
    }
    return page;
}

}  // namespace adapterctl
