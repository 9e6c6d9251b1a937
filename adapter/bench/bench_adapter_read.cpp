// A colour duplex job at 300 dpi over four sheets of varied content (the
// chart and a photograph-like sheet, twice each) read through the adapter's
// Read export, beside the engine's own read path (its exports driven as the
// imaging front-end drives them, with the very scan parameters the adapter
// gave the engine) on the same sheets in the same run. The simulated scanner
// is in this process at instant timing and records its request trace, as it
// does when deployed; the adapter runs with the multi-scanner service and the
// engine from the system folder.
//
// Timed are the reads of each side after its first: the first read of a side
// starts the page (through the adapter also the job, its window and tables),
// which is the scanner's mechanics and not the read path, and its bytes are
// left out as well. A side's last read, with the stop of the side, is in on
// both paths. Each sheet is a session of its own ("Single" operating mode),
// so that the page mechanics stay in the first reads. The closing lines set
// the two side by side and against USB 2.0's practical ceiling (60 MB/s).
//
// Beside wall time each path reports the CPU of this process (the simulated
// scanner's share is the same on both) from a job's first read to its last,
// first reads included, per byte of all the reads.
#include "adapter_machine.h"
#include "colour_duplex_job.h"
#include "command_codes.h"
#include "engine_binding.h"
#include "merak_oem.h"

#include <simulator/sheet.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

extern "C" BOOL Control(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);
extern "C" BOOL Read(void*, BYTE*, size_t*, BSTR*, DWORD*);

namespace {

constexpr double kUsb2CeilingMBps = 60.0;
constexpr size_t kChunk = 0x80000;  // what the HAL server asks of a read
const char kSerial[] = "BENCHAD1";

std::vector<simulator::Sheet> Sheets() {
    return {simulator::chart_sheet(), simulator::photo_sheet(), simulator::chart_sheet(), simulator::photo_sheet()};
}


std::unique_ptr<adaptertest::AdapterMachine> g_machine;
adaptertest::AdapterMachine& Machine() {
    if (!g_machine)
        g_machine = std::make_unique<adaptertest::AdapterMachine>(PX4820_LIBRARY, SKEWFIX_LIBRARY,
                                                                  MULTISCANNER_PROGRAM, kSerial, true);
    return *g_machine;
}

// The scan parameters of the adapter's job, for the engine-level reads.
SCANPARAMETER g_window{};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU of a job's reads and the bytes of all of them.
struct Cpu {
    double seconds = 0;
    uint64_t bytes = 0;
    double NsPerByte() const { return bytes ? seconds * 1e9 / double(bytes) : -1; }
};
Cpu g_adapterCpu, g_engineCpu;

struct Figure {
    double mbps = -1;
    double bytesPerJob = 0;
};
Figure g_adapter, g_engine;

void Report(benchmark::State& state, uint64_t bytes, Figure& figure) {
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MBps"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_USB2"] = benchmark::Counter(double(bytes) / 1e6 / kUsb2CeilingMBps, benchmark::Counter::kIsRate);
    figure.bytesPerJob = state.iterations() ? double(bytes) / double(state.iterations()) : 0;
}

struct Answer {
    BOOL ok = FALSE;
    std::wstring result;
};
Answer Call(void* handle, DWORD code, const wchar_t* in = nullptr, void* pIn = nullptr, size_t sizeIn = 0,
            void* pOut = nullptr, size_t* outSize = nullptr) {
    Answer a;
    BSTR result = nullptr;
    a.ok = Control(handle, code, in, nullptr, pIn, sizeIn, pOut, outSize, &result);
    if (result) {
        a.result = result;
        SysFreeString(result);
    }
    return a;
}

// One job through the adapter: the device opened, its settings set through
// ccSetScannerCurrentString, locked, and Read called with the HAL server's
// chunk until each sheet's session ends; closed again. Adds the timed
// seconds and bytes; false with the reason in *problem.
bool AdapterJob(adaptertest::AdapterMachine& machine, double* seconds, uint64_t* bytes, Cpu* cpu,
                std::string* problem) {
    void* handle = nullptr;
    size_t size = sizeof handle;
    if (!Call(nullptr, ccOpenDevice, machine.path().c_str(), nullptr, 0, &handle, &size).ok) {
        *problem = "the adapter does not open the scanner";
        return false;
    }
    DWORD wait = 1000;
    bool ok = Call(handle, ccSetScannerCurrentString, kColourDuplexJob).ok && Call(handle, ccLockScanner, nullptr, &wait, 4).ok;
    if (!ok) *problem = "the adapter refuses the settings or the lock";
    std::vector<BYTE> buffer(kChunk);
    machine.scanner().clear_trace();
    machine.scanner().load_tray(Sheets());
    const double cpuStart = CpuSeconds();
    for (size_t sheet = 0; ok && sheet < Sheets().size(); ++sheet) {
        for (bool first = true;;) {
            const Clock::time_point start = Clock::now();
            size_t got = buffer.size();
            BSTR meta = nullptr;
            DWORD boundary = 0;
            ok = Read(handle, buffer.data(), &got, &meta, &boundary);
            if (meta) SysFreeString(meta);
            if (!ok) {
                *problem = "an adapter read failed";
                break;
            }
            benchmark::DoNotOptimize(buffer.data());
            cpu->bytes += got;
            if (!first) {
                *seconds += Seconds(start);
                *bytes += got;
            }
            if (boundary == 6) break;
            // After an image boundary the next read starts the back side.
            first = boundary != 1;
        }
    }
    cpu->seconds += CpuSeconds() - cpuStart;
    g_window = MerakOEM().SentWindow();
    Call(handle, ccCloseDevice);
    return ok;
}

