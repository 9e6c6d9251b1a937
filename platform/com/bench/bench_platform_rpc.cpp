// Cost of a call to a local server: an empty call across processes and a
// 1 MiB byte array across, beside the round trips the kernel offers two
// processes (a socket pair and a pipe, whose peer thread reads the message
// and writes the answer, and a futex word flipped in shared memory), each in
// three layouts of the two processes: as the scheduler places them, both
// pinned to one CPU, and pinned to two different CPUs (sched_setaffinity on
// every thread of both). Where the two processes run decides much of the
// cost (waking a thread on another CPU is on some virtual machines many
// times dearer than the exchange itself), so a figure is only set against a
// baseline in the same layout. The cases run in rounds, every layout and
// every case one after the other in each round, and every round tells wall
// time and CPU time per exchange: the client process's, the peer process's
// (from /proc) and their sum. The ratios of call to baseline are taken
// within each round; their median and spread end the report. The program is
// its own server ("bench_platform_rpc rpc_bench_server", started by COM with
// -Embedding).
//
//   bench_platform_rpc [ROUNDS [SECONDS_PER_CASE]]   (default 11 rounds, 0.3 s)
#include <platform/comhelpers.h>
#include <platform/rpc.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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


// The same exchange over two pipes, one each way.
int g_pipe_to = -1, g_pipe_from = -1;
pid_t g_pipe_server = -1;

bool start_pipe_server() {
    int down[2], up[2];
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) return false;
    g_pipe_server = fork();
    if (g_pipe_server < 0) return false;
    if (g_pipe_server == 0) {
        close(down[1]);
        close(up[0]);
        std::vector<uint8_t> body;
        for (;;) {
            RawHeader h;
            if (!read_exact(down[0], &h, sizeof h)) break;
            RawHeader answer{0, {h.size, 0, 0}};
            if (!write_all(up[1], &answer, sizeof answer)) break;
        }
        _exit(0);
    }
    close(down[0]);
    close(up[1]);
    g_pipe_to = down[1];
    g_pipe_from = up[0];
    return true;
}


// The least two processes can do: a word in shared memory flipped back and
// forth, each side asleep on a futex until the other wakes it (1: the
// client asks, 2: the peer answered, 3: the peer ends).
uint32_t* g_word = nullptr;
pid_t g_futex_server = -1;

