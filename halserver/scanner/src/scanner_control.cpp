// Control: the KIRNHAL_CC_ codes, each mapped onto an adapter command or
// handled by the scanner object itself.
#include "control_codes.h"
#include "scanner_internal.h"
#include "presence.h"

#include <cstring>
#include <cwchar>
#include <new>

using namespace halscanner;

namespace {
// The reply of a pass-through is allocated before the adapter is asked, so
// a caller may not ask the server for any size it likes.
constexpr ULONG kLongestPassThroughReply = 16u << 20;

// Accepts just a one-dimensional, zero-based array of single bytes, because the callers read
// pvData and the first bound directly. An array of no elements passes; a VARIANT with VT_BYREF
// does not.
bool IsByteArray(const VARIANT* v) {
    if (v->vt != (VT_ARRAY | VT_UI1) || !v->parray) return false;
    const SAFEARRAY* a = v->parray;
    return a->cDims == 1 && a->cbElements == 1 && a->rgsabound[0].lLbound == 0;
}

bool Is32BitInteger(const VARIANT* v) { return v->vt == VT_I4 || v->vt == VT_UI4; }

// The 32-bit answers land in the caller's value field; a VARIANT the caller
// left empty is given the type, or its value would not travel back.
ULONG* Value32Of(VARIANT* v) {
    if (v->vt == VT_EMPTY) v->vt = VT_UI4;
    return &v->ulVal;
}
}  // namespace

