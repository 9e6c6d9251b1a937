// Bulk-in throughput of a usbscan handle on a device served by another
// process (the daemon path every multi-process run takes), beside the same
// reads on a device in the calling process; and what one control request at
// a time costs over that path in the rhythm of the engine's status round,
// beside the same exchanges over a bare socket pair.
#include <benchmark/benchmark.h>

#include "process_cpu.h"

#include <platform/devicebus.h>
#include <platform/usbscan.h>
#include <platform/windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <signal.h>
#include <sys/socket.h>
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
    const double peer0 = peer > 0 ? bench::process_cpu(peer) : 0;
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
            benchmark::Counter((bench::process_cpu(peer) - peer0) * 1e6, benchmark::Counter::kAvgIterations);
    CloseHandle(h);
}

void BM_BulkInDaemon(benchmark::State& state) { bulk_in(state, g_daemon_path, g_daemon); }
void BM_BulkInInProcess(benchmark::State& state) { bulk_in(state, g_local_path, 0); }
// Wall-clock time: most of the work happens in the provider process, whose
// CPU time per read is the provider_cpu_us counter; the CPU column is this
// process's, every thread.
BENCHMARK(BM_BulkInDaemon)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_BulkInInProcess)->RangeMultiplier(2)->Range(64 << 10, 1 << 20)->MeasureProcessCPUTime();

// The idle scanner's status round: 62 control requests (one-byte answers),
// each sent when the one before has been answered, then a pause of
// range(0) ms, untimed; the wake-up after it is timed with the next round,
// as it is in the service. Counters per request: CPU of this process and of
// the answering one.
constexpr int kRoundRequests = 62;

void round_counters(benchmark::State& state, double self0, double peer0, pid_t peer) {
    const double requests = double(state.iterations()) * kRoundRequests;
    state.counters["caller_cpu_us"] = (bench::process_cpu(getpid()) - self0) * 1e6 / requests;
    state.counters["provider_cpu_us"] = (bench::process_cpu(peer) - peer0) * 1e6 / requests;
}

void pause_between_rounds(benchmark::State& state) {
    if (!state.range(0)) return;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    state.ResumeTiming();
}

void BM_StatusRoundDaemon(benchmark::State& state) {
    HANDLE h = open_device(g_daemon_path);
    if (h == INVALID_HANDLE_VALUE) {
        state.SkipWithError("device did not appear");
        return;
    }
    const double self0 = bench::process_cpu(getpid()), peer0 = bench::process_cpu(g_daemon);
    for (auto _ : state) {
        for (int i = 0; i < kRoundRequests; ++i) {
            UCHAR byte = 0;
            IO_BLOCK_EX block{0x8E, 1, &byte, 0x21, 0x0C, 0xC0, 1};
            DWORD got = 0;
            if (!DeviceIoControl(h, IOCTL_SEND_USB_REQUEST, &block, sizeof block, &byte, 1, &got, nullptr)) {
                state.SkipWithError("control request failed");
                break;
            }
        }
        pause_between_rounds(state);
    }
    round_counters(state, self0, peer0, g_daemon);
    CloseHandle(h);
}

// The same exchanges (16-byte request, 18-byte answer) between two bare
// processes: what the wire alone costs.
void BM_StatusRoundSocketPair(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    const pid_t echo = fork();
    if (echo == 0) {
        close(sv[0]);
        char b[18] = {};
        while (recv(sv[1], b, 16, MSG_WAITALL) == 16 && send(sv[1], b, 18, MSG_NOSIGNAL) == 18) {
        }
        _exit(0);
    }
    close(sv[1]);
    const double self0 = bench::process_cpu(getpid()), peer0 = bench::process_cpu(echo);
    for (auto _ : state) {
        char b[18] = {};
        for (int i = 0; i < kRoundRequests; ++i) {
            if (send(sv[0], b, 16, MSG_NOSIGNAL) != 16 || recv(sv[0], b, 18, MSG_WAITALL) != 18) {
                state.SkipWithError("echo failed");
                break;
            }
        }
        pause_between_rounds(state);
    }
    round_counters(state, self0, peer0, echo);
    close(sv[0]);
    waitpid(echo, nullptr, 0);
}

// Wall-clock time per round, the pause left out; the two cases alternate.
BENCHMARK(BM_StatusRoundDaemon)->ArgName("pause_ms")->Arg(0)->Iterations(400)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StatusRoundSocketPair)->ArgName("pause_ms")->Arg(0)->Iterations(400)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StatusRoundDaemon)->ArgName("pause_ms")->Arg(200)->Iterations(40)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_StatusRoundSocketPair)->ArgName("pause_ms")->Arg(200)->Iterations(40)->UseRealTime()->MeasureProcessCPUTime();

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
