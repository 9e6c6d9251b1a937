// Throughput of the skew detector's line feed at 600 dpi colour, the widest
// line the engine hands it, measured through the library's export.
#include "SkewFix.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPixels = 5107;            // one side's line at 600 dpi
constexpr DWORD kStride = 3 * kPixels;     // interleaved RGB
constexpr DWORD kBackgroundLines = 90;     // 150 x 600 / 1000
constexpr uint32_t kSheetLines = 7020;     // an 11.7 inch sheet at 600 dpi

// What a scanner on USB 2.0 can deliver: 60 MB/s of 8.5 inch 600 dpi colour lines.
constexpr double kUsbLinesPerSecond = 60e6 / (8.5 * 600 * 3);

void PaintLine(BYTE* line, double left, double right, bool paper_visible) {
    for (DWORD j = 0; j < kPixels; ++j) {
        const bool paper = paper_visible && j >= left && j < right;
        line[3 * j] = paper ? 235 : 170;
        line[3 * j + 1] = paper ? 232 : 182;
        line[3 * j + 2] = paper ? 228 : 160;
    }
}

// A sheet slightly askew (well below the limit), so every group does the full
// edge search and, once enough points exist, the line fits.
struct Sheet {
    std::vector<BYTE> backing = std::vector<BYTE>(size_t(kBackgroundLines) * kStride);
    std::vector<BYTE> lines = std::vector<BYTE>(size_t(kSheetLines) * kStride);
    Sheet() {
        for (DWORD i = 0; i < kBackgroundLines; ++i) PaintLine(&backing[size_t(i) * kStride], 0, 0, false);
        const double drift = std::tan(3.0 * M_PI / 180.0);
        for (uint32_t y = 0; y < kSheetLines; ++y)
            PaintLine(&lines[size_t(y) * kStride], 300 + drift * y, 4600 + drift * y, true);
    }
};

class Machine {
public:
    // A private machine root without a log folder, so the benchmark measures
    // the detector and not the disk.
    Machine() {
        char tmpl[] = "/tmp/bench-skew-XXXXXX";
        if (mkdtemp(tmpl)) {
            root_ = tmpl;
            setenv("PLATFORM_ROOT", tmpl, 1);
        }
    }
    ~Machine() {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }

private:
    std::string root_;
};

void Feed(benchmark::State& state, uint32_t lines_per_call) {
    static Machine machine;
    static Sheet sheet;
    SKEW_DETECT_PARAMS params{};
    params.dwPixelsPerLine = kPixels;
    params.dwBytesPerLine = kStride;
    params.dwEdgeThreshold = 25;
    params.dwSkewLimit = 13;
    params.dwPixelType = TFSKEW_PIXEL_RGB24;
    params.dwBackgroundBytes = static_cast<DWORD>(sheet.backing.size());
    params.dwBackgroundLines = kBackgroundLines;
    params.pBackground = sheet.backing.data();
    if (Initialize(&params) != TFSKEW_NO_ERROR) {
        state.SkipWithError("Initialize failed");
        return;
    }
    const SKEW_HANDLE h = params.hDetector;
    Start(h);
    uint32_t y = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        if (y + lines_per_call > kSheetLines) {
            Start(h);
            y = 0;
        }
        int rc = ProcessScanBuffer(h, &sheet.lines[size_t(y) * kStride], lines_per_call * kStride);
        benchmark::DoNotOptimize(rc);
        if (rc != TFSKEW_NO_ERROR) {
            state.SkipWithError("sheet unexpectedly reported");
            break;
        }
        y += lines_per_call;
        lines += lines_per_call;
    }
    UnInitialize(h);
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(lines * kStride);
    state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
    state.counters["usb2_multiple"] = benchmark::Counter(double(lines) / kUsbLinesPerSecond, benchmark::Counter::kIsRate);
}

// One line per call, as the engine feeds the front side.
void BM_ProcessScanBuffer_600dpiColour_PerLine(benchmark::State& state) { Feed(state, 1); }
// A chunk of lines per call.
void BM_ProcessScanBuffer_600dpiColour_Chunk(benchmark::State& state) { Feed(state, 60); }

BENCHMARK(BM_ProcessScanBuffer_600dpiColour_PerLine);
BENCHMARK(BM_ProcessScanBuffer_600dpiColour_Chunk);

}  // namespace

BENCHMARK_MAIN();
