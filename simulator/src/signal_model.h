// The image sensor's deterministic signal: what one pixel delivers for a
// reflectance, an LED exposure and the analog front end's gain and offset.
// Calibration of the driver converges on it: the signal rises with exposure
// and gain, and the offset shifts it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace simulator {

constexpr double kDarkCounts = 3000.0;         // sensor output with the LEDs off
constexpr double kBackingReflectance = 0.6;    // the empty path, neutral grey

// Counts per exposure unit for a perfect white; the 600 dpi sensor sees half
// the light per pixel (the driver doubles the LED values for it).
inline double sensitivity(int xres) { return xres == 600 ? 15.0 : 30.0; }

inline double analog_level(double reflectance, unsigned exposure, int xres, bool lit) {
    return kDarkCounts + (lit ? exposure * sensitivity(xres) * reflectance : 0.0);
}

inline uint16_t afe_sample(double analog, double gain, double offset) {
    const double v = std::round((analog + offset) * gain);
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

}  // namespace simulator
