// A colour duplex job at 300 dpi over four sheets of varied content (the
// chart and a photograph-like sheet, twice each) read through the HAL
// server, as deployed, beside the same job read through the device
// adapter's Read in this process, in the same run on the same machine.
//
// The machine root is made with the `machine` tool as a user makes it: the
// services installed and started, a simulated scanner daemon at instant
// timing attached. The HAL client here binds the scanner's HAL_CLSID from
// its device class entry, announces a pool of 512 KiB raster blocks (what
// the adapter path asks of one Read) and a metadata buffer, and calls Read
// until each sheet's session ends, looking at each filled block's bytes and
// boundary as a client must. The adapter path loads the installed adapter
// in a process of its own, as the HAL server has it, opens the same device
// and reads into a 512 KiB buffer; the process reports its timed figures.
// Each path has a scanner of its own on a machine root of its own, as a
// deployed adapter has its scanner to itself. Each sheet is a
// session of its own ("Single" operating mode). Timed are the reads, all of
// them, on both paths; set-up, lock and the loading of the tray are not.
// The two paths alternate, so that both meet the same load of the machine.
//
// Beside wall time each path reports the CPU its reads cost, from the first
// read of a job to its last: on the HAL path the client's process and the
// HAL service's process (from /proc), on the adapter path the adapter's
// process. Wall time hides that CPU when the reads wait for the scanner.
#include "device_entry.h"
#include "hal_text_calls.h"
#include "presence_event.h"
#include "colour_duplex_job.h"

#include <KirnHAL.h>
#include <KirnHALps.h>
#include <KirnRaster.h>
#include <command_codes.h>

#include <platform/comhelpers.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr LONGLONG kBlock = 0x80000;
constexpr LONG kBlocks = 16;
constexpr LONGLONG kMetaSize = 0x100000;
const char kSheets[] = "chart photo chart photo";
constexpr int kSheetCount = 4;


