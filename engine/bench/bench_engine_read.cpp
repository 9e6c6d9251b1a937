// The scan engine's read path in MB/s of image delivered to the caller, with
// the simulated scanner in this process at instant timing (recording its
// request trace, as it does by default), over the chart and a
// photograph-like sheet, duplex in colour and gray at 300 and 600 dpi, beside
// USB 2.0's practical ceiling (60 MB/s): the driver must never limit a scan.
// Beside each, the same pages read from the simulated scanner alone with the
// driver's request sequence, same mode and resolution: the device must serve
// raw lines at least twice as fast as the engine consumes them, so that these
// figures measure the engine. A table at the end sets them side by side.
#include "mainboard_vu50.h"

#include "engine_script.h"

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <simulator/nvm_image.h>
#include <simulator/scanner.h>
#include <simulator/sheet.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kUsb2CeilingMBps = 60.0;
enum { kChart = 0, kPhoto = 1 };
const char* const kSheetNames[] = {"chart", "photo"};

struct Rig {
    std::string root;
    std::shared_ptr<simulator::Scanner> scanner;
    std::wstring path;
    GLOBAL_INFORMATION gi{};
    DEVICE_IDENTITY identity{};
    std::unique_ptr<MAINBOARD_VU50> engine;

    // A second scanner driven by the scripted request sequence alone.
    struct DeviceAlone {
        std::shared_ptr<simulator::Scanner> scanner =
            std::make_shared<simulator::Scanner>(simulator::ScannerConfig{"BENCHDEV"});
        std::wstring path = platform::attach_usb_device(L"BENCHDEV", scanner);
        std::unique_ptr<simtest::UsbLink> link = std::make_unique<simtest::UsbLink>(path);
        std::unique_ptr<simtest::EngineScript> script = std::make_unique<simtest::EngineScript>(*link);
        DeviceAlone() { script->create(); }
        ~DeviceAlone() {
            script.reset();
            link.reset();
            platform::detach_usb_device(path);
        }
    };
    std::unique_ptr<DeviceAlone> alone;

