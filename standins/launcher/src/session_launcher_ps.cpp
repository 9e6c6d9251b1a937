// Proxy and stub of the session launcher's interface on the platform's call
// path. Methods are numbered by their vtable slot: IUnknown's three and
// IDispatch's four come first.
#include "SessionLauncher.h"

#include <platform/rpc.h>

namespace {

enum : ULONG { kStartProcess = 7 };

// Nothing calls the launcher late-bound: its proxy's IDispatch half answers
// as an object without type information does.
struct SessionLauncherProxy : platform::RpcProxy<platform::WithoutTypeInfo<ISessionLauncher>> {
    using RpcProxy::RpcProxy;

    HRESULT STDMETHODCALLTYPE StartProcess(BSTR bstrCommandLine, LONG lFlags, LONG* plProcessId,
                                           LONG* plError) override {
        if (!plProcessId || !plError) return E_POINTER;
        *plProcessId = 0;
        *plError = 0;
        platform::RpcCall call(this, kStartProcess);
        call.in().put_bstr(bstrCommandLine);
        call.in().put_long(lFlags);
        if (call.invoke()) {
            call.out().get_long(plProcessId);
            call.out().get_long(plError);
        }
        return call.finish();
    }
};

HRESULT session_launcher_stub(IUnknown* object, ULONG method, platform::RpcReader& in, platform::RpcWriter& out) {
    if (method != kStartProcess) return RPC_E_INVALIDMETHOD;
    BSTR line = nullptr;
    LONG flags = 0;
    if (!in.get_bstr(&line) || !in.get_long(&flags) || !in.finish()) {
        SysFreeString(line);
        return RPC_E_INVALID_DATA;
    }
    LONG pid = 0, error = 0;
    const HRESULT hr = static_cast<ISessionLauncher*>(object)->StartProcess(line, flags, &pid, &error);
    SysFreeString(line);
    out.put_long(pid);
    out.put_long(error);
    return hr;
}

}  // namespace

HRESULT RegisterSessionLauncherProxyStub() {
    static const HRESULT registered = platform::RpcRegisterInterface(
        IID_ISessionLauncher, platform::rpc_proxy_factory<SessionLauncherProxy, ISessionLauncher>,
        session_launcher_stub);
    return registered;
}