long futex(uint32_t* word, int op, uint32_t value) {
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

bool start_futex_server() {
    void* shared = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    g_word = static_cast<uint32_t*>(shared);
    *g_word = 2;
    g_futex_server = fork();
    if (g_futex_server < 0) return false;
    if (g_futex_server == 0) {
        for (;;) {
            const uint32_t v = __atomic_load_n(g_word, __ATOMIC_ACQUIRE);
            if (v == 3) _exit(0);
            if (v != 1) {
                futex(g_word, FUTEX_WAIT, v);
                continue;
            }
            __atomic_store_n(g_word, 2, __ATOMIC_RELEASE);
            futex(g_word, FUTEX_WAKE, 1);
        }
    }
    return true;
}

bool futex_round_trip() {
    __atomic_store_n(g_word, 1, __ATOMIC_RELEASE);
    futex(g_word, FUTEX_WAKE, 1);
    while (__atomic_load_n(g_word, __ATOMIC_ACQUIRE) == 1) futex(g_word, FUTEX_WAIT, 1);
    return true;
}

void stop_futex_server() {
    if (!g_word) return;
    __atomic_store_n(g_word, 3, __ATOMIC_RELEASE);
    futex(g_word, FUTEX_WAKE, 1);
    if (g_futex_server > 0) waitpid(g_futex_server, nullptr, 0);
}

// Every thread of a process kept to `cpus` (threads it starts later take
// the set of the thread that starts them).
bool pin_process(pid_t pid, const cpu_set_t& cpus) {
    bool ok = true;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const pid_t tid = pid_t(atoi(task.path().filename().c_str()));
        ok = sched_setaffinity(tid, sizeof cpus, &cpus) == 0 && ok;
    }
    return ok && !ec;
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

// Where the client and its peer run.
struct Layout {
    const char* name;
    cpu_set_t client, peer;
};

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "rpc_bench_server") == 0) return run_server();
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    const double seconds = argc > 2 ? std::max(0.01, atof(argv[2])) : 0.3;
    cpu_set_t all;
    if (sched_getaffinity(0, sizeof all, &all) != 0) return 1;
    // Two CPUs this process may use: the one it runs on and the next.
    const int first = sched_getcpu();
    int second = -1;
    for (int c = 1; c < CPU_SETSIZE && second < 0; ++c)
        if (CPU_ISSET((first + c) % CPU_SETSIZE, &all)) second = (first + c) % CPU_SETSIZE;
    Layout layouts[3] = {{"unpinned", all, all}, {"one CPU", {}, {}}, {"two CPUs", {}, {}}};
    CPU_ZERO(&layouts[1].client);
    CPU_SET(first, &layouts[1].client);
    layouts[1].peer = layouts[1].client;
    layouts[2].client = layouts[1].client;
    CPU_ZERO(&layouts[2].peer);
    CPU_SET(second < 0 ? first : second, &layouts[2].peer);
    if (!start_raw_server() || !start_pipe_server() || !start_futex_server()) return 1;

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
            auto piped = [] {
                RawHeader ask{0, {}}, answer;
                return write_all(g_pipe_to, &ask, sizeof ask) && read_exact(g_pipe_from, &answer, sizeof answer);
            };
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = SafeArrayCreateVector(VT_UI1, 0, ULONG(big));
            memset(v.parray->pvData, 0x5A, big);
            auto kinds = [&] {
                return std::vector<Case>{
                    {"empty call", [] { return g_calls->Empty() == S_OK; }, pid_t(server)},
                    {"socket-pair round trip", [&] { return raw(empty_message, 0); }, g_raw_server},
                    {"pipe round trip", piped, g_pipe_server},
                    {"futex round trip", futex_round_trip, g_futex_server},
                    {"1 MiB call",
                     [&] {
                         LONG received = 0;
                         return g_calls->Send(&v, &received) == S_OK && received == LONG(big);
                     },
                     pid_t(server)},
                    {"1 MiB socket-pair", [&] { return raw(big_message, big); }, g_raw_server},
                };
            };
            std::vector<Case> cases[3] = {kinds(), kinds(), kinds()};
            // Each case's iterations are set, unpinned, so that it takes
            // about the asked time per round.
            bool ok = true;
            for (size_t k = 0; k < cases[0].size(); ++k) {
                Case& c = cases[0][k];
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
                cases[1][k].iterations = cases[2][k].iterations = c.iterations;
            }
            const pid_t peers[] = {pid_t(server), g_raw_server, g_pipe_server, g_futex_server};
            for (int r = 0; r < rounds && ok; ++r) {
                for (int l = 0; l < 3 && ok; ++l) {
                    ok = pin_process(getpid(), layouts[l].client);
                    for (pid_t p : peers) ok = ok && pin_process(p, layouts[l].peer);
                    if (!ok) fprintf(stderr, "bench_platform_rpc: the processes cannot be pinned\n");
                    for (Case& c : cases[l]) ok = ok && run_round(c);
                }
            }
            VariantClear(&v);
            if (ok) {
                printf("%d rounds, medians per exchange; pinned: CPU %d, and CPU %d for the peer on two CPUs:\n",
                       rounds, first, second);
                for (int l = 0; l < 3; ++l) {
                    const std::vector<Case>& c = cases[l];
                    printf("\n%s:\n", layouts[l].name);
                    for (const Case& one : c) report_case(one);
                    report_ratio(c[0], c[1], "<= 1.5");
                    report_ratio(c[0], c[2], "-");
                    report_ratio(c[0], c[3], "-");
                    report_ratio(c[4], c[5], "-");
                }
                rc = 0;
            } else {
                fprintf(stderr, "bench_platform_rpc: an exchange failed\n");
            }
        }
        g_calls.Reset();
        CoUninitialize();
    }
    // Every peer holds the others' ends it was forked with: all are closed
    // before any is waited for.
    close(g_raw);
    close(g_pipe_to);
    close(g_pipe_from);
    stop_futex_server();
    for (pid_t peer : {g_raw_server, g_pipe_server})
        if (peer > 0) waitpid(peer, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);  // the server ends when its root goes
    return rc;
}
