// Writes each side into its file as its bands come: the converter's JPEG
// bytes as they stand, raw pixels row by row into a PNG. The side is written
// under a temporary name in its folder and renamed to its final name only
// when it is whole, so an image of that name from before stays as it was
// until then, and for good when the side fails.
#pragma once
#include "png_stream.h"

#include <KirnRaster.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace scanstack {

struct BandInfo {
    LONG page = 0, side = 0, width = 0, lines = 0, bytes_per_line = 0, bits_per_pixel = 0;
    LONG pixels = 0, compression = 0, boundary = 0, x_resolution = 0, y_resolution = 0;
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
    SideWriter() = default;
    ~SideWriter();  // drops a side that was not written whole
    SideWriter(const SideWriter&) = delete;
    SideWriter& operator=(const SideWriter&) = delete;
    // Adds one band's bytes to the side being written to `base` + ".jpg" or
    // ".png". False only for a band that cannot be read; a file that cannot
    // take the bytes is told by write().
    bool add(IKirnRasterBand* band, const BandInfo& info, const std::string& base, std::string* problem);
    bool empty() const { return !started_; }
    // Ends the side and puts its file under its final name. False when it
    // could not be written (no file of either name is left of it then).
    // `report` makes the line told once the side is in its file, and only
    // then, with the file's size after it.
    using Report = std::string (*)(const WrittenSide&, const void* context);
    bool write(const std::string& base, WrittenSide* written, std::string* problem, Report report = nullptr,
               const void* context = nullptr);
    // Whether the side being written can no longer be written (a write
    // failed, or its file left its folder: the folder was removed or
    // renamed); `problem` then says why. Looked at after every band, so a
    // job stops within the page whose file failed.
    bool failing(std::string* problem);
    // Sides whose files are whole.
    int sides_written() const { return written_; }
    // Drops a side not written whole. False when one could not be written.
    bool finish(std::string* problem);
    // Every side given to write() is in its file by then: false with the
    // reason when one could not be written.
    bool settle(std::string* problem);

private:
    bool open(const BandInfo& info, const std::string& base);
    bool add_rows(const uint8_t* data, LONGLONG bytes, const BandInfo& info, std::string* problem);
    void drop();
    void fail(const std::string& what);

    bool started_ = false;   // a side's first bytes are in
    std::string failure_;    // why the side being written cannot be
    std::string problem_;    // why a side given to write() was not written
    BandInfo first_;
    std::string path_, temporary_;
    FILE* file_ = nullptr;
    PngStream png_;
    uint32_t lines_ = 0;
    uint64_t bytes_ = 0;         // the side's pixels (line art: packed bits) or JPEG bytes
    std::vector<uint8_t> line_;  // a line turned over (BGR, line art) on its way out
    int written_ = 0;
};

}  // namespace scanstack
