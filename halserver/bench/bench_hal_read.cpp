// A colour duplex job (the chart and a photograph-like sheet in turn, six
// sheets by default) at 150, 300 and 600 dpi read through the HAL server as
// deployed beside the same job read through the device adapter's Read in a
// warm process of its own, in interleaved rounds of one run.
//
// The machine roots are made with the `machine` tool as a user makes them:
// the services installed and started, a simulated scanner daemon at instant
// timing attached. Each path has a scanner and a machine root of its own, as
// a deployed adapter has its scanner to itself; on the adapter's machine the
// HAL service is stopped.
//
// The HAL path is this program, the client: it binds the scanner's HAL_CLSID
// from its device class entry and reads every sheet's session to its end,
// looking at each filled block. Its main case makes its pools as the raster
// collector does: a new pool of 7 blocks of 64 KiB for every Read, to the
// page boundary. Also shown: one pool of 16 blocks of 512 KiB kept for the
// whole job, read to band and to page boundaries.
//
// The baseline is the adapter loaded once in a process that stays up across
// the run, as the HAL server has it, reading into a buffer of the HAL
// path's block size (64 KiB beside the collector's pools, 512 KiB beside the
// one kept pool). Shown, not compared: the same adapter job in a process
// started for it, cold, as the baseline used to be.
//
// Before the timed rounds every case reads one sheet at every resolution,
// so that no case is timed cold. Timed are the reads, first to last; set-up,
// lock and the loading of the tray are not. CPU beside wall: on the HAL path
// the client's and the HAL service's processes, on the adapter path the
// adapter's process (the simulated scanner is the device on both). Ratios
// are taken within each round, CPU and wall per byte, and given as their
// median with the range over the rounds.
//
//   bench_hal_read                     (BENCH_ROUNDS=3 BENCH_SHEETS=6 BENCH_DPIS="150 300 600")
#include "adapter_worker.h"
#include "hal_job.h"

#include <KirnHAL.h>
#include <KirnHALps.h>
#include <KirnRaster.h>
#include <device_entry.h>
#include <process_cpu.h>

#include <platform/comhelpers.h>
#include <platform/windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using halbench::JobFigures;
using halbench::Pools;

const char kWorkerFlag[] = "--adapter-jobs";
constexpr size_t kSmall = 0x10000, kLarge = 0x80000;

halbench::Machine g_halMachine("BENCHHAL1");
halbench::Machine g_adapterMachine("BENCHHAL2");

// Stops the HAL service of the machine this process runs on.
bool StopHalService(std::string* problem) {
    scanstack::DeviceEntry entry;
    if (!scanstack::find_device_entry(g_adapterMachine.serial(), &entry, problem)) return false;
    const std::wstring name = L"PX4820HS_" + entry.key + L"_0";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status{};
    bool ok = service && ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int i = 0; ok && i < 600 && status.dwCurrentState != SERVICE_STOPPED; ++i) {
        Sleep(50);
        ok = QueryServiceStatus(service, &status);
    }
    ok = ok && status.dwCurrentState == SERVICE_STOPPED;
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    if (!ok) *problem = "the adapter machine's HAL service does not stop";
    return ok;
}

// The cases of a round, in the order they run.
enum Case { kAdapterSmall, kHalCollector, kAdapterLarge, kHalBand, kHalPage, kAdapterCold, kCases };
const char* const kCaseNames[kCases] = {
    "adapter, warm, 64 KiB reads",   "HAL, new 7x64 KiB pool per Read", "adapter, warm, 512 KiB reads",
    "HAL, one 16x512 KiB pool, band", "HAL, one 16x512 KiB pool, page", "adapter, cold process per job",
};
// The baseline each case is set against; itself when none.
const Case kBaseline[kCases] = {kAdapterSmall, kAdapterSmall, kAdapterLarge, kAdapterLarge, kAdapterLarge,
                                kAdapterLarge};

bool RunCase(Case c, int dpi, const std::string& sheets, halbench::AdapterWorker& worker,
             const scanstack::DeviceEntry& entry, JobFigures* f, std::string* problem) {
    switch (c) {
    case kAdapterSmall: return worker.Job(dpi, kSmall, sheets, f, problem);
    case kAdapterLarge: return worker.Job(dpi, kLarge, sheets, f, problem);
    case kAdapterCold:
        return halbench::ColdAdapterJob(g_adapterMachine.root(), kWorkerFlag, dpi, kLarge, sheets, f, problem);
    case kHalCollector:
        return halbench::HalJob(entry, g_halMachine, {Pools::kNewPerRead, kSmall, 7, KIRN_BOUNDARY_PAGE}, dpi, sheets,
                                f, problem);
    case kHalBand:
        return halbench::HalJob(entry, g_halMachine, {Pools::kOneForJob, kLarge, 16, KIRN_BOUNDARY_BAND}, dpi, sheets,
                                f, problem);
    case kHalPage:
        return halbench::HalJob(entry, g_halMachine, {Pools::kOneForJob, kLarge, 16, KIRN_BOUNDARY_PAGE}, dpi, sheets,
                                f, problem);
    default: return false;
    }
}

