// Checks that a scanned page is the geometry chart, feature by feature: page
// length, the corner mark, rulers and the colour patches in their channels.
#pragma once
#include "engine_script.h"

#include <string>

namespace simtest {

// First pixel of a sheet w inches wide, centred in the path, on a sensor
// line whose pixel 0 lies the lead-in ahead of the widest sheet's left edge.
inline int sheet_left_px(double width_in, int dpi) {
    using L = simulator::ImageLimits;
    return static_cast<int>(((L::kWidestSheetIn - width_in) / 2 + L::kLeadInIn) * dpi + 0.5);
}

// Empty when the page matches a chart of w x l inches fed centred in the
// path, simplex, colour 300 dpi; otherwise the first mismatch.
inline std::string check_chart_page(const PageResult& page, const ScanPlan& p, double width_in, double length_in) {
    const Decoded d = decode(page.raw, p, {false, false});
    const size_t rows = static_cast<size_t>(length_in * 300 + 0.5);
    if (d.sides[0].size() != rows)
        return "page has " + std::to_string(d.sides[0].size()) + " lines, the sheet " + std::to_string(rows);
    const int left = sheet_left_px(width_in, 300);
    auto px = [&](size_t row, int x, int ch) { return d.at(0, row, x, ch, 3); };
    const uint16_t paper = px(0, left + 500, 1), backing = px(0, 100, 1);
    if (paper < backing + 20) return "paper does not stand out from the backing";
    struct Probe {
        size_t row;
        int x, channel;
        bool dark;
        const char* what;
    };
    const Probe probes[] = {
        {rows - 1, left + 500, 1, false, "last line is paper"},
        {50, left + 50, 1, true, "mark top-left corner"},
        {149, left + 149, 1, true, "mark bottom-right corner"},
        {49, left + 60, 1, false, "above the mark"},
        {150, left + 60, 1, false, "below the mark"},
        {100, left + 49, 1, false, "left of the mark"},
        {100, left + 150, 1, false, "right of the mark"},
        {300, left + 500, 1, true, "ruler at one inch down"},
        {302, left + 500, 1, false, "past the ruler"},
        {400, left + 300, 1, true, "ruler at one inch across"},
        {675, left + 375, 0, false, "red patch, red channel"},
        {675, left + 375, 1, true, "red patch, green channel"},
        {675, left + 375, 2, true, "red patch, blue channel"},
        {675, left + 675, 1, false, "green patch, green channel"},
        {675, left + 675, 0, true, "green patch, red channel"},
        {675, left + 975, 2, false, "blue patch, blue channel"},
        {675, left + 975, 0, true, "blue patch, red channel"},
        {599, left + 375, 1, false, "above the patches"},
    };
    for (const auto& pr : probes) {
        const uint16_t v = px(pr.row, pr.x, pr.channel);
        if (pr.dark ? v >= 40 : v != paper)
            return std::string(pr.what) + ": line " + std::to_string(pr.row) + " pixel " + std::to_string(pr.x) +
                   " channel " + std::to_string(pr.channel) + " reads " + std::to_string(v);
    }
    // The sheet's side edge shades the backing pixel beside it; the backing
    // shows unshaded one pixel further out.
    if (px(200, left - 1, 1) >= backing - 20) return "no edge shadow left of the sheet";
    if (px(200, left - 2, 1) != backing) return "backing left of the sheet";
    return {};
}

}  // namespace simtest
