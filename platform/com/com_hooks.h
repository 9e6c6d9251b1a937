// How the in-process COM runtime reaches the cross-process call path without
// depending on it: the call path installs these hooks when it is linked in
// (it is part of the same library), and the runtime calls them for
// CLSCTX_LOCAL_SERVER requests and for class objects registered for other
// processes. Unset hooks make local-server requests fail with
// REGDB_E_CLASSNOTREG.
#pragma once
#include <platform/unknwn.h>

namespace platform {

struct LocalServerHooks {
    // Client side: the class object of a class served by another process,
    // starting its server (LocalServer32 or the AppID's LocalService) when
    // none is running. Returns a proxy for riid.
    HRESULT (*get_class_object)(REFCLSID clsid, REFIID riid, void** out) = nullptr;
    // Server side: publishes a class object that CoRegisterClassObject was
    // given with CLSCTX_LOCAL_SERVER; calls will run on the calling thread's
    // message queue. cookie identifies the registration.
    HRESULT (*publish)(REFCLSID clsid, IUnknown* class_object, DWORD flags, DWORD cookie) = nullptr;
    // Server side: withdraws a published class object.
    void (*withdraw)(DWORD cookie) = nullptr;
    // Server side: the calling thread's apartment has closed (its last
    // CoUninitialize). What clients still hold of the objects served there
    // is released before the call returns.
    void (*apartment_closed)() = nullptr;
};

void set_local_server_hooks(const LocalServerHooks& hooks);
const LocalServerHooks& local_server_hooks();

}  // namespace platform
