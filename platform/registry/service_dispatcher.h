// The service side of this process: the dispatcher that runs ServiceMain
// and serves controls, shared by the public calls and the in-process
// delivery of device events.
#pragma once
#include <platform/winsvc.h>

namespace platform::svc {

// Runs the handler of the service behind status_handle on the dispatcher
// thread (directly when called there) and returns its answer;
// ERROR_INVALID_HANDLE when the handle names no running service here.
DWORD run_control(void* status_handle, DWORD control, DWORD event_type, void* event_data);

}  // namespace platform::svc
