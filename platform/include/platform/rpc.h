// The cross-process call path under COM local servers: how an interface's
// proxy (client side) and stub (server side) encode calls, and what a server
// learns about its caller. Each interface that crosses processes registers
// one proxy/stub pair by IID; everything else (connections, the server's
// single-threaded apartment, rundown of dead clients) is the framework's.
//
// Writing a pair for an interface IFoo with method number n:
//   proxy:  struct FooProxy : platform::RpcProxy<IFoo> {
//               using RpcProxy::RpcProxy;
//               HRESULT Bar(LONG a, BSTR* out) override {
//                   if (out) *out = nullptr;
//                   platform::RpcCall call(this, n);
//                   call.in().put_long(a);
//                   if (call.invoke()) call.out().get_bstr(out);
//                   return call.finish();
//               }
//           };
//   stub:   HRESULT foo_stub(IUnknown* obj, ULONG method, RpcReader& in, RpcWriter& out) {
//               LONG a; if (!in.get_long(&a) || !in.finish()) return RPC_E_INVALID_DATA;
//               BSTR s = nullptr;                      // [out] zeroed before the call
//               HRESULT hr = static_cast<IFoo*>(obj)->Bar(a, &s);
//               out.put_bstr(s); SysFreeString(s); return hr;
//           }
//   platform::RpcRegisterInterface(IID_IFoo, platform::rpc_proxy_factory<FooProxy, IFoo>, foo_stub);
#pragma once
#include <platform/oleauto.h>
#include <platform/unknwn.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Results of the call path not in the common error header.
#ifndef RPC_E_INVALIDMETHOD
#define RPC_E_INVALIDMETHOD ((HRESULT)0x80010104L)
#endif
#ifndef RPC_E_INVALID_OBJECT
#define RPC_E_INVALID_OBJECT ((HRESULT)0x80010114L)
#endif

namespace platform {

struct RpcBinding;     // a proxy's tie to one object in one server (opaque)
struct RpcConnection;  // the server's side of one client connection (opaque)

// Encodes arguments. Every value carries its kind, so a reader that expects
// another kind fails rather than misreading. Strings travel as UTF-16LE.
class PLATFORM_API RpcWriter {
public:
    RpcWriter();
    ~RpcWriter();
    RpcWriter(const RpcWriter&) = delete;
    RpcWriter& operator=(const RpcWriter&) = delete;
    void put_long(LONG v);
    void put_dword(DWORD v);
    void put_guid(REFGUID v);
    // NULL and the empty string stay distinct.
    void put_bstr(BSTR v);
    // By type: VT_EMPTY, VT_NULL, VT_I1/UI1/I2/UI2/I4/UI4/INT/UINT/I8/UI8,
    // VT_R4/R8, VT_BOOL, VT_ERROR, VT_CY, VT_DATE, VT_BSTR and byte arrays
    // (VT_ARRAY|VT_UI1 or VT_ARRAY|VT_I1). Anything else returns
    // DISP_E_BADVARTYPE and the call fails with it.
    HRESULT put_variant(const VARIANT* v);
    // An object handed to the client: only in a stub's [out] arguments. The
    // framework keeps a reference until the client releases its proxy or
    // its connection closes. E_NOINTERFACE when riid has no registered
    // proxy/stub pair; NULL travels as NULL.
    HRESULT put_interface(REFIID riid, IUnknown* object);

    // For the framework: the first failure of a put, or S_OK.
    HRESULT status() const { return status_; }
    std::vector<uint8_t>& buffer() { return buf_; }
    void set_connection(RpcConnection* c) { conn_ = c; }

private:
    void raw(const void* p, size_t n);
    std::vector<uint8_t> buf_;
    RpcConnection* conn_ = nullptr;
    HRESULT status_ = S_OK;
};

// Decodes arguments. A failed get leaves the reader failed, so a sequence of
// gets can be checked once with ok()/finish(). Decoded BSTRs, VARIANTs and
// interfaces belong to the caller.
class PLATFORM_API RpcReader {
public:
    RpcReader() = default;
    RpcReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool get_long(LONG* v);
    bool get_dword(DWORD* v);
    bool get_guid(GUID* v);
    bool get_bstr(BSTR* v);  // *v gets NULL on failure
    // v must hold no resources (VariantInit'ed or cleared); on failure it is VT_EMPTY.
    bool get_variant(VARIANT* v);
    // A proxy for an object the server handed out (client side only).
    bool get_interface(REFIID riid, void** v);
    bool ok() const { return ok_; }
    // True when every get succeeded and nothing is left over.
    bool finish() const { return ok_ && p_ == end_; }

