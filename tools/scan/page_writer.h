// Writes scanned sides as PNG files on a thread of its own, so that the next
// side is read from the scanner while the last one is compressed. The queue
// is bounded: when the disk or the compressor falls behind, submit() waits
// rather than letting pages pile up in memory.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scancli {

struct PageImage {
    // lines x width x (3 or 1) bytes; with bits 1, lines x (width + 7) / 8
    // bytes, the leftmost pixel in the top bit and 1 for white.
    std::vector<uint8_t> pixels;
    uint32_t width = 0, lines = 0;
    bool color = true;
    int bits = 8;  // per channel: 8, or 1 for line art (never colour)
    int dpi = 0;   // across and down; the file carries it (0: none)
    std::string path;  // the final name; written under a temporary name first
};

// How hard the PNG encoder works; every setting is lossless.
enum class PngFilter {
    None,      // the bytes as they are
    Up,        // each byte less the one above it
    Adaptive,  // libpng's choice among all five filters, per row
};
struct PngCompression {
    int zlib_level;       // 0 (store) to 9
    PngFilter filter;
    bool run_length;      // deflate finds runs of one byte only, no other repeats
};
// libpng's own default.
constexpr PngCompression kPngDefault{6, PngFilter::Adaptive, false};
// What both front-ends write with. Measured on a letter side at 300 dpi in
// colour, one core: the test chart in 0.04 s (0.03 MB), the photograph-like
// sheet in 0.22 s (18.2 MB of 25.2), where zlib's level 1 over the same raw
// bytes takes 0.17 s and 1.0 s, and level 1 without a filter 0.05 s (0.2 MB)
// and 0.64 s (23.9 MB: scanned noise leaves deflate nothing to find). The
// Up filter turns smooth tones and flat paper into runs and small values,
// which run-length matching and Huffman coding take at memory speed; the
// longer matches of the zlib levels gain little on scanned content.
constexpr PngCompression kPngFast{1, PngFilter::Up, true};

// Writes one image as a PNG (8-bit, or 1-bit gray for line art) at path's
// temporary name and renames it to path once the file is whole. False with
// the reason in *problem; no file of either name is left then.
bool write_png_file(const PageImage& page, PngCompression compression, std::string* problem);

class PageWriter {
public:
    using Written = std::function<void(const PageImage&)>;
    // on_written runs on the writer thread after each rename.
    PageWriter(size_t queue_limit, PngCompression compression, Written on_written);
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // A buffer with room for bytes, reused from pages already written, so
    // that a run allocates its page buffers once.
    std::vector<uint8_t> take_buffer(size_t bytes);
    // Queues a page; waits while the queue is full.
    void submit(PageImage page);
    // Waits until every queued page is written (or dropped after a failure)
    // and ends the thread. True when every page was written.
    bool finish();
    // Waits until every page queued so far is written, the thread staying
    // for more: a front-end asks before it feeds another sheet, so that a
    // folder that cannot take the last one stops the run before paper moves.
    // True when every page was written.
    bool drain();

    bool failed() const;
    std::string problem() const;

private:
    void run();

    const size_t limit_;
    const PngCompression compression_;
    Written on_written_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PageImage> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    bool closing_ = false;
    bool writing_ = false;  // a page taken from the queue is being written
    std::string problem_;
    std::thread thread_;
};

}  // namespace scancli
