// ITestCalls: a test interface with every argument kind a scanner HAL
// interface passes across processes, with its proxy/stub pair, shared by
// the call-path tests and the server/client programs they start.
#pragma once
#include <platform/comhelpers.h>
#include <platform/objbase.h>
#include <platform/rpc.h>

// {6A1D54F0-2C1B-4E8E-9A53-1F0B7C2D9E01}
DEFINE_GUID(IID_ITestCalls, 0x6A1D54F0, 0x2C1B, 0x4E8E, 0x9A, 0x53, 0x1F, 0x0B, 0x7C, 0x2D, 0x9E, 0x01);
// The class served by "rpc_server serve".
// {6A1D54F0-2C1B-4E8E-9A53-1F0B7C2D9E02}
DEFINE_GUID(CLSID_TestCallsServer, 0x6A1D54F0, 0x2C1B, 0x4E8E, 0x9A, 0x53, 0x1F, 0x0B, 0x7C, 0x2D, 0x9E, 0x02);

struct ITestCalls : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Empty() = 0;
    virtual HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                              VARIANT* pvBufOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(BSTR strName, BSTR strMeta, LONG lBoundary) = 0;
};
PLATFORM_INTERFACE(ITestCalls, IUnknown, IID_ITestCalls);

// The outgoing interface of the test server's one connection point.
// {6A1D54F0-2C1B-4E8E-9A53-1F0B7C2D9E03}
DEFINE_GUID(IID_ITestEvents, 0x6A1D54F0, 0x2C1B, 0x4E8E, 0x9A, 0x53, 0x1F, 0x0B, 0x7C, 0x2D, 0x9E, 0x03);
struct ITestEvents : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Ping(LONG value) = 0;
};
PLATFORM_INTERFACE(ITestEvents, IUnknown, IID_ITestEvents);

// What the test server's Control does with lCC.
enum TestControl : LONG {
    kEcho = 1,        // strXMLOut = strXMLIn, *pvBufOut = *pvBufIn; returns 12
    kStats = 2,       // strXMLOut = "live=.. overlap=.. wrongthread=.. calls=.. server=.. read=.."
    kCaller = 3,      // strXMLOut = "pid=.. uid=.." of the caller
    kQuit = 4,        // the server leaves its message loop
    kEmptyWithValue = 5,  // *pvBufOut becomes VT_EMPTY with a value left in it
    kExitNow = 6,     // the server process ends during the call
    kBadOutType = 7,  // *pvBufOut gets a type that cannot travel
    kZeroedOuts = 8,  // returns S_OK when the [out] arguments arrived zeroed, else E_UNEXPECTED
    kEndAfterAnswer = 9,  // the server process ends with the next message its apartment takes
    kFire = 10,       // ITestEvents::Ping(value of *pvBufIn) to every sink; strXMLOut = "sinks=.. failed=0x.."
    kHeldSinks = 11,  // strXMLOut = "sinks=.." advised, with no call to the clients
};

namespace test_calls {

// Method numbers: the vtable slot.
enum : ULONG { kMethodEmpty = 3, kMethodLock, kMethodUnlock, kMethodControl, kMethodRead };

struct Proxy : platform::RpcProxy<ITestCalls> {
    using RpcProxy::RpcProxy;