using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The CPU seconds this process has used, all its threads.
double OwnCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The CPU seconds (user and system) another process has used, its ended
// threads included; -1 when it cannot be read.
double ProcessCpuSeconds(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields follow its closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A machine root made and taken down with the machine tool, with a
// simulated scanner daemon and the services installed and started. On the
// adapter's machine the HAL service is stopped again, so that the adapter
// in the job's process has the scanner to itself.
class Machine {
public:
    explicit Machine(const char* serial) : serial_(serial) {}
    bool Up(std::string* problem) {
        char pattern[] = "/tmp/bench-hal-XXXXXX";
        if (!mkdtemp(pattern)) {
            *problem = "no temporary folder";
            return false;
        }
        root_ = pattern;
        const std::string attach = std::string("attach-scanner --serial ") + serial_;
        const std::string install =
            "install --build " + std::filesystem::path(MACHINE_PROGRAM).parent_path().string();
        made_ = Run("init") && Run(attach) && Run(install) && Run("start");
        if (!made_) *problem = "the machine could not be set up (see " + root_ + "/bench.log)";
        return made_;
    }
    // In the adapter's process: the machine its parent made.
    void Adopt(const char* root) { root_ = root; }
    const std::string& root() const { return root_; }
    const char* serial() const { return serial_; }
    bool LoadTray() const {
        return Sim(std::string("load --tray ") + kSheets + " --serial " + serial_);
    }
    ~Machine() {
        if (!made_) return;
        Run("stop");
        Run(std::string("detach-scanner --serial ") + serial_);
        std::error_code ec;
        if (!getenv("BENCH_KEEP_ROOT")) std::filesystem::remove_all(root_, ec);
    }

private:
    bool Run(const std::string& args) const {
        const std::string command =
            std::string(MACHINE_PROGRAM) + " --root " + root_ + " " + args + " >>" + root_ + "/bench.log 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool Sim(const std::string& args) const {
        const std::string command = "PLATFORM_ROOT=" + root_ + " " + SCANNERSIM_PROGRAM + " " + args + " >>" +
                                    root_ + "/bench.log 2>&1";
        return std::system(command.c_str()) == 0;
    }
    const char* serial_;
    std::string root_;
    bool made_ = false;
};

Machine g_halMachine("BENCHHAL1");
Machine g_adapterMachine("BENCHHAL2");
scanstack::DeviceEntry g_entry;

// ---- the adapter in this process ------------------------------------------

using ControlFn = BOOL (*)(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);
using ReadFn = BOOL (*)(void*, BYTE*, size_t*, BSTR*, DWORD*);

struct Adapter {
    ControlFn control = nullptr;
    ReadFn read = nullptr;

    bool Load(std::string* problem) {
        HMODULE module = LoadLibraryW(L"C:\\Program Files\\Common Files\\Lumeran\\PX4820Ad.so");
        if (module) {
            control = reinterpret_cast<ControlFn>(GetProcAddress(module, "Control"));
            read = reinterpret_cast<ReadFn>(GetProcAddress(module, "Read"));
        }
        if (!control || !read) *problem = "the installed adapter does not load";
        return control && read;
    }
    // The call's result document, when it fails, is kept in lastResult.
    BOOL Call(void* handle, DWORD code, const wchar_t* in = nullptr, void* pIn = nullptr, size_t sizeIn = 0,
              void* pOut = nullptr, size_t* outSize = nullptr) {
        BSTR result = nullptr;
        const BOOL ok = control(handle, code, in, nullptr, pIn, sizeIn, pOut, outSize, &result);
        lastResult = result ? platform::to_utf8(result) : std::string();
        SysFreeString(result);
        return ok;
    }
    std::string lastResult;
};
Adapter g_adapter;

bool AdapterJob(double* seconds, double* cpuSeconds, uint64_t* bytes, std::string* problem) {
    void* handle = nullptr;
    size_t size = sizeof handle;
    if (!g_adapter.Call(nullptr, ccOpenDevice, g_entry.symbolic_name.c_str(), nullptr, 0, &handle, &size)) {
        *problem = "the adapter does not open the scanner: " + g_adapter.lastResult;
        return false;
    }
    DWORD wait = 5000;
    bool ok = g_adapter.Call(handle, ccSetScannerCurrentString, kColourDuplexJob) &&
              g_adapter.Call(handle, ccLockScanner, nullptr, &wait, sizeof wait);
    if (!ok) *problem = "the adapter refuses the settings or the lock: " + g_adapter.lastResult;
    if (ok && !g_adapterMachine.LoadTray()) {
        ok = false;
        *problem = "the tray could not be loaded";
    }
    std::vector<BYTE> buffer(kBlock);
    const double cpuStart = OwnCpuSeconds();
    for (int sheet = 0; ok && sheet < kSheetCount; ++sheet) {
        for (;;) {
            const Clock::time_point start = Clock::now();
            size_t got = buffer.size();
            BSTR meta = nullptr;
            DWORD boundary = 0;
            ok = g_adapter.read(handle, buffer.data(), &got, &meta, &boundary);
            SysFreeString(meta);
            benchmark::DoNotOptimize(buffer.data());
            *seconds += Since(start);
            if (!ok) {
                *problem = "an adapter read failed";
                break;
            }
            *bytes += got;
            if (boundary == KIRN_BOUNDARY_SESSION) break;
        }
    }
    *cpuSeconds += OwnCpuSeconds() - cpuStart;
    g_adapter.Call(handle, ccUnlockScanner);
    g_adapter.Call(handle, ccCloseDevice);
    return ok;
}

// Stops the HAL service of the machine this process runs on.
bool StopHalService(std::string* problem) {
    if (!scanstack::find_device_entry(g_adapterMachine.serial(), &g_entry, problem)) return false;
    const std::wstring name = L"PX4820HS_" + g_entry.key + L"_0";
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

// One adapter job in a process of its own: this program again with
// --adapter-job, answering "SECONDS CPU-SECONDS BYTES" or "error TEXT".
bool AdapterJobProcess(double* seconds, double* cpuSeconds, uint64_t* bytes, std::string* problem) {
    const std::string command = "PLATFORM_ROOT=" + g_adapterMachine.root() + " " +
                                std::filesystem::read_symlink("/proc/self/exe").string() + " --adapter-job 2>&1";
    FILE* child = popen(command.c_str(), "r");
    if (!child) {
        *problem = "the adapter's process does not start";
        return false;
    }
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, child) != nullptr;
    const int status = pclose(child);
    double s = 0, cpu = 0;
    unsigned long long b = 0;
    if (!got || status != 0 || std::sscanf(line, "%lf %lf %llu", &s, &cpu, &b) != 3) {
        *problem = std::string("the adapter job failed: ") + line;
        return false;
    }
    *seconds += s;
    *cpuSeconds += cpu;
    *bytes += b;
    return true;
}

// ---- the HAL server through its class -------------------------------------

std::wstring NameOf(IKirnVBuffer* buffer) {
    BSTR name = nullptr;
    buffer->get_Name(&name);
    std::wstring text = name ? name : L"";
    SysFreeString(name);
    return text;
}

using haltext::Announce;
using haltext::ControlText;

struct HalClient {
    platform::ComPtr<IKirnHAL> hal;
    platform::ComPtr<IKirnRasterBlocks> pool;
    platform::ComPtr<IKirnRasterDescriptor> block;
    platform::ComPtr<IKirnVBuffer> meta;
    BSTR rasterName = nullptr, metaName = nullptr;

    bool Make(std::string* problem) {
        CLSID clsid{};
        HRESULT hr = CLSIDFromString(g_entry.hal_clsid.c_str(), &clsid);
        if (SUCCEEDED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&hal));
        if (SUCCEEDED(hr)) hr = pool.CoCreateInstance(CLSID_KirnRasterBlocks);
        if (SUCCEEDED(hr)) hr = pool->Allocate(kBlock, kBlocks);
        if (SUCCEEDED(hr)) hr = pool.As(&block);
        platform::ComPtr<IKirnVBuffer> raster;
        if (SUCCEEDED(hr)) hr = pool->get_VBuffer(&raster);
        if (SUCCEEDED(hr)) hr = meta.CoCreateInstance(CLSID_KirnVBuffer);
        BSTR wanted = SysAllocString(L"Meta");
        if (SUCCEEDED(hr)) hr = meta->Create(kMetaSize, wanted);
        SysFreeString(wanted);
        if (FAILED(hr)) {
            *problem = "the HAL class or the raster buffers cannot be made";
            return false;
        }
        rasterName = SysAllocString(NameOf(raster.Get()).c_str());
        metaName = SysAllocString(NameOf(meta.Get()).c_str());
        return true;
    }
    ~HalClient() {
        SysFreeString(rasterName);
        SysFreeString(metaName);
    }
};

