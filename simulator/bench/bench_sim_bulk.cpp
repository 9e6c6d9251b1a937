// Pages read from the simulated scanner as the engine driver reads them:
// the driver's request sequence (shading reads, page set-up, 50-line chunks,
// eject) over the chart and a photograph-like sheet, with the device's
// request trace recording as it does by default. Each page figure sits
// beside its baselines from the same run: the same bytes in the same chunks
// through the same transport without line generation (DRAM reads), the same
// bytes copied in memory, and USB 2.0's practical 60 MB/s. Every case
// reports this process's CPU time (all threads) and, through the daemon,
// the daemon's CPU time per page (daemon_cpu_ms, from /proc/PID/stat).
#include "daemon_child.h"
#include "engine_script.h"

#include <platform/devicebus.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>
#include <memory>

namespace {

using simtest::EngineScript;
using simtest::ScanPlan;
using simtest::UsbLink;

constexpr double kUsb2MBps = 60.0;
constexpr uint32_t kImage = 0x10000000;

enum SheetKind { kChart = 0, kPhoto = 1 };
const char* const kSheetNames[] = {"chart", "photo"};

simulator::Sheet make_sheet(int kind) { return kind == kPhoto ? simulator::photo_sheet() : simulator::chart_sheet(); }

void rate_counters(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MBps"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_USB2"] =
        benchmark::Counter(static_cast<double>(bytes) / 1e6 / kUsb2MBps, benchmark::Counter::kIsRate);
}

// CPU time (user plus system) of a whole process in seconds, from
// /proc/PID/stat.
double process_cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// A device reached through usbscan, in this process or in a daemon, with
// the driver's creation sequence already run.
struct Device {
    std::function<void(int kind, int count)> load;  // sheets into the tray
    std::function<void()> clear_trace;
    std::function<void()> clear_tray;
    std::unique_ptr<UsbLink> link;
    std::unique_ptr<EngineScript> engine;
    int loaded = 0;
    pid_t peer = 0;          // the daemon, when there is one
    double peer_cpu = 0;     // its CPU seconds in the timed parts so far

    double peer_now() const { return peer > 0 ? process_cpu_seconds(peer) : 0; }
    // The daemon's CPU per iteration since `from` (peer_cpu's value then).
    void peer_counter(benchmark::State& state, double from) const {
        if (peer > 0 && state.iterations() > 0)
            state.counters["daemon_cpu_ms"] = (peer_cpu - from) * 1e3 / double(state.iterations());
    }

    // Sheets left over from one sheet kind do not go under the next kind.
    void empty_tray() {
        clear_tray();
        loaded = 0;
    }
    void open(const std::wstring& path) {
        link = std::make_unique<UsbLink>(path);
        engine = std::make_unique<EngineScript>(*link);
        engine->create();
    }
    // One page of the given sheet, as the driver scans it; only the page's
    // requests are timed.
    simtest::PageResult page(benchmark::State& state, int kind) {
        state.PauseTiming();
        if (loaded == 0) {
            loaded = 20;
            load(kind, loaded);
        }
        --loaded;
        clear_trace();  // the trace records, but does not grow without end
        state.ResumeTiming();
        const double p0 = peer_now();
        engine->start_job();
        simtest::PageResult r = engine->scan_page(ScanPlan{});
        benchmark::DoNotOptimize(r.raw.data());
        peer_cpu += peer_now() - p0;
        return r;
    }
    // The baseline: the same bytes through the same transport in the same
    // chunks into fresh memory, read from controller memory instead of the
    // sensors.
    uint64_t transport_only(uint64_t bytes) {
        const ScanPlan p;
        const uint32_t chunk = 50 * 3 * p.line_bytes();
        const std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes]);
        for (uint64_t done = 0; done < bytes; done += chunk)
            engine->bulk_read(kImage, buf.get() + done, static_cast<uint32_t>(std::min<uint64_t>(chunk, bytes - done)));
        benchmark::DoNotOptimize(buf.get());
        return bytes;
    }
};

// A letter page in colour at 300 dpi: what every baseline moves.
uint64_t page_bytes() {
    const ScanPlan p;
    return static_cast<uint64_t>(3300 * 3 + p.pstfed()) * p.line_bytes();
}

