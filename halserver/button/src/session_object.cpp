// Objects made in the interactive user's session through the session moniker,
// as a service reaches what must run on the user's desktop.
#include "ButtonPoll.h"

#include <platform/comhelpers.h>
#include <platform/objbase.h>

std::wstring SessionMonikerPrefix() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    // On NT 4 and Windows 2000 the console is always session 0.
    const bool consoleIsSessionZero =
        GetVersionExW(&version) &&
        (version.dwMajorVersion == 4 || (version.dwMajorVersion == 5 && version.dwMinorVersion == 0));
    return consoleIsSessionZero ? L"Session:0!clsid:" : L"Session:Console!clsid:";
}

HRESULT CreateObjectInSession(REFCLSID clsid, REFIID iid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    WCHAR braced[40];
    StringFromGUID2(clsid, braced, 40);
    const std::wstring displayName = SessionMonikerPrefix() + std::wstring(braced + 1, 36);

    platform::ComPtr<IBindCtx> context;
    HRESULT hr = CreateBindCtx(0, &context);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IMoniker> moniker;
    ULONG eaten = 0;
    hr = MkParseDisplayName(context.Get(), displayName.c_str(), &eaten, &moniker);
    if (FAILED(hr)) return hr;
    platform::ComPtr<IClassFactory> factory;
    hr = moniker->BindToObject(context.Get(), nullptr, IID_IClassFactory, &factory);
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(nullptr, iid, ppv);
}
