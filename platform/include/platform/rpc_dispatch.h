// IDispatch across processes, as COM's own marshalling carries it: the
// platform's pair for IDispatch itself, and the IDispatch half of the pair of
// every dual interface (its methods 3 to 6 are IDispatch's).
//
//   proxy:  struct FooProxy : platform::RpcDualProxy<IFoo> { ...IFoo's own methods... };
//   stub:   default: return platform::RpcDispatchStub(static_cast<IFoo*>(object), method, in, out);
//
// All four travel; Invoke's arguments and
// result travel as the VARIANT kinds RpcWriter::put_variant takes (others,
// references among them, fail the call with DISP_E_BADVARTYPE before it is
// sent), its EXCEPINFO (filled in on the server when deferred) and its
// argument error come back. GetTypeInfo brings the server's type
// information as the client's own copy of the library that holds it (a type
// information the platform did not load answers E_NOTIMPL).
#pragma once
#include <platform/rpc.h>

namespace platform {

enum : ULONG {
    kRpcDispatchGetTypeInfoCount = 3,
    kRpcDispatchGetTypeInfo,
    kRpcDispatchGetIDsOfNames,
    kRpcDispatchInvoke
};

// The proxy side of the four methods for the proxy that makes the call.
struct PLATFORM_API RpcDispatchCalls {
    static HRESULT GetTypeInfoCount(RpcProxyBase* proxy, UINT* pctinfo);
    static HRESULT GetTypeInfo(RpcProxyBase* proxy, UINT index, LCID lcid, ITypeInfo** info);
    static HRESULT GetIDsOfNames(RpcProxyBase* proxy, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                 DISPID* ids);
    static HRESULT Invoke(RpcProxyBase* proxy, DISPID member, REFIID riid, LCID lcid, WORD flags,
                          DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* arg_err);
};

template <class Itf>
class RpcDualProxy : public RpcProxy<Itf> {
public:
    using RpcProxy<Itf>::RpcProxy;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        return RpcDispatchCalls::GetTypeInfoCount(this, pctinfo);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return RpcDispatchCalls::GetTypeInfo(this, index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override {
        return RpcDispatchCalls::GetIDsOfNames(this, riid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* arg_err) override {
        return RpcDispatchCalls::Invoke(this, member, riid, lcid, flags, params, result, excep, arg_err);
    }
};

// Runs methods 3 to 6 on the server's object; RPC_E_INVALIDMETHOD for others.
PLATFORM_API HRESULT RpcDispatchStub(IDispatch* object, ULONG method, RpcReader& in, RpcWriter& out);

}  // namespace platform
