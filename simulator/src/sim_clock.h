// The simulated scanner's time: the platform's tick clock, which tests move
// forward instead of waiting, so held buttons and paced image data follow
// the same time as the driver's own time-outs.
#pragma once
#include <platform/timeapi.h>

#include <cstdint>

namespace simulator {

inline uint64_t clock_ms() { return GetTickCount64(); }

// Returns once the clock has reached `deadline_ms`; the clock may jump
// forward (a test moving it) while this waits.
inline void sleep_until_ms(uint64_t deadline_ms) {
    for (uint64_t now = clock_ms(); now < deadline_ms; now = clock_ms()) Sleep(static_cast<DWORD>(deadline_ms - now));
}

}  // namespace simulator
