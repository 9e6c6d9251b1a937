// A local server of a fake IKirnHAL class that records every argument it
// receives, as the HAL server's own checks would see them. Started by COM
// with "-Embedding"; ends when its machine root goes away.
#include <KirnHALps.h>

#include <platform/windows.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_hal.h"
#include "variant_text.h"

namespace {

// The methods write their record here before they check their arguments, so a refused call is
// recorded too. GetTypeInfo alone leaves it unchanged.
std::wstring g_last_call;

// Invoke sets only the code and the source for kFakeDispThrow. The description and scode appear
// once the receiver of the EXCEPINFO calls this function.
HRESULT STDMETHODCALLTYPE FillLater(EXCEPINFO* e) {
    e->bstrDescription = SysAllocString(L"filled in later");
    e->scode = E_UNEXPECTED;
    return S_OK;
}

class FakeHAL final : public platform::ComObject<FakeHAL, IKirnHAL> {
public:
    // The dispatch half records what arrived; see fake_hal.h for its members.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        g_last_call = L"GetTypeInfoCount";
        if (!n) return E_INVALIDARG;
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // An unknown name does not stop the loop, so each name gets an id while the result turns to
    // DISP_E_UNKNOWNNAME. For "echo" and "Foo" the ids are 7 and DISPID_UNKNOWN; the comparison
    // ignores case.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        g_last_call = L"Names lcid=" + std::to_wstring(lcid);
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            g_last_call += L" " + std::wstring(names[i]);
            ids[i] = _wcsicmp(names[i], L"Echo") == 0 ? kFakeDispEcho : DISPID_UNKNOWN;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* excep, UINT* arg_err) override {
        g_last_call = L"Invoke id=" + std::to_wstring(id) + L" lcid=" + std::to_wstring(lcid) + L" flags=" +
                      std::to_wstring(flags) + L" result=" + (result ? L"yes" : L"no");
        // Arguments are recorded in rgvarg order, which is the reverse of the call: the last
        // argument comes first.
        for (UINT i = 0; i < params->cArgs; ++i) g_last_call += L" " + show(&params->rgvarg[i]);
        for (UINT i = 0; i < params->cNamedArgs; ++i) g_last_call += L" named=" + std::to_wstring(params->rgdispidNamedArgs[i]);
        switch (id) {
            case kFakeDispEcho:
                if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
                // A caller that wants no result still gets S_OK, and nothing is copied.
                return result ? VariantCopy(result, &params->rgvarg[0]) : S_OK;
            case kFakeDispThrow:
                if (!excep) return E_FAIL;
                excep->wCode = 1001;
                excep->bstrSource = SysAllocString(L"FakeHAL");
                excep->pfnDeferredFillIn = FillLater;
                return DISP_E_EXCEPTION;
            case kFakeDispArgErr:
                if (arg_err) *arg_err = 1;
                return DISP_E_TYPEMISMATCH;
            case kFakeDispRefs: {
                // Arguments in reverse: [2] LONG*, [1] BSTR*, [0] VARIANT*.
                if (params->cArgs != 3 || params->rgvarg[2].vt != (VT_BYREF | VT_I4) ||
                    params->rgvarg[1].vt != (VT_BYREF | VT_BSTR) || params->rgvarg[0].vt != (VT_BYREF | VT_VARIANT))
                    return DISP_E_TYPEMISMATCH;
                *params->rgvarg[2].plVal += 1;
                // The new text is built before the old BSTR it reads from is freed. A NULL BSTR
                // counts as empty: "ab" becomes "ab!" and NULL becomes "!".
                std::wstring text = std::wstring(*params->rgvarg[1].pbstrVal ? *params->rgvarg[1].pbstrVal : L"") + L"!";
                SysFreeString(*params->rgvarg[1].pbstrVal);
                *params->rgvarg[1].pbstrVal = SysAllocString(text.c_str());
                // Clearing first releases what the caller's VARIANT held; setting vt over it would
                // lose a string or array.
                VariantClear(params->rgvarg[0].pvarVal);
                params->rgvarg[0].pvarVal->vt = VT_R8;
                params->rgvarg[0].pvarVal->dblVal = 2.5;
                return S_OK;
            }
            default: return DISP_E_MEMBERNOTFOUND;
        }
    }
    // The record shows the status value as it arrived, before it is overwritten. A pid of 4321
    // gives status 4322, and a timeout of 0 gives S_OK. The status is set even when the timeout
    // stands for a failure code.
    HRESULT STDMETHODCALLTYPE LockScanner(LONG pid, LONG* status, DWORD timeout) override {
        g_last_call = L"Lock pid=" + std::to_wstring(pid) + L" status=" +
                      (status ? std::to_wstring(*status) : L"<null>") + L" timeout=" + std::to_wstring(timeout);
        if (!status) return E_INVALIDARG;
        *status = pid + 1;
        return HRESULT(timeout);  // the test picks the answer
    }
    // Gives a nonzero status together with a code other than S_OK, so a caller can check that both
    // come back.
    HRESULT STDMETHODCALLTYPE UnlockScanner(LONG* status) override {
        g_last_call = std::wstring(L"Unlock status=") + (status ? std::to_wstring(*status) : L"<null>");
        if (!status) return E_INVALIDARG;
        *status = 0x55;
        return KIRNHAL_BUSY;
    }
    HRESULT STDMETHODCALLTYPE Control(LONG cc, BSTR in, BSTR* out, VARIANT* buf_in, VARIANT* buf_out) override {
        // "<zeroed>" and "<set>" tell whether *out was NULL on arrival, which shows if an old
        // value of the caller's leaked through.
        std::wstring seen = L"Control cc=" + std::to_wstring(cc) + L" in=" + show(in) + L" out=" +
                            (out ? (*out ? L"<set>" : L"<zeroed>") : L"<null>") + L" bufin=" + show(buf_in) +
                            L" bufout=" + show(buf_out);
        // The earlier record is kept because the next line replaces it. A kFakeLastCall query is
        // itself recorded, so a second one in a row reports the first.
        std::wstring before = g_last_call;
        g_last_call = seen;
        // All three pointers are needed whatever the code, since the cases below use them
        // unchecked. The call has been recorded by now, so a later kFakeLastCall can show which
        // one was null.
        if (!out || !buf_in || !buf_out) return E_FAIL;
        if (cc == kFakeLastCall) seen = before;
        if (cc != kFakeNullText) *out = SysAllocString(cc == kFakeEmptyText ? L"" : seen.c_str());
        switch (cc) {
            case kFakeSetValue: buf_out->ulVal = 0x0BADF00D; return S_OK;
            case kFakeLldFailed: return KIRNHAL_LLD_FAILED;
            case kFakeBusy: return KIRNHAL_BUSY;
            case kFakeUnlocked: return KIRNHAL_E_UNLOCKED;
            case kFakeByteReply: {
                // This check comes after the text was set, so the failure still carries strXMLOut.
                if (buf_in->vt != (VT_ARRAY | VT_UI1)) return E_FAIL;
                const ULONG n = buf_in->parray->rgsabound[0].cElements;
                SAFEARRAY* reply = SafeArrayCreateVector(VT_UI1, 0, n);
                // With n = 3, reply byte 0 takes input byte 2, so 1, 2, 3 comes back as 3, 2, 1.
                for (ULONG i = 0; i < n; ++i)
                    static_cast<BYTE*>(reply->pvData)[i] = static_cast<BYTE*>(buf_in->parray->pvData)[n - 1 - i];
                // The old contents go before the array is stored. buf_out then owns the reply, and
                // whoever clears buf_out destroys it.
                VariantClear(buf_out);
                buf_out->vt = VT_ARRAY | VT_UI1;
                buf_out->parray = reply;
                return S_OK;
            }
            case kFakeEmptyWithValue:
                VariantClear(buf_out);
                buf_out->lVal = 77;
                return S_OK;
            default: return S_OK;
        }
    }
    // Boundaries 1 to 6 succeed; 0 and 7 are the nearest values that give the error.
    HRESULT STDMETHODCALLTYPE Read(BSTR name, BSTR meta, LONG boundary) override {
        g_last_call = L"Read name=" + show(name) + L" meta=" + show(meta) + L" boundary=" + std::to_wstring(boundary);
        return boundary >= 1 && boundary <= 6 ? S_OK : KIRNHAL_E_BAD_SESSION_LEVEL;
    }
};