    void set_binding(RpcBinding* b) { binding_ = b; }

private:
    bool take(void* out, size_t n);
    bool tag(uint8_t expected);
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool ok_ = true;
    RpcBinding* binding_ = nullptr;
};

// The IUnknown half of every proxy: reference counting, QueryInterface
// (IUnknown and its own interface locally, others asked of the server), and
// the release of the server's object when the last reference goes.
class PLATFORM_API RpcProxyBase {
public:
    explicit RpcProxyBase(RpcBinding* binding);
    virtual ~RpcProxyBase();
    RpcProxyBase(const RpcProxyBase&) = delete;
    RpcProxyBase& operator=(const RpcProxyBase&) = delete;
    RpcBinding* binding() const { return binding_; }

protected:
    HRESULT proxy_query_interface(IUnknown* self, REFIID riid, void** ppv);
    ULONG proxy_add_ref() { return refs_.fetch_add(1) + 1; }
    ULONG proxy_release();

private:
    std::atomic<ULONG> refs_{1};
    RpcBinding* binding_;
};

template <class Itf>
class RpcProxy : public Itf, public RpcProxyBase {
public:
    explicit RpcProxy(RpcBinding* binding) : RpcProxyBase(binding) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return proxy_query_interface(static_cast<Itf*>(this), riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return proxy_add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return proxy_release(); }
};

// One call from a proxy: fill in(), invoke() (true when the server
// answered), read the [out] arguments from out(), and return finish(): the
// method's HRESULT unchanged, or the call path's failure (RPC_E_DISCONNECTED
// when the server is gone, RPC_E_INVALID_DATA when the answer does not hold
// what the proxy read, a put_* failure).
class PLATFORM_API RpcCall {
public:
    RpcCall(RpcProxyBase* proxy, ULONG method);
    ~RpcCall();
    RpcCall(const RpcCall&) = delete;
    RpcCall& operator=(const RpcCall&) = delete;
    RpcWriter& in() { return in_; }
    bool invoke();
    RpcReader& out() { return out_; }
    HRESULT finish();

private:
    RpcBinding* binding_;
    ULONG method_;
    RpcWriter in_;
    RpcReader out_;
    std::vector<uint8_t> reply_;
    HRESULT hr_ = S_OK;
    bool replied_ = false;
};

// Makes a proxy for a binding; registered per IID.
typedef HRESULT (*RpcProxyFactory)(RpcBinding* binding, void** ppv);
// Runs one call on the server's apartment thread: decodes the arguments of
// method from in (returning RPC_E_INVALID_DATA when they are not there, or
// RPC_E_INVALIDMETHOD for an unknown method, without calling anything),
// calls the method with its [out] arguments zero-initialised, encodes the
// [out] arguments into out and returns the method's HRESULT.
typedef HRESULT (*RpcStubFunction)(IUnknown* object, ULONG method, RpcReader& in, RpcWriter& out);

template <class ProxyT, class Itf>
HRESULT rpc_proxy_factory(RpcBinding* binding, void** ppv) {
    *ppv = static_cast<Itf*>(new ProxyT(binding));
    return S_OK;
}

// Registers the pair for an interface (later registrations replace earlier
// ones). Both processes need it: the client for the proxy, the server for
// the stub. IUnknown and IClassFactory are built in.
PLATFORM_API HRESULT RpcRegisterInterface(REFIID iid, RpcProxyFactory proxy, RpcStubFunction stub);

// During a call on the server: the calling process's id and user id, taken
// from the connection's peer credentials (0 / (DWORD)-1 outside a call).
PLATFORM_API DWORD RpcGetCallerProcessId();
PLATFORM_API DWORD RpcGetCallerUserId();

}  // namespace platform
