// IUnknown, the root of every COM interface. The vtable order (QueryInterface,
// AddRef, Release) is the binary contract with objects from other modules.
#pragma once
#include <platform/wintypes.h>
#include <platform/winerror.h>

extern "C" {
PLATFORM_API extern const IID IID_IUnknown;  // {00000000-0000-0000-C000-000000000046}
}

struct PLATFORM_API IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};
typedef IUnknown* LPUNKNOWN;

// IDispatch and the automation types it uses live with OLE Automation.
#include <platform/oleauto.h>
