// Reaching the service control manager daemon of the current machine root,
// starting it when none runs.
#pragma once
#include <platform/winerror.h>
#include <platform/wintypes.h>

#include <string>

#include "service_protocol.h"

namespace platform::scm {

// A connected socket, or -1 with *error set. With start, a missing daemon is
// started first (ERROR_FILE_NOT_FOUND when its program is missing); without,
// a missing daemon gives ERROR_SERVICE_NOT_ACTIVE.
int connect_manager(bool start, DWORD* error);
// Sends a request and reads its answer: false with ERROR_BROKEN_PIPE when
// the daemon has gone, else true with the answer's error word in *error and
// the reader positioned after it.
bool call(int fd, const Writer& request, Reader* answer, DWORD* error);
int env_ms(const char* name, int fallback);
// The service name a service handle was opened with; false for anything else.
bool service_handle_name(struct SC_HANDLE__* h, std::wstring* name);

}  // namespace platform::scm
