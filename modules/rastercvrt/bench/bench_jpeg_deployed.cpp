// JPEG compression of a letter side (the chart and a photograph-like sheet
// at 150, 300 and 600 dpi) through the converter module as deployed, its
// growing output in shared sections made through its allocation table,
// beside libjpeg called directly and writing to memory (jpeg_mem_dest, which
// grows its buffer as a program does: a new one twice as large, the bytes
// copied over) with the same settings, in interleaved rounds of one run,
// both warm. Also in each round: the module with its buffers on the heap.
//
// The growth of the deployed output is prescribed as a copy: every 256 KiB
// the stream so far goes into a new block one step larger. That copy is
// timed where it happens (in the allocation table, into the new section), so
// that what the module costs around it (sections made, faulted in, mapped
// and unmapped, the coding itself) shows apart from it.
//
// CPU beside wall (the process's; one thread works). Ratios are taken per
// round and given as their median with the range.
//
//   bench_rastercvrt --benchmark_filter=JpegDeployed   (BENCH_ROUNDS, default 5)
#include "bench_images.h"
#include "jpeg_page_run.h"

#include <rastercvrt/alloc_manager.h>

#include <kirnraster/registration.h>
#include <process_cpu.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

// A machine root of its own, where the raster payload classes are registered
// as an installed machine has them.
struct DeployedSession {
    DeployedSession() {
        char pattern[] = "/tmp/bench-rastercvrt-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ready = !root.empty() && kirnraster::RegisterRasterClasses() == S_OK;
    }
    ~DeployedSession() {
        rastercvrt::SetBlockCopy(nullptr);
        CoUninitialize();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
    bool ready = false;
};

struct Timed {
    double wall = 0, cpu = 0;
};

Timed operator-(Timed a, Timed b) { return {a.wall - b.wall, a.cpu - b.cpu}; }

Timed Clock() { return {bench::now(), bench::own_cpu()}; }

template <typename F>
Timed Time(F&& work) {
    const Timed start = Clock();
    work();
    return Clock() - start;
}

// The prescribed copy as the deployed module makes it, timed in place.
struct GrowthCopy {
    static inline Timed spent;
    static void Copy(void* to, const void* from, size_t bytes) {
        const Timed start = Clock();
        std::memcpy(to, from, bytes);
        spent.wall += bench::now() - start.wall;
        spent.cpu += bench::own_cpu() - start.cpu;
    }
};

int Rounds() {
    const char* text = getenv("BENCH_ROUNDS");
    return text && atoi(text) > 0 ? atoi(text) : 5;
}

// Per round: the seconds of each case, in both clocks.
struct Series {
    std::vector<double> cpu, wall;
    void Add(const Timed& t) {
        cpu.push_back(t.cpu);
        wall.push_back(t.wall);
    }
    const std::vector<double>& Of(bool useCpu) const { return useCpu ? cpu : wall; }
};

std::vector<double> Ratio(const std::vector<double>& over, const std::vector<double>& less,
                          const std::vector<double>& under) {
    std::vector<double> r;
    for (size_t i = 0; i < over.size(); ++i) r.push_back((over[i] - (less.empty() ? 0 : less[i])) / under[i]);
    return r;
}

void PrintCase(const char* kind, int dpi, size_t moduleBytes, size_t directBytes, const Series& direct,
               const Series& deployed, const Series& copy, const Series& heap) {
    for (bool cpu : {true, false}) {
        const auto& d = direct.Of(cpu);
        const auto& m = deployed.Of(cpu);
        const auto& c = copy.Of(cpu);
        const auto& h = heap.Of(cpu);
        const std::string head = cpu ? std::string(kind) : "";
        char sizes[32] = "";
        if (cpu) std::snprintf(sizes, sizeof sizes, "%5.0f %5.0f", double(moduleBytes) / 1e3, double(directBytes) / 1e3);
        std::printf("%-5s %4s %11s %-4s | %7.4f %8.4f %7.4f %7.4f | %-20s %-20s %-20s %-20s\n", head.c_str(),
                    cpu ? std::to_string(dpi).c_str() : "", sizes, cpu ? "cpu" : "wall", bench::median(d),
                    bench::median(m), bench::median(c), bench::median(h), bench::spread(Ratio(m, c, d), 3).c_str(),
                    bench::spread(Ratio(c, {}, m), 3).c_str(), bench::spread(Ratio(m, {}, d), 3).c_str(),
                    bench::spread(Ratio(h, {}, d), 3).c_str());
    }
}

void BM_JpegDeployedBesideDirect(benchmark::State& state) {
    DeployedSession session;
    if (!session.ready) {
        state.SkipWithError("the raster payload classes are not registered");
        return;
    }
    rastercvrt::SetBlockCopy(GrowthCopy::Copy);
    const int rounds = Rounds();
    for (auto _ : state) {
        std::printf("\nJPEG of one letter side, colour, quality 80; %d rounds after one to warm up, the cases "
                    "interleaved in each.\nSeconds per side, median; ratios per round, median (range). copy: the "
                    "growth's prescribed copy inside the deployed run.\nFigure: (deployed - copy) / libjpeg to "
                    "memory, aim <= 1.1 (CPU).\n",
                    rounds);
        std::printf("%-5s %4s %11s %-4s | %7s %8s %7s %7s | %-20s %-20s %-20s %-20s\n", "sheet", "dpi",
                    "KB mod libj", "", "libjpeg", "deployed", "copy", "heap", "(deployed-copy)/lj", "copy/deployed",
                    "deployed/libjpeg", "heap/libjpeg");
        for (const char* kind : {"chart", "photo"}) {
            for (int dpi : {150, 300, 600}) {
                JpegPage page;
                page.width = 17 * dpi / 2;
                page.lines = 11 * dpi;
                page.dpi = dpi;
                page.pixels = std::strcmp(kind, "chart") == 0 ? ChartLikePage(page.width, page.lines, 3)
                                                              : PhotoLikePage(page.width, page.lines, 3);
                ModuleRun deployed(page, ModuleMemory::kDeployed), heap(page, ModuleMemory::kHeap);
                size_t moduleBytes = 0, heapBytes = 0, directBytes = 0;
                Timed tDirect, tDeployed, tCopy, tHeap;
                const std::array<std::function<void()>, 3> cases = {
                    [&] { tDirect = Time([&] { directBytes = CompressDirect(page, deployed.pixels); }); },
                    [&] {
                        GrowthCopy::spent = {};
                        tDeployed = Time([&] { moduleBytes = deployed.Compress(); });
                        tCopy = GrowthCopy::spent;
                    },
                    [&] { tHeap = Time([&] { heapBytes = heap.Compress(); }); },
                };
                Series direct, dep, copy, hp;
                for (int r = 0; r < rounds + 1; ++r) {
                    // Each case goes first in turn, so that none always runs
                    // on what the one before left in the caches.
                    for (size_t i = 0; i < cases.size(); ++i) cases[(i + size_t(r)) % cases.size()]();
                    if (!moduleBytes || moduleBytes != heapBytes) {
                        state.SkipWithError("Produce failed");
                        return;
                    }
                    if (r == 0) continue;  // the first round warms every case up
                    direct.Add(tDirect);
                    dep.Add(tDeployed);
                    copy.Add(tCopy);
                    hp.Add(tHeap);
                }
                PrintCase(kind, dpi, moduleBytes, directBytes, direct, dep, copy, hp);
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_JpegDeployedBesideDirect)->Iterations(1)->Unit(benchmark::kSecond);
