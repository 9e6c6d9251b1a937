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

// Writes one image as an 8-bit PNG at path's temporary name and renames it
// to path once the file is whole. False with the reason in *problem; no file
// of either name is left then.
bool write_png_file(const PageImage& page, int compression_level, std::string* problem);

class PageWriter {
public:
    using Written = std::function<void(const PageImage&)>;
    // compression_level: zlib's 0 (none) to 9; on_written runs on the writer
    // thread after each rename.
    PageWriter(size_t queue_limit, int compression_level, Written on_written);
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
    const int level_;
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
