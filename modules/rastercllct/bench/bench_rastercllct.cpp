// The collector on a 20-sheet duplex colour job at 300 dpi (letter), read to
// the job boundary from the scripted source with varied content: how fast
// its bands are handed out beside a memcpy of the same bytes in the same
// band sizes, and how much memory collecting the job takes beside the job's
// raster size.
#include "scripted_precursor.h"

#include <kirnactivity/ActivityStatus.h>
#include <kirnraster/registration.h>

#include <benchmark/benchmark.h>
#include <shared/win32utils.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <sys/mman.h>
#include <string>
#include <vector>

namespace {

constexpr LONG kSheets = 20;
constexpr LONG kWidth = 2550, kLines = 3300, kBytesPerLine = kWidth * 3;

// Resident memory of the process, current and peak, in bytes.
long long StatusBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::strlen(field)) * 1024;
    }
    return 0;
}
// The calling thread's processor time (user and system), in seconds: on a
// shared machine the wall time also counts the time other processes ran.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The job, read after read, as the source reads it: each page up to its
// end in pools of the configured size, front and back blocks alternating.
class JobReads {
public:
    JobReads(LONG linesPerBlock, LONG blocksPerPool) : linesPerBlock_(linesPerBlock), blocksPerPool_(blocksPerPool) {}
    bool Next(ScriptRead& read) {
        if (page_ > kSheets) return false;
        read = {};
        std::wstring meta = L"<Operation>";
        while (static_cast<LONG>(read.blocks.size()) < blocksPerPool_ && page_ <= kSheets) {
            ScriptBlock b;
            b.page = page_;
            b.side = side_;
            b.lineOffset = offset_[side_];
            b.lines = std::min(linesPerBlock_, kLines - b.lineOffset);
            b.length = kLines;
            b.bytesPerLine = kBytesPerLine;
            b.size = static_cast<LONGLONG>(b.lines) * kBytesPerLine;
            offset_[side_] += b.lines;
            const bool sideDone = offset_[side_] == kLines;
            b.boundary = !sideDone ? 1 : side_ == 0 ? 2 : page_ == kSheets ? 5 : 3;
            meta += ResultXml(b, kLines, kWidth);
            read.blocks.push_back(b);
            // Alternate sides while both have lines left.
            const LONG other = 1 - side_;
            if (offset_[other] < kLines) side_ = other;
            if (offset_[0] == kLines && offset_[1] == kLines) {
                ++page_;
                offset_[0] = offset_[1] = 0;
                side_ = 0;
                break;  // a read ends at the page
            }
        }
        read.boundary = read.blocks.back().boundary;
        read.metadata = meta + L"</Operation>";
        return true;
    }

private:
    LONG linesPerBlock_, blocksPerPool_;
    LONG page_ = 1, side_ = 0;
    LONG offset_[2] = {0, 0};
};

// Varied content: every line differs, as a photograph's would.
void Fill(BYTE* data, size_t size, const ScriptBlock& b) {
    uint64_t x = static_cast<uint64_t>(b.page) * 0x9E3779B97F4A7C15ull + b.side * 0x632BE59BD9B4E019ull +
                 static_cast<uint64_t>(b.lineOffset) * 0xBF58476D1CE4E5B9ull;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(data + i, &x, 8);
    }
    for (; i < size; ++i) data[i] = static_cast<BYTE>(x >> (i % 8));
}

constexpr long long kRawBytes = 2LL * kSheets * kLines * kBytesPerLine;

