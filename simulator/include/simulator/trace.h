// The simulated scanner's request log: one entry per request that reached
// the device, with its setup fields, data and outcome, for golden traces.
#pragma once
#include <platform/winerror.h>
#include <platform/wintypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace simulator {

enum class RequestKind : uint8_t { Descriptor, Control, BulkIn, BulkOut, Flush };

struct TraceEntry {
    RequestKind kind = RequestKind::Control;
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint32_t length = 0;
    uint32_t transferred = 0;
    DWORD result = 0;
    // The data stage (what went out, or what came back); bulk transfers keep
    // only their first kBulkBytesKept bytes.
    std::vector<uint8_t> data;

    static constexpr size_t kBulkBytesKept = 16;
};

// One line per entry, e.g. "CTL C0 04 008E 1422 2 -> 0 [12 55]".
std::string format_trace_entry(const TraceEntry& e);
std::string format_trace(const std::vector<TraceEntry>& entries);

}  // namespace simulator
