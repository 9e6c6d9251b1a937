// The two text calls a HAL client makes most: a Control with a text in, and
// the announcement of a named buffer it made. Shared by the test client and
// the read benchmark.
#pragma once
#include <KirnHAL.h>

#include <string>

namespace haltext {

// A Control call with a text in and nothing else; its HRESULT.
inline HRESULT ControlText(IKirnHAL* hal, LONG code, const std::wstring& text) {
    if (!hal) return E_POINTER;
    BSTR in = SysAllocString(text.c_str()), out = nullptr;
    VARIANT none, back;
    VariantInit(&none);
    VariantInit(&back);
    const HRESULT hr = hal->Control(code, in, &out, &none, &back);
    SysFreeString(in);
    SysFreeString(out);
    VariantClear(&back);
    return hr;
}

// KIRNHAL_CC_ALLOCATEVBUFF for a buffer of this name and size.
inline HRESULT Announce(IKirnHAL* hal, const std::wstring& name, LONGLONG size) {
    return ControlText(hal, KIRNHAL_CC_ALLOCATEVBUFF,
                       L"<Parameters><MMFName>" + name + L"</MMFName><ReqSize>" + std::to_wstring(size) +
                           L"</ReqSize></Parameters>");
}

}  // namespace haltext
