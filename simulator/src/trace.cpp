// Text form of the request log, one request per line, for golden traces.
#include <simulator/trace.h>

#include <cstdio>

namespace simulator {

// Turns each logged request into one line of text: a head chosen by its kind, then any data bytes
// in hex within brackets. Descriptor and flush entries return early, so they never show data.
// format_trace joins these lines and ends each with a newline, the last one included.
std::string format_trace_entry(const TraceEntry& e) {
    char head[96];
    switch (e.kind) {
    case RequestKind::Descriptor:
        return "DESC";
    case RequestKind::Flush:
        std::snprintf(head, sizeof head, "FLUSH -> %u", static_cast<unsigned>(e.result));
        return head;
    case RequestKind::Control:
        std::snprintf(head, sizeof head, "CTL %02X %02X %04X %04X %u -> %u", e.request_type, e.request, e.value,
                      e.index, e.length, static_cast<unsigned>(e.result));
        break;
    case RequestKind::BulkIn:
    case RequestKind::BulkOut:
        // Bytes moved come before bytes asked for, so a short transfer shows as a smaller first
        // number, such as 100/512.
        std::snprintf(head, sizeof head, "%s %u/%u -> %u", e.kind == RequestKind::BulkIn ? "BIN" : "BOUT",
                      e.transferred, e.length, static_cast<unsigned>(e.result));
        break;
    }
    std::string out = head;
    if (!e.data.empty()) {
        out += " [";
        for (size_t i = 0; i < e.data.size(); ++i) {
            // Room for a space, two hex digits and the terminator.
            char b[4];
            std::snprintf(b, sizeof b, i ? " %02X" : "%02X", e.data[i]);
            out += b;
        }
        out += "]";
    }
    return out;
}

std::string format_trace(const std::vector<TraceEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += format_trace_entry(e);
        out += '\n';
    }
    return out;
}

}  // namespace simulator
