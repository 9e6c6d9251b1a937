// One inotify thread per process that tells interested parts of the layer
// when a name in a watched folder was written, made, renamed or removed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace platform::dirwatch {

// Called on the watcher's thread with the name that changed inside the
// folder (empty when the folder itself went away or the kernel dropped
// events, so that anything may have changed). It must not call unwatch.
using Callback = std::function<void(const std::string& name)>;

// Starts watching linux_folder; 0 when it cannot be watched (errno says why).
// Every change made after watch returns reaches the callback.
uint64_t watch(const std::string& linux_folder, Callback callback);
// After unwatch returns the callback is not running and never runs again.
void unwatch(uint64_t id);

}  // namespace platform::dirwatch
