// The image sensor's deterministic signal: what one pixel delivers for a
// reflectance, an LED exposure and the analog front end's gain and offset.
// Calibration of the driver converges on it: the signal rises with exposure
// and gain, and the offset shifts it.
#pragma once
#include <simulator/sheet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace simulator {

constexpr double kDarkCounts = 3000.0;  // sensor output with the LEDs off

// The reference strip each sensor looks at across the empty path (0 the
// front, down-facing sensor; 1 the back one), per LED colour. It is not a
// neutral grey: both strips return less red than green or blue, and the
// front one is darker than the back one. The driver's fixed per-side and
// per-channel shading offsets and gains are made for these strips; with
// them, white paper comes out at one level on every channel of both faces.
inline Rgb backing(int sensor) {
    return sensor == 0 ? Rgb{0.567, 0.595, 0.593} : Rgb{0.601, 0.626, 0.622};
}

// The shadow beside a sheet's side edge returns this share of the light the
// backing there returns.
inline Rgb edge_shadow(int sensor) {
    constexpr double kShare = 0.3;
    const Rgb b = backing(sensor);
    return {b.r * kShare, b.g * kShare, b.b * kShare};
}

// Counts per exposure unit for a perfect white; the 600 dpi sensor sees half
// the light per pixel (the driver doubles the LED values for it).
inline double sensitivity(int xres) { return xres == 600 ? 15.0 : 30.0; }

// Pixel clocks at the start of a line during which each sensor's charge is
// moved out; the LED light collected before the last sensor of the line is
// done does not reach the pixels. The exposure registers count from the
// start of the line, so only what lies beyond this start lights the pixels.
constexpr unsigned kTransferClocksPerSensor = 72;
inline unsigned exposure_start(int sensors) { return kTransferClocksPerSensor * static_cast<unsigned>(sensors); }

// Light collected by a pixel of a perfect white under an exposure register
// value, with `sensors` sensors read out on the line.
inline double exposure_light(unsigned exposure_register, int sensors, int xres) {
    const unsigned start = exposure_start(sensors);
    return exposure_register > start ? (exposure_register - start) * sensitivity(xres) : 0.0;
}

inline uint16_t afe_sample(double analog, double gain, double offset) {
    const double v = std::round((analog + offset) * gain);
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
}

}  // namespace simulator
