// The two views of the registry 64-bit Windows keeps: a 32-bit process sees
// most of HKLM\Software and the class registrations of the classes root
// under WOW6432Node, a 64-bit process sees them where they are named, and
// either may ask for the other view per call.
#pragma once
#include <platform/wintypes.h>

#include <vector>

#include "registry_names.h"

namespace platform::reg {

// The view a call works in: the process's own unless samDesired names one.
// ERROR_INVALID_PARAMETER when it names both.
LONG view_of(REGSAM sam, bool* view32);

// The view the process has by default.
constexpr bool process_view32() { return sizeof(void*) == 4; }

// Where a key named by path (from root row root, as a 64-bit process names
// it) lies for the 32-bit view. An explicit WOW6432Node on the way is taken
// as already redirected.
std::vector<Name> redirect32(int64_t root, const std::vector<Name>& path);

// The same below the classes root (path below Software\Classes).
std::vector<Name> redirect32_classes(const std::vector<Name>& path);

}  // namespace platform::reg
