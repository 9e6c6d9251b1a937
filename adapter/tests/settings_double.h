// A settings side for the in-process device tests.
#pragma once
#include "settings_port.h"

namespace adaptertest {
extern const wchar_t kDoubleSupported[];
}