// One Read's filled blocks, up to the one that reached the boundary asked
// for: their bytes, and whether one ends the session.
bool TakeBlocks(HalClient& c, LONG readBoundary, uint64_t* bytes) {
    bool sessionEnded = false;
    for (HRESULT moved = c.pool->MoveFirst(); moved == S_OK; moved = c.pool->MoveNext()) {
        LONGLONG filled = 0;
        c.pool->get_BytesFilled(&filled);
        if (filled == 0) break;
        *bytes += uint64_t(filled);
        LONG boundary = 0;
        c.block->get_SessionBoundary(&boundary);
        sessionEnded = sessionEnded || boundary == KIRN_BOUNDARY_SESSION;
        BYTE* view = nullptr;
        c.pool->MapBlock(0, filled, &view);
        if (view) {
            benchmark::DoNotOptimize(view[filled - 1]);
            c.pool->UnmapBlock(view);
        }
        if (boundary >= readBoundary) break;
    }
    return sessionEnded;
}

// The process of the HAL service of the client's machine; 0 when unknown.
DWORD HalServiceProcess() {
    const std::wstring name = L"PX4820HS_" + g_entry.key + L"_0";
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager ? OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const bool ok = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                                    sizeof status, &needed);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return ok ? status.dwProcessId : 0;
}

