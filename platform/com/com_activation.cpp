// Activation: CoGetClassObject and CoCreateInstance, searching the process's
// registered class objects, the runtime's own classes, InprocServer32 and
// the cross-process call path in the order COM does.
#include <platform/objbase.h>
#include <platform/registry.h>

#include <string>
#include <vector>

#include "com_apartment.h"
#include "com_builtin.h"
#include "com_classes.h"
#include "com_hooks.h"
#include "com_libraries.h"
#include "registry_stamp.h"

namespace platform {
namespace {

// Asks for the size first, then reads into a buffer one character larger, so the text stays
// terminated. A value reported as 20 bytes gets 11 WCHARs. If either call fails, for example
// because the value grew in between, it returns false and leaves out untouched.
bool read_string(HKEY key, LPCWSTR name, std::wstring* out) {
    DWORD size = 0;
    DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    if (RegGetValueW(key, nullptr, name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
    std::vector<WCHAR> buffer(size / sizeof(WCHAR) + 1);
    size = static_cast<DWORD>(buffer.size() * sizeof(WCHAR));
    if (RegGetValueW(key, nullptr, name, flags, nullptr, buffer.data(), &size) != ERROR_SUCCESS) return false;
    out->assign(buffer.data());
    return true;
}

HRESULT inproc_class_object(REFCLSID clsid, REFIID riid, void** ppv) {
    HRESULT hr;
    // A built-in class ends the search here even when its hr is a failure, so a registry entry
    // cannot replace it.
    if (builtin_class_object(clsid, riid, ppv, &hr)) return hr;
    // Taken before the registry is read: a change made while it is read
    // makes the next stamp differ, and the class is looked up again.
    reg::Stamp stamp;
    const bool stamped = reg::registry_stamp(&stamp) == ERROR_SUCCESS;
    // Without a stamp there is no way to tell whether a remembered class is still current, so the
    // registry is read instead.
    if (stamped && inproc_remembered_class_object(clsid, stamp, riid, ppv, &hr)) return hr;
    WCHAR text[40];
    // The braced text is 38 characters, so 40 leaves room for the terminator.
    StringFromGUID2(clsid, text, 40);
    std::wstring subkey = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return REGDB_E_CLASSNOTREG;
    std::wstring path, model;
    // The key's default value is the server path; a missing and an empty one both count as not
    // registered. A missing ThreadingModel is no error: model just stays empty.
    bool named = read_string(key, nullptr, &path) && !path.empty();
    read_string(key, L"ThreadingModel", &model);
    RegCloseKey(key);
    if (!named) return REGDB_E_CLASSNOTREG;
    // A null stamp tells the callee that the registry state belonging to this lookup is unknown.
    return inproc_get_class_object(path, model, clsid, riid, ppv, stamped ? &stamp : nullptr);
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    // Other context bits are dropped, so a context with none of these four is refused as an
    // invalid argument.
    DWORD wanted = dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER |
                                   CLSCTX_REMOTE_SERVER);
    if (!wanted) return E_INVALIDARG;
    // CoCreateInstance and CoCreateInstanceEx have no such check of their own and rely on this
    // one.
    if (!com_usable_on_current_thread()) return CO_E_NOTINITIALIZED;

    IUnknown* registered = nullptr;
    // A registered class object wins over built-in and registry classes. The search ends here even
    // if it lacks riid, and the reference from the lookup is released once QueryInterface has
    // taken its own.
    if (class_table_lookup(rclsid, wanted, &registered)) {
        HRESULT hr = registered->QueryInterface(riid, ppv);
        registered->Release();
        return hr;
    }

    // Starting from "not registered" lets the local server's result pass through unchanged when no
    // in-process server was asked for.
    HRESULT hr = REGDB_E_CLASSNOTREG;
    if (wanted & CLSCTX_INPROC_SERVER) {
        hr = inproc_class_object(rclsid, riid, ppv);
        if (SUCCEEDED(hr)) return hr;
        *ppv = nullptr;
    }
    if (wanted & CLSCTX_LOCAL_SERVER) {
        const LocalServerHooks& hooks = local_server_hooks();
        // The hook is optional; without it the in-process result stands. If in-process gave
        // E_OUTOFMEMORY and the local call REGDB_E_CLASSNOTREG, the caller gets E_OUTOFMEMORY, but
        // another local failure would replace it.
        if (hooks.get_class_object) {
            HRESULT local = hooks.get_class_object(rclsid, riid, ppv);
            // An in-process failure says more than "not registered locally".
            if (SUCCEEDED(local) || local != REGDB_E_CLASSNOTREG || hr == REGDB_E_CLASSNOTREG) return local;
            *ppv = nullptr;
        }
    }
    return hr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    // Clears whatever a failing factory may have left, so a failure comes with a null pointer.
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}

HRESULT WINAPI CoCreateInstanceEx(REFCLSID rclsid, IUnknown* punkOuter, DWORD dwClsCtx, COSERVERINFO*,
                                  DWORD dwCount, MULTI_QI* pResults) {
    if (dwCount == 0 || !pResults) return E_INVALIDARG;
    // Checks each entry and gives it a defined result before an object is created.
    for (DWORD i = 0; i < dwCount; ++i) {
        if (!pResults[i].pIID) return E_INVALIDARG;
        pResults[i].pItf = nullptr;
        pResults[i].hr = E_NOINTERFACE;
    }
    IUnknown* object = nullptr;
    // One object is created and then queried for each entry. Asking for IID_IUnknown also meets
    // the COM rule for aggregation when punkOuter is set.
    HRESULT hr = CoCreateInstance(rclsid, punkOuter, dwClsCtx, IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) {
        for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
        return hr;
    }
    DWORD got = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        pResults[i].hr = object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
        if (SUCCEEDED(pResults[i].hr))
            ++got;
        else
            pResults[i].pItf = nullptr;
    }
    // The interfaces handed out hold their own references; if there are none, this drops the
    // creation reference.
    object->Release();
    // With 3 entries and 2 found the result is CO_S_NOTALLINTERFACES, a success code, so callers
    // must look at each entry's hr.
    if (got == dwCount) return S_OK;
    return got ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

}  // extern "C"

