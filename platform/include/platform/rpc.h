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
#include <platform/objbase.h>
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
#ifndef RPC_E_CANTCALLOUT_ININPUTSYNCCALL
#define RPC_E_CANTCALLOUT_ININPUTSYNCCALL ((HRESULT)0x8001010DL)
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
    // An object handed to the other side. In a stub's [out] arguments the
    // framework keeps a reference until the client releases its proxy or
    // its connection closes. In a proxy's [in] arguments the object stays
    // the client's: the server may call it while the client waits for an
    // answer (the server's calls run on the waiting thread), and the
    // framework keeps a reference until the server releases it or the
    // connection ends; handed back, the client gets its own object again.
    // E_NOINTERFACE when riid has no registered proxy/stub pair; NULL
    // travels as NULL.
    HRESULT put_interface(REFIID riid, IUnknown* object);

    // For the framework: the first failure of a put, or S_OK.
    HRESULT status() const { return status_; }
    std::vector<uint8_t>& buffer() { return buf_; }
    void set_connection(RpcConnection* c) { conn_ = c; }
    void set_binding(RpcBinding* b) { binding_ = b; }

private:
    void raw(const void* p, size_t n);
    std::vector<uint8_t> buf_;
    RpcConnection* conn_ = nullptr;
    RpcBinding* binding_ = nullptr;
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
    // A proxy for an object the other side handed over, or the reader's
    // own object handed back.
    bool get_interface(REFIID riid, void** v);
    bool ok() const { return ok_; }
    // Why the last get_interface failed when the proxy could not be made
    // (no proxy/stub pair, its library missing), else S_OK.
    HRESULT error() const { return error_; }
    // True when every get succeeded and nothing is left over.
    bool finish() const { return ok_ && p_ == end_; }

    void set_binding(RpcBinding* b) { binding_ = b; }
    void set_connection(RpcConnection* c) { conn_ = c; }

private:
    bool take(void* out, size_t n);
    bool tag(uint8_t expected);
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    bool ok_ = true;
    HRESULT error_ = S_OK;
    RpcBinding* binding_ = nullptr;
    RpcConnection* conn_ = nullptr;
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

// Interfaces a process has not registered itself are found the way COM
// finds them: HKCR\Interface\{IID}\ProxyStubClsid32 names a class whose
// InprocServer32 is a proxy/stub library; its DllGetClassObject serves,
// under that class id, an object with IRpcProxyStubFactory that hands out the
// pair. The call path keeps that object, and so the library, for the rest of
// the process. A missing Interface key or ProxyStubClsid32 value gives
// REGDB_E_IIDNOTREG, a library that is not there CO_E_DLLNOTFOUND, one that
// does not marshal the interface E_NOINTERFACE.
// {32EC6845-3775-4E6C-B386-16002DB6B2CB}
DEFINE_GUID(IID_IRpcProxyStubFactory, 0x32EC6845, 0x3775, 0x4E6C, 0xB3, 0x86, 0x16, 0x00, 0x2D, 0xB6, 0xB2, 0xCB);
struct IRpcProxyStubFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProxyStub(REFIID riid, RpcProxyFactory* proxy, RpcStubFunction* stub) = 0;
};

// One interface a proxy/stub library marshals, as its registration names it.
struct RpcProxyStubEntry {
    const IID* iid;
    const wchar_t* name;  // the Interface key's default value
    ULONG methods;        // NumMethods: the vtable's slots, IUnknown's included
    RpcProxyFactory proxy;
    RpcStubFunction stub;
};

// What a proxy/stub library's DllRegisterServer writes: for each entry
// Interface\{IID} with its name, NumMethods and ProxyStubClsid32 naming
// psclsid, and CLSID\{psclsid}\InprocServer32 naming library_path
// (ThreadingModel Both). Unregistration removes CLSID\{psclsid} and each
// Interface key whose ProxyStubClsid32 still names psclsid, so another
// library's registration of the same interface stays.
PLATFORM_API HRESULT RpcRegisterProxyStubLibrary(REFCLSID psclsid, LPCWSTR name, LPCWSTR library_path,
                                                 const RpcProxyStubEntry* entries, ULONG count);
PLATFORM_API HRESULT RpcUnregisterProxyStubLibrary(REFCLSID psclsid, const RpcProxyStubEntry* entries,
                                                   ULONG count);

// During a call on the server: the calling process's id and user id, taken
// from the connection's peer credentials (0 / (DWORD)-1 outside a call).
PLATFORM_API DWORD RpcGetCallerProcessId();
PLATFORM_API DWORD RpcGetCallerUserId();

}  // namespace platform

// Call cancellation as COM's CoTestCancel tells it: on the server, inside a
// call from another process, RPC_E_CALL_CANCELED once the calling client has
// gone (its connection closed, as when it ended), RPC_S_CALLPENDING while it
// waits for the answer; RPC_E_CALL_COMPLETE outside such a call.
#ifndef RPC_E_CALL_CANCELED
#define RPC_E_CALL_CANCELED ((HRESULT)0x80010002L)
#endif
#ifndef RPC_S_CALLPENDING
#define RPC_S_CALLPENDING ((HRESULT)0x80010115L)
#endif
#ifndef RPC_E_CALL_COMPLETE
#define RPC_E_CALL_COMPLETE ((HRESULT)0x80010117L)
#endif
extern "C" PLATFORM_API HRESULT WINAPI CoTestCancel(void);
