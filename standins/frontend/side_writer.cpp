// Turns the bands of a side into one image file.
#include "side_writer.h"

#include "page_writer.h"

#include <platform/comhelpers.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>

namespace scanstack {
namespace {

// What a side's buffer is first sized for; a longer side still grows it.
constexpr size_t kLongestSheetInches = 14;
constexpr LONG kLowestDpi = 50, kHighestDpi = 1200;

bool write_whole_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* problem) {
    const std::string part = path + ".part";
    FILE* f = fopen(part.c_str(), "wb");
    if (!f) {
        *problem = "cannot create " + part;
        return false;
    }
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && fflush(f) == 0;
    if (fclose(f) != 0 || !ok || rename(part.c_str(), path.c_str()) != 0) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
        *problem = "cannot write " + path + " (disk full or folder not writable)";
        return false;
    }
    return true;
}

}  // namespace

bool describe_band(IKirnRasterBand* band, BandInfo* info) {
    platform::ComPtr<IKirnRasterDescriptor> d;
    if (FAILED(band->QueryInterface(IID_PPV_ARGS(&d)))) return false;
    d->get_Page(&info->page);
    d->get_Side(&info->side);
    d->get_Width(&info->width);
    d->get_NumberOfLines(&info->lines);
    d->get_BytesPerLine(&info->bytes_per_line);
    d->get_BitsPerPixel(&info->bits_per_pixel);
    d->get_Pixels(&info->pixels);
    d->get_Compression(&info->compression);
    d->get_SessionBoundary(&info->boundary);
    d->get_XResolution(&info->x_resolution);
    return true;
}

// Two sides waiting beside the one being compressed, as the engine-level
// front-end allows, so memory stays bounded when the disk falls behind.
namespace {

// What the file holds on disk, not the pixels it was made from.
std::string file_size_words(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return "size unknown";
    if (size < 1024) return std::to_string(size) + " bytes";
    char text[32];
    snprintf(text, sizeof text, "%.1f KB", double(size) / 1024);
    return text;
}

}  // namespace

SideWriter::SideWriter() : png_(2, scancli::kPngFast, [this](const scancli::PageImage& p) { told(p.path); }) {}

SideWriter::~SideWriter() { png_.finish(); }

void SideWriter::told(const std::string& path) {
    std::string line;
    {
        std::lock_guard lock(pending_mutex_);
        auto it = pending_.find(path);
        if (it != pending_.end()) {
            line = std::move(it->second);
            pending_.erase(it);
        }
    }
    written_.fetch_add(1);
    if (!line.empty()) {
        line += " (" + file_size_words(path) + ")\n";
        fputs(line.c_str(), stdout);
        fflush(stdout);
    }
}

// Bytes go in by insert, which copies them straight into the room the
// vector has: growing it with resize would first clear that room.
void SideWriter::append(const uint8_t* bytes, size_t count) {
    if (data_.capacity() - data_.size() < count) data_.reserve(std::max(data_.size() + count, data_.size() * 3 / 2));
    data_.insert(data_.end(), bytes, bytes + count);
}

