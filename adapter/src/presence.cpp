/*
 * Tests a device's named event without waiting; an empty name, an event that can't be opened and
 * an unsignalled one all mean absent.
 */
#include "presence.h"

#include "device_path_names.h"

#include <platform/windows.h>

bool IsDevicePresent(const std::wstring& devicePath) {
    const std::wstring name = PresenceEventName(devicePath);
    if (name.empty()) return false;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    if (!event) return false;
    const bool signalled = WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}
