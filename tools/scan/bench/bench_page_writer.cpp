// Writing one scanned side as PNG, a letter sheet at 300 dpi in colour, at
// three settings: libpng's defaults (zlib level 6, a filter chosen per row),
// level 1 without a row filter, and the front-ends' setting (the Up filter
// with run-length deflate). Two pages: what a scan of the test chart holds
// (light paper, a dark mark, three colour patches and lines of "text",
// noise-free as the simulated scanner delivers it) and a photograph-like
// page (smooth colour gradients, soft shapes and per-pixel grain, as the
// simulator's photo sheet). Each iteration first compresses the same raw
// bytes with zlib's level 1 (the yardstick: what the fast level costs on
// this content) and then writes the PNG file, one after the other; the
// counters give the median ratio of the two CPU times over the iterations
// (x_zlib1, with the 10th and 90th percentiles) and the file's size.
#include "page_writer.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 2550, kLines = 3300;

scancli::PageImage chart_page(const std::string& path) {
    scancli::PageImage p;
    p.width = kWidth;
    p.lines = kLines;
    p.color = true;
    p.path = path;
    p.pixels.resize(size_t(p.width) * p.lines * 3);
    for (uint32_t y = 0; y < p.lines; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            uint8_t rgb[3] = {232, 230, 226};
            if (x >= 50 && x < 150 && y >= 50 && y < 150) rgb[0] = rgb[1] = rgb[2] = 20;  // the mark
            if (y >= 600 && y < 900 && x >= 300 && x < 600) rgb[1] = rgb[2] = 40;           // red
            if (y >= 600 && y < 900 && x >= 600 && x < 900) rgb[0] = rgb[2] = 40;           // green
            if (y >= 600 && y < 900 && x >= 900 && x < 1200) rgb[0] = rgb[1] = 40;          // blue
            if (y >= 1200 && y % 60 < 24 && x >= 300 && x < 2200 && (x / 18) % 4 != 3 && ((x * 7 + y) % 11) < 5)
                rgb[0] = rgb[1] = rgb[2] = 30;  // text-like strokes
            for (int c = 0; c < 3; ++c) p.pixels[(size_t(y) * p.width + x) * 3 + c] = rgb[c];
        }
    }
    return p;
}

scancli::PageImage photo_page(const std::string& path) {
    scancli::PageImage p;
    p.width = kWidth;
    p.lines = kLines;
    p.color = true;
    p.path = path;
    p.pixels.resize(size_t(p.width) * p.lines * 3);
    uint64_t grain = 0x9E3779B97F4A7C15ull;
    for (uint32_t y = 0; y < p.lines; ++y) {
        const double v = y / 300.0;
        for (uint32_t x = 0; x < p.width; ++x) {
            const double u = x / 300.0;
            const double d2 = ((u - 3) * (u - 3) + (v - 4) * (v - 4)) / 4.0;
            const double c[3] = {0.55 + 0.3 * std::sin(0.9 * u + 0.4 * std::sin(1.3 * v)) + 0.2 * std::exp(-d2),
                                 0.5 + 0.3 * std::cos(0.7 * v - 0.5 * u),
                                 0.45 + 0.25 * std::sin(0.6 * (u + v)) - 0.2 * std::exp(-d2)};
            grain ^= grain << 13;
            grain ^= grain >> 7;
            grain ^= grain << 17;
            for (int k = 0; k < 3; ++k) {
                const double noise = double((grain >> (16 * k)) & 0x1F) - 15.5;
                p.pixels[(size_t(y) * p.width + x) * 3 + k] =
                    uint8_t(std::clamp(std::lround(c[k] * 255.0 + noise), 0L, 255L));
            }
        }
    }
    return p;
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// range(0): the page (0 chart, 1 photo); range(1): the setting (0 libpng's
// defaults, 1 level 1 without a filter, 2 the front-ends').
void BM_WriteLetterColourSide(benchmark::State& state) {
    char tmpl[] = "/tmp/scancli-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const scancli::PageImage page = state.range(0) ? photo_page(dir + "/page.png") : chart_page(dir + "/page.png");
    const scancli::PngCompression settings[] = {scancli::kPngDefault, {1, scancli::PngFilter::None, false},
                                                scancli::kPngFast};
    const scancli::PngCompression compression = settings[state.range(1)];
    std::vector<uint8_t> deflated(compressBound(uLong(page.pixels.size())));
    std::vector<double> ratios;
    double zlib_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double c0 = thread_seconds();
        uLongf size = uLongf(deflated.size());
        compress2(deflated.data(), &size, page.pixels.data(), uLong(page.pixels.size()), 1);
        const double c1 = thread_seconds();
        zlib_bytes = double(size);
        state.ResumeTiming();
        std::string problem;
        if (!scancli::write_png_file(page, compression, &problem)) state.SkipWithError(problem.c_str());
        const double c2 = thread_seconds();
        if (c1 > c0) ratios.push_back((c2 - c1) / (c1 - c0));
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) {
        state.counters["x_zlib1"] = ratios[ratios.size() / 2];
        state.counters["x_p10"] = ratios[ratios.size() / 10];
        state.counters["x_p90"] = ratios[ratios.size() * 9 / 10];
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.pixels.size()));
    state.counters["file_MB"] = double(std::filesystem::file_size(page.path)) / 1e6;
    state.counters["zlib1_MB"] = zlib_bytes / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteLetterColourSide)
    ->ArgNames({"photo", "setting"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
