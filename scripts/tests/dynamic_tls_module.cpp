// A library with thread-local data, loaded at run time by the dynamic TLS
// probe: the C library gives each thread its block of it on the thread's
// first access, from malloc, as it does for libjpeg's own thread-local word.
#include <cstddef>

namespace {
struct Slot {
    void* held;
    void* spare;
};
thread_local Slot t_slot;
}  // namespace

extern "C" __attribute__((visibility("default"))) void** dynamic_tls_slot() { return &t_slot.held; }
extern "C" __attribute__((visibility("default"))) std::size_t dynamic_tls_block_size() { return sizeof(Slot); }
