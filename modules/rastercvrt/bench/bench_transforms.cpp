// Per-line transforms of a band of a 300 dpi letter colour page, each beside
// a memcpy of the same bytes. Google Benchmark's table gives each case alone
// (wall and CPU time); the BM_AgainstMemcpy cases interleave the transform
// with the memcpy, band after band (A B A B ...), and report the median
// ratio of their CPU times over those pairs with its spread (the 10th and
// 90th percentiles: a pair the scheduler cut into says nothing).
#include "bench_images.h"

#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/line_transform.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

using namespace rastercvrt;

namespace {

constexpr size_t kLineBytes = static_cast<size_t>(kPageWidth) * 3;

struct Band {
    size_t lines = StripBytes(kLineBytes) / kLineBytes;  // one 4 MB strip of whole lines
    std::vector<uint8_t> source = PhotoLikePage(kPageWidth, static_cast<int>(lines), 3);
    std::vector<uint8_t> destination = std::vector<uint8_t>(source.size());
};

Band& TheBand() {
    static Band band;
    return band;
}

std::vector<uint8_t> ToneTable() {
    std::vector<uint8_t> t(768);
    for (int i = 0; i < 768; ++i) t[i] = static_cast<uint8_t>(255.0 * std::pow((i & 255) / 255.0, 0.8 + 0.1 * (i / 256)));
    return t;
}

LineTransformSettings Colour() {
    LineTransformSettings s;
    s.width = kPageWidth;
    s.bitsPerPixel = 24;
    s.singleChannel = false;
    return s;
}

void BM_Memcpy(benchmark::State& state) {
    Band& b = TheBand();
    for (auto _ : state) {
        for (size_t y = 0; y < b.lines; ++y)
            std::memcpy(&b.destination[y * kLineBytes], &b.source[y * kLineBytes], kLineBytes);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.source.size());
}

void RunCopy(benchmark::State& state, const LineTransformSettings& settings) {
    Band& b = TheBand();
    LineTransform t(settings);
    for (auto _ : state) {
        for (size_t y = 0; y < b.lines; ++y) t.Convert(&b.source[y * kLineBytes], &b.destination[y * kLineBytes]);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.source.size());
}

void RunInPlace(benchmark::State& state, const LineTransformSettings& settings) {
    Band& b = TheBand();
    LineTransform t(settings);
    for (auto _ : state) {
        for (size_t y = 0; y < b.lines; ++y) t.ConvertInPlace(&b.destination[y * kLineBytes], kLineBytes);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.source.size());
}

void BM_Invert(benchmark::State& state) {
    auto s = Colour();
    s.invert = true;
    RunCopy(state, s);
}
void BM_Mirror(benchmark::State& state) {
    auto s = Colour();
    s.mirror = true;
    RunCopy(state, s);
}
void BM_InvertMirror(benchmark::State& state) {
    auto s = Colour();
    s.invert = s.mirror = true;
    RunCopy(state, s);
}
void BM_InvertInPlace(benchmark::State& state) {
    auto s = Colour();
    s.invert = true;
    RunInPlace(state, s);
}
void BM_MirrorInPlace(benchmark::State& state) {
    auto s = Colour();
    s.mirror = true;
    RunInPlace(state, s);
}
void BM_ToneTable(benchmark::State& state) {
    static const std::vector<uint8_t> table = ToneTable();
    auto s = Colour();
    s.toneTable = table.data();
    s.toneTableSize = table.size();
    RunCopy(state, s);
}
void BM_ToneTableInPlace(benchmark::State& state) {
    static const std::vector<uint8_t> table = ToneTable();
    auto s = Colour();
    s.toneTable = table.data();
    s.toneTableSize = table.size();
    RunInPlace(state, s);
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// One band through memcpy, then the same band through the transform, per
// iteration; the time counted is the transform's, and the counters tell the
// ratio of the pair's CPU times (median, lowest, highest).
void AgainstMemcpy(benchmark::State& state, const LineTransformSettings& settings) {
    Band& b = TheBand();
    LineTransform t(settings);
    std::vector<double> ratios;
    for (auto _ : state) {
        state.PauseTiming();
        const double c0 = ThreadSeconds();
        for (size_t y = 0; y < b.lines; ++y)
            std::memcpy(&b.destination[y * kLineBytes], &b.source[y * kLineBytes], kLineBytes);
        benchmark::ClobberMemory();
        const double c1 = ThreadSeconds();
        state.ResumeTiming();
        for (size_t y = 0; y < b.lines; ++y) t.Convert(&b.source[y * kLineBytes], &b.destination[y * kLineBytes]);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
        const double c2 = ThreadSeconds();
        if (c1 > c0) ratios.push_back((c2 - c1) / (c1 - c0));
    }
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) {
        state.counters["x_memcpy"] = ratios[ratios.size() / 2];
        state.counters["x_p10"] = ratios[ratios.size() / 10];
        state.counters["x_p90"] = ratios[ratios.size() * 9 / 10];
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * b.source.size());
}

void BM_AgainstMemcpy_Invert(benchmark::State& state) {
    auto s = Colour();
    s.invert = true;
    AgainstMemcpy(state, s);
}
void BM_AgainstMemcpy_Mirror(benchmark::State& state) {
    auto s = Colour();
    s.mirror = true;
    AgainstMemcpy(state, s);
}
void BM_AgainstMemcpy_InvertMirror(benchmark::State& state) {
    auto s = Colour();
    s.invert = s.mirror = true;
    AgainstMemcpy(state, s);
}
void BM_AgainstMemcpy_ToneTable(benchmark::State& state) {
    static const std::vector<uint8_t> table = ToneTable();
    auto s = Colour();
    s.toneTable = table.data();
    s.toneTableSize = table.size();
    AgainstMemcpy(state, s);
}

}  // namespace

BENCHMARK(BM_AgainstMemcpy_Invert);
BENCHMARK(BM_AgainstMemcpy_Mirror);
BENCHMARK(BM_AgainstMemcpy_InvertMirror);
BENCHMARK(BM_AgainstMemcpy_ToneTable);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Invert);
BENCHMARK(BM_Mirror);
BENCHMARK(BM_InvertMirror);
BENCHMARK(BM_InvertInPlace);
BENCHMARK(BM_MirrorInPlace);
BENCHMARK(BM_ToneTable);
BENCHMARK(BM_ToneTableInPlace);
