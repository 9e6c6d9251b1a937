// The machine root: the one folder that stands for the Windows machine.
#pragma once
#include <string>

namespace platform {

// $PLATFORM_ROOT, or $XDG_DATA_HOME/platform-root (~/.local/share/platform-root)
// when unset; always absolute, without a trailing slash, created on first use.
// It is read on every call, so a test that points PLATFORM_ROOT elsewhere
// switches machines; caches keyed by the root (object table, registry) follow.
std::string machine_root();
// A folder under the root for run-time state (object table, sockets), created on demand.
std::string run_dir();
// Creates every missing folder of an absolute Linux path; true when it exists afterwards.
bool make_dirs(const std::string& path);

}  // namespace platform