struct Session {
    Session() {
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (kirnraster::RegisterRasterClasses() != S_OK) std::fprintf(stderr, "raster classes not registered\n");
    }
    ~Session() {
        CoUninitialize();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Named buffers live in memory wherever the root is; BENCH_ROOT puts the
    // rest of the machine (its object table, registry) elsewhere to compare.
    std::string root = [] {
        const char* base = std::getenv("BENCH_ROOT");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench-rastercllct-XXXXXX";
        return std::string(mkdtemp(tmpl.data()));
    }();
};

// Collects the job to its boundary and hands every band out, as a consumer
// that only takes the windows; reports the hand-out rate, collection time
// and the peak memory of collecting beside the raw size.
void BM_CollectJob(benchmark::State& state) {
    Session session;
    const LONG blockSize = static_cast<LONG>(state.range(0));
    const LONG linesPerBlock = blockSize / kBytesPerLine;
    const LONG blocksPerPool = static_cast<LONG>(state.range(1));
    // With 1, the pools stay alive until the job is handed out: the hand-out
    // time then leaves out giving the pools' memory back.
    const bool keepPools = state.range(2) != 0;
    double handout = 0, collect = 0, handoutCpu = 0;
    long long bands = 0, peakOver = 0, bytes = 0;
    for (auto _ : state) {
        auto collector = CKirnRasterCllct::make();
        auto source = ScriptedSource::make();
        auto owner = kirnactivity::ActivityStatus::make();
        auto reads = std::make_shared<JobReads>(linesPerBlock, blocksPerPool);
        std::vector<platform::ComPtr<IKirnRasterBlocks>> kept;
        if (keepPools) source->keptPools = &kept;
        source->nextRead = [reads](ScriptRead& r) { return reads->Next(r); };
        source->fill = Fill;
        std::wstring config = ConfigText(L"Job", blockSize * blocksPerPool, blockSize);
        CBstrWrapper text(config.c_str());
        collector->Configure(1, source->identity(), nullptr, owner->identity(), text.Get());
        auto band = NewBand();
        platform::ComPtr<IKirnRasterDescriptor> desc;
        band.As(&desc);

        // Memory an earlier run gave back to the heap would be reused
        // without showing as new resident memory.
        malloc_trim(0);
        ResetPeak();
        const long long before = StatusBytes("VmRSS:");
        auto t0 = std::chrono::steady_clock::now();
        band->put_BytesToRead(1);
        if (collector->Produce(band.Get()) != S_OK) state.SkipWithError("collection failed");
        auto t1 = std::chrono::steady_clock::now();
        const double c1 = ThreadSeconds();
        peakOver = StatusBytes("VmHWM:") - before;
        long long n = 1;
        LONG boundary = 0;
        LONGLONG written = 0;
        band->get_BytesWritten(&written);
        bytes = written;
        for (;;) {
            desc->get_SessionBoundary(&boundary);
            if (boundary >= 5) break;
            band->put_BytesToRead(1);
            if (collector->Produce(band.Get()) != S_OK) {
                state.SkipWithError("hand-out failed");
                break;
            }
            band->get_BytesWritten(&written);
            bytes += written;
            ++n;
        }
        auto t2 = std::chrono::steady_clock::now();
        handoutCpu = ThreadSeconds() - c1;
        collect = std::chrono::duration<double>(t1 - t0).count();
        handout = std::chrono::duration<double>(t2 - t1).count();
        bands = n;
        if (bytes != kRawBytes) state.SkipWithError("bytes handed out differ from the job's size");
    }
    state.counters["raw_MB"] = kRawBytes / 1e6;
    state.counters["peak_over_raw"] = static_cast<double>(peakOver) / kRawBytes;
    state.counters["peak_extra_MB"] = (peakOver - kRawBytes) / 1e6;
    state.counters["collect_s"] = collect;
    state.counters["bands"] = static_cast<double>(bands);
    state.counters["handout_bands_per_s"] = bands / handout;
    state.counters["handout_s"] = handout;
    state.counters["handout_cpu_s"] = handoutCpu;
}

// The baselines: the job's bytes copied in the same band sizes from memory
// larger than any cache, into a band-sized buffer that stays warm (range 1
// = 0), and into memory freshly mapped a pool at a time and given back once
// the pool's bands are copied (range 1 = pool size): a consumer that copied
// bands out would pay for that memory's page faults and its release, as the
// collector pays for releasing its pools.
void BM_MemcpyBaseline(benchmark::State& state) {
    const size_t band = static_cast<size_t>(state.range(0) / kBytesPerLine) * kBytesPerLine;
    const size_t poolSize = static_cast<size_t>(state.range(1));
    const size_t sourceSize = 256u << 20;
    std::vector<BYTE> from(sourceSize), warm(band);
    for (size_t i = 0; i < sourceSize; i += 4096) from[i] = static_cast<BYTE>(i);
    double seconds = 0, cpu = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const double c0 = ThreadSeconds();
        size_t at = 0;
        BYTE* fresh = nullptr;
        size_t used = 0;
        for (long long left = kRawBytes; left > 0; left -= static_cast<long long>(band)) {
            const size_t n = std::min<long long>(left, static_cast<long long>(band));
            if (at + n > sourceSize) at = 0;
            BYTE* to = warm.data();
            if (poolSize != 0) {
                if (fresh && used + n > poolSize) {
                    munmap(fresh, poolSize);
                    fresh = nullptr;
                }
                if (!fresh) {
                    void* p = mmap(nullptr, poolSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                    if (p == MAP_FAILED) {
                        state.SkipWithError("mmap failed");
                        return;
                    }
                    fresh = static_cast<BYTE*>(p);
                    used = 0;
                }
                to = fresh + used;
                used += n;
            }
            std::memcpy(to, from.data() + at, n);
            benchmark::DoNotOptimize(to);
            at += n;
        }
        if (fresh) munmap(fresh, poolSize);
        cpu = ThreadSeconds() - c0;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["memcpy_s"] = seconds;
    state.counters["memcpy_cpu_s"] = cpu;
    state.counters["bands_per_s"] = (kRawBytes / static_cast<double>(band)) / seconds;
}

}  // namespace

// Block sizes: the configuration's default (64 KiB in pools of 7) and
// 1 MiB blocks in pools of 8; each with the pools released as they are
// handed out (0) and kept to the end (1).
BENCHMARK(BM_CollectJob)
    ->Args({65536, 7, 0})
    ->Args({65536, 7, 1})
    ->Args({1 << 20, 8, 0})
    ->Args({1 << 20, 8, 1})
    ->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Band sizes as above; pool sizes 0 (warm) or as the collector's pools.
BENCHMARK(BM_MemcpyBaseline)
    ->Args({65536, 0})
    ->Args({65536, 7 * 65536})
    ->Args({1 << 20, 0})
    ->Args({1 << 20, 8 << 20})
    ->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
