// Writing one scanned side as PNG with libpng's defaults (the baseline: zlib
// level 6 and a filter chosen per row) beside scancli's setting (level 1, no
// row filter), with which a side is written in less time than the next one
// is read.
// The page is a letter sheet at 300 dpi in colour with what a scan of the
// test chart holds: a light paper tone with sensor noise, a dark mark, three
// colour patches and lines of "text"; either noise-free, as the simulated
// scanner delivers it, or with a real sensor's one-step noise.
#include "page_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

scancli::PageImage chart_page(const std::string& path, bool noisy) {
    scancli::PageImage p;
    p.width = 2544;
    p.lines = 3300;
    p.color = true;
    p.path = path;
    p.pixels.resize(size_t(p.width) * p.lines * 3);
    uint32_t noise = 12345;
    for (uint32_t y = 0; y < p.lines; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            noise = noise * 1103515245u + 12345u;
            uint8_t rgb[3] = {232, 230, 226};
            if (x >= 50 && x < 150 && y >= 50 && y < 150) rgb[0] = rgb[1] = rgb[2] = 20;       // the mark
            if (y >= 600 && y < 900 && x >= 300 && x < 600) rgb[1] = rgb[2] = 40;                // red
            if (y >= 600 && y < 900 && x >= 600 && x < 900) rgb[0] = rgb[2] = 40;                // green
            if (y >= 600 && y < 900 && x >= 900 && x < 1200) rgb[0] = rgb[1] = 40;               // blue
            if (y >= 1200 && y % 60 < 24 && x >= 300 && x < 2200 && (x / 18) % 4 != 3 && ((x * 7 + y) % 11) < 5)
                rgb[0] = rgb[1] = rgb[2] = 30;  // text-like strokes
            for (int c = 0; c < 3; ++c) p.pixels[(size_t(y) * p.width + x) * 3 + c] = uint8_t(rgb[c] + (noisy ? noise >> 31 : 0));
        }
    }
    return p;
}

void BM_WriteLetterColourPage(benchmark::State& state) {
    char tmpl[] = "/tmp/scancli-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const scancli::PageImage page = chart_page(dir + "/page.png", state.range(1) != 0);
    const scancli::PngCompression compression = state.range(0) ? scancli::kPngFast : scancli::kPngDefault;
    for (auto _ : state) {
        std::string problem;
        if (!scancli::write_png_file(page, compression, &problem)) state.SkipWithError(problem.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.pixels.size()));
    state.counters["file_KB"] = double(std::filesystem::file_size(page.path)) / 1024.0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteLetterColourPage)
    ->ArgNames({"fast", "noisy"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
