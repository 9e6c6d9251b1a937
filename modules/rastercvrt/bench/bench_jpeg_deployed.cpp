// JPEG compression of a letter side (the chart and a photograph-like sheet
// at 150, 300 and 600 dpi) through the converter module as deployed, its
// growing output in shared sections made through its allocation table,
// beside libjpeg called directly and writing to memory (jpeg_mem_dest) with
// the same settings, in interleaved rounds of one run. Also in each round:
// the module with its buffers on the heap, and the copy its output's growth
// is prescribed to make (every 256 KiB the whole stream so far copied into
// the grown block), done on warm memory, so that what the deployed path
// costs around that copy (sections made, faulted in, mapped and unmapped)
// shows apart from it.
//
// CPU beside wall (the process's; one thread works). Ratios are taken per
// round and given as their median with the range.
//
//   bench_rastercvrt --benchmark_filter=JpegDeployed   (BENCH_ROUNDS, default 5)
#include "bench_images.h"
#include "jpeg_page_run.h"

#include <kirnraster/registration.h>
#include <process_cpu.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
        CoUninitialize();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
    bool ready = false;
};

constexpr size_t kGrowStep = 0x40000;

// The copies the prescribed growth makes for a stream of `bytes`: each time
// the block grows by a step, what it held goes into the new block.
struct GrowCopy {
    explicit GrowCopy(size_t bytes) : from(bytes + kGrowStep, 1), to(bytes + kGrowStep, 2), total(bytes) {}
    void Run() {
        for (size_t held = kGrowStep; held < total; held += kGrowStep) {
            std::memcpy(to.data(), from.data(), held);
            asm volatile("" : : "r"(to.data()) : "memory");
        }
    }
    std::vector<uint8_t> from, to;
    size_t total;
};

struct Timed {
    double wall = 0, cpu = 0;
};
template <typename F>
Timed Time(F&& work) {
    const double w = bench::now(), c = bench::own_cpu();
    work();
    return {bench::now() - w, bench::own_cpu() - c};
}

int Rounds() {
    const char* text = getenv("BENCH_ROUNDS");
    return text && atoi(text) > 0 ? atoi(text) : 5;
}

void BM_JpegDeployedBesideDirect(benchmark::State& state) {
    DeployedSession session;
    if (!session.ready) {
        state.SkipWithError("the raster payload classes are not registered");
        return;
    }
    const int rounds = Rounds();
    for (auto _ : state) {
        std::printf("\nJPEG of one letter side, colour, quality 80; %d rounds, cases interleaved. CPU s per side, "
                    "median;\nratios per round, median (range). Target: (module as deployed - prescribed copy) / "
                    "libjpeg to memory <= 1.1.\n",
                    rounds);
        std::printf("%-6s %4s %8s | %8s %8s %8s %8s | %-19s %-19s %-19s %-19s\n", "sheet", "dpi", "JPEG KB",
                    "libjpeg", "deployed", "heap", "copy", "deployed/libjpeg", "(deployed-copy)/lj", "heap/libjpeg",
                    "copy/deployed");
        for (const char* kind : {"chart", "photo"}) {
            for (int dpi : {150, 300, 600}) {
                JpegPage page;
                page.width = 17 * dpi / 2;
                page.lines = 11 * dpi;
                page.dpi = dpi;
                page.pixels = std::strcmp(kind, "chart") == 0 ? ChartLikePage(page.width, page.lines, 3)
                                                              : PhotoLikePage(page.width, page.lines, 3);
                ModuleRun deployed(page, ModuleMemory::kDeployed), heap(page, ModuleMemory::kHeap);
                size_t stream = 0;
                std::vector<double> direct, dep, hp, copy, rDep, rNet, rHeap, rShare;
                for (int r = 0; r < rounds + 1; ++r) {
                    const Timed d = Time([&] { benchmark::DoNotOptimize(CompressDirect(page, deployed.pixels)); });
                    const Timed m = Time([&] { stream = deployed.Compress(); });
                    const Timed h = Time([&] { benchmark::DoNotOptimize(heap.Compress()); });
                    GrowCopy grow(stream);
                    const Timed g = Time([&] { grow.Run(); });
                    if (!stream) {
                        state.SkipWithError("Produce failed");
                        return;
                    }
                    if (r == 0) continue;  // the first round warms both up
                    direct.push_back(d.cpu);
                    dep.push_back(m.cpu);
                    hp.push_back(h.cpu);
                    copy.push_back(g.cpu);
                    rDep.push_back(m.cpu / d.cpu);
                    rNet.push_back((m.cpu - g.cpu) / d.cpu);
                    rHeap.push_back(h.cpu / d.cpu);
                    rShare.push_back(g.cpu / m.cpu);
                }
                std::printf("%-6s %4d %8.0f | %8.3f %8.3f %8.3f %8.4f | %-19s %-19s %-19s %-19s\n", kind, dpi,
                            double(stream) / 1e3, bench::median(direct), bench::median(dep), bench::median(hp),
                            bench::median(copy), bench::spread(rDep, 3).c_str(), bench::spread(rNet, 3).c_str(),
                            bench::spread(rHeap, 3).c_str(), bench::spread(rShare, 3).c_str());
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_JpegDeployedBesideDirect)->Iterations(1)->Unit(benchmark::kSecond);
