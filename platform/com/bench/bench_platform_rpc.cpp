// Cost of a call to a local server: an empty call across processes and a
// 1 MiB byte array across, each beside a bare Unix-socket exchange of the
// same size served the same way (a reader thread hands each message to a
// second thread that answers; the client sleeps in its read). Every case
// runs repeatedly, interleaved, and the program ends with the ratio of each
// call's median time to its baseline's. The program is its own server
// ("bench_platform_rpc rpc_bench_server", started by COM with -Embedding).
#include <benchmark/benchmark.h>
#include <platform/comhelpers.h>
#include <platform/rpc.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

// {0B6E2C51-7A0D-4C4B-8E3F-5D2A9C1E7B01}
DEFINE_GUID(IID_IBenchCalls, 0x0B6E2C51, 0x7A0D, 0x4C4B, 0x8E, 0x3F, 0x5D, 0x2A, 0x9C, 0x1E, 0x7B, 0x01);
// {0B6E2C51-7A0D-4C4B-8E3F-5D2A9C1E7B02}
DEFINE_GUID(CLSID_BenchServer, 0x0B6E2C51, 0x7A0D, 0x4C4B, 0x8E, 0x3F, 0x5D, 0x2A, 0x9C, 0x1E, 0x7B, 0x02);

struct IBenchCalls : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Empty() = 0;
    // Takes a byte array and answers how many bytes arrived.
    virtual HRESULT STDMETHODCALLTYPE Send(VARIANT* data, LONG* received) = 0;
};
PLATFORM_INTERFACE(IBenchCalls, IUnknown, IID_IBenchCalls);

namespace {

enum : ULONG { kEmpty = 3, kSend = 4 };

struct BenchProxy : platform::RpcProxy<IBenchCalls> {
    using RpcProxy::RpcProxy;
    HRESULT STDMETHODCALLTYPE Empty() override {
        platform::RpcCall call(this, kEmpty);
        call.invoke();
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE Send(VARIANT* data, LONG* received) override {
        *received = 0;
        platform::RpcCall call(this, kSend);
        call.in().put_variant(data);
        if (call.invoke()) call.out().get_long(received);
        return call.finish();
    }
};

HRESULT bench_stub(IUnknown* object, ULONG method, platform::RpcReader& in, platform::RpcWriter& out) {
    auto* itf = static_cast<IBenchCalls*>(object);
    switch (method) {
        case kEmpty: return in.finish() ? itf->Empty() : RPC_E_INVALID_DATA;
        case kSend: {
            VARIANT v;
            if (!in.get_variant(&v) || !in.finish()) {
                VariantClear(&v);
                return RPC_E_INVALID_DATA;
            }
            LONG received = 0;
            HRESULT hr = itf->Send(&v, &received);
            out.put_long(received);
            VariantClear(&v);
            return hr;
        }
        default: return RPC_E_INVALIDMETHOD;
    }
}

const bool registered = [] {
    platform::RpcRegisterInterface(IID_IBenchCalls, platform::rpc_proxy_factory<BenchProxy, IBenchCalls>,
                                   bench_stub);
    return true;
}();

class BenchCalls final : public platform::ComObject<BenchCalls, IBenchCalls> {
public:
    HRESULT STDMETHODCALLTYPE Empty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Send(VARIANT* data, LONG* received) override {
        if (data->vt != (VT_ARRAY | VT_UI1) || !data->parray) return E_INVALIDARG;
        *received = LONG(data->parray->rgsabound[0].cElements);
        return S_OK;
    }
};

bool root_exists() {
    const char* root = getenv("PLATFORM_ROOT");
    struct stat st;
    return root && stat(root, &st) == 0;
}

// The server: a message loop shaped like a service's, until the root goes.
int run_server() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    DWORD cookie = 0;
    {
        auto factory = platform::ClassFactory<BenchCalls>::make();
        if (FAILED(CoRegisterClassObject(CLSID_BenchServer, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                         &cookie)))
            return 2;
    }
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT) == WAIT_TIMEOUT && !root_exists()) break;
    }
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}

platform::ComPtr<IBenchCalls> g_calls;

// The baseline: the same exchange over a bare Unix socket, served the way
// the call path serves it. A reader thread receives each message (a 16-byte
// header naming the size of what follows) and hands it to a second thread,
// which answers with a bare header, as a reader thread posts a call to the
// apartment thread that runs and answers it. The client sleeps in its read
// as a caller does. Forked before anything starts threads.
struct RawHeader {
    uint32_t size;
    uint32_t rest[3];
};
static_assert(sizeof(RawHeader) == 16);

bool read_exact(int fd, void* p, size_t n) {
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        ssize_t got = read(fd, b, n);
        if (got <= 0) return false;
        b += got;
        n -= size_t(got);
    }
    return true;
}

bool write_all(int fd, const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    while (n) {
        ssize_t put = write(fd, b, n);
        if (put <= 0) return false;
        b += put;
        n -= size_t(put);
    }
    return true;
}

