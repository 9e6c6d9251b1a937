// Where the machine root lies on the Linux side, for the few programs (the
// simulator daemon, the machine tool) that keep their own run-time files
// beside the layer's.
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace platform {

// $PLATFORM_ROOT, or the per-user default; absolute, no trailing slash.
PLATFORM_API std::string machine_root();
// Whether the machine root (*root, as machine_root() would name it) is one
// the machine tool's init made. Makes nothing, unlike machine_root().
PLATFORM_API bool machine_root_made(std::string* root);
// Whether the machine's service control manager runs. Starts nothing, so
// that a program that only looks leaves a stopped machine stopped.
PLATFORM_API bool machine_running();
// True when no service control manager runs, or when the one that runs is
// stopping the machine's services (machine stop) rather than serving them.
PLATFORM_API bool machine_stopping();
// The root's folder for run-time state (sockets, object table), created on demand.
PLATFORM_API std::string run_dir();

}  // namespace platform
