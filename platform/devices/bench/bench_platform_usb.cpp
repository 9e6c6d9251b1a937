// Bulk-in throughput of a usbscan handle on a device served by another
// process (the daemon path every multi-process run takes), beside the same
// reads on a device in the calling process.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <platform/devicebus.h>
#include <platform/windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Hands out whatever is asked for at once, so the figure is the transport's.
class StreamDevice : public platform::UsbDevice {
public:
    platform::UsbDeviceDescriptor descriptor() override { return {0x0F3C, 0x0A21, 0x0606, 0x0409}; }
    DWORD control(uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t length, DWORD* transferred) override {
        *transferred = length;
        return ERROR_SUCCESS;
    }
    DWORD bulk_in(uint8_t*, DWORD length, DWORD* transferred) override {
        *transferred = length;
        return ERROR_SUCCESS;
    }
    DWORD bulk_out(const uint8_t*, DWORD length, DWORD* transferred) override {
        *transferred = length;
        return ERROR_SUCCESS;
    }
    DWORD flush() override { return ERROR_SUCCESS; }
};

const wchar_t kStopEvent[] = L"Global\\bench_usb_stop";
pid_t g_daemon = -1;
std::wstring g_daemon_path, g_local_path;

HANDLE open_device(const std::wstring& path) {
    for (int i = 0; i < 4000; ++i) {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return INVALID_HANDLE_VALUE;
}

// CPU time (user plus system) of a whole process in seconds, from
// /proc/PID/stat: the part of the work done in another process.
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

// Reads from the device at path; with a provider process (peer > 0) the
// provider's CPU time per read is a counter of its own.
void bulk_in(benchmark::State& state, const std::wstring& path, pid_t peer) {
    HANDLE h = open_device(path);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("device did not appear");
        return;
    }
    DWORD size = DWORD(state.range(0));
    std::vector<uint8_t> buf(size);
    const double peer0 = peer > 0 ? process_cpu_seconds(peer) : 0;
    for (auto _ : state) {
        DWORD got = 0;
        if (!ReadFile(h, buf.data(), size, &got, nullptr) || got != size) {
            state.SkipWithError("ReadFile failed");
            break;
        }
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    if (peer > 0)
        state.counters["provider_cpu_us"] =
            benchmark::Counter((process_cpu_seconds(peer) - peer0) * 1e6 * double(state.iterations()),
                               benchmark::Counter::kAvgIterations);
    CloseHandle(h);
}

void BM_BulkInDaemon(benchmark::State& state) { bulk_in(state, g_daemon_path, g_daemon); }
void BM_BulkInInProcess(benchmark::State& state) { bulk_in(state, g_local_path, 0); }
// Wall-clock time: most of the work happens in the provider process, whose
// CPU time per read is the provider_cpu_us counter; the CPU column is this
// process's, every thread.
BENCHMARK(BM_BulkInDaemon)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BulkInInProcess)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/bench-usb-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    setenv("PLATFORM_ROOT", tmpl, 1);
    g_daemon_path = platform::usb_interface_path(0x0F3C, 0x0A21, L"BENCHD");
    // The provider process starts before any thread of ours exists.
    g_daemon = fork();
    if (g_daemon == 0) {
        HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
        _exit(int(platform::run_usb_device_host(L"BENCHD", std::make_shared<StreamDevice>(), stop)));
    }
    g_local_path = platform::attach_usb_device(L"BENCHL", std::make_shared<StreamDevice>());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, kStopEvent);
    SetEvent(stop);
    waitpid(g_daemon, nullptr, 0);
    platform::detach_usb_device(g_local_path);
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
    return 0;
}
