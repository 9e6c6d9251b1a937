// Gathers the bands of one side as the pipeline hands them out and writes
// the side as one file once its last band is in: the converter's JPEG as it
// stands, raw pixels as a PNG. A file appears under its final name only
// when it is whole.
#pragma once
#include <KirnRaster.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scanstack {

struct BandInfo {
    LONG page = 0, side = 0, width = 0, lines = 0, bytes_per_line = 0, bits_per_pixel = 0;
    LONG pixels = 0, compression = 0, boundary = 0, x_resolution = 0;
};

// What a band's descriptor says; false when the band has no descriptor.
bool describe_band(IKirnRasterBand* band, BandInfo* info);

struct WrittenSide {
    std::string path;
    uint32_t width = 0, lines = 0;
    bool color = false, jpeg = false;
    uint64_t bytes = 0;
};

class SideWriter {
public:
    // Adds one band's bytes to the side being gathered.
    bool add(IKirnRasterBand* band, const BandInfo& info, std::string* problem);
    bool empty() const { return data_.empty(); }
    // Writes the gathered side to `base` + ".jpg" or ".png" and starts over.
    bool write(const std::string& base, WrittenSide* written, std::string* problem);

private:
    std::vector<uint8_t> data_;  // pixels, lines x width x channels, or JPEG bytes
    BandInfo first_;
    uint32_t lines_ = 0;
};

}  // namespace scanstack