struct InProcess : Device {
    simtest::PrivateRoot root;
    std::shared_ptr<simulator::Scanner> scanner = std::make_shared<simulator::Scanner>(simulator::ScannerConfig{"BENCHIN1"});
    std::wstring path = platform::attach_usb_device(L"BENCHIN1", scanner);
    InProcess() {
        load = [this](int kind, int n) { scanner->load_tray(std::vector<simulator::Sheet>(n, make_sheet(kind))); };
        clear_trace = [this] { scanner->clear_trace(); };
        clear_tray = [this] { scanner->clear_tray(); };
        open(path);
    }
    ~InProcess() {
        engine.reset();
        link.reset();
        platform::detach_usb_device(path);
    }
};

struct Daemon : Device {
    simtest::PrivateRoot root;
    simtest::DaemonChild daemon{SCANNERSIM_PROGRAM, root.path(), "BENCH001"};
    Daemon() {
        if (!daemon.ready()) throw std::runtime_error("daemon did not start: " + daemon.log());
        peer = daemon.pid();
        load = [this](int kind, int n) {
            std::vector<std::string> args = {"load", "--serial", "BENCH001", "--tray"};
            for (int i = 0; i < n; ++i) args.push_back(kSheetNames[kind]);
            daemon.run(args);
        };
        clear_trace = [this] { daemon.run({"trace", "--serial", "BENCH001", "--clear"}); };
        clear_tray = [this] { daemon.run({"fault", "--serial", "BENCH001", "empty-tray"}); };
        open(platform::usb_interface_path(0x0F3C, 0x0A21, L"BENCH001"));
    }
};

template <class D>
D& device() {
    static D d;
    return d;
}

// The whole page as the driver runs it: set-up, shading reads, the scan
// start (where the page's sensor data is made) and every read and poll.
template <class D>
void BM_Page(benchmark::State& state) {
    D& d = device<D>();
    const int kind = static_cast<int>(state.range(0));
    uint64_t bytes = 0;
    const double from = d.peer_cpu;
    for (auto _ : state) bytes += d.page(state, kind).raw.size();
    rate_counters(state, bytes);
    d.peer_counter(state, from);
    state.SetLabel(kSheetNames[kind]);
    d.empty_tray();
}

// Only the page's image reads, as the engine sees the device while it
// consumes the data: what the device serves.
template <class D>
void BM_PageReads(benchmark::State& state) {
    D& d = device<D>();
    const int kind = static_cast<int>(state.range(0));
    uint64_t bytes = 0;
    const double from = d.peer_cpu;
    for (auto _ : state) {
        const simtest::PageResult r = d.page(state, kind);
        state.SetIterationTime(std::chrono::duration<double>(r.read_time).count());
        bytes += r.raw.size();
    }
    rate_counters(state, bytes);
    d.peer_counter(state, from);
    state.SetLabel(kSheetNames[kind]);
    d.empty_tray();
}

template <class D>
void BM_TransportOnly(benchmark::State& state) {
    D& d = device<D>();
    uint64_t bytes = 0;
    const double from = d.peer_cpu;
    for (auto _ : state) {
        const double p0 = d.peer_now();
        bytes += d.transport_only(page_bytes());
        d.peer_cpu += d.peer_now() - p0;
    }
    rate_counters(state, bytes);
    d.peer_counter(state, from);
    state.SetLabel("baseline: same bytes, no line generation");
}

void BM_MemcpyPage(benchmark::State& state) {
    const uint64_t bytes_per_page = page_bytes();
    const std::vector<uint8_t> from(bytes_per_page, 0x5A);
    uint64_t bytes = 0;
    for (auto _ : state) {
        const std::unique_ptr<uint8_t[]> to(new uint8_t[bytes_per_page]);  // fresh memory, as a page's buffer is
        std::memcpy(to.get(), from.data(), bytes_per_page);
        benchmark::DoNotOptimize(to.get());
        bytes += bytes_per_page;
    }
    rate_counters(state, bytes);
    state.SetLabel("baseline: same bytes copied in memory");
}

BENCHMARK(BM_MemcpyPage)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TransportOnly<InProcess>)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PageReads<InProcess>)->Arg(kChart)->Arg(kPhoto)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Page<InProcess>)->Arg(kChart)->Arg(kPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_TransportOnly<Daemon>)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PageReads<Daemon>)->Arg(kChart)->Arg(kPhoto)->Unit(benchmark::kMillisecond)->UseManualTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Page<Daemon>)->Arg(kChart)->Arg(kPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
