// IKirnHAL across processes. Every argument keeps its Windows meaning on the
// far side: a NULL pointer arrives as NULL (so the server's own checks
// answer), [out] values start zeroed in the server, pvBufIn goes one way and
// pvBufOut both ways with its type, BSTRs keep NULL apart from empty, and the
// method's HRESULT (success codes 12 and 170 included) comes back unchanged.
#include <KirnHAL.h>
#include <KirnHALps.h>

#include <platform/rpc_dispatch.h>

#include <mutex>

namespace {

// Method numbers are vtable slots: three of IUnknown, four of IDispatch.
enum : ULONG { kLockScanner = 7, kUnlockScanner, kControl, kRead };

// Which of Control's pointers the caller gave.
enum : LONG { kHasXmlOut = 1, kHasBufIn = 2, kHasBufOut = 4 };

// Each stub below reads its fields in the order in which the method here puts them, so the two
// sides must change together.
struct KirnHALProxy final : platform::RpcDualProxy<IKirnHAL> {
    using RpcDualProxy::RpcDualProxy;

    // A dual interface's proxy is its IDispatch too: the dispatch half
    // reaches the same object in the server.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // The cast picks the IDispatch base of this same proxy, and the AddRef above it is the
        // reference that the caller later releases. The base class answers for the remaining ids.
        if (ppv && riid == IID_IDispatch) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        return RpcDualProxy::QueryInterface(riid, ppv);
    }

    // The address in lpStatus means nothing in the server, so only a 0 or 1 travels for it and the
    // stub supplies a LONG of its own. The reply holds a status only when that flag was 1, hence
    // the same condition on the read after invoke().
    HRESULT STDMETHODCALLTYPE LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
        // A call that gets no answer leaves 0 here, not whatever the caller's variable held
        // before.
        if (lpStatus) *lpStatus = 0;
        platform::RpcCall call(this, kLockScanner);
        call.in().put_long(lPID);
        call.in().put_long(lpStatus != nullptr);
        call.in().put_dword(dwTimeout);
        if (call.invoke() && lpStatus) call.out().get_long(lpStatus);
        return call.finish();
    }

    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* lpStatus) override {
        if (lpStatus) *lpStatus = 0;
        platform::RpcCall call(this, kUnlockScanner);
        call.in().put_long(lpStatus != nullptr);
        if (call.invoke() && lpStatus) call.out().get_long(lpStatus);
        return call.finish();
    }

    HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                      VARIANT* pvBufOut) override {
        // An [out] BSTR holds nothing to release on entry, so it is overwritten, not freed.
        // pvBufOut is left alone here because its value still has to travel to the server.
        if (strXMLOut) *strXMLOut = nullptr;
        // The mask tells the stub which optional fields follow. With strXMLOut and pvBufOut but no
        // pvBufIn it is 1 | 4 = 5, and the single variant in the message is then read as
        // pvBufOut's.
        const LONG has = (strXMLOut ? kHasXmlOut : 0) | (pvBufIn ? kHasBufIn : 0) | (pvBufOut ? kHasBufOut : 0);
        platform::RpcCall call(this, kControl);
        call.in().put_long(lCC);
        call.in().put_bstr(strXMLIn);
        call.in().put_long(has);
        if (pvBufIn) call.in().put_variant(pvBufIn);
        if (pvBufOut) call.in().put_variant(pvBufOut);
        // The reply is unpacked into these locals first, so one that breaks off halfway leaves
        // pvBufOut as the caller passed it.
        BSTR text = nullptr;
        VARIANT returned;
        VariantInit(&returned);
        const bool answered = call.invoke();
        if (answered) {
            if (strXMLOut) call.out().get_bstr(&text);
            if (pvBufOut) call.out().get_variant(&returned);
        }
        HRESULT hr = call.finish();
        // The answer replaces the caller's values only when it arrived whole.
        if (answered && call.out().finish()) {
            if (strXMLOut) *strXMLOut = text;
            if (pvBufOut) {
                // The caller's old contents are released before the plain struct copy. That copy
                // hands over whatever `returned` owns, so `returned` must not be cleared on this
                // path.
                VariantClear(pvBufOut);
                *pvBufOut = returned;
            }
        } else {
            // Whatever part did arrive is owned here and has to be released. Both calls accept the
            // untouched NULL and VT_EMPTY.
            SysFreeString(text);
            VariantClear(&returned);
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
        platform::RpcCall call(this, kRead);
        call.in().put_bstr(strMMRasterName);
        call.in().put_bstr(strMMMetaData);
        call.in().put_long(lSessionBoundary);
        // There is no [out] value to unpack, so the outcome is taken from finish() alone.
        call.invoke();
        return call.finish();
    }
};

// The method runs only after all three fields were read and in.finish() agreed. The status goes
// into the reply whenever the caller asked for one, even if the method failed, because the proxy
// decides by its own pointer whether to read it.
HRESULT lock_stub(IKirnHAL* hal, platform::RpcReader& in, platform::RpcWriter& out) {
    LONG pid = 0, has_status = 0;
    DWORD timeout = 0;
    if (!in.get_long(&pid) || !in.get_long(&has_status) || !in.get_dword(&timeout) || !in.finish())
        return RPC_E_INVALID_DATA;
    LONG status = 0;
    HRESULT hr = hal->LockScanner(pid, has_status ? &status : nullptr, timeout);
    if (has_status) out.put_long(status);
    return hr;
}