// The same job through the engine's exports as the imaging front-end calls
// them, with the scan parameters the adapter gave the engine: the job, each
// sheet's window, both sides read in chunks until the sheet ends.
bool EngineJob(adaptertest::AdapterMachine& machine, double* seconds, uint64_t* bytes, Cpu* cpu,
               std::string* problem) {
    scancli::Engine engine;
    if (!engine.load(machine.root() + "/drive_c/Windows/System32/PX4820.so", problem) ||
        !engine.open(kSerial, problem))
        return false;
    SCANPARAMETER window = g_window;
    const DWORD chunk = DWORD(kChunk / window.BytesPerLine * window.BytesPerLine);
    std::vector<BYTE> buffer(chunk);
    machine.scanner().clear_trace();
    machine.scanner().load_tray(Sheets());
    const double cpuStart = CpuSeconds();
    bool ok = engine.start_job();
    while (ok) {
        bool present = false;
        if (!engine.paper_present(&present) || !present) break;
        ok = engine.set_scan_parameter(&window);
        for (int side = 0; ok && side < 2; ++side) {
            ok = engine.start_side();
            for (bool first = true; ok; first = false) {
                const Clock::time_point start = Clock::now();
                DWORD got = 0;
                ok = engine.read(buffer.data(), chunk, &got);
                benchmark::DoNotOptimize(buffer.data());
                cpu->bytes += got;
                const bool last = got < chunk;
                if (ok && last) ok = engine.stop_side();
                if (ok && !first) {
                    *seconds += Seconds(start);
                    *bytes += got;
                }
                if (last) break;
            }
        }
    }
    if (!engine.end_job()) ok = false;
    cpu->seconds += CpuSeconds() - cpuStart;
    if (!ok) *problem = "the engine-level job failed";
    engine.release(problem);
    return ok;
}

// Jobs through both paths in turn, so that both meet the same load of the
// machine: the adapter's time is the benchmark's, the engine's is kept beside.
void BM_AdapterReadBesideEngine(benchmark::State& state) {
    adaptertest::AdapterMachine& machine = Machine();
    double adapterTotal = 0, engineSeconds = 0;
    uint64_t adapterBytes = 0, engineBytes = 0;
    std::string problem;
    for (auto _ : state) {
        double adapterSeconds = 0;
        if (!AdapterJob(machine, &adapterSeconds, &adapterBytes, &g_adapterCpu, &problem) ||
            !EngineJob(machine, &engineSeconds, &engineBytes, &g_engineCpu, &problem)) {
            state.SkipWithError(problem.c_str());
            return;
        }
        state.SetIterationTime(adapterSeconds);
        adapterTotal += adapterSeconds;
    }
    Report(state, adapterBytes, g_adapter);
    g_adapter.mbps = double(adapterBytes) / 1e6 / adapterTotal;
    g_engine.mbps = double(engineBytes) / 1e6 / engineSeconds;
    g_engine.bytesPerJob = double(engineBytes) / double(state.iterations());
    state.counters["engine_MBps"] = g_engine.mbps;
    state.counters["adapter_cpu_ns_per_byte"] = g_adapterCpu.NsPerByte();
    state.counters["engine_cpu_ns_per_byte"] = g_engineCpu.NsPerByte();
}
BENCHMARK(BM_AdapterReadBesideEngine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nColour duplex 300 dpi, 4 sheets (chart, photo, chart, photo): MB/s of image delivered by the reads\n"
                "after each side's first (wall clock); target: adapter at most 1.15x the engine's time per byte and\n"
                "at least 10 x USB 2.0 (600 MB/s)\n");
    std::printf("%-16s %10s %10s %12s %14s\n", "path", "MB/s", "x USB2", "MB per job", "CPU ns/byte");
    for (const auto& [name, f, cpu] : {std::tuple{"engine exports", g_engine, g_engineCpu},
                                       std::tuple{"adapter Read", g_adapter, g_adapterCpu}})
        std::printf("%-16s %10.0f %9.1fx %12.1f %14.3f\n", name, f.mbps, f.mbps / kUsb2CeilingMBps,
                    f.bytesPerJob / 1e6, cpu.NsPerByte());
    if (g_engine.mbps > 0 && g_adapter.mbps > 0)
        std::printf("adapter / engine time per byte: %.3fx (wall), %.3fx (CPU)\n", g_engine.mbps / g_adapter.mbps,
                    g_adapterCpu.NsPerByte() / g_engineCpu.NsPerByte());
    benchmark::Shutdown();
    g_machine.reset();
    return 0;
}
