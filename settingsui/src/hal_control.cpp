// The one road by which the module's pages send control codes to the HAL,
// traced, with the caller's missing arguments filled in.
#include "JqScannerQTModuleBase.h"

#include <module_utils/system_error_text.h>

// Passes one control code to the HAL and returns the HAL's own HRESULT, tracing the call on the
// way in and out. Null output or buffer pointers are replaced by locals, so the HAL gets a valid
// address for each of them, while strXMLIn goes through as given. What lands in those locals is
// released before returning; what lands in the caller's own arguments is left to the caller.
HRESULT CJqScannerQTModuleBase::SendHALControl(long lControlCode, BSTR strXMLIn, BSTR* pstrXMLOut,
                                               VARIANT* pvBufIn, VARIANT* pvBufOut) {
    CLogMethods& log = _getLogMethods();
    // Declared ahead of the trace holder, which is given this variable's address: locals are
    // destroyed in reverse order, so result outlives the trace.
    HRESULT result = E_NOINTERFACE;
    CFuncTraceHolder trace;
    trace.Reset(log.NewFuncTrace(L"SendHALControl"));
    if (trace) {
        trace->SetReturnHR(&result,
                           L"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], "
                           L"pvBufOut=[0x%08X]",
                           static_cast<unsigned>(lControlCode), strXMLIn ? strXMLIn : L"NULL",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pstrXMLOut)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufIn)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufOut)));
        trace->AddOutputParams(L"*pstrXMLOut=[0x%08X]", pstrXMLOut, FT_PTR, nullptr, nullptr);
    }
    // With no HAL set, the caller gets the initial E_NOINTERFACE and its output arguments stay
    // untouched.
    if (!m_pHAL) return result;

    BSTR localOut = nullptr;
    VARIANT localIn, localBufOut;
    VariantInit(&localIn);
    VariantInit(&localBufOut);
    BSTR* out = pstrXMLOut ? pstrXMLOut : &localOut;
    HRESULT hr = m_pHAL->Control(lControlCode, strXMLIn, out, pvBufIn ? pvBufIn : &localIn,
                                 pvBufOut ? pvBufOut : &localBufOut);
    result = hr;
    if (FAILED(hr) && (log._getFeatureFlag() & LEC_ERROR)) {
        log.Log(LEC_ERROR, false, L"SendHALControl", L"SendHALControl Exception caught. Error = 0x%08X, Description: %s",
                static_cast<unsigned>(hr), GetSystemErrorText(static_cast<DWORD>(hr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)).c_str());
    }
    // Non-null only if the caller passed no pstrXMLOut and the HAL still produced text; nobody
    // else holds that string, so it is logged and freed here.
    if (localOut) {
        if (log._getFeatureFlag() & LEC_WARNING)
            log.Log(LEC_WARNING, false, L"SendHALControl", L"SendHALControl losing orphaned XML output: %s", localOut);
        SysFreeString(localOut);
    }
    // Clearing is harmless when the caller supplied its own variants, since these are then still
    // empty from VariantInit.
    VariantClear(&localIn);
    VariantClear(&localBufOut);
    return result;
}
