// Gathers the bands of one side as the pipeline hands them out and writes
// the side as one file once its last band is in: the converter's JPEG as it
// stands, raw pixels as a PNG. A file appears under its final name only
// when it is whole. PNG sides are compressed on a thread of their own while
// the next side is scanned, as the engine-level front-end does.
#pragma once
#include "page_writer.h"

#include <KirnRaster.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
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
    SideWriter();
    ~SideWriter();  // waits for the sides on their way, whose lines it tells
    // Adds one band's bytes to the side being gathered.
    bool add(IKirnRasterBand* band, const BandInfo& info, std::string* problem);
    bool empty() const { return data_.empty(); }
    // Writes the gathered side to `base` + ".jpg" or ".png" (the PNG on the
    // writer's thread) and starts over. False when this side or one written
    // before it failed. `report` makes the line told once the side is in its
    // file, and only then, with the file's size after it.
    using Report = std::string (*)(const WrittenSide&, const void* context);
    bool write(const std::string& base, WrittenSide* written, std::string* problem, Report report = nullptr,
               const void* context = nullptr);
    // Sides whose files are whole.
    int sides_written() const { return written_.load(); }
    // Waits until every side handed to write() is in its file. False with
    // the reason when one could not be written.
    bool finish(std::string* problem);
    // The same, the writer staying for more sides: asked before the next
    // sheet is fed, so that a folder that cannot take the last sheet's sides
    // stops the job while the rest of the paper is still in the tray.
    bool settle(std::string* problem);

private:
    scancli::PageWriter png_;
    // Pixels, lines x width x channels (line art: packed bits), or JPEG
    // bytes. Its room is kept at least as long as the last side's, so a
    // band's bytes go in without the vector growing or clearing memory it is
    // about to overwrite.
    std::vector<uint8_t> data_;
    void append(const uint8_t* bytes, size_t count);
    std::vector<uint8_t> line_;  // a line turned over (BGR, line art) on its way in
    BandInfo first_;
    uint32_t lines_ = 0;
    // The line to tell for each PNG side still on its way into its file.
    std::mutex pending_mutex_;
    std::map<std::string, std::string> pending_;
    std::atomic<int> written_{0};
    void told(const std::string& path);
};

}  // namespace scanstack
