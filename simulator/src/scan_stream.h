// One scan's stream of raw sensor lines as the controller buffers them for
// the driver. A page that fits the render budget is made whole, by several
// makers at once, when the scan starts, so reads only copy; a longer stream
// makes its lines as they are read.
#pragma once
#include "line_maker.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace simulator {

class ScanStream {
public:
    ScanStream(ScanSetup setup, std::vector<PlacedSheet> view, uint32_t total_lines);

    uint32_t total_lines() const { return total_; }
    // Lines of which at least one byte has been handed out.
    uint32_t lines_started() const;
    uint64_t bytes_remaining() const { return static_cast<uint64_t>(total_) * line_bytes_ - pos_; }
    // Up to `count` bytes of the stream; returns how many were available.
    uint32_t read(uint8_t* out, uint32_t count);
    const ScanSetup& setup() const { return s_; }

    // Streams up to this size are made whole at the start.
    static constexpr uint64_t kRenderBudget = 256ull << 20;

private:
    void render();

    ScanSetup s_;
    std::vector<PlacedSheet> view_;
    uint32_t total_;
    uint32_t line_bytes_;
    uint64_t pos_ = 0;  // bytes handed out
    std::vector<uint8_t> page_;         // the whole stream, when rendered
    std::unique_ptr<LineMaker> maker_;  // otherwise lines made as read
};

}  // namespace simulator
