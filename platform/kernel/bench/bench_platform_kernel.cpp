// Cross-process event ping-pong through the platform layer, beside the same
// ping-pong on raw futexes in shared memory, in one run, each with 0, 4 and 8
// further processes asleep on objects of their own (which a signal of the
// ping-pong must not disturb); the ratios are printed at the end. Each
// benchmark starts its partner and idle processes (this program again, with
// a role argument).
#include <benchmark/benchmark.h>
#include <platform/windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/futex.h>
#include <map>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {
std::string g_self;

pid_t spawn_self(const char* role, const std::string& arg) {
    std::string self = g_self;
    std::string r = role, a = arg;
    char* argv[] = {self.data(), r.data(), a.data(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
    return pid;
}

// --- raw futex ping-pong over a shared page -------------------------------
constexpr int kMaxIdle = 8;

struct FutexPair {
    uint32_t ping;
    uint32_t pad[15];
    uint32_t pong;
    uint32_t pad2[15];
    uint32_t idle[kMaxIdle][16];  // one word per idle process, a cache line each
};
static_assert(sizeof(FutexPair) <= 4096);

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

// An idle process: sleeps on its own word until it moves.
int futex_idle(const char* arg) {
    std::string a = arg;
    size_t colon = a.rfind(':');
    int fd = shm_open(a.substr(0, colon).c_str(), O_RDWR, 0600);
    auto* p = static_cast<FutexPair*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    uint32_t* word = &p->idle[std::stoi(a.substr(colon + 1))][0];
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == 0) futex_wait(word, 0);
    return 0;
}

void BM_RawFutexPingPongAcrossProcesses(benchmark::State& state) {
    const int idle = int(state.range(0));
    std::string name = "/bench-futex-" + std::to_string(getpid());
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0 || ftruncate(fd, 4096) != 0) {
        state.SkipWithError("shm_open failed");
        return;
    }
    auto* p = static_cast<FutexPair*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    memset(p, 0, 4096);
    pid_t child = spawn_self("futex-partner", name);
    std::vector<pid_t> idlers;
    for (int i = 0; i < idle; ++i) idlers.push_back(spawn_self("futex-idle", name + ":" + std::to_string(i)));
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
    for (int i = 0; i < idle; ++i) {
        __atomic_store_n(&p->idle[i][0], 1, __ATOMIC_RELEASE);
        futex_wake(&p->idle[i][0]);
        waitpid(idlers[i], nullptr, 0);
    }
    munmap(p, 4096);
    close(fd);
    shm_unlink(name.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFutexPingPongAcrossProcesses)->Arg(0)->Arg(4)->Arg(8)->UseRealTime();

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

// An idle process: waits for its own named event.
int event_idle(const char* name) {
    std::wstring n(name, name + strlen(name));
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, n.c_str());
    return ev && WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0 ? 0 : 2;
}

void BM_EventPingPongAcrossProcesses(benchmark::State& state) {
    const int idle = int(state.range(0));
    std::string base = "Global\\bench_" + std::to_string(getpid());
    std::wstring b(base.begin(), base.end());
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, (b + L"_PING").c_str());
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, (b + L"_PONG").c_str());
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, (b + L"_STOP").c_str());
    pid_t child = spawn_self("event-partner", base);
    std::vector<HANDLE> idle_events;
    std::vector<pid_t> idlers;
    for (int i = 0; i < idle; ++i) {
        std::string name = base + "_IDLE" + std::to_string(i);
        idle_events.push_back(CreateEventW(nullptr, TRUE, FALSE, std::wstring(name.begin(), name.end()).c_str()));
        idlers.push_back(spawn_self("event-idle", name));
    }
    for (auto _ : state) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, 30000) != WAIT_OBJECT_0) {
            state.SkipWithError("partner did not answer");
            break;
        }
    }
    SetEvent(stop);
    waitpid(child, nullptr, 0);
    for (int i = 0; i < idle; ++i) {
        SetEvent(idle_events[i]);
        waitpid(idlers[i], nullptr, 0);
        CloseHandle(idle_events[i]);
    }
    for (HANDLE h : {ping, pong, stop}) CloseHandle(h);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventPingPongAcrossProcesses)->Arg(0)->Arg(4)->Arg(8)->UseRealTime();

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

// Keeps the time per round trip of every run (the median when the runs are
// repeated: the machine may be busy with other work), to print the ratios after.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            std::string key = r.run_name.str();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                times[key] = r.GetAdjustedRealTime();
            else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !times.count(key + "/median"))
                times[key] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") times[key + "/median"] = 1;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratios() const {
        for (int idle : {0, 4, 8}) {
            std::string suffix = "/" + std::to_string(idle) + "/real_time";
            auto raw = times.find("BM_RawFutexPingPongAcrossProcesses" + suffix);
            auto ev = times.find("BM_EventPingPongAcrossProcesses" + suffix);
            if (raw == times.end() || ev == times.end() || raw->second <= 0) continue;
            printf("event ping-pong / raw futex ping-pong with %d idle waiting processes: %.2fx\n", idle,
                   ev->second / raw->second);
        }
    }
    std::map<std::string, double> times;
};
}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc == 3 && strcmp(argv[1], "futex-partner") == 0) return futex_partner(argv[2]);
    if (argc == 3 && strcmp(argv[1], "event-partner") == 0) return event_partner(argv[2]);
    if (argc == 3 && strcmp(argv[1], "futex-idle") == 0) return futex_idle(argv[2]);
    if (argc == 3 && strcmp(argv[1], "event-idle") == 0) return event_idle(argv[2]);
    // Benchmarks use a private machine root unless one is given.
    std::string root;
    if (!getenv("PLATFORM_ROOT")) {
        char tmpl[] = "/tmp/bench-root-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("PLATFORM_ROOT", root.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios();
    benchmark::Shutdown();
    if (!root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
