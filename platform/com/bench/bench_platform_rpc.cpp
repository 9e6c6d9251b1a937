// Cost of a call to a local server: an empty call across processes next to
// a raw Unix-socket round trip of the same message size, and a 1 MiB byte
// array across. The program is its own server ("bench_platform_rpc
// rpc_bench_server", started by COM with -Embedding).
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

// The message of an empty call and of its answer: one frame header each.
constexpr size_t kEmptyMessage = 16;

void BM_RawSocketRoundTrip(benchmark::State& state) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        close(sv[0]);
        char buf[kEmptyMessage];
        for (;;) {
            size_t got = 0;
            while (got < sizeof buf) {
                ssize_t n = read(sv[1], buf + got, sizeof buf - got);
                if (n <= 0) _exit(0);
                got += size_t(n);
            }
            if (write(sv[1], buf, sizeof buf) != ssize_t(sizeof buf)) _exit(0);
        }
    }
    close(sv[1]);
    char msg[kEmptyMessage] = {};
    for (auto _ : state) {
        if (write(sv[0], msg, sizeof msg) != ssize_t(sizeof msg)) break;
        size_t got = 0;
        while (got < sizeof msg) {
            ssize_t n = read(sv[0], msg + got, sizeof msg - got);
            if (n <= 0) break;
            got += size_t(n);
        }
    }
    close(sv[0]);
    waitpid(child, nullptr, 0);
}
BENCHMARK(BM_RawSocketRoundTrip);

void BM_RpcEmptyCall(benchmark::State& state) {
    for (auto _ : state) {
        if (g_calls->Empty() != S_OK) {
            state.SkipWithError("call failed");
            break;
        }
    }
}
BENCHMARK(BM_RpcEmptyCall);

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
BENCHMARK(BM_RpcByteArray1MiB);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "rpc_bench_server") == 0) return run_server();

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
            benchmark::Initialize(&argc, argv);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            rc = 0;
        }
        g_calls.Reset();
        CoUninitialize();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);  // the server ends when its root goes
    return rc;
}
