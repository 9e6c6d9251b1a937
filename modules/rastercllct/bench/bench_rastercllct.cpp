// The collector on a 6-sheet duplex colour job (letter) at 150, 300 and 600
// dpi, read to the job boundary from the scripted source with varied
// content: how fast its bands are handed out beside a warm memcpy of the
// same bytes in the same band sizes (the destination written before it is
// timed, so no page fault counts), and how much memory collecting the job
// takes beside the job's raster size. A hand-out that releases its pools as
// it goes also gives the job's memory back; beside it runs the same copy
// out of as many shared sections, each released after it. Last, the job
// collected and handed out side by side, as a scan does, where each side's
// released pools make room for the next side's. The cases run in rounds,
// hand-out and copies one after the other (A B A B ...); each tells wall
// and CPU time (the process's, all threads), and the ratios are taken
// within a round, their median and spread reported. The figure of the whole
// of the work, collecting included, sets the collection and the hand-out
// against the source's fill of the same blocks into warm memory and a copy
// out of it: the fill is in both, as the scripted source runs in the
// collector's process.
//
//   bench_rastercllct [ROUNDS [SHEETS]]     (default 3 rounds, 6 sheets)
#include "scripted_precursor.h"

#include <kirnactivity/ActivityStatus.h>
#include <kirnraster/registration.h>

#include <shared/win32utils.h>

#include <algorithm>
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

