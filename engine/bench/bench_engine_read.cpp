// The scan engine's read path in MB/s of image delivered to the caller, with
// the simulated scanner in this process at instant timing, beside USB 2.0's
// practical ceiling (60 MB/s): the driver must never limit a scan.
#include "mainboard_vu50.h"

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <simulator/nvm_image.h>
#include <simulator/scanner.h>
#include <simulator/sheet.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr double kUsb2CeilingMBps = 60.0;

struct Rig {
    std::string root;
    std::shared_ptr<simulator::Scanner> scanner;
    std::wstring path;
    GLOBAL_INFORMATION gi{};
    DEVICE_IDENTITY identity{};
    std::unique_ptr<MAINBOARD_VU50> engine;

    Rig() {
        char tmpl[] = "/tmp/engine-bench-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (!dir) throw std::runtime_error("no temporary root");
        root = dir;
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        simulator::ScannerConfig config;
        config.serial = "BENCHENG";
        scanner = std::make_shared<simulator::Scanner>(config);
        scanner->set_trace_enabled(false);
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
        engine.reset();
        platform::detach_usb_device(path);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // One sheet through the whole page flow; returns the image bytes
    // delivered. Only the reads are timed: paper status, set-up, the page
    // start and its end are the device's mechanics, not the read path.
    uint64_t ScanSheet(benchmark::State& state, DWORD method, DWORD mode, DWORD xres, DWORD request) {
        state.PauseTiming();
        scanner->clear_output();
        scanner->load_tray({simulator::blank_sheet(8.5, 11.0)});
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
    uint64_t bytes = 0;
    for (auto _ : state) bytes += r.ScanSheet(state, method, mode, xres, 0x80000);
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MBps"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_USB2"] = benchmark::Counter(double(bytes) / 1e6 / kUsb2CeilingMBps, benchmark::Counter::kIsRate);
}
// Arguments: scan method (1 simplex, 3 duplex), mode (0 gray, 1 colour), X
// resolution. Wall-clock rate: the whole read with the simulated device
// producing every raw line on the batch read thread, so the device's own
// line generation is in it.
BENCHMARK(BM_EngineReadPath)
    ->Args({1, 1, 300})
    ->Args({3, 1, 300})
    ->Args({3, 0, 300})
    ->Args({3, 1, 600})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same reads rated by the caller's thread time: what the read path
// itself (chunk hand-over, tone tables, de-interleaving, window cut, copy
// out) costs per byte delivered, whatever the device's speed.
void BM_EngineReadPathCallerCost(benchmark::State& state) { BM_EngineReadPath(state); }
BENCHMARK(BM_EngineReadPathCallerCost)
    ->Args({1, 1, 300})
    ->Args({3, 1, 300})
    ->Args({3, 0, 300})
    ->Args({3, 1, 600})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_Rig.reset();
    return 0;
}
