// One text for a BSTR or VARIANT, so that the fake server's record of what it
// received and the test's expectations are written the same way.
#pragma once
#include <platform/oleauto.h>

#include <cwchar>
#include <string>

inline std::wstring show(BSTR s) { return s ? L"[" + std::wstring(s, SysStringLen(s)) + L"]" : L"<null>"; }

inline std::wstring show(const VARIANT* v) {
    if (!v) return L"<null>";
    wchar_t text[64];
    swprintf(text, 64, L"vt=%u:", unsigned(v->vt));
    std::wstring s = text;
    switch (v->vt) {
        case VT_I4:
        case VT_UI4: s += std::to_wstring(v->ulVal); break;
        case VT_I8: s += std::to_wstring(v->llVal); break;
        case VT_BSTR: s += show(v->bstrVal); break;
        case VT_ARRAY | VT_UI1: {
            SAFEARRAY* sa = v->parray;
            s += std::to_wstring(sa->rgsabound[0].cElements) + L" bytes";
            for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i)
                s += L" " + std::to_wstring(static_cast<BYTE*>(sa->pvData)[i]);
            break;
        }
        default: break;
    }
    return s;
}
