// The controller's image buffer for one scan: the page made whole when the
// scan starts (the work split over several makers, each taking a run of
// whole image lines), or line by line as the driver reads a longer stream.
#include "scan_stream.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace simulator {

namespace {
constexpr unsigned kMaxMakers = 4;
// The row count is divided by this and the fraction dropped, so fewer than 512 rows get one maker,
// 1000 rows allow three and 1024 reach the cap.
constexpr uint32_t kMinLinesPerMaker = 256;
}  // namespace

ScanStream::ScanStream(ScanSetup setup, std::vector<PlacedSheet> view, uint32_t total_lines)
    : s_(std::move(setup)), view_(std::move(view)), total_(total_lines), line_bytes_(s_.line_bytes()) {
    // The product is taken in 64 bits so that a long stream cannot wrap round and pass as small.
    // Afterwards read() tells the two modes apart by whether maker_ is set.
    if (static_cast<uint64_t>(total_) * line_bytes_ <= kRenderBudget)
        render();
    else
        maker_ = std::make_unique<LineMaker>(s_, view_);
}

void ScanStream::render() {
    page_.resize(static_cast<size_t>(total_) * line_bytes_);
    const uint32_t L = static_cast<uint32_t>(s_.lines_per_pixel);
    const uint32_t rows = (total_ + L - 1) / L;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const unsigned makers = std::clamp<unsigned>(rows / kMinLinesPerMaker, 1, std::min(hw, kMaxMakers));
    // Each maker has its own LineMaker and writes its own range of page_, so no lock is needed.
    auto make = [this, L](uint32_t first_row, uint32_t end_row) {
        LineMaker m(s_, view_);
        const uint32_t end = std::min(total_, end_row * L);
        for (uint32_t n = first_row * L; n < end; ++n)
            std::memcpy(&page_[static_cast<size_t>(n) * line_bytes_], m.line(n).data(), line_bytes_);
    };
    std::vector<std::thread> helpers;
    // Rounded up so no row is left over: 1000 rows over three makers give 0-334, 334-668 and
    // 668-1000.
    const uint32_t per = (rows + makers - 1) / makers;
    for (unsigned i = 1; i < makers; ++i) helpers.emplace_back(make, i * per, std::min(rows, (i + 1) * per));
    make(0, std::min(rows, per));
    for (auto& t : helpers) t.join();
}

uint32_t ScanStream::lines_started() const {
    return line_bytes_ ? static_cast<uint32_t>((pos_ + line_bytes_ - 1) / line_bytes_) : 0;
}

uint32_t ScanStream::read(uint8_t* out, uint32_t count) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, bytes_remaining()));
    if (!maker_) {
        std::memcpy(out, page_.data() + pos_, n);
    } else {
        for (uint32_t done = 0; done < n;) {
            const uint32_t line = static_cast<uint32_t>(pos_ / line_bytes_), at = static_cast<uint32_t>(pos_ % line_bytes_);
            const uint32_t k = std::min(n - done, line_bytes_ - at);
            std::memcpy(out + done, maker_->line(line).data() + at, k);
            done += k;
            pos_ += k;
        }
        return n;
    }
    pos_ += n;
    return n;
}

}  // namespace simulator
