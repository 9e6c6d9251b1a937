// Storage of the hooks through which the COM runtime reaches the
// cross-process call path.
#include <atomic>
#include <new>

#include "com_hooks.h"

namespace platform {
namespace {

// Older installations stay linked from the newer ones, so they stay
// reachable (and are never reported as leaked).
struct Installed {
    LocalServerHooks hooks;
    const Installed* previous;
};

const Installed no_hooks{{}, nullptr};
std::atomic<const Installed*> current_hooks{&no_hooks};

}  // namespace

// Each installation gets its own copy, which is never freed: a thread may
// still be reading the previous one, and hooks are installed once or twice
// in a process's life.
void set_local_server_hooks(const LocalServerHooks& hooks) {
    const Installed* previous = current_hooks.load(std::memory_order_acquire);
    const Installed* copy = new (std::nothrow) Installed{hooks, previous};
    if (copy) current_hooks.store(copy, std::memory_order_release);
}

const LocalServerHooks& local_server_hooks() { return current_hooks.load(std::memory_order_acquire)->hooks; }

}  // namespace platform