// Logs the call, checks the out pointers and hands the masked code to DispatchControl. Exceptions
// are turned into HRESULTs here, so none crosses the interface to the caller.
HRESULT CKirnHALScannerBase::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
    HRESULT hr = E_FAIL;
    // The trace keeps the address of hr, so hr must be declared before it to outlive it, and the
    // returns below assign hr so that the trace shows the real result.
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"CKirnHALScannerBase::raw_Control"));
    if (trace) {
        // The caller's text goes into the format itself, so its own '%' must
        // not be read as a conversion.
        std::wstring text;
        // For example, "50%" becomes "50%%", which the formatter prints as "50%" again.
        for (wchar_t c : Quoted(strXMLIn)) text.append(c == L'%' ? L"%%" : std::wstring(1, c));
        const std::wstring format = L"lCC = 0x%08X, strXMLIn = " + text +
                                    L", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X";
        // The pointers are cut to their low 32 bits to fit %08X; they only serve to tell calls
        // apart in the log.
        trace->SetReturnHR(&hr, format.c_str(), static_cast<unsigned>(lCC),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(strXMLOut)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufIn)),
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(pvBufOut)));
        trace->AddOutputParams(L"hr = 0x%08X", &hr, FT_LONG, nullptr);
    }
    // strXMLIn is not checked here and may be null; the codes that need it test it themselves.
    if (!strXMLOut || !pvBufIn || !pvBufOut) return hr = E_FAIL;
    if (static_cast<DWORD>(lCC) & KIRNHAL_CC_NONSTANDARD) return hr = E_NOTIMPL;

    const DWORD cc = static_cast<DWORD>(lCC);
    // Splits the code for the log: 0x12345678 shows as CC 0x78, Flags 0x12 and Value 0x3456.
    HALS_DATA_INFO(L"STANDARD CONTROL CODE: CC: 0x%02X, Flags: 0x%02X, Value: 0x%04X", cc & 0xFF, cc >> 24,
                   (cc >> 8) & 0xFFFF);
    try {
        hr = DispatchControl(lCC & KIRNHAL_CC_MASK, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    return hr;
}

// The adapter table is asked first, so a code listed there never reaches the switch.
HRESULT CKirnHALScannerBase::DispatchControl(LONG code, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                             VARIANT* pvBufOut) {
    if (const AdapterCode* entry = FindAdapterCode(code))
        return AdapterControl(*entry, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    switch (code) {
    case KIRNHAL_CC_CONNECT:
        return Connect();
    case KIRNHAL_CC_DISCONNECT:
        return m_pfnControl ? CloseScanner() : E_FAIL;
    case KIRNHAL_CC_ALLOCATE_RBLOCKS:
        return AllocateRasterBlocks(strXMLIn, strXMLOut);
    case KIRNHAL_CC_RELEASE_RBLOCKS:
        m_pRasterBlocks.Reset();
        return S_OK;
    case KIRNHAL_CC_ALLOCATEVBUFF:
        return AnnounceVBuffer(strXMLIn);
    case KIRNHAL_CC_RELEASEVBUFF:
        return WithdrawVBuffer(strXMLIn);
    case KIRNHAL_CC_PASS_THROUGH:
        return PassThrough(strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    case KIRNHAL_CC_DISABLE_BUTTON_THREAD:
        if (pvBufIn->vt != VT_UI4) {
            HALS_ERROR(L"KIRNHAL_CC_DISABLE_BUTTON_THREAD Failed: incorrect type for Process Id");
            return E_FAIL;
        }
        // Without a parent there is nothing to register with, and the call still succeeds.
        if (m_pParent) m_pParent->AddScanner(this, pvBufIn->ulVal);
        return S_OK;
    case KIRNHAL_CC_ENABLE_BUTTON_THREAD:
        if (m_pParent) m_pParent->RemoveScanner(this);
        return S_OK;
    case KIRNHAL_CC_SET_PROCESS_ID:
        if (pvBufIn->vt != VT_UI4) {
            HALS_ERROR(L"KIRNHAL_CC_SET_PROCESS_ID Failed: incorrect type for Process Id");
            return E_FAIL;
        }
        m_dwOwnerPID = pvBufIn->ulVal;
        return S_OK;
    // A code that neither the table nor the switch knows does nothing and reports success.
    default:
        return S_OK;
    }
}

// Runs one table entry: checks the caller's VARIANTs, points the command at their memory, calls
// the adapter, then logs and converts the outcome as the entry says. The type checks come before
// the call, so a wrong type never reaches the adapter.
HRESULT CKirnHALScannerBase::AdapterControl(const halscanner::AdapterCode& entry, BSTR strXMLIn, BSTR* strXMLOut,
                                            VARIANT* pvBufIn, VARIANT* pvBufOut) {
    if (!m_pfnControl) return E_FAIL;
    // CheckedValue32 wants VT_I4 or VT_UI4 already set and refuses an empty VARIANT; plain Value32
    // lets Value32Of give an empty one its type.
    if (entry.outValue == OutValue::CheckedValue32 && !Is32BitInteger(pvBufOut)) return E_INVALIDARG;
    // With the scanner closed, status is answered here with a value of 0 and a failure, without
    // asking the adapter.
    if (entry.code == KIRNHAL_CC_STATUS && !m_bOpen) {
        *Value32Of(pvBufOut) = 0;
        HALS_ERROR(L"KIRNHAL_CC_STATUS: Scanner is not opened");
        return E_FAIL;
    }

    void* in = nullptr;
    size_t inSize = 0;
    // in points straight into the caller's VARIANT and nothing is copied. The types must match
    // exactly: VT_I4 fails where UI4 is expected.
    switch (entry.inBytes) {
    case InBytes::None:
        break;
    case InBytes::UI4:
        if (pvBufIn->vt != VT_UI4) return E_FAIL;
        in = &pvBufIn->ulVal;
        inSize = sizeof(ULONG);
        break;
    case InBytes::I8:
        if (pvBufIn->vt != VT_I8) return E_FAIL;
        in = &pvBufIn->llVal;
        inSize = sizeof(LONGLONG);
        break;
    case InBytes::ByteArray:
        if (!IsByteArray(pvBufIn)) return E_FAIL;
        in = pvBufIn->parray->pvData;
        inSize = pvBufIn->parray->rgsabound[0].cElements;
        break;
    }
    // A command without an answer value gets null for both the buffer and its size; otherwise the
    // adapter writes directly into pvBufOut.
    ULONG* value = entry.outValue == OutValue::None ? nullptr : Value32Of(pvBufOut);
    size_t valueSize = value ? sizeof(ULONG) : 0;

    OwnedBstr result;
    const BOOL ok = CallLLDControl(entry.command, entry.textIn ? strXMLIn : nullptr,
                                   entry.textOut ? strXMLOut : nullptr, in, inSize, value,
                                   value ? &valueSize : nullptr, result.Out());
    if (ok) {
        switch (entry.successLine) {
        case SuccessLine::OutText:
            HALS_DATA_INFO(L"%s: %s", entry.name,
                           Quoted(entry.textOut ? *strXMLOut : nullptr).c_str());
            break;
        case SuccessLine::Value32:
            HALS_DATA_INFO(L"%s: \"%u\"", entry.name, value ? *value : 0u);
            break;
        case SuccessLine::ResultXml:
            HALS_DATA_INFO(L"%s: %s", entry.name, Quoted(result.Get()).c_str());
            break;
        }
        return S_OK;
    }
    if (entry.logFailure) HALS_ERROR(L"%s Failed: %s", entry.name, Quoted(result.Get()).c_str());
    // The failure XML replaces whatever strXMLOut held, which is freed first. Without a result
    // text the old string stays.
    if (entry.resultToTextOut && result.Get()) {
        SysFreeString(*strXMLOut);
        *strXMLOut = SysAllocString(result.Get());
    }
    // Any adapter failure becomes this one code; the details are only in the result XML.
    return KIRNHAL_LLD_FAILED;
}

namespace {
// Looks only for the service's registry key, so it says nothing about whether the service is
// running. A key that cannot be opened for any reason counts as not installed.
bool MultiScannerInstalled() {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(L"SYSTEM\\CurrentControlSet\\services\\") + KIRN_MULTISCANNER_SERVICE;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}
}  // namespace

// Connecting twice is harmless: an open scanner answers S_OK at once. Otherwise it tries to open
// the device, and tries a second time only after waiting for the multi-scanner service.
HRESULT CKirnHALScannerBase::Connect() {
    if (!m_pfnControl) return E_FAIL;
    if (m_bOpen) return S_OK;
    HALS_INFO(L"Attempting to connect to scanner: %s", m_strSymbolicName.c_str());
    if (OpenDevice()) return S_OK;
    // A scanner that is not attached is not coming back by waiting: its
    // client hears so at once.
    if (!DeviceObjectHeld() && MultiScannerInstalled() && IsDevicePresent(m_strSymbolicName)) {
        // The multi-scanner service has ended (with the engine's device
        // object): the service's own object brings it back, and a client
        // that comes meanwhile waits for it rather than failing.
        HALS_WARN(L"The multi-scanner service does not hold the scanner %s; waiting for it", m_strSymbolicName.c_str());
        const DWORD start = GetTickCount();
        // The wait ends when the device object is held again, the scanner is gone or the time is
        // up. The unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10
        // is 32 ms.
        while (!DeviceObjectHeld() && IsDevicePresent(m_strSymbolicName) &&
               GetTickCount() - start < kServiceBackWaitMs)
            Sleep(100);
        // Tried whichever way the wait ended, so this call decides the result.
        if (OpenDevice()) return S_OK;
    }
    HALS_ERROR(L"Failed connecting to scanner: %s", m_strSymbolicName.c_str());
    return E_FAIL;
}

// Sends the caller's bytes to the adapter and, when direction is 1, returns its reply as a new
// byte array in pvBufOut.
HRESULT CKirnHALScannerBase::PassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) {
    if (!m_pfnControl || !IsByteArray(pvBufIn)) return E_FAIL;
    unsigned direction = 0, unused = 0, replySize = 0;
    // Needs all three hexadecimal numbers, although the second is not used. "0x00000001 0x00000000
    // 0x00000040" means direction 1 and a reply of up to 64 bytes.
    if (!strXMLIn || swscanf(strXMLIn, L"0x%08X 0x%08X 0x%08X ", &direction, &unused, &replySize) < 3)
        return KIRNHAL_LLD_FAILED;

    SAFEARRAY* reply = nullptr;
    if (direction == 1) {
        // The limit itself, 16777216 bytes, is still allowed; one more is refused before anything
        // is allocated.
        if (replySize > kLongestPassThroughReply) return E_OUTOFMEMORY;
        reply = SafeArrayCreateVector(VT_UI1, 0, replySize);
        if (!reply) return E_OUTOFMEMORY;
        // Whatever the adapter does not write goes back to the caller: it
        // must not be the server's memory.
        if (replySize) std::memset(reply->pvData, 0, replySize);
        reply->fFeatures |= FADF_FIXEDSIZE;
    }
    // Goes in as the room in the reply buffer and is read back as the number of bytes the adapter
    // wrote; it is 0 when no reply is wanted.
    size_t size = reply ? replySize : 0;
    OwnedBstr result;
    const BOOL ok = CallLLDControl(ccPassThrough, strXMLIn, strXMLOut, pvBufIn->parray->pvData,
                                   pvBufIn->parray->rgsabound[0].cElements, reply ? reply->pvData : nullptr,
                                   &size, result.Out());
    if (!ok) {
        // The reply has not been handed to pvBufOut yet, so it must be destroyed here or it would
        // leak.
        if (reply) {
            reply->fFeatures &= ~FADF_FIXEDSIZE;
            SafeArrayDestroy(reply);
        }
        HALS_ERROR(L"KIRNHAL_CC_PASS_THROUGH Failed: %s", Quoted(result.Get()).c_str());
        return KIRNHAL_LLD_FAILED;
    }
    if (reply) {
        // Shortens the array to what was written by changing its bound: if 64 bytes were asked for
        // and 10 came, the caller sees 10 elements.
        if (size < replySize) reply->rgsabound[0].cElements = static_cast<ULONG>(size);
        // Frees what the caller's VARIANT held before the reply takes its place; from then on the
        // VARIANT owns the array. Without a reply pvBufOut is not touched.
        VariantClear(pvBufOut);
        pvBufOut->vt = VT_ARRAY | VT_UI1;
        pvBufOut->parray = reply;
    }
    HALS_DATA_INFO(L"KIRNHAL_CC_PASS_THROUGH: %s", Quoted(*strXMLOut).c_str());
    return S_OK;
}
