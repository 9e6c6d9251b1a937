#include "job_reader.h"

#include "device_session.h"
#include "lld_error.h"
#include "output_folder.h"
#include "page_writer.h"
#include "side_image.h"
#include "xml_values.h"

#include <platform/utf.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace adapterctl {

namespace {

// Room for more than one read's most (0x80000 bytes).
constexpr size_t kReadBuffer = 1u << 20;
// A read waits until the scanner has read what it asks for, and a stop is
// looked at between reads: the later reads ask for about a quarter inch of
// paper, which the first read's metadata tells. The first asks for little,
// but for one line at least, as a read shorter than a line ends the side:
// the longest line (colour at 600 dpi across the widest frame, 15,300
// bytes) fits in 16 KiB.
constexpr size_t kFirstRead = 1u << 14;
constexpr long kReadsPerInch = 4;

size_t ReadSize(XmlValues& metadata) {
    const long line = metadata.number(L"/Result/Format/BytesPerLine", 0);
    const long dpi = metadata.number(L"/Result/Resolutions/Y", 0);
    if (line <= 0 || dpi <= 0) return kFirstRead;
    return std::min(kReadBuffer, size_t(line) * size_t(std::max(1L, dpi / kReadsPerInch)));
}
// Session boundary levels of a read.
constexpr unsigned long kBoundaryBand = 1, kBoundarySession = 6;
// Reads in a row that deliver nothing before the job counts as stuck.
constexpr int kEmptyReadLimit = 1000;

// "page-001-front": a side's files are named by its page and side.
std::string SideStem(long page, const std::wstring& side) {
    char stem[64];
    std::string name = platform::to_utf8(side);
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    std::snprintf(stem, sizeof stem, "page-%03ld-", page);
    return stem + name;
}

bool WriteText(const std::string& path, const std::wstring& text, std::string* problem) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << platform::to_utf8(text);
    out.close();
    if (!out) {
        *problem = "cannot write " + path;
        return false;
    }
    return true;
}

// The side image being gathered and what its files are called.
struct OpenSide {
    std::string stem;
    std::wstring label;
    long page = 0;
    int reads = 0;
    std::unique_ptr<SideImage> image;
};

bool StartSide(XmlValues& metadata, OpenSide* side, std::string* problem) {
    RasterFormat format;
    if (!ReadRasterFormat(metadata, &format, problem)) return false;
    side->page = metadata.number(L"/Result/Address/Page", -1);
    side->label = metadata.text(L"/Result/Address/Side");
    if (side->page < 1 || side->label.empty()) {
        *problem = "the metadata names no page or side";
        return false;
    }
    side->stem = SideStem(side->page, side->label);
    side->reads = 0;
    side->image = std::make_unique<SideImage>(format);
    return true;
}

bool FinishSide(const std::string& folder, OpenSide* side, int* images, std::string* problem) {
    const SideImage& image = *side->image;
    const std::string name = side->stem + ".png";
    if (image.lines() == 0) {
        std::printf("%s: page %ld %s ended without lines; no image written\n", name.c_str(), side->page,
                    platform::to_utf8(side->label).c_str());
    } else {
        if (!scancli::write_png_file(image.toPage(folder + "/" + name), scancli::kPngDefault, problem)) return false;
        std::printf("%s: page %ld %s, %u x %u, %u bits a pixel, %d reads\n", name.c_str(), side->page,
                    platform::to_utf8(side->label).c_str(), image.format().width, image.lines(),
                    image.format().bitsPerPixel, side->reads);
        ++*images;
    }
    side->image.reset();
    return true;
}

}  // namespace

bool ReadJob(DeviceSession& device, const std::string& folder, int (*stop)(), int* stopped_by, std::string* problem) {
    scancli::OutputFolder out;
    if (!out.prepare(folder, problem)) return false;
    // A job that wrote nothing leaves no folders of its own making behind.
    struct Tidy {
        scancli::OutputFolder& out;
        ~Tidy() { out.remove_if_created_and_empty(); }
    } tidy{out};
    std::vector<BYTE> buffer(kReadBuffer);
    OpenSide side;
    int images = 0, emptyReads = 0, reads = 0;
    size_t want = kFirstRead;
    for (;;) {
        if ((*stopped_by = stop()) != 0) {
            const Answer a = device.cancel();
            *problem = a.ok ? "the page was stopped and its sheet ejected"
                            : "the page could not be stopped: " + Refusal(a);
            return false;
        }
        const Block block = device.read(buffer.data(), want);
        ++reads;
        if (!block.answer.ok) {
            // An image or the job that ended without bytes is no fault.
            if (block.answer.code == LLD_ERR_END_OF_SESSION) break;
            if (block.answer.code != LLD_ERR_END_OF_IMAGE) {
                *problem = "read " + std::to_string(reads) + " of the job: " + Refusal(block.answer);
                return false;
            }
            std::printf("an image of the job ended without lines (code 68)\n");
            if (++emptyReads > kEmptyReadLimit) {
                *problem = "the adapter keeps answering that the image ended";
                return false;
            }
            continue;
        }
        XmlValues metadata;
        if (!metadata.load(block.answer.document)) {
            *problem = "a read's metadata is no XML document: " + platform::to_utf8(block.answer.document);
            return false;
        }
        if (!side.image && !StartSide(metadata, &side, problem)) return false;
        want = ReadSize(metadata);
        ++side.reads;
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "-read-%03d.xml", side.reads);
        if (!WriteText(out.path() + "/" + side.stem + suffix, block.answer.document, problem)) return false;
        if (!side.image->append(buffer.data(), block.bytes, problem)) return false;
        emptyReads = block.bytes == 0 && block.boundary == kBoundaryBand ? emptyReads + 1 : 0;
        if (emptyReads > kEmptyReadLimit) {
            *problem = "the adapter keeps delivering no lines";
            return false;
        }
        if (block.boundary != kBoundaryBand && !FinishSide(out.path(), &side, &images, problem)) return false;
        if (block.boundary == kBoundarySession) break;
    }
    std::printf("job read: %d image%s in %s\n", images, images == 1 ? "" : "s", out.path().c_str());
    return true;
}

}  // namespace adapterctl