    HRESULT STDMETHODCALLTYPE Empty() override {
        platform::RpcCall call(this, kMethodEmpty);
        call.invoke();
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE LockScanner(LONG pid, LONG* status, DWORD timeout) override {
        if (!status) return E_POINTER;
        *status = 0;
        platform::RpcCall call(this, kMethodLock);
        call.in().put_long(pid);
        call.in().put_dword(timeout);
        if (call.invoke()) call.out().get_long(status);
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* status) override {
        if (!status) return E_POINTER;
        *status = 0;
        platform::RpcCall call(this, kMethodUnlock);
        if (call.invoke()) call.out().get_long(status);
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE Control(LONG cc, BSTR in, BSTR* out, VARIANT* buf_in, VARIANT* buf_out) override {
        if (!out || !buf_out) return E_POINTER;
        *out = nullptr;
        platform::RpcCall call(this, kMethodControl);
        call.in().put_long(cc);
        call.in().put_bstr(in);
        call.in().put_variant(buf_in);
        call.in().put_variant(buf_out);
        if (call.invoke()) {
            call.out().get_bstr(out);
            VariantClear(buf_out);
            call.out().get_variant(buf_out);
        }
        return call.finish();
    }
    HRESULT STDMETHODCALLTYPE Read(BSTR name, BSTR meta, LONG boundary) override {
        platform::RpcCall call(this, kMethodRead);
        call.in().put_bstr(name);
        call.in().put_bstr(meta);
        call.in().put_long(boundary);
        call.invoke();
        return call.finish();
    }
};

inline HRESULT stub(IUnknown* object, ULONG method, platform::RpcReader& in, platform::RpcWriter& out) {
    auto* itf = static_cast<ITestCalls*>(object);
    switch (method) {
        case kMethodEmpty:
            if (!in.finish()) return RPC_E_INVALID_DATA;
            return itf->Empty();
        case kMethodLock: {
            LONG pid;
            DWORD timeout;
            if (!in.get_long(&pid) || !in.get_dword(&timeout) || !in.finish()) return RPC_E_INVALID_DATA;
            LONG status = 0;
            HRESULT hr = itf->LockScanner(pid, &status, timeout);
            out.put_long(status);
            return hr;
        }
        case kMethodUnlock: {
            if (!in.finish()) return RPC_E_INVALID_DATA;
            LONG status = 0;
            HRESULT hr = itf->UnlockScanner(&status);
            out.put_long(status);
            return hr;
        }
        case kMethodControl: {
            LONG cc;
            BSTR text = nullptr;
            VARIANT buf_in, buf_out;
            in.get_long(&cc);
            in.get_bstr(&text);
            in.get_variant(&buf_in);
            in.get_variant(&buf_out);
            if (!in.finish()) {
                SysFreeString(text);
                VariantClear(&buf_in);
                VariantClear(&buf_out);
                return RPC_E_INVALID_DATA;
            }
            BSTR result = nullptr;
            HRESULT hr = itf->Control(cc, text, &result, &buf_in, &buf_out);
            out.put_bstr(result);
            out.put_variant(&buf_out);
            SysFreeString(text);
            SysFreeString(result);
            VariantClear(&buf_in);
            VariantClear(&buf_out);
            return hr;
        }
        case kMethodRead: {
            BSTR name = nullptr, meta = nullptr;
            LONG boundary;
            in.get_bstr(&name);
            in.get_bstr(&meta);
            in.get_long(&boundary);
            HRESULT hr = in.finish() ? itf->Read(name, meta, boundary) : RPC_E_INVALID_DATA;
            SysFreeString(name);
            SysFreeString(meta);
            return hr;
        }
        default: return RPC_E_INVALIDMETHOD;
    }
}

enum : ULONG { kMethodPing = 3 };

struct EventsProxy : platform::RpcProxy<ITestEvents> {
    using RpcProxy::RpcProxy;
    HRESULT STDMETHODCALLTYPE Ping(LONG value) override {
        platform::RpcCall call(this, kMethodPing);
        call.in().put_long(value);
        call.invoke();
        return call.finish();
    }
};

inline HRESULT events_stub(IUnknown* object, ULONG method, platform::RpcReader& in, platform::RpcWriter&) {
    if (method != kMethodPing) return RPC_E_INVALIDMETHOD;
    LONG value = 0;
    if (!in.get_long(&value) || !in.finish()) return RPC_E_INVALID_DATA;
    return static_cast<ITestEvents*>(object)->Ping(value);
}

inline const bool registered = [] {
    platform::RpcRegisterInterface(IID_ITestCalls, platform::rpc_proxy_factory<Proxy, ITestCalls>, stub);
    platform::RpcRegisterInterface(IID_ITestEvents, platform::rpc_proxy_factory<EventsProxy, ITestEvents>,
                                   events_stub);
    return true;
}();

}  // namespace test_calls
