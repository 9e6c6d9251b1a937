// Cross-process event ping-pong through the platform layer, beside the same
// ping-pong on raw futexes in shared memory, in one run, each with 0, 4 and 8
// further processes asleep on objects of their own (which a signal of the
// ping-pong must not disturb). Both pairs are started side by side (their
// partners and idle processes are this program again, with a role
// argument) and run in rounds, futex and event one after the other in each
// round (A B A B ...); every round tells the wall time and the CPU time per
// round trip, this process's and its partner's (from /proc). The ratios are
// taken within each round, and their median and spread are printed. Last,
// the uncontended set and zero wait of an event in one process.
//
//   bench_platform_kernel [ROUNDS [SECONDS_PER_CASE]]   (default 9 rounds, 0.2 s)
#include <platform/windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/futex.h>
#include <spawn.h>
#include <string>
#include <vector>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include "process_cpu.h"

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

using bench::now;
using bench::own_cpu;
using bench::median;
using bench::process_cpu;
using bench::spread;

// A ping-pong pair with its idle processes, set up once and run in rounds.
struct FutexPingPong {
    explicit FutexPingPong(int idle) : name("/bench-futex-" + std::to_string(getpid()) + "-" + std::to_string(idle)) {
        fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0 || ftruncate(fd, 4096) != 0) return;
        p = static_cast<FutexPair*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (p == MAP_FAILED) {
            p = nullptr;
            return;
        }
        memset(p, 0, 4096);
        partner = spawn_self("futex-partner", name);
        for (int i = 0; i < idle; ++i) idlers.push_back(spawn_self("futex-idle", name + ":" + std::to_string(i)));
    }
    ~FutexPingPong() {
        if (p) {
            __atomic_store_n(&p->ping, UINT32_MAX, __ATOMIC_RELEASE);
            futex_wake(&p->ping);
            if (partner > 0) waitpid(partner, nullptr, 0);
            for (size_t i = 0; i < idlers.size(); ++i) {
                __atomic_store_n(&p->idle[i][0], 1, __ATOMIC_RELEASE);
                futex_wake(&p->idle[i][0]);
                waitpid(idlers[i], nullptr, 0);
            }
            munmap(p, 4096);
        }
        if (fd >= 0) close(fd);
        shm_unlink(name.c_str());
    }
    bool once() {
        ++n;
        __atomic_store_n(&p->ping, n, __ATOMIC_RELEASE);
        futex_wake(&p->ping);
        while (__atomic_load_n(&p->pong, __ATOMIC_ACQUIRE) != n) futex_wait(&p->pong, n - 1);
        return true;
    }
    std::string name;
    int fd = -1;
    FutexPair* p = nullptr;
    pid_t partner = -1;
    std::vector<pid_t> idlers;
    uint32_t n = 0;
};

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