bool HalJob(LONG readBoundary, double* seconds, double* cpuSeconds, uint64_t* bytes, std::string* problem) {
    HalClient c;
    if (!c.Make(problem)) return false;
    LONG status = -1;
    VARIANT none, back;
    VariantInit(&none);
    VariantInit(&back);
    BSTR out = nullptr;
    HRESULT hr = c.hal->Control(KIRNHAL_CC_CONNECT, nullptr, &out, &none, &back);
    SysFreeString(out);
    VariantClear(&back);
    if (hr == S_OK) hr = ControlText(c.hal.Get(), KIRNHAL_CC_SET_CURRENT, kColourDuplexJob);
    if (hr == S_OK) hr = c.hal->LockScanner(LONG(getpid()), &status, 5000);
    if (hr == S_OK) hr = Announce(c.hal.Get(), c.rasterName, kBlock * kBlocks);
    if (hr == S_OK) hr = Announce(c.hal.Get(), c.metaName, kMetaSize);
    if (hr != S_OK || status != 0) {
        *problem = "the HAL server refuses the connection, the settings, the lock or the buffers";
        return false;
    }
    bool ok = g_halMachine.LoadTray();
    if (!ok) *problem = "the tray could not be loaded";
    const DWORD server = HalServiceProcess();
    if (ok && (server == 0 || ProcessCpuSeconds(server) < 0)) {
        ok = false;
        *problem = "the HAL service's process is not known";
    }
    const double serverStart = ok ? ProcessCpuSeconds(server) : 0, ownStart = OwnCpuSeconds();
    for (int sheet = 0; ok && sheet < kSheetCount; ++sheet) {
        for (;;) {
            const Clock::time_point start = Clock::now();
            hr = c.hal->Read(c.rasterName, c.metaName, readBoundary);
            const bool ended = hr == S_OK && TakeBlocks(c, readBoundary, bytes);
            *seconds += Since(start);
            if (hr != S_OK) {
                ok = false;
                char text[64];
                std::snprintf(text, sizeof text, "a HAL read failed with 0x%08X", unsigned(hr));
                *problem = text;
                break;
            }
            if (ended) break;
        }
    }
    if (ok) *cpuSeconds += OwnCpuSeconds() - ownStart + ProcessCpuSeconds(server) - serverStart;
    c.hal->UnlockScanner(&status);
    return ok;
}

struct Figures {
    double halSeconds = 0, adapterSeconds = 0;
    double halCpu = 0, adapterCpu = 0;
    uint64_t halBytes = 0, adapterBytes = 0;
};
Figures g_band, g_page;

// One adapter job and one HAL job per iteration; the HAL's time is the
// benchmark's, the adapter's is kept beside it.
void BM_HalReadBesideAdapter(benchmark::State& state) {
    const LONG boundary = LONG(state.range(0));
    Figures& f = boundary == KIRN_BOUNDARY_BAND ? g_band : g_page;
    std::string problem;
    for (auto _ : state) {
        double halSeconds = 0;
        if (!AdapterJobProcess(&f.adapterSeconds, &f.adapterCpu, &f.adapterBytes, &problem) ||
            !HalJob(boundary, &halSeconds, &f.halCpu, &f.halBytes, &problem)) {
            state.SkipWithError(problem.c_str());
            return;
        }
        state.SetIterationTime(halSeconds);
        f.halSeconds += halSeconds;
    }
    state.SetBytesProcessed(int64_t(f.halBytes));
    state.counters["adapter_MBps"] = double(f.adapterBytes) / 1e6 / f.adapterSeconds;
    state.counters["hal_cpu_s"] = f.halCpu / double(state.iterations());
    state.counters["adapter_cpu_s"] = f.adapterCpu / double(state.iterations());
}
BENCHMARK(BM_HalReadBesideAdapter)
    ->Arg(KIRN_BOUNDARY_BAND)
    ->Arg(KIRN_BOUNDARY_PAGE)
    ->ArgName("boundary")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(6);

