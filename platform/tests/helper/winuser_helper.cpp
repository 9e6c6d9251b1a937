// Window-message subcommands for the multi-process broadcast tests.
#include <platform/windows.h>

#include <cstdlib>

#include "helper.h"

// broadcast MSG WPARAM LPARAM: sends a machine-wide broadcast of the machine
// root in PLATFORM_ROOT; exits with 0, or the error code when it failed.
HELPER_COMMAND(broadcast) {
    if (argc != 4) return 2;
    UINT msg = static_cast<UINT>(strtoul(argv[1], nullptr, 0));
    WPARAM wp = static_cast<WPARAM>(strtoull(argv[2], nullptr, 0));
    LPARAM lp = static_cast<LPARAM>(strtoll(argv[3], nullptr, 0));
    return PlatformBroadcastMessage(msg, wp, lp) ? 0 : static_cast<int>(GetLastError());
}
