// Registry write cost with the readable copy that other accounts read, made
// after the writes, each beside the same calls with the copy stopped: a
// value set through an open key (a change: one copy), a key created that is
// there already (no change: no copy), and a registration script of 20 keys
// (one copy at its end). In a fresh root and in one holding about as much
// as an installed machine's registry (copy_kB tells the copy's size). Wall
// time is the "Time" column, the calling thread's CPU time the "CPU" one
// (the copy runs in the writer's thread).
//
//   bench_registry_write [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <platform/registrar.h>
#include <platform/windows.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder where the copy's lock file belongs makes the copy fail at its
// first step, so the same call runs without it.
class CopyStopped {
public:
    explicit CopyStopped(const std::string& root) : lock_(root + "/registry-copy.db.lock") {
        unlink(lock_.c_str());
        mkdir(lock_.c_str(), 0700);
    }
    ~CopyStopped() { rmdir(lock_.c_str()); }

private:
    std::string lock_;
};

// A machine root of its own per registry size, removed at exit; the
// registry holds `keys` keys of three values each, written without copies.
class BenchRoot {
public:
    explicit BenchRoot(int keys) {
        char tmpl[] = "/tmp/registry-bench-XXXXXX";
        if (mkdtemp(tmpl)) dir_ = tmpl;
        enter();
        CopyStopped stopped(dir_);
        for (int k = 0; k < keys; ++k) {
            const std::wstring path = L"Software\\Classes\\CLSID\\{Bench-" + std::to_wstring(k) + L"}";
            const std::wstring server = L"C:\\Program Files\\Bench\\server" + std::to_wstring(k) + L".dll";
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), nullptr, REG_SZ, L"Bench class",
                            sizeof L"Bench class");
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, (path + L"\\InprocServer32").c_str(), nullptr, REG_SZ,
                            server.c_str(), DWORD((server.size() + 1) * sizeof(wchar_t)));
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, (path + L"\\InprocServer32").c_str(), L"ThreadingModel", REG_SZ,
                            L"Both", sizeof L"Both");
        }
    }
    ~BenchRoot() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    void enter() const { setenv("PLATFORM_ROOT", dir_.c_str(), 1); }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

BenchRoot& root_with(int keys) {
    static std::map<int, std::unique_ptr<BenchRoot>> roots;
    auto& r = roots[keys];
    if (!r) r = std::make_unique<BenchRoot>(keys);
    r->enter();
    return *r;
}

HKEY open_write_key() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Bench\\Write", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

// Runs `write` once per iteration in the root of state.range(0) keys, with
// the copy made when state.range(1) is set.
template <class Write>
void Measure(benchmark::State& state, Write write) {
    BenchRoot& root = root_with(int(state.range(0)));
    std::unique_ptr<CopyStopped> stopped;
    if (!state.range(1)) stopped = std::make_unique<CopyStopped>(root.dir());
    HKEY key = open_write_key();
    if (!key) {
        state.SkipWithError("cannot open the key");
        return;
    }
    for (auto _ : state)
        if (!write(key)) state.SkipWithError("write failed");
    RegCloseKey(key);
    struct stat st {};
    stat((root.dir() + "/registry-copy.db").c_str(), &st);
    state.counters["copy_kB"] = double(st.st_size) / 1024;
}

void BM_RegistrySetValue(benchmark::State& state) {
    DWORD value = 0;
    Measure(state, [&](HKEY key) {
        ++value;
        return RegSetValueExW(key, L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
               ERROR_SUCCESS;
    });
}

void BM_RegistryCreateExistingKey(benchmark::State& state) {
    Measure(state, [](HKEY key) {
        HKEY sub = nullptr;
        const bool ok = RegCreateKeyExW(key, L"There", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr) ==
                        ERROR_SUCCESS;
        RegCloseKey(sub);
        return ok;
    });
}

void BM_RegistrarScriptOf20Keys(benchmark::State& state) {
    std::wstring script = L"HKLM { NoRemove Software { NoRemove Bench { ForceRemove Script {";
    for (int k = 0; k < 20; ++k) script += L" Key" + std::to_wstring(k) + L" = s 'value' { val Named = d '1' }";
    script += L" } } } }";
    Measure(state, [&](HKEY) { return platform::RegistrarRun(script, true, {}) == S_OK; });
}

#define REGISTRY_WRITE_BENCHMARK(fn) \
    BENCHMARK(fn)->ArgNames({"keys", "copy"})->ArgsProduct({{0, 300}, {0, 1}})->Unit(benchmark::kMicrosecond)
REGISTRY_WRITE_BENCHMARK(BM_RegistrySetValue);
REGISTRY_WRITE_BENCHMARK(BM_RegistryCreateExistingKey);
REGISTRY_WRITE_BENCHMARK(BM_RegistrarScriptOf20Keys);

}  // namespace

BENCHMARK_MAIN();
