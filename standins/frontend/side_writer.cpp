// Turns the bands of a side into one image file as they come.
#include "side_writer.h"

#include "output_folder.h"

#include <platform/comhelpers.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>

namespace scanstack {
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
    d->get_YResolution(&info->y_resolution);
    return true;
}

SideWriter::~SideWriter() { drop(); }

void SideWriter::fail(const std::string& what) {
    if (failure_.empty()) failure_ = "cannot write " + temporary_ + ": " + what;
}

// The side's file under its temporary name, made at its first bytes.
bool SideWriter::open(const BandInfo& info, const std::string& base) {
    first_ = info;
    started_ = true;
    path_ = base + (info.compression != 0 ? ".jpg" : ".png");
    temporary_ = scancli::OutputFolder::temporary_path(path_);
    file_ = scancli::OutputFolder::open_temporary(temporary_);
    if (!file_) {
        fail(strerror(errno));
        // Not ours to remove: whatever holds the name stays.
        temporary_.clear();
        return false;
    }
    if (info.compression != 0) return true;
    std::string why;
    // A band that tells no resolution (0) leaves the file without one.
    if (!png_.start(file_, uint32_t(std::max<LONG>(info.width, 0)), info.bits_per_pixel == 24,
                    info.bits_per_pixel == 1 ? 1 : 8, &why, uint32_t(std::max<LONG>(info.x_resolution, 0)),
                    uint32_t(std::max<LONG>(info.y_resolution, 0)))) {
        fail(why);
        return false;
    }
    return true;
}

void SideWriter::drop() {
    if (file_) {
        fclose(file_);
        file_ = nullptr;
        remove(temporary_.c_str());
    }
    started_ = false;
    failure_.clear();
    lines_ = 0;
    bytes_ = 0;
}

bool SideWriter::add(IKirnRasterBand* band, const BandInfo& info, const std::string& base, std::string* problem) {
    LONGLONG bytes = 0;
    band->get_BytesWritten(&bytes);
    if (bytes <= 0) return true;
    BYTE* data = nullptr;
    if (FAILED(band->get_Data(&data)) || !data) {
        *problem = "a band's data cannot be read";
        return false;
    }
    if (!started_) open(info, base);
    bool ok = true;
    if (first_.compression != 0) {
        // The image's length may come with any of its bands (the first one of
        // a compressed image can be empty); the side has the longest told.
        if (info.lines > 0) lines_ = std::max(lines_, uint32_t(info.lines));
        if (failure_.empty() && fwrite(data, 1, size_t(bytes), file_) != size_t(bytes)) fail(strerror(errno));
        bytes_ += uint64_t(bytes);
    } else {
        ok = add_rows(data, bytes, info, problem);
    }
    band->ReleaseData();
    return ok;
}

// Lines lose their alignment padding. Line art stays one bit a pixel,
// turned over to PNG's sense (the scanner's 1 is black, PNG's white), with
// the bits past the last pixel cleared.
bool SideWriter::add_rows(const uint8_t* data, LONGLONG bytes, const BandInfo& info, std::string* problem) {
    const LONG bpl = info.bytes_per_line, width = info.width;
    const LONG lines = bpl > 0 ? LONG(bytes / bpl) : 0;
    const bool bgr = info.pixels == 1;
    const bool bitonal = info.bits_per_pixel == 1;
    const size_t channels = info.bits_per_pixel == 24 ? 3 : 1;
    const size_t pixels = size_t(std::max<LONG>(width, 0));
    const size_t out_line = bitonal ? (pixels + 7) / 8 : pixels * channels;
    if (lines <= 0) return true;
    // A band whose lines hold fewer bytes than its width needs is refused
    // rather than read past; one that changes the side's lines, rather than
    // written into rows of another length.
    if (out_line > size_t(bpl)) {
        *problem = "a band's lines are shorter than its width";
        return false;
    }
    if (width != first_.width || info.bits_per_pixel != first_.bits_per_pixel) {
        *problem = "a band's lines differ from its side's";
        return false;
    }
    lines_ += uint32_t(lines);
    bytes_ += uint64_t(lines) * out_line;
    if (!failure_.empty()) return true;
    const uint8_t last_mask = pixels % 8 ? uint8_t(0xFF00 >> (pixels % 8)) : 0xFF;
    std::string why;
    for (LONG l = 0; l < lines; ++l) {
        const uint8_t* line = data + size_t(l) * size_t(bpl);
        if (bitonal) {
            line_.resize(out_line);
            for (size_t x = 0; x < out_line; ++x) line_[x] = uint8_t(~line[x]);
            if (out_line) line_[out_line - 1] &= last_mask;
            line = line_.data();
        } else if (info.bits_per_pixel == 24 && bgr) {
            line_.resize(out_line);
            for (LONG x = 0; x < width; ++x) {
                line_[3 * x] = line[3 * x + 2];
                line_[3 * x + 1] = line[3 * x + 1];
                line_[3 * x + 2] = line[3 * x];
            }
            line = line_.data();
        }
        if (!png_.row(line, &why)) {
            fail(why);
            break;
        }
    }
    return true;
}

bool SideWriter::write(const std::string& base, WrittenSide* written, std::string* problem, Report report,
                       const void* context) {
    written->width = uint32_t(first_.width);
    written->color = first_.bits_per_pixel == 24;
    written->jpeg = first_.compression != 0;
    written->bytes = bytes_;
    written->lines = lines_;
    written->path = base + (written->jpeg ? ".jpg" : ".png");
    if (failure_.empty() && written->path != path_) fail("the side's name changed while it was written");
    std::string why;
    if (failure_.empty() && !written->jpeg && !png_.end(&why)) fail(why);
    if (failure_.empty() && fflush(file_) != 0) fail(strerror(errno));
    if (file_ && fclose(file_) != 0) fail(strerror(errno));
    file_ = nullptr;
    if (failure_.empty() && !scancli::OutputFolder::place(temporary_, path_))
        failure_ = "cannot rename " + temporary_ + " to " + path_ + ": " +
                   (errno == EEXIST ? std::string("a file of that name came into the folder during the scan; it is kept")
                                    : strerror(errno));
    if (!failure_.empty()) {
        remove(temporary_.c_str());
        *problem = problem_ = failure_;
        drop();
        return false;
    }
    ++written_;
    if (report) {
        std::string line = report(*written, context);
        if (!line.empty()) {
            line += " (" + file_size_words(path_) + ")\n";
            fputs(line.c_str(), stdout);
            fflush(stdout);
        }
    }
    drop();
    return true;
}

bool SideWriter::failing(std::string* problem) {
    // A file whose folder went keeps taking bytes, and only the rename at the
    // side's end would fail, after the scanner fed the next sheet.
    struct stat st;
    if (file_ && failure_.empty() && stat(temporary_.c_str(), &st) != 0)
        failure_ = "cannot write " + path_ + ": " +
                   (errno == ENOENT ? "its folder was removed or renamed during the scan" : strerror(errno));
    if (failure_.empty()) return false;
    *problem = failure_;
    return true;
}

bool SideWriter::settle(std::string* problem) {
    if (problem_.empty()) return true;
    *problem = problem_;
    return false;
}

bool SideWriter::finish(std::string* problem) {
    drop();
    return settle(problem);
}

}  // namespace scanstack