// The job: duplex colour letter sheets at the resolution of the run.
LONG g_sheets = 6;
LONG g_width = 2550, g_lines = 3300, g_bytesPerLine = g_width * 3;
long long g_rawBytes = 0;
void SetJob(LONG sheets, LONG dpi) {
    g_sheets = sheets;
    g_width = dpi * 17 / 2;
    g_lines = dpi * 11;
    g_bytesPerLine = g_width * 3;
    g_rawBytes = 2LL * g_sheets * g_lines * g_bytesPerLine;
}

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
double ProcessSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The job, read after read, as the source reads it: each page up to its
// end in pools of the configured size, front and back blocks alternating.
class JobReads {
public:
    JobReads(LONG linesPerBlock, LONG blocksPerPool) : linesPerBlock_(linesPerBlock), blocksPerPool_(blocksPerPool) {}
    bool Next(ScriptRead& read) {
        if (page_ > g_sheets) return false;
        read = {};
        std::wstring meta = L"<Operation>";
        while (static_cast<LONG>(read.blocks.size()) < blocksPerPool_ && page_ <= g_sheets) {
            ScriptBlock b;
            b.page = page_;
            b.side = side_;
            b.lineOffset = offset_[side_];
            b.lines = std::min(linesPerBlock_, g_lines - b.lineOffset);
            b.length = g_lines;
            b.bytesPerLine = g_bytesPerLine;
            b.size = static_cast<LONGLONG>(b.lines) * g_bytesPerLine;
            offset_[side_] += b.lines;
            const bool sideDone = offset_[side_] == g_lines;
            b.boundary = !sideDone ? 1 : side_ == 0 ? 2 : page_ == g_sheets ? 5 : 3;
            meta += ResultXml(b, g_lines, g_width);
            read.blocks.push_back(b);
            // Alternate sides while both have lines left.
            const LONG other = 1 - side_;
            if (offset_[other] < g_lines) side_ = other;
            if (offset_[0] == g_lines && offset_[1] == g_lines) {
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

struct Figures {
    double collect = 0, collectCpu = 0, handout = 0, handoutCpu = 0, handoutThreadCpu = 0;
    long long bands = 0, peakOver = 0;
    int pools = 0;  // the source's reads, one pool each
};

// A collector set to a boundary over the scripted job, with the band its
// consumer reads into. With keepPools, every pool the source fills is also
// kept until the run ends.
struct CollectorRun {
    CollectorRun(LONG blockSize, LONG blocksPerPool, const wchar_t* boundary, bool keepPools = false) {
        auto reads = std::make_shared<JobReads>(blockSize / g_bytesPerLine, blocksPerPool);
        if (keepPools) source->keptPools = &kept;
        source->nextRead = [reads](ScriptRead& r) { return reads->Next(r); };
        source->fill = Fill;
        std::wstring config = ConfigText(boundary, blockSize * blocksPerPool, blockSize);
        CBstrWrapper text(config.c_str());
        collector->Configure(1, source->identity(), nullptr, owner->identity(), text.Get());
        band.As(&desc);
    }
    // Starts the count of memory: what an earlier run gave back to the heap
    // would be reused without showing as new resident memory. Returns the
    // resident memory now.
    long long StartMemory() {
        malloc_trim(0);
        ResetPeak();
        return StatusBytes("VmRSS:");
    }
    // Asks for the next band; false when the collector fails.
    bool Next(LONGLONG* written, LONG* boundary) {
        band->put_BytesToRead(1);
        if (collector->Produce(band.Get()) != S_OK) return false;
        band->get_BytesWritten(written);
        desc->get_SessionBoundary(boundary);
        return true;
    }

    Session session;  // first: the objects below live in its root
    decltype(CKirnRasterCllct::make()) collector = CKirnRasterCllct::make();
    decltype(ScriptedSource::make()) source = ScriptedSource::make();
    decltype(kirnactivity::ActivityStatus::make()) owner = kirnactivity::ActivityStatus::make();
    decltype(NewBand()) band = NewBand();
    platform::ComPtr<IKirnRasterDescriptor> desc;
    std::vector<platform::ComPtr<IKirnRasterBlocks>> kept;  // last: released first
};

// Collects the job to its boundary and hands every band out, as a consumer
// that only takes the windows. With keepPools the pools stay alive until the
// job is handed out: the hand-out time then leaves out giving the pools'
// memory back. False with the reason when the collector failed.
bool CollectJob(LONG blockSize, LONG blocksPerPool, bool keepPools, Figures* f, std::string* problem) {
    CollectorRun run(blockSize, blocksPerPool, L"Job", keepPools);
    const long long before = run.StartMemory();
    const double t0 = Now(), p0 = ProcessSeconds();
    LONG boundary = 0;
    LONGLONG written = 0;
    if (!run.Next(&written, &boundary)) {
        *problem = "collection failed";
        return false;
    }
    const double t1 = Now(), p1 = ProcessSeconds(), c1 = ThreadSeconds();
    f->peakOver = StatusBytes("VmHWM:") - before;
    long long n = 1;
    long long bytes = written;
    while (boundary < 5) {
        if (!run.Next(&written, &boundary)) {
            *problem = "hand-out failed";
            return false;
        }
        bytes += written;
        ++n;
    }
    const double t2 = Now(), p2 = ProcessSeconds();
    f->handoutThreadCpu = ThreadSeconds() - c1;
    f->collect = t1 - t0;
    f->collectCpu = p1 - p0;
    f->handout = t2 - t1;
    f->handoutCpu = p2 - p1;
    f->bands = n;
    f->pools = run.source->produceCalls;
    if (bytes != g_rawBytes) {
        *problem = "bytes handed out differ from the job's size";
        return false;
    }
    return true;
}

// Collects and hands out the job side by side, as a scan does with the
// collector set to the image boundary: each side is collected, then handed
// out while its pools are released, and the next side's pools take up the
// sections they leave. The hand-out time is the whole run's less the calls
// that collected (the first call after each side's end); those calls also
// hand out the side's first band, so the hand-out counts a band less per
// side.
bool HandOutSideBySide(LONG blockSize, LONG blocksPerPool, Figures* f, std::string* problem) {
    CollectorRun run(blockSize, blocksPerPool, L"Image");
    const long long before = run.StartMemory();
    double collectWall = 0, collectCpu = 0;
    long long n = 0, bytes = 0;
    LONG boundary = 2;  // as if a side had just ended
    const double t0 = Now(), p0 = ProcessSeconds();
    while (boundary < 5) {
        const bool collects = boundary >= 2;
        const double w = collects ? Now() : 0, c = collects ? ProcessSeconds() : 0;
        LONGLONG written = 0;
        if (!run.Next(&written, &boundary)) {
            *problem = "side-by-side hand-out failed";
            return false;
        }
        if (collects) {
            collectCpu += ProcessSeconds() - c;
            collectWall += Now() - w;
        }
        bytes += written;
        ++n;
    }
    const double t1 = Now(), p1 = ProcessSeconds();
    f->peakOver = StatusBytes("VmHWM:") - before;
    f->collect = collectWall;
    f->collectCpu = collectCpu;
    f->handout = t1 - t0 - collectWall;
    f->handoutCpu = p1 - p0 - collectCpu;
    f->bands = n;
    f->pools = run.source->produceCalls;
    if (bytes != g_rawBytes) {
        *problem = "bytes handed out side by side differ from the job's size";
        return false;
    }
    return true;
}

// The baseline: the job's bytes copied in the same band sizes from memory
// larger than any cache (as the collector's pools are by the time they are
// handed out) into a band-sized buffer written once before the clock
// starts, so the copy pays no page fault.
struct Copy {
    explicit Copy(size_t bandBytes)
        : band(bandBytes / g_bytesPerLine * g_bytesPerLine), from(kSourceSize), warm(band) {
        for (size_t i = 0; i < kSourceSize; i += 64) from[i] = static_cast<BYTE>(i >> 6);
        std::memset(warm.data(), 1, warm.size());
    }
    void Run(double* seconds, double* cpu) {
        const double t0 = Now(), c0 = ProcessSeconds();
        size_t at = 0;
        for (long long left = g_rawBytes; left > 0; left -= static_cast<long long>(band)) {
            const size_t n = std::min<long long>(left, static_cast<long long>(band));
            if (at + n > kSourceSize) at = 0;
            std::memcpy(warm.data(), from.data() + at, n);
            asm volatile("" : : "r"(warm.data()) : "memory");
            at += n;
        }
        *cpu = ProcessSeconds() - c0;
        *seconds = Now() - t0;
    }
    static constexpr size_t kSourceSize = 256u << 20;
    size_t band;
    std::vector<BYTE> from, warm;
};

// The baseline for the whole of the collector's work, collecting and
// handing out: the job's bytes written by the same fill, block by block in
// the source's block sizes, into warm memory, and each block copied out in
// band sizes into a warm buffer. What the collector adds to that is its
// pools (made, faulted in, released), the metadata of every read and the
// bookkeeping of every band.
struct FillCopy {
    FillCopy(LONG blockSize, LONG blocksPerPool)
        : lines(blockSize / g_bytesPerLine), pool(blocksPerPool),
          band(static_cast<size_t>(blockSize) / g_bytesPerLine * g_bytesPerLine), to(kSourceSize), warm(band) {
        std::memset(to.data(), 1, to.size());
        std::memset(warm.data(), 1, warm.size());
    }
    void Run(double* seconds, double* cpu) {
        JobReads reads(lines, pool);
        ScriptRead read;
        const double t0 = Now(), c0 = ProcessSeconds();
        size_t at = 0;
        while (reads.Next(read)) {
            for (const ScriptBlock& b : read.blocks) {
                const size_t n = static_cast<size_t>(b.size);
                if (at + n > kSourceSize) at = 0;
                Fill(to.data() + at, n, b);
                for (size_t off = 0; off < n; off += band) {
                    std::memcpy(warm.data(), to.data() + at + off, std::min(band, n - off));
                    asm volatile("" : : "r"(warm.data()) : "memory");
                }
                at += n;
            }
        }
        *cpu = ProcessSeconds() - c0;
        *seconds = Now() - t0;
    }
    static constexpr size_t kSourceSize = 256u << 20;
    LONG lines, pool;
    size_t band;
    std::vector<BYTE> to, warm;
};

// The baseline for a hand-out that releases its pools as it goes: the job's
// bytes, in as many shared sections of the pools' size, each copied out in
// band sizes into a warm buffer and then given back to the system, as a
// released pool is. Sections are made and written before the clock starts.
// Giving mapped memory back costs far more than copying it on some machines
// (a virtual machine pays for every page-table entry it clears), and a
// released hand-out pays it whatever it does; this shows how much.
struct ReleasedCopy {
    ReleasedCopy(size_t bandBytes, size_t sectionBytes, int sections)
        : band(bandBytes / g_bytesPerLine * g_bytesPerLine), section(sectionBytes), warm(band) {
        std::memset(warm.data(), 1, warm.size());
        long long left = g_rawBytes;
        for (int i = 0; i < sections; ++i) {
            HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(section), nullptr);
            void* p = h ? MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, section) : nullptr;
            if (!p) {
                if (h) CloseHandle(h);
                break;
            }
            // The job's bytes spread over the sections, as its pools hold them.
            const size_t filled = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(section)));
            left -= static_cast<long long>(filled);
            std::memset(p, static_cast<int>(i), filled);
            views.push_back({h, static_cast<BYTE*>(p), filled});
        }
        complete = static_cast<int>(views.size()) == sections;
    }
    ~ReleasedCopy() {
        for (auto& v : views) {
            UnmapViewOfFile(v.data);
            CloseHandle(v.section);
        }
    }
    void Run(double* seconds, double* cpu) {
        const double t0 = Now(), c0 = ProcessSeconds();
        for (auto& v : views) {
            for (size_t at = 0; at < v.filled; at += band) {
                std::memcpy(warm.data(), v.data + at, std::min(band, v.filled - at));
                asm volatile("" : : "r"(warm.data()) : "memory");
            }
            UnmapViewOfFile(v.data);
            CloseHandle(v.section);
        }
        *cpu = ProcessSeconds() - c0;
        *seconds = Now() - t0;
        views.clear();
    }
    struct View {
        HANDLE section;
        BYTE* data;
        size_t filled;
    };
    size_t band, section;
    std::vector<BYTE> warm;
    std::vector<View> views;
    bool complete = false;
};

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
std::string Spread(const std::vector<double>& v) {
    if (v.empty()) return "n/a";
    char text[96];
    std::snprintf(text, sizeof text, "%.2f (%.2f-%.2f)", Median(v), *std::min_element(v.begin(), v.end()),
                  *std::max_element(v.begin(), v.end()));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // Block sizes: the configuration's default (64 KiB in pools of 7) and
    // 1 MiB blocks in pools of 8.
    struct Setting {
        LONG block, pool;
    };
    const Setting settings[] = {{65536, 7}, {1 << 20, 8}};
    const LONG sheets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 6;
    int rc = 0;
    for (LONG dpi : {150, 300, 600}) {
        SetJob(sheets, dpi);
        std::printf("\n%d sheets duplex colour letter at %d dpi, %.0f MB of raster; %d rounds\n", int(g_sheets),
                    int(dpi), g_rawBytes / 1e6, rounds);
        for (const Setting& s : settings) {
            Copy copy(static_cast<size_t>(s.block));
            FillCopy fillCopy(s.block, s.pool);
            std::vector<double> wholeCpu[2], fillCopyCpu, wholeRatio[2];
            std::vector<double> handout[2], handoutCpu[2], collect[2], collectCpu[2], peak[2], copyWall, copyCpu;
            std::vector<double> wallRatio[2], cpuRatio[2], releasedCopyWall, releasedCopyCpu, releasedRatio;
            std::vector<double> sideCollectCpu, sideHandoutCpu, sidePeak, sideRatio, sideWholeRatio;
            long long bands = 0;
            for (int r = 0; r < rounds; ++r) {
                // Hand-out with the pools released as they go (0) and kept (1),
                // each beside a copy in the same round.
                for (int keep = 0; keep < 2; ++keep) {
                    Figures f;
                    std::string problem;
                    if (!CollectJob(s.block, s.pool, keep != 0, &f, &problem)) {
                        std::fprintf(stderr, "bench_rastercllct: %s\n", problem.c_str());
                        return 1;
                    }
                    double w = 0, c = 0;
                    copy.Run(&w, &c);
                    bands = f.bands;
                    handout[keep].push_back(f.handout);
                    handoutCpu[keep].push_back(f.handoutCpu);
                    collect[keep].push_back(f.collect);
                    collectCpu[keep].push_back(f.collectCpu);
                    peak[keep].push_back(static_cast<double>(f.peakOver) / g_rawBytes);
                    copyWall.push_back(w);
                    copyCpu.push_back(c);
                    wallRatio[keep].push_back(f.handout / w);
                    if (c > 0) cpuRatio[keep].push_back(f.handoutCpu / c);
                    // The whole of the work, collecting included, beside the
                    // same fill and copy into warm memory.
                    fillCopy.Run(&w, &c);
                    wholeCpu[keep].push_back(f.collectCpu + f.handoutCpu);
                    fillCopyCpu.push_back(c);
                    if (c > 0) wholeRatio[keep].push_back((f.collectCpu + f.handoutCpu) / c);
                    if (keep == 1) {
                        // Side by side, as a scan hands out, beside a copy.
                        Figures side;
                        if (!HandOutSideBySide(s.block, s.pool, &side, &problem)) {
                            std::fprintf(stderr, "bench_rastercllct: %s\n", problem.c_str());
                            return 1;
                        }
                        copy.Run(&w, &c);
                        sideCollectCpu.push_back(side.collectCpu);
                        sideHandoutCpu.push_back(side.handoutCpu);
                        sidePeak.push_back(static_cast<double>(side.peakOver) / g_rawBytes);
                        if (fillCopyCpu.back() > 0)
                            sideWholeRatio.push_back((side.collectCpu + side.handoutCpu) / fillCopyCpu.back());
                        if (c > 0) sideRatio.push_back(side.handoutCpu / c);
                    }
                    if (keep == 0) {
                        Session session;  // sections are the platform's, as the pools' are
                        ReleasedCopy released(static_cast<size_t>(s.block), static_cast<size_t>(s.block) * s.pool,
                                              f.pools);
                        if (!released.complete) {
                            std::fprintf(stderr, "bench_rastercllct: could not make %d sections for the baseline\n",
                                         f.pools);
                            return 1;
                        }
                        released.Run(&w, &c);
                        releasedCopyWall.push_back(w);
                        releasedCopyCpu.push_back(c);
                        if (c > 0) releasedRatio.push_back(f.handoutCpu / c);
                    }
                }
            }
            std::printf("\n%d KiB blocks in pools of %d, %lld bands (medians):\n", int(s.block / 1024), int(s.pool),
                        bands);
            std::printf("  warm memcpy                  %7.3f s wall %7.3f s CPU\n", Median(copyWall), Median(copyCpu));
            for (int keep = 0; keep < 2; ++keep) {
                const char* how = keep ? "pools kept to the end" : "pools released";
                std::printf("  collect (%-21s) %7.3f s wall %7.3f s CPU, peak %.3f x raw\n", how, Median(collect[keep]),
                            Median(collectCpu[keep]), Median(peak[keep]));
                std::printf("  hand-out (%-20s) %7.3f s wall %7.3f s CPU\n", how, Median(handout[keep]),
                            Median(handoutCpu[keep]));
                std::printf("  hand-out / warm memcpy (%s): wall %s, CPU %s (bookkeeping only)\n", how,
                            Spread(wallRatio[keep]).c_str(), Spread(cpuRatio[keep]).c_str());
                std::printf("  collect + hand-out (%-12s) %7.3f s CPU / fill + warm memcpy %7.3f s CPU: %s\n",
                            keep ? "pools kept" : "released", Median(wholeCpu[keep]), Median(fillCopyCpu),
                            Spread(wholeRatio[keep]).c_str());
                if (keep == 0) {
                    std::printf("  warm memcpy out of as many sections, each released after it: %7.3f s wall "
                                "%7.3f s CPU\n",
                                Median(releasedCopyWall), Median(releasedCopyCpu));
                    std::printf("  hand-out (pools released) / that copy: CPU %s\n", Spread(releasedRatio).c_str());
                }
            }
            std::printf("  side by side, as a scan: collect %7.3f s CPU, hand-out %7.3f s CPU, peak %.3f x raw\n",
                        Median(sideCollectCpu), Median(sideHandoutCpu), Median(sidePeak));
            std::printf("  hand-out / warm memcpy (side by side, pools released into the next side's): CPU %s "
                        "(target <= 1.2)\n",
                        Spread(sideRatio).c_str());
            std::printf("  collect + hand-out side by side / fill + warm memcpy: CPU %s\n",
                        Spread(sideWholeRatio).c_str());
        }
    }
    return rc;
}
