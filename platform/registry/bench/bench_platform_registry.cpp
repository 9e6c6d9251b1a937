// Registry read speed: a DWORD through an open key, and the open-query-close
// pattern that most callers use.
#include <benchmark/benchmark.h>
#include <platform/windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A private machine root for the whole program, removed at exit.
struct BenchRoot {
    std::string dir;
    BenchRoot() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/platform-bench-XXXXXX";
        if (mkdtemp(tmpl)) dir = tmpl;
        // Set ahead of the registry write below, which is meant to land in the private root.
        setenv("PLATFORM_ROOT", dir.c_str(), 1);
        DWORD v = 3;
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Bench\\Settings", L"DebugLevel", REG_DWORD, &v, sizeof v);
    }
    ~BenchRoot() {
        std::error_code ec;
        // The error_code overload reports failure through ec, so a failed removal does not throw
        // out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }
};
BenchRoot& bench_root() {
    // Built on the first call and shared by the benchmarks after that; its destructor runs at
    // normal program exit.
    static BenchRoot r;
    return r;
}

void BM_RegistryQueryDwordOpenKey(benchmark::State& state) {
    // Creates the key on first use, so it has to come before the open. Both stay outside the timed
    // loop.
    bench_root();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Bench\\Settings", 0, KEY_READ, &key) != ERROR_SUCCESS) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        // cb is reset each time because the query writes the value's size back into it.
        DWORD value = 0, cb = sizeof value, type = 0;
        LONG rc = RegQueryValueExW(key, L"DebugLevel", nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegistryQueryDwordOpenKey);

void BM_RegistryOpenQueryClose(benchmark::State& state) {
    bench_root();
    for (auto _ : state) {
        HKEY key = nullptr;
        DWORD value = 0, cb = sizeof value;
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Bench\\Settings", 0, KEY_READ, &key);
        // The handle is closed only after a successful open, and the close is part of the measured
        // time.
        if (rc == ERROR_SUCCESS) {
            rc = RegQueryValueExW(key, L"DebugLevel", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &cb);
            RegCloseKey(key);
        }
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_RegistryOpenQueryClose);

void BM_RegistryGetValueMissing(benchmark::State& state) {
    bench_root();
    for (auto _ : state) {
        DWORD value = 0, cb = sizeof value;
        // The key exists but BenchRoot writes no value of this name, so this times a failed
        // lookup; the result is not checked.
        LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Bench\\Settings", L"Absent", RRF_RT_REG_DWORD,
                               nullptr, &value, &cb);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_RegistryGetValueMissing);

}  // namespace

BENCHMARK_MAIN();