    Rig() {
        char tmpl[] = "/tmp/engine-bench-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) throw std::runtime_error("no temporary root");
        root = dir;
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        simulator::ScannerConfig config;
        config.serial = "BENCHENG";
        scanner = std::make_shared<simulator::Scanner>(config);
        path = platform::attach_usb_device(L"BENCHENG", scanner);
        const std::string narrow = platform::to_utf8(path);
        memcpy(identity.szDevicePath, narrow.data(), narrow.size());
        identity.dwPathLength = DWORD(narrow.size());
        engine = std::make_unique<MAINBOARD_VU50>();
        if (!engine->Init(&identity, &gi) || !engine->HardwareStartUp()) throw std::runtime_error("engine start");
        BYTE tables[GAMMA_TABLE_BYTES];
        for (DWORD i = 0; i < GAMMA_TABLE_BYTES; ++i) tables[i] = BYTE(i % 256);
        engine->SetGammaTables(tables);
    }
    ~Rig() {
        alone.reset();
        engine.reset();
        platform::detach_usb_device(path);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // One sheet through the whole page flow; returns the image bytes
    // delivered. Only the reads are timed: paper status, set-up, the page
    // start and its end are the device's mechanics, not the read path.
    uint64_t ScanSheet(benchmark::State& state, DWORD method, DWORD mode, DWORD xres, DWORD request, int sheet,
                       uint64_t* raw_bytes) {
        state.PauseTiming();
        scanner->clear_output();
        scanner->clear_trace();
        scanner->load_tray({sheet == kPhoto ? simulator::photo_sheet() : simulator::chart_sheet()});
        BYTE present = 0;
        DWORD source = 0;
        if (!engine->SCAN_GetADFStatus(&present, &source) || !present) throw std::runtime_error("no paper");
        VU50_SCANPARAMETER p{};
        const simulator::CalibrationResult cal = simulator::model_calibration(int(method));
        p.dwInputSource = kADFFeed;
        p.dwScanMethod = method;
        p.dwScanMode = mode;
        p.dwBitsPerSample = 8;
        p.dwHW_XRes = xres;
        p.dwHW_YRes = xres;
        p.dwPort5Value = 1;
        p.dwPowerType = 1;
        p.bDRAM2X = 1;
        p.dwReserved1 = 1;
        p.dwReserved2 = 1800;
        for (int i = 0; i < 3; ++i) {
            p.dwExposureAdjust[i] = cal.led[i] * (xres == 600 ? 2 : 1);
            p.wAFEOffset[i] = cal.offset[i];
        }
        if (!engine->SCAN_SetScanParameter(&p)) throw std::runtime_error("parameters");
        SIDE_OFFSET offsets[2] = {};
        engine->SetSideOffsets(offsets);
        DWORD pixels = 0;
        engine->GetLineGeometry(&pixels, nullptr);
        SCAN_READ_WINDOW w{0, 0, pixels, 14 * xres};
        if (!engine->SetReadWindow(&w) || !engine->SCAN_StartScan()) throw std::runtime_error("start");
        std::vector<BYTE> buf(request);
        uint64_t total = 0;
        state.ResumeTiming();
        for (int side = 0; side < (method == kDuplex ? 2 : 1); ++side) {
            for (;;) {
                DWORD got = 0;
                BOOL complete = FALSE, mf = FALSE;
                if (!engine->SCAN_ReadWindow(buf.data(), request, &got, &complete, &mf))
                    throw std::runtime_error("read");
                total += got;
                benchmark::DoNotOptimize(buf.data());
                if (complete) break;
            }
        }
        state.PauseTiming();
        if (!engine->SCAN_EndPage(FALSE, FALSE)) throw std::runtime_error("end");
        // What the device served: every sensor line of the page, three
        // samples per clock per side.
        const DWORD sides = method == kDuplex ? 2 : 1, clocks = xres == 600 ? 1872 : 936;
        *raw_bytes += uint64_t(scanner->scan_timing().cis_lines) * clocks * 3 * sides;
        state.ResumeTiming();
        return total;
    }
};

// Made on first use and taken down before the program ends, while the
// platform's own state is still alive.
std::unique_ptr<Rig> g_Rig;
Rig& rig() {
    if (!g_Rig) g_Rig = std::make_unique<Rig>();
    return *g_Rig;
}

void BM_EngineReadPath(benchmark::State& state) {
    Rig& r = rig();
    const DWORD method = DWORD(state.range(0)), mode = DWORD(state.range(1)), xres = DWORD(state.range(2));
    const int sheet = int(state.range(3));
    uint64_t bytes = 0, raw = 0;
    for (auto _ : state) bytes += r.ScanSheet(state, method, mode, xres, 0x80000, sheet, &raw);
    state.SetBytesProcessed(int64_t(bytes));
    state.SetLabel(kSheetNames[sheet]);
    state.counters["MBps"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_USB2"] = benchmark::Counter(double(bytes) / 1e6 / kUsb2CeilingMBps, benchmark::Counter::kIsRate);
    state.counters["raw_MBps"] = benchmark::Counter(double(raw) / 1e6, benchmark::Counter::kIsRate);
}
// Arguments: scan method (1 simplex, 3 duplex), mode (0 gray, 1 colour), X
// resolution, sheet (0 chart, 1 photo). Wall-clock rate: the whole read with the simulated device
// producing every raw line on the batch read thread, so the device's own
// line generation is in it.
void DuplexMatrix(benchmark::internal::Benchmark* b) {
    b->ArgNames({"method", "colour", "dpi", "sheet"});
    b->ArgsProduct({{3}, {0, 1}, {300, 600}, {kChart, kPhoto}});
}
BENCHMARK(BM_EngineReadPath)
    ->Apply(DuplexMatrix)
    ->ArgsProduct({{1}, {1}, {300}, {kChart, kPhoto}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same reads rated by the caller's thread time: what the read path
// itself (chunk hand-over, tone tables, de-interleaving, window cut, copy
// out) costs per byte delivered, whatever the device's speed.
void BM_EngineReadPathCallerCost(benchmark::State& state) { BM_EngineReadPath(state); }
BENCHMARK(BM_EngineReadPathCallerCost)->Apply(DuplexMatrix)->Unit(benchmark::kMillisecond);

// The same pages read from a simulated scanner alone, in this process, with
// the driver's request sequence and chunk size: the rate at which the device
// serves raw lines (only the image reads timed), to set beside the engine's
// raw_MBps above.
void BM_DeviceServesPage(benchmark::State& state) {
    Rig& r = rig();
    if (!r.alone) r.alone = std::make_unique<Rig::DeviceAlone>();
    simulator::Scanner* scanner = r.alone->scanner.get();
    simtest::EngineScript& script = *r.alone->script;
    simtest::ScanPlan plan;
    plan.method = int(state.range(0));
    plan.colour = state.range(1) != 0;
    plan.xres = plan.yres = int(state.range(2));
    const int sheet = int(state.range(3));
    uint64_t raw = 0;
    for (auto _ : state) {
        scanner->clear_output();
        scanner->clear_trace();
        scanner->load_tray({sheet == kPhoto ? simulator::photo_sheet() : simulator::chart_sheet()});
        script.start_job();
        const simtest::PageResult page = script.scan_page(plan);
        state.SetIterationTime(std::chrono::duration<double>(page.read_time).count());
        raw += page.raw.size();
    }
    state.SetLabel(kSheetNames[sheet]);
    state.counters["raw_MBps"] = benchmark::Counter(double(raw) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeviceServesPage)->Apply(DuplexMatrix)->Unit(benchmark::kMillisecond)->UseManualTime();

// Keeps each run's rates by benchmark and arguments for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            const size_t slash = name.find('/');
            const std::string family = name.substr(0, slash), args = slash == std::string::npos ? "" : name.substr(slash);
            std::map<std::string, double>& rates = rates_[args][family];
            for (const auto& [key, counter] : run.counters) rates[key] = counter.value;
        }
    }

    // One row per duplex combination: what the caller got (wall clock) as
    // MB/s and as a multiple of USB 2.0, the raw rate it implies, and the
    // device alone serving the same pages.
    void PrintTable() const {
        std::printf("\nDuplex read path, MB/s of image delivered to the caller (wall clock), beside the simulated\n"
                    "scanner alone serving the same pages (raw MB/s); target: at least 10 x USB 2.0 (600 MB/s)\n");
        std::printf("%-22s %10s %8s %12s %14s %14s\n", "mode dpi sheet", "engine", "x USB2", "caller-cpu", "engine raw",
                    "device alone");
        for (const char* mode : {"gray", "colour"})
            for (int dpi : {300, 600})
                for (int sheet : {kChart, kPhoto}) {
                    const std::string args = "/method:3/colour:" + std::to_string(mode[0] == 'c' ? 1 : 0) + "/dpi:" +
                                             std::to_string(dpi) + "/sheet:" + std::to_string(sheet);
                    const double engine = Rate(args + "/real_time", "BM_EngineReadPath", "MBps");
                    const double cpu = Rate(args, "BM_EngineReadPathCallerCost", "MBps");
                    const double raw = Rate(args + "/real_time", "BM_EngineReadPath", "raw_MBps");
                    const double alone = Rate(args + "/manual_time", "BM_DeviceServesPage", "raw_MBps");
                    if (engine < 0) continue;
                    char label[32];
                    std::snprintf(label, sizeof label, "%s %d %s", mode, dpi, kSheetNames[sheet]);
                    // A figure whose benchmark was filtered out shows as "-".
                    auto figure = [](double v, int width) {
                        char text[32];
                        if (v < 0) std::snprintf(text, sizeof text, "%*s", width, "-");
                        else std::snprintf(text, sizeof text, "%*.0f", width, v);
                        return std::string(text);
                    };
                    std::printf("%-22s %s %7.1fx %s %s %s\n", label, figure(engine, 10).c_str(),
                                engine / kUsb2CeilingMBps, figure(cpu, 12).c_str(), figure(raw, 14).c_str(),
                                figure(alone, 14).c_str());
                }
    }

private:
    double Rate(const std::string& args, const std::string& family, const std::string& key) const {
        auto a = rates_.find(args);
        if (a == rates_.end()) return -1;
        auto f = a->second.find(family);
        if (f == a->second.end()) return -1;
        auto k = f->second.find(key);
        return k == f->second.end() ? -1 : k->second;
    }
    std::map<std::string, std::map<std::string, std::map<std::string, double>>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    g_Rig.reset();
    return 0;
}
