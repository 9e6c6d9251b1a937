// The class objects this process registered (CoRegisterClassObject), as the
// activation functions search them.
#pragma once
#include <platform/objbase.h>

namespace platform {

// A registered class object for a request in `context`; the caller gets a
// reference. A single-use registration answers once.
bool class_table_lookup(REFCLSID clsid, DWORD context, IUnknown** out);

}  // namespace platform
