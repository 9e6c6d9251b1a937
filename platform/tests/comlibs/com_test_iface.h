// The interface and class ids shared by the COM tests and the in-process
// server libraries they load.
#pragma once
#include <platform/comhelpers.h>

// {2D401BD7-55E0-4016-BB48-08FFCD8D4F01}
DEFINE_GUID(IID_ITestValue, 0x2D401BD7, 0x55E0, 0x4016, 0xBB, 0x48, 0x08, 0xFF, 0xCD, 0x8D, 0x4F, 0x01);
// {57E34990-82C4-44E9-9609-78B8A039CBA9}: served by ComTestServer.dll
DEFINE_GUID(CLSID_ComTestValue, 0x57E34990, 0x82C4, 0x44E9, 0x96, 0x09, 0x78, 0xB8, 0xA0, 0x39, 0xCB, 0xA9);
// {BC70E5A8-0CE8-43A8-82CB-9F05C9E06831}: served by ComTestPinned.dll
DEFINE_GUID(CLSID_ComTestPinned, 0xBC70E5A8, 0x0CE8, 0x43A8, 0x82, 0xCB, 0x9F, 0x05, 0xC9, 0xE0, 0x68, 0x31);

// A value holder; Origin tells which library made the object.
struct ITestValue : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(LONG* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Origin(LONG* pinned) = 0;
};
PLATFORM_INTERFACE(ITestValue, IUnknown, IID_ITestValue);
