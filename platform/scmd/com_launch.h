// Whether COM may start a service for a caller: as the system's activation
// service does, on a client's behalf, for a service that an AppID names as
// its LocalService and whose launch permission admits the caller locally.
#pragma once
#include <platform/wintypes.h>

#include <string>

namespace scmd {

bool ComLaunchAllowed(const std::wstring& service, uint32_t uid);

}  // namespace scmd
