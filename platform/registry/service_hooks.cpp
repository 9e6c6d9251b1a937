// Device events for a service registered with DEVICE_NOTIFY_SERVICE_HANDLE
// reach its control handler through the dispatcher of this process.
#include "service_hooks.h"

#include "service_dispatcher.h"

namespace platform {

DWORD deliver_service_control(void* status_handle, DWORD control, DWORD event_type, void* event_data) {
    return svc::run_control(status_handle, control, event_type, event_data);
}

}  // namespace platform
