// One side image as the adapter's reads deliver it: the raster format its
// metadata documents give, the lines gathered read by read, and the 8-bit
// gray or RGB rows a PNG file takes.
#pragma once
#include "page_writer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace adapterctl {

class XmlValues;

struct RasterFormat {
    uint32_t width = 0;
    uint32_t bytesPerLine = 0;
    uint32_t bitsPerPixel = 0;
    std::wstring pixels;       // RGB, BGR or SingleChannel
    std::wstring interleave;   // Pixel for colour
    std::wstring gender;       // BlackIsZero or WhiteIsZero
    std::wstring bitOrder;     // MSBFirst or LSBFirst, for one bit a pixel
};

// The format a metadata document gives; false with the reason when it
// lacks a field or names a format that no PNG row can be made from.
bool ReadRasterFormat(XmlValues& metadata, RasterFormat* format, std::string* problem);

class SideImage {
public:
    explicit SideImage(const RasterFormat& format) : format_(format) {}

    // Appends a read's bytes: whole lines of BytesPerLine.
    bool append(const uint8_t* bytes, size_t count, std::string* problem);
    uint32_t lines() const { return lines_; }
    const RasterFormat& format() const { return format_; }

    // The rows as 8-bit gray (one and eight bits a pixel) or RGB, for path.
    scancli::PageImage toPage(const std::string& path) const;

private:
    RasterFormat format_;
    std::vector<uint8_t> raw_;
    uint32_t lines_ = 0;
};

}  // namespace adapterctl