// The event partner as the account "nobody": another account's processes
// change objects through the broker.
int event_partner_as_nobody(const char* base) {
    constexpr uid_t kNobody = 65534;
    constexpr gid_t kNogroup = 65534;
    if (setgroups(0, nullptr) != 0 || setresgid(kNogroup, kNogroup, kNogroup) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
        return 4;
    return event_partner(base);
}

// An idle process: waits for its own named event.
int event_idle(const char* name) {
    std::wstring n(name, name + strlen(name));
    HANDLE ev = OpenEventW(SYNCHRONIZE, FALSE, n.c_str());
    return ev && WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0 ? 0 : 2;
}

struct EventPingPong {
    // `other_account`: the partner runs as "nobody", so the events are open
    // to every account.
    explicit EventPingPong(int idle, bool other_account = false) {
        const std::string base = "Global\\bench_" + std::to_string(getpid()) + "_" + std::to_string(idle) +
                                 (other_account ? "_other" : "");
        const std::wstring b(base.begin(), base.end());
        SECURITY_DESCRIPTOR sd;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
        SECURITY_ATTRIBUTES open_to_all{sizeof open_to_all, &sd, FALSE};
        SECURITY_ATTRIBUTES* sa = other_account ? &open_to_all : nullptr;
        ping = CreateEventW(sa, FALSE, FALSE, (b + L"_PING").c_str());
        pong = CreateEventW(sa, FALSE, FALSE, (b + L"_PONG").c_str());
        stop = CreateEventW(sa, TRUE, FALSE, (b + L"_STOP").c_str());
        partner = spawn_self(other_account ? "event-partner-nobody" : "event-partner", base);
        for (int i = 0; i < idle; ++i) {
            std::string name = base + "_IDLE" + std::to_string(i);
            idle_events.push_back(CreateEventW(nullptr, TRUE, FALSE, std::wstring(name.begin(), name.end()).c_str()));
            idlers.push_back(spawn_self("event-idle", name));
        }
    }
    ~EventPingPong() {
        SetEvent(stop);
        if (partner > 0) waitpid(partner, nullptr, 0);
        for (size_t i = 0; i < idlers.size(); ++i) {
            SetEvent(idle_events[i]);
            waitpid(idlers[i], nullptr, 0);
            CloseHandle(idle_events[i]);
        }
        for (HANDLE h : {ping, pong, stop})
            if (h) CloseHandle(h);
    }
    bool once() {
        SetEvent(ping);
        return WaitForSingleObject(pong, 30000) == WAIT_OBJECT_0;
    }
    HANDLE ping = nullptr, pong = nullptr, stop = nullptr;
    pid_t partner = -1;
    pid_t broker = -1;  // whose CPU is counted with the partner's
    std::vector<HANDLE> idle_events;
    std::vector<pid_t> idlers;
};

// Per round trip, one entry per round.
struct Series {
    long iterations = 1;
    std::vector<double> wall, own, partner;
};

// The partner's CPU, with the broker's where one serves it.
template <class Pair>
double partner_cpu(const Pair& pair) {
    return process_cpu(pair.partner);
}
template <>
double partner_cpu(const EventPingPong& pair) {
    return process_cpu(pair.partner) + (pair.broker > 0 ? process_cpu(pair.broker) : 0.0);
}

template <class Pair>
bool round_of(Pair& pair, Series& s) {
    const double w0 = now(), c0 = own_cpu(), p0 = partner_cpu(pair);
    for (long i = 0; i < s.iterations; ++i)
        if (!pair.once()) return false;
    const double p1 = partner_cpu(pair), c1 = own_cpu(), w1 = now();
    s.wall.push_back((w1 - w0) / double(s.iterations));
    s.own.push_back((c1 - c0) / double(s.iterations));
    s.partner.push_back((p1 - p0) / double(s.iterations));
    return true;
}

template <class Pair>
bool calibrate(Pair& pair, Series& s, double seconds) {
    for (s.iterations = 1;; s.iterations *= 4) {
        const double t0 = now();
        for (long i = 0; i < s.iterations; ++i)
            if (!pair.once()) return false;
        const double t = now() - t0;
        if (t >= seconds / 4) {
            s.iterations = std::max(1L, long(double(s.iterations) * seconds / std::max(t, 1e-9)));
            return true;
        }
    }
}

void print_series(const char* name, const Series& s) {
    printf("  %-28s %8.2f us wall  %8.2f us CPU (this %.2f + partner %.2f)\n", name, median(s.wall) * 1e6,
           (median(s.own) + median(s.partner)) * 1e6, median(s.own) * 1e6, median(s.partner) * 1e6);
}

// Two ping-pong pairs run in alternating rounds (A B A B ...), each round
// timed on its own; prints both pairs' medians and the ratio of the second
// to the first within each round. False when a pair stopped answering.
template <class Base, class Measured>
bool run_rounds(Base& base, const char* base_name, Measured& measured, const char* measured_name, int rounds,
                double seconds, const char* title, const char* ratio_name, const char* remark) {
    Series b, m;
    if (!calibrate(base, b, seconds) || !calibrate(measured, m, seconds)) return false;
    for (int r = 0; r < rounds; ++r)
        if (!round_of(base, b) || !round_of(measured, m)) return false;
    std::vector<double> wall, cpu;
    for (int r = 0; r < rounds; ++r) {
        wall.push_back(m.wall[r] / b.wall[r]);
        const double cost = b.own[r] + b.partner[r];
        if (cost > 0) cpu.push_back((m.own[r] + m.partner[r]) / cost);
    }
    printf("%s, %d rounds, medians per round trip:\n", title, rounds);
    print_series(base_name, b);
    print_series(measured_name, m);
    printf("%s", remark);
    printf("  %s: wall %s, CPU %s (median (min-max) of the rounds)\n", ratio_name, spread(wall).c_str(),
           spread(cpu).c_str());
    return true;
}

// The service control manager serving this machine root: the process that
// holds its lock file open.
pid_t manager_pid() {
    const char* root = getenv("PLATFORM_ROOT");
    if (!root) return -1;
    std::error_code ec;
    const auto lock = std::filesystem::weakly_canonical(std::string(root) + "/run/scm.lock", ec);
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = proc.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(fd.path(), link_ec) == lock) return pid_t(std::stol(name));
        }
    }
    return -1;
}

