// What filling raster blocks through the pool costs next to writing the same
// bytes into plain memory: per chunk, a view of the unfilled tail of the
// block is mapped, written and released, as the HAL server does per adapter
// read. The baseline writes the same chunks into a heap buffer of the block's
// size in the same run. "Fresh" runs take new memory each time (a new heap
// buffer; new buffer and pool objects opened on the client's buffer, as the
// server does for every read call), so that pages are made present again.
#include <kirnraster/registration.h>

#include <KirnRaster.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr LONGLONG kBlock = 4 << 20;  // one block: a colour page's worth at 300 dpi and more

// A pool on the named buffer of the client's pool.
platform::ComPtr<IKirnRasterBlocks> attached(IKirnRasterBlocks* client) {
    platform::ComPtr<IKirnVBuffer> theirs, mine;
    platform::ComPtr<IKirnRasterBlocks> pool;
    BSTR name = nullptr;
    if (FAILED(client->get_VBuffer(&theirs)) || FAILED(theirs->get_Name(&name))) return nullptr;
    bool ok = SUCCEEDED(mine.CoCreateInstance(CLSID_KirnVBuffer)) && SUCCEEDED(mine->Open(name)) &&
              SUCCEEDED(pool.CoCreateInstance(CLSID_KirnRasterBlocks)) && SUCCEEDED(pool->putref_VBuffer(mine.Get()));
    SysFreeString(name);
    return ok ? pool : nullptr;
}

void fill(benchmark::State& state, bool through_pool, bool fresh) {
    const LONGLONG chunk = state.range(0);
    std::vector<BYTE> source(static_cast<size_t>(chunk), 0x5A);
    platform::ComPtr<IKirnRasterBlocks> client;
    if (through_pool && (FAILED(client.CoCreateInstance(CLSID_KirnRasterBlocks)) || FAILED(client->Allocate(kBlock, 1)))) {
        state.SkipWithError("no pool");
        return;
    }
    platform::ComPtr<IKirnRasterBlocks> pool = through_pool ? attached(client.Get()) : nullptr;
    std::vector<BYTE> plain(static_cast<size_t>(kBlock));
    for (auto _ : state) {
        if (fresh) {
            if (through_pool)
                pool = attached(client.Get());
            else
                std::vector<BYTE>(static_cast<size_t>(kBlock)).swap(plain);
        }
        for (LONGLONG filled = 0; filled + chunk <= kBlock; filled += chunk) {
            if (through_pool) {
                BYTE* p = nullptr;
                pool->MapBlock(filled, kBlock - filled, &p);
                memcpy(p, source.data(), size_t(chunk));
                pool->UnmapBlock(p);
            } else {
                memcpy(plain.data() + filled, source.data(), size_t(chunk));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock);
}

void BM_PlainMemory(benchmark::State& state) { fill(state, false, false); }
void BM_ThroughPool(benchmark::State& state) { fill(state, true, false); }
void BM_PlainMemoryFresh(benchmark::State& state) { fill(state, false, true); }
void BM_ThroughPoolFresh(benchmark::State& state) { fill(state, true, true); }
BENCHMARK(BM_PlainMemory)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ThroughPool)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_PlainMemoryFresh)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_ThroughPoolFresh)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

int main(int argc, char** argv) {
    char root[] = "/tmp/kirnraster-bench-XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("PLATFORM_ROOT", root, 1);
    int rc = 1;
    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) && SUCCEEDED(kirnraster::RegisterRasterClasses())) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
        CoUninitialize();
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