void PrintRow(const char* name, const Figures& f) {
    if (f.halSeconds <= 0 || f.adapterSeconds <= 0) {
        std::printf("%-28s %s\n", name, "no figures");
        return;
    }
    const double hal = double(f.halBytes) / 1e6 / f.halSeconds;
    const double adapter = double(f.adapterBytes) / 1e6 / f.adapterSeconds;
    // CPU per byte, so that a difference in bytes does not enter the ratio.
    const double halCpu = f.halCpu / double(f.halBytes), adapterCpu = f.adapterCpu / double(f.adapterBytes);
    std::printf("%-28s %12.0f %9.0f %10.3fx %11.3f %9.3f %10.3fx %s\n", name, adapter, hal, adapter / hal,
                adapterCpu * 1e9, halCpu * 1e9, halCpu / adapterCpu,
                f.halBytes == f.adapterBytes ? "" : "(byte counts differ)");
}

}  // namespace

int main(int argc, char** argv) {
    std::string problem;
    if (argc == 2 && std::string(argv[1]) == "--stop-hal-service") {
        if (StopHalService(&problem)) return 0;
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.c_str());
        return 1;
    }
    if (argc == 2 && std::string(argv[1]) == "--adapter-job") {
        g_adapterMachine.Adopt(getenv("PLATFORM_ROOT"));
        double seconds = 0, cpuSeconds = 0;
        uint64_t bytes = 0;
        if (!scanstack::find_device_entry(g_adapterMachine.serial(), &g_entry, &problem)) {
            std::printf("error %s\n", problem.c_str());
            return 1;
        }
        // The adapter opens only a scanner whose presence the HAL service
        // has announced; here this process stands in for that service.
        HANDLE presence = adaptertest::MakeHalPresenceEvent(g_entry.symbolic_name);
        if (presence) SetEvent(presence);
        if (!presence || !g_adapter.Load(&problem) ||
            !AdapterJob(&seconds, &cpuSeconds, &bytes, &problem)) {
            std::printf("error %s\n", problem.c_str());
            return 1;
        }
        std::printf("%.9f %.9f %llu\n", seconds, cpuSeconds, static_cast<unsigned long long>(bytes));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (!g_adapterMachine.Up(&problem) || !g_halMachine.Up(&problem) ||
        std::system(("PLATFORM_ROOT=" + g_adapterMachine.root() + " " + self + " --stop-hal-service").c_str()) != 0) {
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.c_str());
        return 1;
    }
    // This process is the HAL machine's client.
    setenv("PLATFORM_ROOT", g_halMachine.root().c_str(), 1);
    if (!scanstack::find_device_entry(g_halMachine.serial(), &g_entry, &problem)) {
        std::fprintf(stderr, "bench_hal_read: %s\n", problem.c_str());
        return 1;
    }
    if (FAILED(KirnHALRegisterProxyStub()) || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "bench_hal_read: COM does not start\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nColour duplex 300 dpi, 4 sheets (chart, photo, chart, photo) per job, every read timed;\n"
                "HAL reads into a pool of %d blocks of %lld KiB, adapter reads of %lld KiB.\n"
                "CPU is the client's and the HAL service's processes on the HAL path, the adapter's process on\n"
                "the other, from a job's first read to its last. Targets: the HAL path's wall time per byte at\n"
                "most 1.15x the adapter's, its CPU per byte at most 1.2x the adapter's.\n",
                int(kBlocks), (long long)(kBlock / 1024), (long long)(kBlock / 1024));
    std::printf("%-28s %12s %9s %11s %11s %9s %11s\n", "HAL read boundary", "adapter MB/s", "HAL MB/s",
                "HAL/adapter", "adapter CPU", "HAL CPU", "HAL/adapter");
    std::printf("%-28s %12s %9s %11s %11s %9s %11s\n", "", "(wall)", "(wall)", "(wall)", "ns/byte", "ns/byte",
                "(CPU)");
    PrintRow("band (one block per Read)", g_band);
    PrintRow("page (up to 16 per Read)", g_page);
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}
