// Cross-process event ping-pong through the platform layer, beside the same
// ping-pong on raw futexes in shared memory, in one run. Each benchmark
// starts a partner process (this program again, with a partner argument).
#include <benchmark/benchmark.h>
#include <platform/windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/futex.h>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
std::string g_self;

pid_t spawn_self(const char* role, const char* arg) {
    std::string self = g_self;
    std::string r = role, a = arg;
    char* argv[] = {self.data(), r.data(), a.data(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    return pid;
}

// --- raw futex ping-pong over a shared page -------------------------------
struct FutexPair {
    uint32_t ping;
    uint32_t pad[15];
    uint32_t pong;
};

void futex_wait(uint32_t* w, uint32_t v) { syscall(SYS_futex, w, FUTEX_WAIT, v, nullptr, nullptr, 0); }
void futex_wake(uint32_t* w) { syscall(SYS_futex, w, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

// Each side waits for the other's counter to move, then moves its own.
int futex_partner(const char* shm_name) {
    int fd = shm_open(shm_name, O_RDWR, 0600);
    auto* p = static_cast<FutexPair*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    uint32_t seen = 0;
    for (;;) {
        uint32_t v;
        while ((v = __atomic_load_n(&p->ping, __ATOMIC_ACQUIRE)) == seen) futex_wait(&p->ping, seen);
        if (v == UINT32_MAX) return 0;
        seen = v;
        __atomic_store_n(&p->pong, v, __ATOMIC_RELEASE);
        futex_wake(&p->pong);
    }
}

void BM_RawFutexPingPongAcrossProcesses(benchmark::State& state) {
    std::string name = "/bench-futex-" + std::to_string(getpid());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0) {
        state.SkipWithError("shm_open failed");
        return;
    }
    auto* p = static_cast<FutexPair*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    memset(p, 0, 4096);
    pid_t child = spawn_self("futex-partner", name.c_str());
    uint32_t n = 0;
    for (auto _ : state) {
        ++n;
        __atomic_store_n(&p->ping, n, __ATOMIC_RELEASE);
        futex_wake(&p->ping);
        while (__atomic_load_n(&p->pong, __ATOMIC_ACQUIRE) != n) futex_wait(&p->pong, n - 1);
    }
    __atomic_store_n(&p->ping, UINT32_MAX, __ATOMIC_RELEASE);
    futex_wake(&p->ping);
    waitpid(child, nullptr, 0);
    munmap(p, 4096);
    close(fd);
    shm_unlink(name.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFutexPingPongAcrossProcesses)->UseRealTime();

// --- the same through named auto-reset events -----------------------------
int event_partner(const char* base) {
    std::wstring b(base, base + strlen(base));
    HANDLE ping = OpenEventW(SYNCHRONIZE, FALSE, (b + L"_PING").c_str());
    HANDLE pong = OpenEventW(EVENT_MODIFY_STATE, FALSE, (b + L"_PONG").c_str());
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, (b + L"_STOP").c_str());
    if (!ping || !pong || !stop) return 2;
    HANDLE hs[] = {ping, stop};
    while (WaitForMultipleObjects(2, hs, FALSE, INFINITE) == WAIT_OBJECT_0) SetEvent(pong);
    return 0;
}

void BM_EventPingPongAcrossProcesses(benchmark::State& state) {
    std::string base = "Global\\bench_" + std::to_string(getpid());
    std::wstring b(base.begin(), base.end());
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, (b + L"_PING").c_str());
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, (b + L"_PONG").c_str());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, (b + L"_STOP").c_str());
    pid_t child = spawn_self("event-partner", base.c_str());
    for (auto _ : state) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, 30000) != WAIT_OBJECT_0) {
            state.SkipWithError("partner did not answer");
            break;
        }
    }
    SetEvent(stop);
    waitpid(child, nullptr, 0);
    for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventPingPongAcrossProcesses)->UseRealTime();

// Uncontended set and zero wait: the cost of the object table itself.
void BM_EventSetAndTestInProcess(benchmark::State& state) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        SetEvent(ev);
        benchmark::DoNotOptimize(WaitForSingleObject(ev, 0));
    }
    CloseHandle(ev);
}
BENCHMARK(BM_EventSetAndTestInProcess);
}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc == 3 && strcmp(argv[1], "futex-partner") == 0) return futex_partner(argv[2]);
    if (argc == 3 && strcmp(argv[1], "event-partner") == 0) return event_partner(argv[2]);
    // Benchmarks use a private machine root unless one is given.
    std::string root;
    if (!getenv("PLATFORM_ROOT")) {
        char tmpl[] = "/tmp/bench-root-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("PLATFORM_ROOT", root.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