// An unset PLATFORM_ROOT counts as a missing root, so the server then leaves its loop at the first
// test.
bool root_exists() {
    const char* root = getenv("PLATFORM_ROOT");
    struct stat st;
    return root && stat(root, &st) == 0;
}

}  // namespace

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 5;
    // The pair is registered before the class object, so the stub is in place when the first
    // client call arrives. Exit codes 5, 6 and 7 tell which startup step failed.
    if (FAILED(KirnHALRegisterProxyStub())) return 6;
    DWORD cookie = 0;
    {
        // The inner block ends this function's own reference to the factory before the loop
        // starts, well ahead of CoUninitialize.
        auto factory = platform::ClassFactory<FakeHAL>::make();
        if (FAILED(CoRegisterClassObject(CLSID_FakeKirnHAL, factory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                         &cookie)))
            return 7;
    }
    // Calls into a single-threaded apartment are delivered while its thread pumps messages, so
    // this loop is what lets the fake answer at all.
    while (root_exists()) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Wakes for input or after 500 ms. The timeout makes the loop look at the root again even
        // when no client calls, so an idle server ends about half a second after the root has
        // gone.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
    }
    // The class object is withdrawn while COM is still initialized on this thread.
    CoRevokeClassObject(cookie);
    CoUninitialize();
    return 0;
}
