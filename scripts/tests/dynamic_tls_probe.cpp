// Loads a library with thread-local data, puts this thread's block of it
// 16 bytes past a page boundary (where the address sanitizer's runtime
// misreads the 16 bytes before a block as a header of the C library's that
// is not there) and keeps a heap block only through that thread-local data,
// then ends, so that the leak checker reads the block at exit.
//
//   dynamic_tls_probe MODULE held|leaked
// held: nothing leaks; leaked: one block of 48 bytes leaks as well.
// Prints "leak checker: on" in a build with the address sanitizer.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void* volatile g_sink;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecker = true;
#else
constexpr bool kLeakChecker = false;
#endif

// The allocator hands out the chunks of one size class one after another,
// in ascending order: chunks are taken until the next one starts 16 bytes
// past a page boundary, and that one is the thread-local block the C library
// asks for next.
std::vector<void*> take_chunks_before_page_offset_16(std::size_t size) {
    std::vector<void*> taken;
    taken.reserve(1 << 16);
    auto next = [&] {
        taken.push_back(std::malloc(size));
        return reinterpret_cast<std::uintptr_t>(taken.back());
    };
    std::uintptr_t last = next();
    const std::uintptr_t step = next() - last;
    last += step;
    while ((last + step) % 4096 != 16 && taken.size() < taken.capacity()) last = next();
    return taken;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "held") != 0 && std::strcmp(argv[2], "leaked") != 0)) {
        std::fprintf(stderr, "usage: dynamic_tls_probe MODULE held|leaked\n");
        return 2;
    }
    void* module = dlopen(argv[1], RTLD_NOW);
    if (!module) {
        std::fprintf(stderr, "dynamic_tls_probe: %s\n", dlerror());
        return 2;
    }
    auto slot_of = reinterpret_cast<void** (*)()>(dlsym(module, "dynamic_tls_slot"));
    auto block_size = reinterpret_cast<std::size_t (*)()>(dlsym(module, "dynamic_tls_block_size"));
    if (!slot_of || !block_size) {
        std::fprintf(stderr, "dynamic_tls_probe: %s exports no thread-local slot\n", argv[1]);
        return 2;
    }
    std::vector<void*> taken;
    if (kLeakChecker) taken = take_chunks_before_page_offset_16(block_size());
    void** slot = slot_of();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(slot);
    for (void* p : taken) std::free(p);
    if (kLeakChecker && at % 4096 != 16) {
        std::fprintf(stderr, "dynamic_tls_probe: the thread-local block came at %p, not 16 bytes past a page\n", slot);
        return 3;
    }
    *slot = std::malloc(64);
    if (std::strcmp(argv[2], "leaked") == 0) {
        g_sink = std::malloc(48);
        g_sink = nullptr;
    }
    std::printf("leak checker: %s\nthread-local block at %p\n", kLeakChecker ? "on" : "off", static_cast<void*>(slot));
    // The leak check runs at exit before the C library flushes its streams.
    std::fflush(stdout);
    return 0;
}
