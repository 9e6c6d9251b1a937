// The IKirnHAL proxy/stub library: what the registry names for IKirnHAL, so
// that a client holding nothing but the platform and the interface's
// declaration reaches the HAL server across processes. Its class id is the
// interface id, as for any generated proxy/stub library.
#include <KirnHAL.h>
#include <KirnHALps.h>

#include <platform/comhelpers.h>
#include <platform/modules.h>

#include <string>

// Hands out the proxy factory and stub function for an interface id, looked up in one small table.
// DllGetClassObject accepts a single class id and returns a Factory, whose GetProxyStub searches
// that table. DllRegisterServer and DllUnregisterServer pass the same table to the platform, so an
// entry added to it is both served and registered.
PLATFORM_INTERFACE(platform::IRpcProxyStubFactory, IUnknown, platform::IID_IRpcProxyStubFactory);

namespace {

const platform::RpcProxyStubEntry kEntries[] = {KirnHALProxyStubEntry(), KirnHALEventsProxyStubEntry()};
constexpr ULONG kEntryCount = sizeof kEntries / sizeof kEntries[0];
const CLSID& kProxyStubClsid = IID_IKirnHAL;

struct Factory final : platform::ComObject<Factory, platform::IRpcProxyStubFactory> {
    // Both outputs are set together on either result: the matching pair, or two nulls with
    // E_NOINTERFACE.
    HRESULT STDMETHODCALLTYPE GetProxyStub(REFIID riid, platform::RpcProxyFactory* proxy,
                                           platform::RpcStubFunction* stub) override {
        if (!proxy || !stub) return E_POINTER;
        for (const auto& e : kEntries) {
            if (*e.iid == riid) {
                *proxy = e.proxy;
                *stub = e.stub;
                return S_OK;
            }
        }
        *proxy = nullptr;
        *stub = nullptr;
        return E_NOINTERFACE;
    }
};

// The address of a static inside this library finds the library's own module, where a null handle
// would name the host program. The reference count is left unchanged, so there is no handle to
// free.
std::wstring module_path() {
    HMODULE self = nullptr;
    static const int anchor = 0;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&anchor), &self))
        return {};
    wchar_t path[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH + 1);
    // A path that does not fit makes GetModuleFileNameW return the full buffer size, MAX_PATH + 1,
    // so this test rejects a cut-off path as well as a failure.
    if (length == 0 || length > MAX_PATH) return {};
    return std::wstring(path, length);
}

}  // namespace

extern "C" {

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != kProxyStubClsid) return CLASS_E_CLASSNOTAVAILABLE;
    auto factory = Factory::make();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(riid, ppv);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() { return platform::ModuleLock::can_unload_now(); }

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
    const std::wstring path = module_path();
    // Without a path nothing is registered, so no key can name an empty library.
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    return platform::RpcRegisterProxyStubLibrary(kProxyStubClsid, L"PSFactoryBuffer", path.c_str(), kEntries,
                                                 kEntryCount);
}

DECLSPEC_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return platform::RpcUnregisterProxyStubLibrary(kProxyStubClsid, kEntries, kEntryCount);
}

}  // extern "C"