bool SideWriter::add(IKirnRasterBand* band, const BandInfo& info, std::string* problem) {
    LONGLONG bytes = 0;
    band->get_BytesWritten(&bytes);
    if (bytes <= 0) return true;
    BYTE* data = nullptr;
    if (FAILED(band->get_Data(&data)) || !data) {
        *problem = "a band's data cannot be read";
        return false;
    }
    if (data_.empty() && lines_ == 0) first_ = info;
    if (info.compression != 0) {
        // The image's length may come with any of its bands (the first one of
        // a compressed image can be empty); the side has the longest told.
        if (info.lines > 0) lines_ = std::max(lines_, uint32_t(info.lines));
        append(data, size_t(bytes));
        band->ReleaseData();
        return true;
    }
    // Lines lose their alignment padding. Line art stays one bit a pixel,
    // turned over to PNG's sense (the scanner's 1 is black, PNG's white),
    // with the bits past the last pixel cleared.
    const LONG bpl = info.bytes_per_line, width = info.width;
    const LONG lines = bpl > 0 ? LONG(bytes / bpl) : 0;
    const bool bgr = info.pixels == 1;
    const bool bitonal = info.bits_per_pixel == 1;
    const size_t channels = info.bits_per_pixel == 24 ? 3 : 1;
    const size_t pixels = size_t(std::max<LONG>(width, 0));
    const size_t out_line = bitonal ? (pixels + 7) / 8 : pixels * channels;
    // A band whose lines hold fewer bytes than its width needs is refused
    // rather than read past.
    if (lines <= 0 || out_line > size_t(bpl)) {
        band->ReleaseData();
        if (lines <= 0) return true;
        *problem = "a band's lines are shorter than its width";
        return false;
    }
    if (data_.empty() && info.x_resolution >= kLowestDpi && info.x_resolution <= kHighestDpi) {
        // A side's first band: room at once for the longest sheet the
        // scanner feeds, rather than growing (and copying) band by band.
        data_.reserve(size_t(info.x_resolution) * kLongestSheetInches * out_line);
    }
    const uint8_t last_mask = pixels % 8 ? uint8_t(0xFF00 >> (pixels % 8)) : 0xFF;
    const size_t band_bytes = size_t(lines) * out_line;
    if (data_.capacity() - data_.size() < band_bytes)
        data_.reserve(std::max(data_.size() + band_bytes, data_.size() * 3 / 2));
    for (LONG l = 0; l < lines; ++l) {
        const uint8_t* line = data + size_t(l) * size_t(bpl);
        if (bitonal) {
            line_.resize(out_line);
            for (size_t x = 0; x < out_line; ++x) line_[x] = uint8_t(~line[x]);
            if (out_line) line_[out_line - 1] &= last_mask;
            append(line_.data(), out_line);
        } else if (info.bits_per_pixel == 24 && bgr) {
            line_.resize(out_line);
            for (LONG x = 0; x < width; ++x) {
                line_[3 * x] = line[3 * x + 2];
                line_[3 * x + 1] = line[3 * x + 1];
                line_[3 * x + 2] = line[3 * x];
            }
            append(line_.data(), out_line);
        } else {
            append(line, out_line);
        }
    }
    lines_ += uint32_t(lines);
    band->ReleaseData();
    return true;
}

bool SideWriter::write(const std::string& base, WrittenSide* written, std::string* problem, Report report,
                       const void* context) {
    written->width = uint32_t(first_.width);
    written->color = first_.bits_per_pixel == 24;
    written->jpeg = first_.compression != 0;
    const size_t side_bytes = data_.size();
    written->bytes = side_bytes;
    bool ok;
    if (written->jpeg) {
        written->path = base + ".jpg";
        written->lines = lines_;
        ok = write_whole_file(written->path, data_, problem);
        if (ok) {
            if (report) {
                std::lock_guard lock(pending_mutex_);
                pending_[written->path] = report(*written, context);
            }
            told(written->path);
        }
    } else {
        written->path = base + ".png";
        written->lines = lines_;
        ok = !png_.failed();
        if (ok) {
            scancli::PageImage page;
            page.pixels = std::move(data_);
            page.width = written->width;
            page.lines = lines_;
            page.color = written->color;
            page.bits = first_.bits_per_pixel == 1 ? 1 : 8;
            page.path = written->path;
            if (report) {
                std::lock_guard lock(pending_mutex_);
                pending_[written->path] = report(*written, context);
            }
            png_.submit(std::move(page));
            // The next side fills memory a written one has given back, with
            // room for as long a side, so that it is neither grown nor
            // cleared (the buffer comes empty, its room kept).
            data_ = png_.take_buffer(0);
            data_.reserve(side_bytes);
        } else {
            *problem = png_.problem();
        }
    }
    data_.clear();
    lines_ = 0;
    return ok;
}

bool SideWriter::settle(std::string* problem) {
    if (png_.drain()) return true;
    *problem = png_.problem();
    return false;
}

bool SideWriter::finish(std::string* problem) {
    if (png_.finish()) return true;
    *problem = png_.problem();
    return false;
}

}  // namespace scanstack
