/*
 * Takes finished pages from the scanning thread through a bounded queue to one writer thread,
 * which encodes them with libpng into a temporary file and then gives that file its final name.
 * One mutex guards the queue, the spare buffers, the flags and the failure text, and one condition
 * variable wakes waiters on both sides. A caller takes a buffer, submits the filled page, may
 * drain between sheets and finishes at the end. The first failure sticks: pages after it are taken
 * off the queue but not written.
 */
#include "page_writer.h"

#include "output_folder.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace scancli {

namespace {
// libpng reports errors by longjmp; the text is kept for the caller.
struct PngErrorText {
    char text[256] = "";
};
// libpng requires that its error handler not return, so this jumps to the setjmp in
// write_png_stream. The text is copied first, cut to 255 characters.
void on_png_error(png_structp png, png_const_charp message) {
    auto* e = static_cast<PngErrorText*>(png_get_error_ptr(png));
    if (e) snprintf(e->text, sizeof e->text, "%s", message);
    png_longjmp(png, 1);
}
// Without a handler libpng would print its warnings to stderr.
void on_png_warning(png_structp, png_const_charp) {}

bool write_png_stream(FILE* f, const PageImage& page, PngCompression compression, PngErrorText* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, on_png_error, on_png_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        snprintf(error->text, sizeof error->text, "out of memory");
        return false;
    }
    // Later libpng errors land here with the text already filled in. The jump runs no destructors,
    // so keep objects that need one out of the code below.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, compression.zlib_level);
    if (compression.run_length) png_set_compression_strategy(png, Z_RLE);
    switch (compression.filter) {
        case PngFilter::None: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE); break;
        case PngFilter::Up: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP); break;
        case PngFilter::Adaptive: png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS); break;
    }
    // Only gray pages can go out at 1 bit; a colour page is written with 8 whatever its bits say.
    const bool bitonal = page.bits == 1 && !page.color;
    png_set_IHDR(png, info, page.width, page.lines, bitonal ? 1 : 8,
                 page.color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // PNG keeps its resolution in pixels per metre, rounded.
    if (page.dpi > 0) {
        // An inch is 0.0254 m, so this is dpi * 10000 / 254, with 127 added to round to nearest:
        // 300 dpi gives 3000127 / 254 = 11811.
        const png_uint_32 ppm = png_uint_32((uint64_t(page.dpi) * 10000 + 127) / 254);
        png_set_pHYs(png, info, ppm, ppm, PNG_RESOLUTION_METER);
    }
    png_write_info(png, info);
    // Line art rows are padded to whole bytes: 2550 pixels take 319 bytes, against 7650 in colour.
    const size_t stride = bitonal ? (size_t(page.width) + 7) / 8 : size_t(page.width) * (page.color ? 3 : 1);
    // Keeps the row loop from reading past the end of the buffer.
    if (page.pixels.size() < stride * page.lines) {
        png_destroy_write_struct(&png, &info);
        snprintf(error->text, sizeof error->text, "the page holds fewer bytes than its size needs");
        return false;
    }
    for (uint32_t y = 0; y < page.lines; ++y) png_write_row(png, &page.pixels[y * stride]);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}
}  // namespace

bool write_png_file(const PageImage& page, PngCompression compression, std::string* problem) {
    const std::string temporary = OutputFolder::temporary_path(page.path);
    FILE* f = OutputFolder::open_temporary(temporary);
    if (!f) {
        *problem = "cannot write " + temporary + ": " + strerror(errno);
        return false;
    }
    PngErrorText error;
    const bool written = write_png_stream(f, page, compression, &error);
    // Read before fclose, which may change errno.
    const int write_errno = ferror(f) ? errno : 0;
    // Buffered bytes are flushed here, so a full disk may show only now.
    const bool closed = fclose(f) == 0;
    if (!written || !closed || write_errno) {
        *problem = "cannot write " + temporary + ": " +
                   (write_errno ? strerror(write_errno) : error.text[0] ? error.text : strerror(errno));
        remove(temporary.c_str());
        return false;
    }
    if (!OutputFolder::place(temporary, page.path)) {
        *problem = "cannot rename " + temporary + " to " + page.path + ": " +
                   (errno == EEXIST ? std::string("a file of that name came into the folder during the scan; it is kept")
                                    : strerror(errno));
        // Removed only after the message is built, since remove may change the errno it reports.
        remove(temporary.c_str());
        return false;
    }
    return true;
}

// A limit of 0 becomes 1, as submit() would otherwise wait for room that never comes.
PageWriter::PageWriter(size_t queue_limit, PngCompression compression, Written on_written)
    : limit_(queue_limit ? queue_limit : 1), compression_(compression), on_written_(std::move(on_written)) {
    // The writer takes no part in stopping on a signal: the scanning thread
    // watches for that, so the signals are kept off this thread.
    sigset_t block, previous;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    // A new thread inherits its creator's mask, so the signals are blocked just around its start
    // and the caller's mask is then put back.
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

PageWriter::~PageWriter() { finish(); }

std::vector<uint8_t> PageWriter::take_buffer(size_t bytes) {
    std::vector<uint8_t> b;
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            b = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // Done outside the lock, so an allocation does not hold up the writer. A reused buffer keeps
    // its old bytes, so the caller must fill all of it.
    b.resize(bytes);
    return b;
}

void PageWriter::submit(PageImage page) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < limit_ || closing_; });
    queue_.push_back(std::move(page));
    changed_.notify_all();
}

// Closing does not discard the queue, as run() returns only once it is empty. A second call, such
// as the destructor's, finds no thread to join and just gives the result again.
bool PageWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    return !failed();
}

bool PageWriter::drain() {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: the last page leaves it before it is written, and writing_
    // covers that time.
    changed_.wait(lock, [this] { return queue_.empty() && !writing_; });
    return problem_.empty();
}

bool PageWriter::failed() const {
    std::lock_guard lock(mutex_);
    return !problem_.empty();
}

std::string PageWriter::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void PageWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        PageImage page = std::move(queue_.front());
        queue_.pop_front();
        const bool skip = !problem_.empty();  // after a failure the rest is dropped
        writing_ = true;
        // The slot is free as soon as the page is taken, so submit() can go on during the write.
        changed_.notify_all();
        lock.unlock();
        std::string problem;
        const bool ok = !skip && write_png_file(page, compression_, &problem);
        // Called without the lock, so the callback may ask failed() or problem() without a
        // deadlock.
        if (ok && on_written_) on_written_(page);
        lock.lock();
        if (!skip && !ok) problem_ = problem;
        // Dropped pages give their buffers back too. The cap matches a full queue plus the page
        // being written: 3 buffers for a limit of 2.
        if (spare_.size() < limit_ + 1) spare_.push_back(std::move(page.pixels));
        writing_ = false;
        changed_.notify_all();
    }
}

}  // namespace scancli
