// Cost of a call to a local server: an empty call across processes and a
// 1 MiB byte array across, each beside a plain socket-pair round trip of the
// same size (one thread of the peer reads the message and writes the
// answer). The cases run in rounds, call and baseline one after the other in
// each round (A B A B ...), and every round tells wall time and CPU time per
// exchange: the client process's, the peer process's (from /proc) and their
// sum. The ratios of call to baseline are taken within each round; their
// median and spread end the report. The program is its own server
// ("bench_platform_rpc rpc_bench_server", started by COM with -Embedding).
// With "one-cpu" every process of the run (the client, the server COM
// starts and the baseline's peer) keeps to the one CPU the program started
// on: what is left is the cost of the code, without that of waking a thread
// on another CPU, which some virtual machines make many times dearer than
// the exchange itself.
//
//   bench_platform_rpc [ROUNDS [SECONDS_PER_CASE [one-cpu]]]   (default 11 rounds, 0.3 s)
#include <platform/comhelpers.h>
#include <platform/rpc.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <functional>
#include <vector>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "process_cpu.h"

// {0B6E2C51-7A0D-4C4B-8E3F-5D2A9C1E7B01}
DEFINE_GUID(IID_IBenchCalls, 0x0B6E2C51, 0x7A0D, 0x4C4B, 0x8E, 0x3F, 0x5D, 0x2A, 0x9C, 0x1E, 0x7B, 0x01);
// {0B6E2C51-7A0D-4C4B-8E3F-5D2A9C1E7B02}
DEFINE_GUID(CLSID_BenchServer, 0x0B6E2C51, 0x7A0D, 0x4C4B, 0x8E, 0x3F, 0x5D, 0x2A, 0x9C, 0x1E, 0x7B, 0x02);

struct IBenchCalls : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Empty() = 0;
    // Takes a byte array and answers how many bytes arrived.
    virtual HRESULT STDMETHODCALLTYPE Send(VARIANT* data, LONG* received) = 0;
    // The server's process id, so that its CPU time can be read.
    virtual HRESULT STDMETHODCALLTYPE Pid(LONG* pid) = 0;
};
PLATFORM_INTERFACE(IBenchCalls, IUnknown, IID_IBenchCalls);