HRESULT unlock_stub(IKirnHAL* hal, platform::RpcReader& in, platform::RpcWriter& out) {
    LONG has_status = 0;
    if (!in.get_long(&has_status) || !in.finish()) return RPC_E_INVALID_DATA;
    LONG status = 0;
    HRESULT hr = hal->UnlockScanner(has_status ? &status : nullptr);
    if (has_status) out.put_long(status);
    return hr;
}

// The reads are not checked one by one: in.finish() gives the verdict, and the single path to the
// end releases whatever was unpacked. The starting NULL and VT_EMPTY values keep that release
// valid when a field was not read.
HRESULT control_stub(IKirnHAL* hal, platform::RpcReader& in, platform::RpcWriter& out) {
    LONG cc = 0, has = 0;
    BSTR text = nullptr;
    VARIANT buf_in, buf_out;
    VariantInit(&buf_in);
    VariantInit(&buf_out);
    in.get_long(&cc);
    in.get_bstr(&text);
    in.get_long(&has);
    if (has & kHasBufIn) in.get_variant(&buf_in);
    if (has & kHasBufOut) in.get_variant(&buf_out);
    HRESULT hr = RPC_E_INVALID_DATA;
    if (in.finish()) {
        BSTR result = nullptr;
        hr = hal->Control(cc, text, (has & kHasXmlOut) ? &result : nullptr, (has & kHasBufIn) ? &buf_in : nullptr,
                          (has & kHasBufOut) ? &buf_out : nullptr);
        // Text first, then the variant: the order in which the proxy takes them. Both are written
        // before the values are released below.
        if (has & kHasXmlOut) out.put_bstr(result);
        if (has & kHasBufOut) out.put_variant(&buf_out);
        SysFreeString(result);
    }
    // The stub owns the arguments it unpacked, so they are released whether or not the method ran.
    SysFreeString(text);
    VariantClear(&buf_in);
    VariantClear(&buf_out);
    return hr;
}

// Read has no [out] values, so this stub takes no writer and its HRESULT is the whole answer.
HRESULT read_stub(IKirnHAL* hal, platform::RpcReader& in) {
    BSTR name = nullptr, meta = nullptr;
    LONG boundary = 0;
    in.get_bstr(&name);
    in.get_bstr(&meta);
    in.get_long(&boundary);
    HRESULT hr = in.finish() ? hal->Read(name, meta, boundary) : RPC_E_INVALID_DATA;
    SysFreeString(name);
    SysFreeString(meta);
    return hr;
}

// Methods 7 to 10 go to the stubs above and other numbers to the dispatch half. The static_cast
// asks the object nothing, so `object` must already be its IKirnHAL pointer.
HRESULT kirnhal_stub(IUnknown* object, ULONG method, platform::RpcReader& in, platform::RpcWriter& out) {
    auto* hal = static_cast<IKirnHAL*>(object);
    switch (method) {
        case kLockScanner: return lock_stub(hal, in, out);
        case kUnlockScanner: return unlock_stub(hal, in, out);
        case kControl: return control_stub(hal, in, out);
        case kRead: return read_stub(hal, in);
        default: return platform::RpcDispatchStub(hal, method, in, out);
    }
}

}  // namespace

// The third field counts slots: kLockScanner is 7, which makes kRead 10 and the count 11. A method
// added after kRead has to move this count too.
platform::RpcProxyStubEntry KirnHALProxyStubEntry() {
    // Seven slots of IUnknown and IDispatch, then IKirnHAL's own four.
    return {&IID_IKirnHAL, L"IKirnHAL", kRead + 1, platform::rpc_proxy_factory<KirnHALProxy, IKirnHAL>, kirnhal_stub};
}

namespace {

// The events interface has no methods of its own: IDispatch's travel.
struct KirnHALEventsProxy final : platform::RpcDualProxy<IKirnHALEvents> {
    using RpcDualProxy::RpcDualProxy;
};

HRESULT kirnhal_events_stub(IUnknown* object, ULONG method, platform::RpcReader& in, platform::RpcWriter& out) {
    return platform::RpcDispatchStub(static_cast<IKirnHALEvents*>(object), method, in, out);
}

}  // namespace

// kLockScanner serves as a count here: slots 0 to 6 belong to IUnknown and IDispatch, which gives
// 7.
platform::RpcProxyStubEntry KirnHALEventsProxyStubEntry() {
    return {&IID_IKirnHALEvents, L"IKirnHALEvents", kLockScanner,
            platform::rpc_proxy_factory<KirnHALEventsProxy, IKirnHALEvents>, kirnhal_events_stub};
}

// Concurrent callers wait in call_once until the first has finished, then read the same stored
// result. The events pair is tried only if the first registration succeeded, and a failure is kept
// for the life of the process, not retried.
HRESULT KirnHALRegisterProxyStub() {
    static std::once_flag once;
    static HRESULT result = E_FAIL;
    std::call_once(once, [] {
        result = platform::RpcRegisterInterface(IID_IKirnHAL, platform::rpc_proxy_factory<KirnHALProxy, IKirnHAL>,
                                                kirnhal_stub);
        const platform::RpcProxyStubEntry events = KirnHALEventsProxyStubEntry();
        if (SUCCEEDED(result)) result = platform::RpcRegisterInterface(*events.iid, events.proxy, events.stub);
    });
    return result;
}
