// JPEG compression of a 300 dpi letter colour page through the converter's
// wrapper (its parameter block, 4 MB strips and growing memory block) beside
// libjpeg called directly on the same pixels with the same settings.
#include "bench_images.h"
#include "jpeg_page_run.h"

#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/jpeg_codec.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

using namespace rastercvrt;

namespace {

constexpr size_t kLineBytes = static_cast<size_t>(kPageWidth) * 3;

const JpegPage& Letter() {
    static const JpegPage page{kPageWidth, kPageLines, 300, PhotoLikePage(kPageWidth, kPageLines, 3)};
    return page;
}
const std::vector<uint8_t>& Page() { return Letter().pixels; }

void BM_JpegDirect(benchmark::State& state) {
    const std::vector<uint8_t>& page = Page();
    size_t streamBytes = 0;
    for (auto _ : state) streamBytes = CompressDirect(Letter(), page.data());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
}

void BM_JpegWrapper(benchmark::State& state) {
    const std::vector<uint8_t>& page = Page();
    size_t streamBytes = 0;
    const size_t strip = StripBytes(kLineBytes);
    for (auto _ : state) {
        JPEGParams p = MakeCompressParams(24, kPageWidth, kPageLines, 80, 2, 300, 300);
        JPEGCompressInfo* info = JPEGAllocCompressInfo();
        void* handle = nullptr;
        JPEGInitCompress(info, &handle, &p, nullptr);
        wchar_t error[kJPEGErrorTextChars];
        for (size_t offset = 0; offset < page.size(); offset += strip)
            JPEGCompressLines(info, page.data() + offset, std::min(strip, page.size() - offset), kLineBytes, &p,
                              nullptr, error);
        JPEGFreeCompressInfo(info);
        streamBytes = JPEGBlockSize(handle);
        JPEGFreeBlock(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
}

}  // namespace

BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegWrapper)->Unit(benchmark::kMillisecond);

// ---- the same page through the converter module ----

namespace {

void BM_JpegModule(benchmark::State& state) {
    ModuleRun run(Letter(), ModuleMemory::kHeap);
    size_t streamBytes = 0;
    for (auto _ : state) {
        streamBytes = run.Compress();
        if (!streamBytes) {
            state.SkipWithError("Produce failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Page().size());
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
}

// The module and libjpeg directly in turn on every iteration, on the same
// memory, so that both meet the same load of the machine and the same
// caches: the module's time is the benchmark's, module_over_direct the
// ratio of the two totals (aim: at most 1.1).
void BM_JpegModuleBesideDirect(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    ModuleRun run(Letter(), ModuleMemory::kHeap);
    const std::vector<uint8_t>& page = Page();
    double module = 0, direct = 0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        benchmark::DoNotOptimize(CompressDirect(Letter(), run.pixels));
        const Clock::time_point b = Clock::now();
        if (!run.Compress()) {
            state.SkipWithError("Produce failed");
            break;
        }
        const Clock::time_point c = Clock::now();
        direct += std::chrono::duration<double>(b - a).count();
        module += std::chrono::duration<double>(c - b).count();
        state.SetIterationTime(std::chrono::duration<double>(c - b).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
    if (direct > 0) state.counters["module_over_direct"] = module / direct;
}

}  // namespace

BENCHMARK(BM_JpegModule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegModuleBesideDirect)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
