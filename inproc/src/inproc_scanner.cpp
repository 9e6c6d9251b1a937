// The in-process HAL's IKirnHAL half: argument checks, the lock flag, the
// routing of control codes and binding to the HAL server named in the
// connect request.
#include "inproc_scanner.h"

#include <KirnHALClasses.h>
#include <KirnHALps.h>

#include <platform/threads.h>
#include <shared/xmlstore.h>

#include <cwctype>

namespace {

// Keeps a null BSTR from reaching a %s format in the log calls.
const wchar_t* text_or_null(BSTR s) { return s ? s : L"NULL"; }

// For log output only: on a 64-bit build the upper half of the address is dropped to fit the
// 0x%08X format.
unsigned pointer_bits(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Cuts white space at both ends. For two spaces, "{x}" and a line break, b stops at 2 and e at 5,
// which leaves "{x}". Text made up only of white space gives an empty string, because b runs up to
// e.
std::wstring trimmed(const std::wstring& s) {
    size_t b = 0, e = s.size();
    while (b < e && iswspace(s[b])) ++b;
    while (e > b && iswspace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

CKirnHALScannerInProc::CKirnHALScannerInProc()
    : m_strScannerModel(L"PX4820"), m_strModuleName(L"PX4820IP.dll"), m_strUIModuleName(L"PX4820Wz.dll") {
    SetLogObject2(GetGlobalLogObject());
    InitializeCriticalSection(&m_csLock);
    // Copies the class ids that HALIDList later reports. Both loops run over 10 entries, so the
    // table, the member array and the two bounds have to change together.
    for (int i = 0; i < 10; ++i) m_strHALCLSIDs[i] = kKirnHALClasses[i].clsid;
}

CKirnHALScannerInProc::~CKirnHALScannerInProc() {
    // Neither an unlock nor a disconnect is sent: releasing the server's
    // object lets the server clean up after this client.
    m_pActivityStatus.Reset();
    m_pMetaBuffer.Reset();
    m_pHAL.Reset();
    DeleteCriticalSection(&m_csLock);
}

// Builds the list as one line of XML, with 31 spaces standing where line breaks might be expected.
// Each ID attribute is the index of the class id in the table, from 0 to 9.
std::wstring CKirnHALScannerInProc::HALIDList() const {
    const std::wstring indent(31, L' ');
    std::wstring text = L"<HALIDList ScannerModel=\"" + m_strScannerModel + L"\">";
    for (int i = 0; i < 10; ++i) {
        text += indent + L"<HALGUID ID=\"" + std::to_wstring(i) + L"\">" + m_strHALCLSIDs[i] + L"</HALGUID>";
    }
    return text + indent + L"</HALIDList>";
}

HRESULT CKirnHALScannerInProc::raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
    _LogFmtInfo(L"LockScanner Entered");
    _LogFmtInfo(L"LockScanner Params: PID = 0x%08X, DWORD dwTimeout = %d", static_cast<unsigned>(lPID),
                static_cast<int>(dwTimeout));
    // Arguments are checked before the connection, so a bad call gets E_INVALIDARG even when no
    // server is bound. Neither early return touches the lock flag.
    if (lPID == 0 || !lpStatus) return E_INVALIDARG;
    if (!m_pHAL) return E_NOTIMPL;
    HRESULT hr;
    // Held across the server call so that the flag and the request change together. Another
    // thread's lock or unlock on this object waits for as long as the server takes to answer.
    EnterCriticalSection(&m_csLock);
    *lpStatus = 0;
    // Locked even when the server refuses: the server's own lock check then
    // refuses the reads of a client that does not hold the scanner.
    m_bLocked = true;
    hr = m_pHAL->LockScanner(lPID, lpStatus, dwTimeout);
    LeaveCriticalSection(&m_csLock);
    // Anything other than S_OK is logged as an error, success codes such as S_FALSE included, and
    // goes back to the caller unchanged.
    if (hr != S_OK) {
        _LogFmtError(L"CKirnHALScannerInProc::raw_LockScanner HAL Service threw exception 0x%08X on LockScanner",
                     static_cast<unsigned>(hr));
        return hr;
    }
    _LogFmtInfo(L"LockScanner Exit. [0x%08X]", static_cast<unsigned>(*lpStatus));
    return hr;
}

HRESULT CKirnHALScannerInProc::raw_UnlockScanner(LONG* lpStatus) {
    _LogFmtInfo(L"UnlockScanner Entered");
    if (!lpStatus) return E_INVALIDARG;
    // An unlock without a preceding lock, or a second one in a row, ends here without a call to
    // the server.
    if (!m_bLocked) return E_FAIL;
    if (!m_pHAL) return E_NOTIMPL;
    EnterCriticalSection(&m_csLock);
    // Cleared before the server answers, so reads through this object are refused from now on even
    // if the server reports a failure.
    m_bLocked = false;
    *lpStatus = 0;
    HRESULT hr = m_pHAL->UnlockScanner(lpStatus);
    LeaveCriticalSection(&m_csLock);
    if (hr != S_OK) {
        _LogFmtError(L"CKirnHALScannerInProc::raw_UnlockScanner HAL Service threw exception 0x%08X on UnlockScanner",
                     static_cast<unsigned>(hr));
        return hr;
    }
    _LogFmtInfo(L"UnlockScanner Exit. [0x%08X]", static_cast<unsigned>(*lpStatus));
    return hr;
}

HRESULT CKirnHALScannerInProc::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::raw_Read");
    if (trace) {
        trace->LogParams(L"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                         text_or_null(strMMRasterName), text_or_null(strMMMetaData),
                         static_cast<unsigned>(lSessionBoundary));
    }
    // The flag says only that this client asked for the lock. It spares the server calls from
    // clients that never did, while the server decides who really holds the scanner.
    if (!m_bLocked) return KIRNHAL_E_UNLOCKED;
    // Both ends of the range are valid levels.
    if (lSessionBoundary < KIRN_BOUNDARY_BAND || lSessionBoundary > KIRN_BOUNDARY_SESSION) {
        return KIRNHAL_E_BAD_SESSION_LEVEL;
    }
    if (!m_pHAL) return E_UNEXPECTED;
    HRESULT hr = m_pHAL->Read(strMMRasterName, strMMMetaData, lSessionBoundary);
    if (hr != S_OK) {
        _LogFmtError(L"CKirnHALScannerInProc::raw_Read HAL Service threw exception 0x%08X on Read",
                     static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT CKirnHALScannerInProc::Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                       VARIANT* pvBufOut) {
    // Callers must have checked that m_pHAL is set. The outputs are passed straight through, so
    // whatever the server returns in them belongs to the original caller.
    HRESULT hr = m_pHAL->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    if (hr != S_OK) {
        _LogFmtError(L"CKirnHALScannerInProc::raw_Control HAL Service threw exception 0x%08X on Control",
                     static_cast<unsigned>(hr));
    }
    return hr;
}

HRESULT CKirnHALScannerInProc::raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                           VARIANT* pvBufOut) {
    LOG_FUNC_TRACE(trace, L"CKirnHALScannerInProc::raw_Control");
    if (trace) {
        trace->LogParams(L"lCC = 0x%08X, strXMLIn = \"%s\", strXMLOut = 0x%08X, pvBufIn = 0x%08X, pvBufOut = 0x%08X",
                         static_cast<unsigned>(lCC), text_or_null(strXMLIn), pointer_bits(strXMLOut),
                         pointer_bits(pvBufIn), pointer_bits(pvBufOut));
    }
    // All three pointers are required even for codes that use none of them, so the branches below
    // can write to strXMLOut without checking it again.
    if (!pvBufIn || !pvBufOut || !strXMLOut) {
        _LogFmtError(L"NULL argument error");
        return E_FAIL;
    }
    const auto cc = static_cast<DWORD>(lCC);
    // Bit 31 marks a module code and bit 30 one that is not supported here: 0x80000005 goes to the
    // server, while 0xC0000005 gets E_NOTIMPL.
    if (cc & 0x80000000u) {
        if (cc & 0x40000000u) return E_NOTIMPL;
        if (!m_pHAL) {
            _LogFmtError(L"No HAL Service opened");
            return E_FAIL;
        }
        return Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    }
    // Splits a standard code into its fields: 0x01023405 is code 0x05, flags 0x01 and value
    // 0x0234.
    _LogFmtInfo(L"STANDARD CONTROL CODE: CC = 0x%02X, Flags = 0x%02X, Value = 0x%04X", cc & 0xFFu, cc >> 24,
                (cc >> 8) & 0xFFFFu);
    const DWORD code = cc & 0xFFu;
    if (code == KIRNHAL_CC_GET_SCANNERS) {
        // Answered from the local table, so a client can ask which servers exist before it has
        // connected to one. The caller owns the returned string.
        std::wstring list = HALIDList();
        *strXMLOut = SysAllocStringLen(list.data(), static_cast<UINT>(list.size()));
        return *strXMLOut ? S_OK : E_OUTOFMEMORY;
    }
    // Has to come before the m_pHAL check below, because connecting is what sets m_pHAL.
    if (code == KIRNHAL_CC_CONNECT) return Connect(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
    // A client cannot name its own process id to the server: that is the
    // binding's job.
    if (code >= KIRNHAL_CC_SET_PROCESS_ID) return E_NOTIMPL;
    if (!m_pHAL) return E_NOTIMPL;
    return Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

HRESULT CKirnHALScannerInProc::Connect(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                       VARIANT* pvBufOut) {
    MSXML6StoreSTL store;
    if (!store.Initialize()) {
        _LogFmtError(L"Couldn't create an IXMLObj");
        return E_FAIL;
    }
    std::wstring rootText;
    // Each step needs the one before it, and the short circuit stops at the first failure. The
    // text of the root node is the class id of the server to open.
    if (!strXMLIn || !store.LoadXML(strXMLIn) || !store.MoveToRoot() || !store.GetNodeText(rootText)) {
        _LogFmtError(L"Couldn't seek to XML root");
        return E_FAIL;
    }
    // Trimmed first so that white space around the id does not spoil the length check. The
    // registry form has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
    rootText = trimmed(rootText);
    CLSID clsid{};
    // Only the registry form of a class id is taken here: a ProgID would
    // let the request name any class by another route.
    if (rootText.size() != 38 || FAILED(IIDFromString(rootText.c_str(), &clsid))) {
        _LogFmtError(L"Couldn't parse a CLSID from XML");
        return E_FAIL;
    }
    // The server is bound once; a later connect request skips this block and is simply forwarded.
    if (!m_pHAL) {
        // The server lives in another process: its calls need the proxy.
        KirnHALRegisterProxyStub();
        platform::ComPtr<IKirnHAL> hal;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&hal));
        if (FAILED(hr)) {
            _LogFmtError(L"Couldn't CoCreate a \"%s\"", rootText.c_str());
            return hr;
        }
        m_pHAL = hal;
        VARIANT pid, none;
        VariantInit(&pid);
        VariantInit(&none);
        pid.vt = VT_UI4;
        pid.ulVal = GetCurrentProcessId();
        BSTR out = nullptr;
        // Goes to the server directly, because raw_Control refuses this code. The id comes from
        // the system and not from the request, so the client has no say in it.
        hr = m_pHAL->Control(KIRNHAL_CC_SET_PROCESS_ID, nullptr, &out, &pid, &none);
        SysFreeString(out);
        VariantClear(&none);
        if (hr != S_OK) {
            _LogFmtError(L"Couldn't CoCreate a \"%s\"", rootText.c_str());
            return hr;
        }
    }
    _LogFmtInfo(L"HAL Service Opened - \"%s\"", rootText.c_str());
    // The server sees the connect request too, after it has learned the process id.
    return Forward(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
}

// For callers that have no use for the outputs. It goes through raw_Control, so the same routing
// and refusals apply as for an outside client.
HRESULT CKirnHALScannerInProc::SendHALControl(LONG lControlCode, BSTR strXMLIn) {
    BSTR out = nullptr;
    VARIANT in, result;
    VariantInit(&in);
    VariantInit(&result);
    _LogFmtInfo(L"lControlCode = [0x%08X], strXMLIn=%s, pstrXMLOut=[0x%08X], pvBufIn=[0x%08X], pvBufOut=[0x%08X]",
                static_cast<unsigned>(lControlCode), text_or_null(strXMLIn), pointer_bits(&out), pointer_bits(&in),
                pointer_bits(&result));
    HRESULT hr = raw_Control(lControlCode, strXMLIn, &out, &in, &result);
    // The output string belongs to this method once the call returns, so it is logged and freed
    // here or it would leak.
    if (out) {
        _LogFmtWarn(L"SendHALControl losing orphaned XML output: %s", out);
        SysFreeString(out);
    }
    // Only result can have been filled by the call as an output; in was sent empty and needs no
    // clearing.
    VariantClear(&result);
    return hr;
}
