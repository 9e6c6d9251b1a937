// Registering and unregistering one installed deliverable the way its own
// installer would: DllRegisterServer for in-process servers, the program's
// registration switch for local servers and services.
#pragma once
#include "manifest.h"

#include <string>

namespace machine {

// Nothing happens for Registration::kNone, or when unregistering a kSwitch
// deliverable that names no unregistration switch. False with *problem when
// the library cannot be loaded, lacks the export or answers a failure, or
// when the program cannot start, runs over a minute or exits non-zero.
bool run_registration(const Deliverable& d, bool do_register, std::string* problem);

// How the registration is done, for messages ("DllRegisterServer", "/Service").
std::string registration_name(const Deliverable& d, bool do_register);

}  // namespace machine
