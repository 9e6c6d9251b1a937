// Where the machine root lies on the Linux side, for the few programs (the
// simulator daemon, the machine tool) that keep their own run-time files
// beside the layer's.
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace platform {

// $PLATFORM_ROOT, or the per-user default; absolute, no trailing slash.
PLATFORM_API std::string machine_root();
// The root's folder for run-time state (sockets, object table), created on demand.
PLATFORM_API std::string run_dir();

}  // namespace platform