[[noreturn]] void serve_raw(int fd) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<uint8_t> message;
    bool pending = false;
    bool ended = false;
    std::thread answerer([&] {
        RawHeader answer{};
        std::unique_lock lock(mu);
        for (;;) {
            cv.wait(lock, [&] { return pending || ended; });
            if (ended) return;
            answer.size = 0;
            answer.rest[0] = uint32_t(message.size());
            pending = false;
            lock.unlock();
            if (!write_all(fd, &answer, sizeof answer)) break;
            lock.lock();
        }
    });
    std::vector<uint8_t> body;
    for (;;) {
        RawHeader h;
        if (!read_exact(fd, &h, sizeof h)) break;
        body.resize(h.size);
        if (!read_exact(fd, body.data(), body.size())) break;
        {
            std::lock_guard lock(mu);
            message.swap(body);
            pending = true;
        }
        cv.notify_one();
    }
    {
        std::lock_guard lock(mu);
        ended = true;
    }
    cv.notify_one();
    answerer.join();
    _exit(0);
}

int g_raw = -1;
pid_t g_raw_server = -1;

bool start_raw_server() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    g_raw_server = fork();
    if (g_raw_server < 0) return false;
    if (g_raw_server == 0) {
        close(sv[0]);
        serve_raw(sv[1]);
    }
    close(sv[1]);
    g_raw = sv[0];
    return true;
}

void stop_raw_server() {
    close(g_raw);
    if (g_raw_server > 0) waitpid(g_raw_server, nullptr, 0);
}

void raw_round_trips(benchmark::State& state, size_t size) {
    std::vector<uint8_t> message(sizeof(RawHeader) + size, 0x5A);
    RawHeader h{uint32_t(size), {}};
    memcpy(message.data(), &h, sizeof h);
    for (auto _ : state) {
        RawHeader answer;
        if (!write_all(g_raw, message.data(), message.size()) || !read_exact(g_raw, &answer, sizeof answer) ||
            answer.rest[0] != size) {
            state.SkipWithError("raw server gone");
            break;
        }
    }
    if (size) state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_RawSocketRoundTrip(benchmark::State& state) { raw_round_trips(state, 0); }
BENCHMARK(BM_RawSocketRoundTrip)->UseRealTime();

void BM_RawSocket1MiB(benchmark::State& state) { raw_round_trips(state, 1u << 20); }
BENCHMARK(BM_RawSocket1MiB)->UseRealTime();

void BM_RpcEmptyCall(benchmark::State& state) {
    for (auto _ : state) {
        if (g_calls->Empty() != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
}
BENCHMARK(BM_RpcEmptyCall)->UseRealTime();

void BM_RpcByteArray1MiB(benchmark::State& state) {
    const ULONG size = 1u << 20;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, size);
    memset(v.parray->pvData, 0x5A, size);
    for (auto _ : state) {
        LONG received = 0;
        if (g_calls->Send(&v, &received) != S_OK || received != LONG(size)) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    VariantClear(&v);
}
BENCHMARK(BM_RpcByteArray1MiB)->UseRealTime();

// Prints, after the usual table, each call's median time over its
// baseline's from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate ? r.aggregate_name == "median" : !r.error_occurred)
                times_[r.run_name.function_name].push_back(r.GetAdjustedRealTime());
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("BM_RpcEmptyCall", "BM_RawSocketRoundTrip");
        ratio("BM_RpcByteArray1MiB", "BM_RawSocket1MiB");
    }

private:
    // The median's aggregate when there were repetitions, else the one run.
    void ratio(const std::string& call, const std::string& baseline) {
        auto a = times_.find(call), b = times_.find(baseline);
        if (a == times_.end() || b == times_.end() || b->second.back() <= 0) return;
        GetOutputStream() << call << " / " << baseline << " (median real time): " << a->second.back() << " / "
                          << b->second.back() << " = " << a->second.back() / b->second.back() << "\n";
    }
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "rpc_bench_server") == 0) return run_server();
    if (!start_raw_server()) return 1;

    // A loaded machine shifts single runs a lot: unless told otherwise,
    // repeat every case, interleaved, and report medians.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    for (char* a : args) repetitions |= strncmp(a, "--benchmark_repetitions", 23) == 0;
    char reps[] = "--benchmark_repetitions=9";
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!repetitions) {
        args.push_back(reps);
        args.push_back(interleave);
        args.push_back(aggregates);
    }
    int nargs = int(args.size());
    args.push_back(nullptr);

    char tmpl[] = "/tmp/bench-rpc-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string root = tmpl;
    setenv("PLATFORM_ROOT", root.c_str(), 1);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;

    wchar_t clsid[40];
    StringFromGUID2(CLSID_BenchServer, clsid, 40);
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\LocalServer32";
    const std::wstring command = L"\"" + platform::from_utf8(self) + L"\" rpc_bench_server";
    RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                    DWORD((command.size() + 1) * sizeof(wchar_t)));

    int rc = 1;
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        if (g_calls.CoCreateInstance(CLSID_BenchServer, nullptr, CLSCTX_LOCAL_SERVER) == S_OK) {
            benchmark::Initialize(&nargs, args.data());
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            benchmark::Shutdown();
            rc = 0;
        }
        g_calls.Reset();
        CoUninitialize();
    }
    stop_raw_server();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);  // the server ends when its root goes
    return rc;
}
