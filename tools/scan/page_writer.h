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
    std::vector<uint8_t> pixels;  // lines x width x (3 or 1) bytes
    uint32_t width = 0, lines = 0;
    bool color = true;
    std::string path;  // the final name; written under a temporary name first
};

// How hard the PNG encoder works; every setting is lossless.
struct PngCompression {
    int zlib_level;    // 0 (store) to 9
    bool row_filters;  // libpng's adaptive choice of a filter per row, or none
};
// libpng's own default.
constexpr PngCompression kPngDefault{6, true};
// What keeps a letter page at 300 dpi in colour under 0.2 s on one core, so
// that writing keeps pace with scanning.
constexpr PngCompression kPngFast{1, false};

// Writes one image as an 8-bit PNG at path's temporary name and renames it
// to path once the file is whole. False with the reason in *problem; no file
// of either name is left then.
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
    std::string problem_;
    std::thread thread_;
};

}  // namespace scancli
