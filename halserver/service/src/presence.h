// The device presence event that the HAL service keeps set while its
// scanner is attached (the device adapter opens and locks a device only
// then), and the scan for the device among the present still-image devices.
#pragma once
#include <platform/windows.h>

#include <string>

namespace kirnhal {

// Creates (or opens) the event under the name the adapter looks for
// (PresenceEventName of device_path_names.h): manual reset, not signalled, SYSTEM and the
// administrators in full and every other account only to wait on it and set
// it, inheritable. Null when there is no name or the descriptor cannot be
// made. An event that an earlier holder left set is reset, so it never
// claims a device that the caller has not found.
HANDLE CreatePresenceEvent(const std::wstring& symbolicName);

// Whether a present device of the still-image class carries this symbolic
// name: each device's SymbolicName from its hardware key, in its USB device
// interface form, is turned into the still-image interface form and compared
// without regard to case.
bool IsDevicePresent(const std::wstring& symbolicName);

}  // namespace kirnhal
