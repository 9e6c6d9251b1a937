// The per-client lock: the adapter's device lock taken and given back on
// the client's behalf, with the owner's process id that the dead-client
// sweep reads.
#include "scanner_internal.h"

using namespace halscanner;

namespace {
// Session events that come while the adapter waits for the device are
// handed on after the wait: a client may not make that wait endless.
constexpr DWORD kLongestLockWaitMs = 60000;
}  // namespace

HRESULT CKirnHALScannerBase::LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"CKirnHALScannerBase::raw_LockScanner"));
    if (trace) {
        trace->SetReturnHR(&hr, L"LONG lPID = 0x%08X, LONG* lpStatus = 0x%08X, DWORD dwTimeout = %d", lPID,
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(lpStatus)), dwTimeout);
        trace->AddOutputParams(L"*lpStatus = 0x%08X", lpStatus, FT_LONG, nullptr);
    }
    if (lPID == 0 || !lpStatus) return hr = E_INVALIDARG;

    OwnedBstr result;
    EnterCriticalSection(&m_cs);
    *lpStatus = 0;
    if (!m_pfnControl) {
        hr = E_FAIL;
    } else if (m_bLocked) {
        hr = S_OK;
        m_dwOwnerPID = static_cast<DWORD>(lPID);
    } else {
        DWORD wait = dwTimeout < kLongestLockWaitMs ? dwTimeout : kLongestLockWaitMs;
        // The adapter's wait for the device pumps the apartment's messages,
        // and the calls of other clients run inside it: one that closes its
        // scanner object takes the handshake lock, which an open holds
        // while it takes this object's lock. The object's lock is not held
        // across the wait, so that no two threads can ever take the two in
        // opposite orders; what the wait may have changed is checked after.
        const PFN_LLD_CONTROL control = m_pfnControl;
        void* const device = m_pvDevHandle;
        m_bLockWaiting = true;
        LeaveCriticalSection(&m_cs);
        BOOL locked = control(device, ccLockScanner, nullptr, nullptr, &wait, sizeof wait, nullptr, nullptr,
                              result.Out());
        EnterCriticalSection(&m_cs);
        m_bLockWaiting = false;
        if (locked && (m_pfnControl != control || m_pvDevHandle != device)) {
            // The device was closed while the lock waited for it: the lock
            // is given back, and the caller's lock has failed.
            HALS_WARN(L"The scanner %s was closed while its lock waited for it", m_strSymbolicName.c_str());
            if (m_pfnControl == control) {
                OwnedBstr ignored;
                control(device, ccUnlockScanner, nullptr, nullptr, nullptr, 0, nullptr, nullptr, ignored.Out());
            }
            locked = FALSE;
            hr = E_FAIL;
        } else if (locked || m_bLocked) {
            m_bLocked = true;
            hr = S_OK;
            m_dwOwnerPID = static_cast<DWORD>(lPID);
        } else {
            int code = 0;
            hr = ReadResultXml(*m_pResultXml, result.Get(), 1, &code) && code == 0x8008 ? KIRNHAL_BUSY : E_FAIL;
        }
        std::vector<DWORD> deferred;
        deferred.swap(m_deferredSessionEvents);
        for (DWORD event : deferred) PassSessionEvent(event);
    }
    LeaveCriticalSection(&m_cs);
    HALS_INFO(L"LockScanner Exit. lpStatus = [0x%08X]", *lpStatus);
    return hr;
}

HRESULT CKirnHALScannerBase::UnlockScanner(LONG* lpStatus) {
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"CKirnHALScannerBase::raw_UnlockScanner"));
    if (trace) {
        trace->SetReturnHR(&hr, L"LONG* lpStatus = 0x%08X",
                           static_cast<unsigned>(reinterpret_cast<uintptr_t>(lpStatus)));
        trace->AddOutputParams(L"hr = 0x%08X", &hr, FT_LONG, nullptr);
    }
    if (!lpStatus) return hr = E_INVALIDARG;

    EnterCriticalSection(&m_cs);
    *lpStatus = 0;
    if (!m_pfnControl) {
        hr = E_FAIL;
    } else if (m_bLocked) {
        OwnedBstr result;
        hr = CallLLDControl(ccUnlockScanner, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.Out()) ? S_OK
                                                                                                        : E_FAIL;
        m_bLocked = false;
    } else {
        hr = S_OK;
    }
    ForgetReadBuffers();
    LeaveCriticalSection(&m_cs);
    return hr;
}
