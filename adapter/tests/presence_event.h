// The HAL service's presence event for a scanner, made as that service makes
// it: manual reset, not signalled, SYSTEM and administrators in full and
// everyone else only to wait on it and set it.
#pragma once
#include <platform/windows.h>

#include <string>

namespace adaptertest {
HANDLE MakeHalPresenceEvent(const std::wstring& devicePath);
}