namespace {

enum : ULONG { kEmpty = 3, kSend = 4, kPid = 5 };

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
    HRESULT STDMETHODCALLTYPE Pid(LONG* pid) override {
        *pid = 0;
        platform::RpcCall call(this, kPid);
        if (call.invoke()) call.out().get_long(pid);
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
        case kPid: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            LONG pid = 0;
            HRESULT hr = itf->Pid(&pid);
            out.put_long(pid);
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
    HRESULT STDMETHODCALLTYPE Pid(LONG* pid) override {
        *pid = LONG(getpid());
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

// The baseline: the same exchange over a plain socket pair. The peer reads
// each message (a 16-byte header naming the size of what follows) and
// answers with a bare header from the same thread; the client sleeps in its
// read as a caller does. Forked before anything starts threads.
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
    std::vector<uint8_t> body;
    for (;;) {
        RawHeader h;
        if (!read_exact(fd, &h, sizeof h)) break;
        body.resize(h.size);
        if (!read_exact(fd, body.data(), body.size())) break;
        RawHeader answer{0, {uint32_t(body.size()), 0, 0}};
        if (!write_all(fd, &answer, sizeof answer)) break;
    }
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

using bench::now;
using bench::own_cpu;
using bench::median;
using bench::process_cpu;
using bench::spread;

// One kind of exchange: `once` does one and says whether it worked; `peer`
// is the process that answers.
struct Case {
    Case(const char* n, std::function<bool()> f, pid_t p) : name(n), once(std::move(f)), peer(p) {}
    const char* name;
    std::function<bool()> once;
    pid_t peer;
    long iterations = 0;
    // Per exchange, one entry per round: wall, client CPU, peer CPU.
    std::vector<double> wall, client, server;
};

bool run_round(Case& c) {
    const double w0 = now(), c0 = own_cpu(), s0 = process_cpu(c.peer);
    for (long i = 0; i < c.iterations; ++i)
        if (!c.once()) return false;
    const double s1 = process_cpu(c.peer), c1 = own_cpu(), w1 = now();
    c.wall.push_back((w1 - w0) / double(c.iterations));
    c.client.push_back((c1 - c0) / double(c.iterations));
    c.server.push_back((s1 - s0) / double(c.iterations));
    return true;
}

void report_case(const Case& c) {
    printf("%-22s %9.2f us wall  %9.2f us CPU (client %.2f + peer %.2f)  %ld per round\n", c.name,
           median(c.wall) * 1e6, (median(c.client) + median(c.server)) * 1e6, median(c.client) * 1e6,
           median(c.server) * 1e6, c.iterations);
}

// The ratio of a call to its baseline within each round.
void report_ratio(const Case& call, const Case& baseline, const char* target) {
    std::vector<double> wall, cpu;
    for (size_t r = 0; r < std::min(call.wall.size(), baseline.wall.size()); ++r) {
        wall.push_back(call.wall[r] / baseline.wall[r]);
        const double b = baseline.client[r] + baseline.server[r];
        if (b > 0) cpu.push_back((call.client[r] + call.server[r]) / b);
    }
    printf("%s / %s: wall %s, CPU %s  (median (min-max) of %zu rounds; target %s)\n", call.name, baseline.name,
           spread(wall, 3).c_str(), spread(cpu, 3).c_str(), wall.size(), target);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "rpc_bench_server") == 0) return run_server();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    const double seconds = argc > 2 ? std::max(0.01, atof(argv[2])) : 0.3;
    const bool one_cpu = argc > 3 && strcmp(argv[3], "one-cpu") == 0;
    if (one_cpu) {
        // Children inherit it: the baseline's peer and the server alike.
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) return 1;
    }
    if (!start_raw_server()) return 1;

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
        LONG server = 0;
        if (g_calls.CoCreateInstance(CLSID_BenchServer, nullptr, CLSCTX_LOCAL_SERVER) == S_OK &&
            g_calls->Pid(&server) == S_OK && server > 0) {
            const size_t big = 1u << 20;
            std::vector<uint8_t> empty_message(sizeof(RawHeader), 0), big_message(sizeof(RawHeader) + big, 0x5A);
            const RawHeader h{uint32_t(big), {}};
            memcpy(big_message.data(), &h, sizeof h);
            auto raw = [](const std::vector<uint8_t>& m, size_t size) {
                RawHeader answer;
                return write_all(g_raw, m.data(), m.size()) && read_exact(g_raw, &answer, sizeof answer) &&
                       answer.rest[0] == size;
            };
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(big));
            memset(v.parray->pvData, 0x5A, big);
            Case cases[] = {
                {"empty call", [] { return g_calls->Empty() == S_OK; }, pid_t(server)},
                {"socket-pair round trip", [&] { return raw(empty_message, 0); }, g_raw_server},
                {"1 MiB call",
                 [&] {
                     LONG received = 0;
                     return g_calls->Send(&v, &received) == S_OK && received == LONG(big);
                 },
                 pid_t(server)},
                {"1 MiB socket-pair", [&] { return raw(big_message, big); }, g_raw_server},
            };
            // Each case's iterations are set so that it takes about the
            // asked time per round.
            bool ok = true;
            for (Case& c : cases) {
                // The first exchanges set up what later ones reuse.
                for (int i = 0; i < 3 && ok; ++i) ok = c.once();
                c.iterations = 1;
                for (;;) {
                    const double t0 = now();
                    for (long i = 0; i < c.iterations && ok; ++i) ok = c.once();
                    const double t = now() - t0;
                    if (!ok || t >= seconds / 4) {
                        c.iterations = std::max(1L, long(double(c.iterations) * seconds / std::max(t, 1e-9)));
                        break;
                    }
                    c.iterations *= 4;
                }
            }
            for (int r = 0; r < rounds && ok; ++r)
                for (Case& c : cases) ok = ok && run_round(c);
            VariantClear(&v);
            if (ok) {
                printf("%d rounds, medians per exchange%s:\n", rounds, one_cpu ? ", every process on one CPU" : "");
                for (const Case& c : cases) report_case(c);
                report_ratio(cases[0], cases[1], "<= 1.5");
                report_ratio(cases[2], cases[3], "-");
                rc = 0;
            } else {
                fprintf(stderr, "bench_platform_rpc: an exchange failed\n");
            }
        }
        g_calls.Reset();
        CoUninitialize();
    }
    stop_raw_server();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);  // the server ends when its root goes
    return rc;
}
