// The detector's own log file, kept apart from the engine's log.
#pragma once

namespace skew {

// Appends one formatted line to the log while it is below its size cap.
// Silently does nothing when the log cannot be opened (no log folder).
void SkewLog(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

}  // namespace skew
