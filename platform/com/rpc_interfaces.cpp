// The proxy/stub pairs every local server needs (IUnknown and
// IClassFactory), and the installation of the call path into the COM
// runtime.
#include <platform/objbase.h>

#include "com_hooks.h"
#include "rpc_internal.h"

namespace platform::rpc {
namespace {

// Method numbers follow the vtable: IUnknown's three come first.
enum : ULONG { kCreateInstance = 3, kLockServer = 4 };

// An object handed out as IUnknown: nothing to call but QueryInterface.
struct UnknownProxy : RpcProxy<IUnknown> {
    using RpcProxy::RpcProxy;
};

// Has no methods to serve: QueryInterface and Release travel as frames of their own kinds, not as
// calls.
HRESULT unknown_stub(IUnknown*, ULONG, RpcReader&, RpcWriter&) { return RPC_E_INVALIDMETHOD; }

// Lets a client create objects through a class factory in the server's process; class_factory_stub
// runs the calls there.
struct ClassFactoryProxy : RpcProxy<IClassFactory> {
    using RpcProxy::RpcProxy;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // An object in another process cannot be aggregated.
        if (outer) return CLASS_E_NOAGGREGATION;
        RpcCall call(this, kCreateInstance);
        call.in().put_guid(riid);
        // The same riid asks the server for the object and tells the reader which interface to
        // build.
        if (call.invoke()) call.out().get_interface(riid, ppv);
        HRESULT hr = call.finish();
        // The object may have arrived before finish reports a failure, and it must not be left
        // with the caller then.
        if (FAILED(hr) && *ppv) {
            static_cast<IUnknown*>(*ppv)->Release();
            *ppv = nullptr;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        RpcCall call(this, kLockServer);
        call.in().put_long(lock);
        call.invoke();
        return call.finish();
    }
};

HRESULT class_factory_stub(IUnknown* object, ULONG method, RpcReader& in, RpcWriter& out) {
    auto* factory = static_cast<IClassFactory*>(object);
    switch (method) {
        case kCreateInstance: {
            IID riid;
            if (!in.get_guid(&riid) || !in.finish()) return RPC_E_INVALID_DATA;
            void* p = nullptr;
            // The outer object is null because the proxy refuses aggregation before sending.
            HRESULT hr = factory->CreateInstance(nullptr, riid, &p);
            // Success with no object becomes an error, so the client never sees S_OK with a null
            // pointer.
            if (SUCCEEDED(hr) && !p) hr = E_UNEXPECTED;
            if (FAILED(hr)) {
                if (p) static_cast<IUnknown*>(p)->Release();
                p = nullptr;
            }
            // Written on failure too, as null, to keep the reply's shape. The factory's reference
            // is dropped only afterwards.
            HRESULT put = out.put_interface(riid, static_cast<IUnknown*>(p));
            if (p) static_cast<IUnknown*>(p)->Release();
            // If the object could not be written, that error replaces the factory's success.
            return FAILED(put) ? put : hr;
        }
        case kLockServer: {
            LONG lock;
            if (!in.get_long(&lock) || !in.finish()) return RPC_E_INVALID_DATA;
            return factory->LockServer(lock);
        }
        default: return RPC_E_INVALIDMETHOD;
    }
}

// Static initialisation adds both pairs to the interface table and then gives the COM runtime its
// four entry points into the call path.
const bool installed = [] {
    RpcRegisterInterface(IID_IUnknown, rpc_proxy_factory<UnknownProxy, IUnknown>, unknown_stub);
    RpcRegisterInterface(IID_IClassFactory, rpc_proxy_factory<ClassFactoryProxy, IClassFactory>,
                         class_factory_stub);
    LocalServerHooks hooks;
    hooks.get_class_object = get_class_object;
    hooks.publish = publish;
    hooks.withdraw = withdraw;
    hooks.apartment_closed = apartment_closed;
    set_local_server_hooks(hooks);
    return true;
}();

}  // namespace
}  // namespace platform::rpc
