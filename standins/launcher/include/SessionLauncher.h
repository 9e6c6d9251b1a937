// The session launcher: an object living in the interactive user's session
// that starts programs there on behalf of a service, which reaches it through
// the session moniker. The interface crosses processes by its own proxy and stub.
#pragma once
#include <platform/comhelpers.h>
#include <platform/oleauto.h>

// {6378A557-D8FF-4A2C-953F-65EE36600858}
DEFINE_GUID(CLSID_SessionLauncher, 0x6378A557, 0xD8FF, 0x4A2C, 0x95, 0x3F, 0x65, 0xEE, 0x36, 0x60, 0x08, 0x58);
// {AD8DBE03-8E65-406E-99D2-B6E4E9834AC7}
DEFINE_GUID(IID_ISessionLauncher, 0xAD8DBE03, 0x8E65, 0x406E, 0x99, 0xD2, 0xB6, 0xE4, 0xE9, 0x83, 0x4A, 0xC7);

struct ISessionLauncher : public IDispatch {
    // Starts the program of a Windows command line in the launcher's session.
    // lFlags must be 0. *plProcessId gets the new process's id (0 when none
    // started), *plError the Win32 error of a start that failed (0 when it
    // started); the result is S_OK or that error as an HRESULT.
    virtual HRESULT STDMETHODCALLTYPE StartProcess(BSTR bstrCommandLine, LONG lFlags, LONG* plProcessId,
                                                   LONG* plError) = 0;
};
PLATFORM_INTERFACE(ISessionLauncher, IDispatch, IID_ISessionLauncher);

// Lets the interface cross processes: the caller's side needs its proxy, the
// launcher's side its stub. Safe to call any number of times.
HRESULT RegisterSessionLauncherProxyStub();
