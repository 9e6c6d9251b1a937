// How the device-notification code hands device events to a service's
// control handler in the same process (DEVICE_NOTIFY_SERVICE_HANDLE
// registrations), without depending on the service code.
#pragma once
#include <platform/wintypes.h>

namespace platform {

// Runs the control handler registered for status_handle with the given
// control, event type and event data, on the service's dispatcher thread as
// the service control manager would; returns the handler's result, or
// ERROR_INVALID_HANDLE when the handle names no service of this process.
DWORD deliver_service_control(void* status_handle, DWORD control, DWORD event_type, void* event_data);

}  // namespace platform
