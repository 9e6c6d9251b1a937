/*
 * Supplies the proxy and stub for a single interface that adds nothing to IDispatch.
 * GetClassObject hands out the factory when asked for the interface's own id, and the factory in
 * turn gives out the proxy creator and the stub function from kEntries. Register and Unregister
 * pass the same table to the platform's RPC layer, so what is registered and what is served stay
 * in step.
 */
#include "inproc_marshal.h"

PLATFORM_INTERFACE(platform::IRpcProxyStubFactory, IUnknown, platform::IID_IRpcProxyStubFactory);

namespace inproc_marshal {
namespace {

// The interface has IDispatch's methods only; a proxy answers them itself,
// having no type information of its own to offer.
struct Proxy final : platform::RpcProxy<platform::WithoutTypeInfo<IKirnHALPX4820InProc>> {
    using RpcProxy::RpcProxy;
};

// The proxy answers the IDispatch methods locally, so no method call is expected to reach the
// server side, and one that does is refused.
HRESULT Stub(IUnknown*, ULONG, platform::RpcReader&, platform::RpcWriter&) { return RPC_E_INVALIDMETHOD; }

const platform::RpcProxyStubEntry kEntries[] = {
    {&IID_IKirnHALPX4820InProc, L"IKirnHALPX4820InProc", 7,
     platform::rpc_proxy_factory<Proxy, IKirnHALPX4820InProc>, Stub}};

struct Factory final : platform::ComObject<Factory, platform::IRpcProxyStubFactory> {
    HRESULT STDMETHODCALLTYPE GetProxyStub(REFIID riid, platform::RpcProxyFactory* proxy,
                                           platform::RpcStubFunction* stub) override {
        if (!proxy || !stub) return E_POINTER;
        *proxy = nullptr;
        *stub = nullptr;
        if (riid != IID_IKirnHALPX4820InProc) return E_NOINTERFACE;
        *proxy = kEntries[0].proxy;
        *stub = kEntries[0].stub;
        return S_OK;
    }
};

}  // namespace

bool GetClassObject(REFCLSID clsid, REFIID riid, void** ppv, HRESULT* hr) {
    if (clsid != IID_IKirnHALPX4820InProc) return false;
    auto factory = Factory::make();
    *hr = factory ? factory->QueryInterface(riid, ppv) : E_OUTOFMEMORY;
    return true;
}

HRESULT Register(const std::wstring& modulePath) {
    return platform::RpcRegisterProxyStubLibrary(IID_IKirnHALPX4820InProc, L"PSFactoryBuffer", modulePath.c_str(),
                                                 kEntries, 1);
}

HRESULT Unregister() { return platform::RpcUnregisterProxyStubLibrary(IID_IKirnHALPX4820InProc, kEntries, 1); }

}  // namespace inproc_marshal