// The event ping-pong with its partner as "nobody", beside the same as root,
// in rounds; run as root only.
bool compare_accounts(int rounds, double seconds) {
    const char* root = getenv("PLATFORM_ROOT");
    // A machine root is open to its accounts.
    if (!root || chmod(root, 0755) != 0) return false;
    SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!m) {
        fprintf(stderr, "bench_platform_kernel: the service control manager did not start (%lu)\n",
                static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CloseServiceHandle(m);
    EventPingPong same(0), other(0, true);
    other.broker = manager_pid();
    if (!same.ping || same.partner <= 0 || !other.ping || other.partner <= 0 || other.broker <= 0) {
        fprintf(stderr, "bench_platform_kernel: the ping-pong pairs across accounts could not be set up\n");
        return false;
    }
    return run_rounds(same, "event ping-pong, root", other, "event ping-pong, nobody", rounds, seconds,
                      "partner as another account", "nobody / root", "  (the partner's CPU includes the broker's)\n");
    return true;
}

// Both pairs with `idle` idle processes each, in rounds; false when a pair
// stopped answering.
bool compare(int idle, int rounds, double seconds) {
    FutexPingPong futex(idle);
    EventPingPong event(idle);
    if (!futex.p || futex.partner <= 0 || !event.ping || event.partner <= 0) {
        fprintf(stderr, "bench_platform_kernel: the ping-pong pairs could not be set up\n");
        return false;
    }
    const std::string title = std::to_string(idle) + " idle waiting processes";
    return run_rounds(futex, "raw futex ping-pong", event, "event ping-pong", rounds, seconds, title.c_str(),
                      "event / raw futex", "");
}

// Uncontended set and zero wait: the cost of the object table itself.
void set_and_test_in_process(double seconds) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    long n = 0;
    const double w0 = now(), c0 = own_cpu();
    while (now() - w0 < seconds) {
        for (int i = 0; i < 1000; ++i) {
            SetEvent(ev);
            if (WaitForSingleObject(ev, 0) != WAIT_OBJECT_0) break;
        }
        n += 1000;
    }
    const double c1 = own_cpu(), w1 = now();
    CloseHandle(ev);
    printf("event set and zero wait in one process: %.1f ns wall, %.1f ns CPU\n", (w1 - w0) / double(n) * 1e9,
           (c1 - c0) / double(n) * 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    g_self = argv[0];
    if (argc == 3 && strcmp(argv[1], "futex-partner") == 0) return futex_partner(argv[2]);
    if (argc == 3 && strcmp(argv[1], "event-partner") == 0) return event_partner(argv[2]);
    if (argc == 3 && strcmp(argv[1], "event-partner-nobody") == 0) return event_partner_as_nobody(argv[2]);
    if (argc == 3 && strcmp(argv[1], "futex-idle") == 0) return futex_idle(argv[2]);
    if (argc == 3 && strcmp(argv[1], "event-idle") == 0) return event_idle(argv[2]);
    // Benchmarks use a private machine root unless one is given.
    std::string root;
    if (!getenv("PLATFORM_ROOT")) {
        char tmpl[] = "/tmp/bench-root-XXXXXX";
        root = mkdtemp(tmpl);
        setenv("PLATFORM_ROOT", root.c_str(), 1);
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const double seconds = argc > 2 ? std::max(0.01, atof(argv[2])) : 0.2;
    int rc = 0;
    for (int idle : {0, 4, 8})
        if (!compare(idle, rounds, seconds)) rc = 1;
    if (geteuid() == 0) {
        if (!compare_accounts(rounds, seconds)) rc = 1;
    } else {
        printf("partner as another account: not run, it needs root to switch accounts\n");
    }
    set_and_test_in_process(seconds);
    if (!root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