int Setting(const char* name, int fallback) {
    const char* text = getenv(name);
    return text && atoi(text) > 0 ? atoi(text) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    std::string problem;
    if (argc == 2 && std::string(argv[1]) == "--stop-hal-service") {
        g_adapterMachine.Adopt(getenv("PLATFORM_ROOT"));
        if (StopHalService(&problem)) return 0;
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.c_str());
        return 1;
    }
    if (argc == 2 && std::string(argv[1]) == kWorkerFlag) return halbench::ServeAdapterJobs(g_adapterMachine.serial());

    const int rounds = Setting("BENCH_ROUNDS", 3), sheetCount = Setting("BENCH_SHEETS", 6);
    std::vector<int> dpis;
    {
        std::istringstream words(getenv("BENCH_DPIS") ? getenv("BENCH_DPIS") : "150 300 600");
        for (int dpi; words >> dpi;) dpis.push_back(dpi);
    }
    std::string sheets;
    for (int i = 0; i < sheetCount; ++i) sheets += std::string(i ? " " : "") + (i % 2 ? "photo" : "chart");

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (!g_adapterMachine.Up(&problem) || !g_halMachine.Up(&problem) ||
        std::system(("PLATFORM_ROOT=" + g_adapterMachine.root() + " " + self + " --stop-hal-service").c_str()) != 0) {
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.empty() ? "the HAL service does not stop" : problem.c_str());
        return 1;
    }
    halbench::AdapterWorker worker;
    if (!worker.Start(g_adapterMachine.root(), kWorkerFlag, &problem)) {
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.c_str());
        return 1;
    }
    // This process is the HAL machine's client.
    setenv("PLATFORM_ROOT", g_halMachine.root().c_str(), 1);
    scanstack::DeviceEntry entry;
    if (!scanstack::find_device_entry(g_halMachine.serial(), &entry, &problem)) {
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.c_str());
        return 1;
    }
    if (FAILED(KirnHALRegisterProxyStub()) || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "bench_hal_read: COM does not start\n");
        return 1;
    }

    for (int dpi : dpis) {
        for (int c = 0; c < kCases; ++c) {
            JobFigures warm;
            if (!RunCase(Case(c), dpi, "photo", worker, entry, &warm, &problem)) {
                std::fprintf(stderr, "bench_hal_read: warming up %s at %d dpi: %s\n", kCaseNames[c], dpi,
                             problem.c_str());
                return 1;
            }
        }
    }
    // figures[dpi][case][round]
    std::map<int, std::vector<std::vector<JobFigures>>> figures;
    for (int round = 0; round < rounds; ++round) {
        for (int dpi : dpis) {
            auto& byCase = figures[dpi];
            byCase.resize(kCases);
            for (int c = 0; c < kCases; ++c) {
                JobFigures f;
                if (!RunCase(Case(c), dpi, sheets, worker, entry, &f, &problem)) {
                    std::fprintf(stderr, "bench_hal_read: %s at %d dpi: %s\n", kCaseNames[c], dpi, problem.c_str());
                    return 1;
                }
                byCase[c].push_back(f);
            }
            // Each round's figures as they come, so that a long run shows
            // what it has.
            for (int c = 0; c < kCases; ++c) {
                const JobFigures& f = byCase[c].back();
                const JobFigures& b = byCase[kBaseline[c]].back();
                std::printf("round %d %4d dpi %-32s %8.1f MB %8.3f s CPU %8.3f s wall  CPU/byte / baseline %.3f\n",
                            round + 1, dpi, kCaseNames[c], double(f.bytes) / 1e6, f.cpu, f.seconds,
                            (f.cpu / double(f.bytes)) / (b.cpu / double(b.bytes)));
            }
            std::fflush(stdout);
        }
    }

    std::printf("Colour duplex, %d sheets (chart and photo in turn) per job, %d rounds, cases interleaved.\n"
                "CPU: client + HAL service on the HAL path, the adapter's process on the adapter path, first read to\n"
                "last, per byte. Ratios per round against the warm adapter reading the same size, median (range).\n"
                "Targets: HAL (collector's pools) / warm adapter at most 1.2 in CPU.\n",
                sheetCount, rounds);
    std::printf("%4s %-32s %8s %8s %8s %9s  %-22s %-22s\n", "dpi", "case", "MB/job", "MB/s", "CPU s", "CPU ns/B",
                "CPU / baseline", "wall / baseline");
    for (int dpi : dpis) {
        const auto& byCase = figures[dpi];
        for (int c = 0; c < kCases; ++c) {
            std::vector<double> cpuRatio, wallRatio;
            double seconds = 0, cpu = 0, bytes = 0;
            for (int r = 0; r < rounds; ++r) {
                const JobFigures& f = byCase[c][r];
                const JobFigures& b = byCase[kBaseline[c]][r];
                seconds += f.seconds;
                cpu += f.cpu;
                bytes += double(f.bytes);
                if (f.bytes && b.bytes && b.cpu > 0 && b.seconds > 0) {
                    cpuRatio.push_back((f.cpu / double(f.bytes)) / (b.cpu / double(b.bytes)));
                    wallRatio.push_back((f.seconds / double(f.bytes)) / (b.seconds / double(b.bytes)));
                }
            }
            const bool base = kBaseline[c] == c;
            std::printf("%4d %-32s %8.1f %8.0f %8.3f %9.3f  %-22s %-22s%s\n", dpi, kCaseNames[c],
                        bytes / rounds / 1e6, bytes / 1e6 / seconds, cpu / rounds, cpu / bytes * 1e9,
                        base ? "(baseline)" : bench::spread(cpuRatio, 3).c_str(),
                        base ? "" : bench::spread(wallRatio, 3).c_str(),
                        byCase[c][0].bytes == byCase[kBaseline[c]][0].bytes ? "" : "  (byte counts differ)");
        }
    }
    CoUninitialize();
    return 0;
}
