// The scanner object's life: binding the adapter, cleaning up what a client
// left behind, opening and releasing the device, and the worker thread that
// the service's own object runs while its device is present.
#include "scanner_internal.h"

#include <shared/win32utils.h>

#include <mutex>

#include <device_names.h>

using namespace halscanner;

namespace {
// How long a start or stop of the worker thread waits for it.
constexpr DWORD kThreadHandshakeMs = 60000;
// The multi-scanner service's names for the engine driver's device objects.
constexpr wchar_t kEnginePrefix[] = L"PX4820";

// The adapter's open and close each ask the multi-scanner service through
// a handshake whose request and answer events are shared by name: two
// requests of this process at once would be served as one, and the other
// would wait for an answer that never comes. The button thread's open and a
// client's connect take turns. The lock is the thread's again inside its
// own turn: an open waiting for the device pumps the apartment's messages,
// and a client's close of another scanner object that comes in meanwhile
// runs on this thread (it releases the very device the open waits for).
std::recursive_mutex& HandshakeLock() {
    static std::recursive_mutex lock;
    return lock;
}

void CloseAndForget(HANDLE& handle) {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}
}  // namespace

CKirnHALScannerBase::CKirnHALScannerBase(IHALScannerParent* pParent, const wchar_t* strSymbolicName,
                                         const wchar_t* strLLDName, bool bServiceOwned)
    : m_pParent(pParent),
      m_bServiceOwned(bServiceOwned),
      m_strSymbolicName(strSymbolicName ? strSymbolicName : L""),
      m_strLLDName(strLLDName ? strLLDName : L"") {
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"CKirnHALScannerBase"));
    CoFreeUnusedLibraries();
    InitializeCriticalSection(&m_cs);

    HALS_INFO(L"Attempting to load LLD named %s", m_strLLDName.c_str());
    m_hLLD = LoadLibraryW(m_strLLDName.c_str());
    if (!m_hLLD) {
        HALS_ERROR(L"Failed to Load LLD Name: %s, GetLastError=0x%08X", m_strLLDName.c_str(), GetLastError());
    } else {
        auto control = reinterpret_cast<PFN_LLD_CONTROL>(GetProcAddress(m_hLLD, "Control"));
        if (!control) HALS_ERROR(L"Failed to import Control function, GetLastError=0x%08X", GetLastError());
        auto read = reinterpret_cast<PFN_LLD_READ>(GetProcAddress(m_hLLD, "Read"));
        if (!read) HALS_ERROR(L"Failed to import Read function, GetLastError=0x%08X", GetLastError());
        if (control && read) {
            m_pfnControl = control;
            m_pfnRead = read;
        } else {
            FreeLibrary(m_hLLD);
            m_hLLD = nullptr;
        }
    }
    m_pResultXml = std::make_unique<MSXML6StoreSTL>();
    m_pOperationXml = std::make_unique<MSXML6StoreSTL>();
}

CKirnHALScannerBase::~CKirnHALScannerBase() {
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"CKirnHALScannerBase::~CKirnHALScannerBase"));
    // A service-owned object destroyed without its stop event must not leave
    // a thread running on a freed object.
    StopWorkerThread();
    ForgetHolder();

    for (auto& [name, mapping] : m_mapVBuffers) {
        HALS_WARN(L"Closing orphaned MMFile: %s", name.c_str());
        if (mapping) CloseHandle(mapping);
    }
    m_mapVBuffers.clear();
    ForgetReadBuffers();
    m_pRasterBlocks.Reset();
    m_classObjects.clear();
    m_pResultXml.reset();
    m_pOperationXml.reset();

    CloseScanner();
    UnloadLLD();
    DeleteCriticalSection(&m_cs);
}

BOOL CKirnHALScannerBase::CallLLDControl(DWORD dwCode, const wchar_t* strIn, BSTR* pstrOut, void* pIn,
                                         size_t stSizeIn, void* pOut, size_t* pstOutSize, BSTR* pstrResult) {
    if (!m_pfnControl) return FALSE;
    void* handle = (dwCode & CC_FLAG_DEVICE) ? m_pvDevHandle : nullptr;
    return m_pfnControl(handle, dwCode, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutSize, pstrResult);
}

void CKirnHALScannerBase::UnloadLLD() {
    m_pfnControl = nullptr;
    m_pfnRead = nullptr;
    if (m_hLLD) FreeLibrary(m_hLLD);
    m_hLLD = nullptr;
}

BOOL CKirnHALScannerBase::OpenDevice() {
    if (!m_pfnControl || m_bOpen) return m_bOpen;
    ULONGLONG handle = 0;
    size_t size = sizeof handle;
    OwnedBstr result;
    std::lock_guard handshake(HandshakeLock());
    m_bOpen = CallLLDControl(ccOpenDevice, m_strSymbolicName.c_str(), nullptr, nullptr, 0, &handle, &size,
                             result.Out());
    if (m_bOpen) {
        m_bHeldAtOpen = DeviceObjectHeld();
        ForgetHolder();
        if (const DWORD holder = m_bHeldAtOpen ? ServiceProcessId(KIRN_MULTISCANNER_SERVICE) : 0)
            m_hHolderAtOpen = OpenProcess(SYNCHRONIZE, FALSE, holder);
        // Session events read the handle on the service control thread.
        EnterCriticalSection(&m_cs);
        m_pvDevHandle = reinterpret_cast<void*>(static_cast<uintptr_t>(handle));
        LeaveCriticalSection(&m_cs);
    }
    return m_bOpen;
}

void CKirnHALScannerBase::ReleaseDevice() {
    if (!m_pfnControl || !m_bOpen) return;
    // Every handle given up asks the adapter to let the engine go first, not
    // only one whose object has passed session events on before: the
    // service's own object never passes any on, and a close alone leaves the
    // engine loaded, holding the scanner, while any other handle of this
    // process is open; the other handles load it again when they next call.
    if (m_pvDevHandle) {
        DWORD event = SESSION_EVENT_RELEASE_DEVICE;
        OwnedBstr result;
        CallLLDControl(ccSessionStateChanged, nullptr, nullptr, &event, sizeof event, nullptr, nullptr,
                       result.Out());
    }
    OwnedBstr result;
    std::lock_guard handshake(HandshakeLock());
    EnterCriticalSection(&m_cs);
    CallLLDControl(ccCloseDevice, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.Out());
    m_bOpen = false;
    m_pvDevHandle = nullptr;
    LeaveCriticalSection(&m_cs);
    ForgetHolder();
}

HRESULT CKirnHALScannerBase::CloseScanner() {
    HRESULT hr = S_OK;
    // The pools a disconnected client read through are of no further use.
    ForgetReadBuffers();
    if (m_bLocked) {
        m_bLocked = false;
        HALS_INFO(L"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
        OwnedBstr result;
        if (!CallLLDControl(ccUnlockScanner, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.Out()))
            HALS_ERROR(L"Failed to unlock scanner");
    }
    if (m_bOpen) {
        m_bOpen = false;
        HALS_INFO(L"Attempting to close the scanner: %s", m_strSymbolicName.c_str());
        OwnedBstr result;
        std::lock_guard handshake(HandshakeLock());
        EnterCriticalSection(&m_cs);
        if (!CallLLDControl(ccCloseDevice, nullptr, nullptr, nullptr, 0, nullptr, nullptr, result.Out())) {
            HALS_ERROR(L"Failed to disconnect scanner");
            hr = E_FAIL;
        }
        m_pvDevHandle = nullptr;
        LeaveCriticalSection(&m_cs);
        ForgetHolder();
    }
    return hr;
}

void CKirnHALScannerBase::SessionStateChanged(DWORD dwEventType) {
    CFuncTraceHolder trace;
    trace.Reset(LogSet().NewFuncTrace(L"CKirnHALScannerBase::SessionStateChanged"));
    if (trace) trace->LogParams(L"dwEventType = 0x%X", dwEventType);

    if (m_bServiceOwned) {
        if (dwEventType == DBT_DEVICEARRIVAL)
            StartWorkerThread();
        else if (dwEventType == DBT_DEVICEREMOVECOMPLETE || dwEventType == SESSION_EVENT_STOP)
            StopWorkerThread();
        return;
    }
    if (!m_pfnControl) return;
    EnterCriticalSection(&m_cs);
    // The adapter is busy with the device while a lock waits for it; the
    // event goes to it when the wait ends, in the order events came.
    if (m_bLockWaiting)
        m_deferredSessionEvents.push_back(dwEventType);
    else
        PassSessionEvent(dwEventType);
    LeaveCriticalSection(&m_cs);
}

void CKirnHALScannerBase::PassSessionEvent(DWORD dwEventType) {
    if (!m_pvDevHandle) return;
    DWORD event = dwEventType;
    OwnedBstr result;
    if (!CallLLDControl(ccSessionStateChanged, nullptr, nullptr, &event, sizeof event, nullptr, nullptr,
                        result.Out()))
        HALS_ERROR(L"ccSessionStateChanged Failed: %s", Quoted(result.Get()).c_str());
}

DWORD WINAPI CKirnHALScannerBase::WorkerThreadProc(LPVOID pScanner) {
    return static_cast<IKirnHALScannerBase*>(static_cast<CKirnHALScannerBase*>(pScanner))->ButtonThread();
}

void CKirnHALScannerBase::EndWorkerThread(DWORD dwWaitMs) {
    if (WaitWithMessagePump(m_hThread, dwWaitMs) != WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeThread(m_hThread, &code) && code == STILL_ACTIVE) {
            try {
                TerminateThread(m_hThread, 0);
                HALS_WARN(L"ButtonThread did not end in time and was terminated.");
            } catch (...) {
                HALS_ERROR(L"Unexpected exception caught after Terminating ButtonThread.");
            }
        }
    }
    CloseAndForget(m_hThread);
}

void CKirnHALScannerBase::StartWorkerThread() {
    if (m_hThread || !m_pfnControl) return;
    m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hStartedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hStopEvent || !m_hStartedEvent) {
        CloseAndForget(m_hStopEvent);
        CloseAndForget(m_hStartedEvent);
        return;
    }
    OpenDevice();
    ResetEvent(m_hStopEvent);
    ResetEvent(m_hStartedEvent);
    m_bThreadOK = true;

    m_hThread = CreateThread(nullptr, 0, WorkerThreadProc, this, 0, nullptr);
    bool failed = !m_hThread;
    if (m_hThread) {
        const DWORD waited = WaitWithMessagePump(m_hStartedEvent, kThreadHandshakeMs);
        DWORD code = 0;
        if (waited == WAIT_TIMEOUT && GetExitCodeThread(m_hThread, &code) && code == STILL_ACTIVE) {
            EndWorkerThread(0);
            failed = true;
        } else if (!m_bThreadOK) {
            EndWorkerThread(kThreadHandshakeMs);
            failed = true;
        }
    }
    if (failed) {
        // Without a working thread the object stays idle for the rest of its
        // life: the adapter goes with the device.
        ReleaseDevice();
        UnloadLLD();
        CloseAndForget(m_hStopEvent);
        CloseAndForget(m_hStartedEvent);
    }
}

void CKirnHALScannerBase::StopWorkerThread() {
    if (!m_hThread) return;
    SetEvent(m_hStopEvent);
    EndWorkerThread(kThreadHandshakeMs);
    ResetEvent(m_hStopEvent);
    CloseAndForget(m_hStopEvent);
    CloseAndForget(m_hStartedEvent);
    ReleaseDevice();
}

bool CKirnHALScannerBase::DeviceObjectHeld() const {
    const std::wstring id = multiscanner::InstanceIdFromPath(m_strSymbolicName);
    if (id.empty()) return true;
    HANDLE held = OpenEventW(SYNCHRONIZE, FALSE, multiscanner::DeviceObjectName(kEnginePrefix, id).c_str());
    if (held) {
        CloseHandle(held);
        return true;
    }
    // Only a name that is gone says the service let go; a refusal of access
    // says that it is there.
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool CKirnHALScannerBase::DeviceObjectLost() const {
    if (!m_bHeldAtOpen) return false;
    // The holder's end is what counts, not the object's absence at one
    // poll: a service started again may have made the object anew before
    // the next poll, and the device opened through the old one is no use.
    if (m_hHolderAtOpen) return WaitForSingleObject(m_hHolderAtOpen, 0) == WAIT_OBJECT_0;
    return !DeviceObjectHeld();
}

void CKirnHALScannerBase::ForgetHolder() {
    if (m_hHolderAtOpen) CloseHandle(m_hHolderAtOpen);
    m_hHolderAtOpen = nullptr;
}

void CKirnHALScannerBase::DropLostDevice() {
    HALS_WARN(L"The multi-scanner service no longer holds the scanner %s: the device is closed and opened again",
              m_strSymbolicName.c_str());
    ReleaseDevice();
    // The open that follows says when the scanner is back.
    m_bReopenFailed = true;
}

bool CKirnHALScannerBase::ReopenDevice() {
    if (!m_pfnControl) return false;
    StartServiceIfStopped(KIRN_MULTISCANNER_SERVICE, KIRN_MULTISCANNER_START_TIMEOUT);
    if (OpenDevice()) {
        if (m_bReopenFailed) HALS_INFO(L"The scanner %s is open again", m_strSymbolicName.c_str());
        m_bReopenFailed = false;
        return true;
    }
    if (!m_bReopenFailed)
        HALS_WARN(L"The scanner %s cannot be opened yet; trying again while it is present", m_strSymbolicName.c_str());
    m_bReopenFailed = true;
    return false;
}

void CKirnHALScanner::SessionStateChanged(DWORD dwEventType) {
    if (m_bServiceOwned && dwEventType == DBT_DEVICEARRIVAL)
        StartServiceIfStopped(KIRN_MULTISCANNER_SERVICE, KIRN_MULTISCANNER_START_TIMEOUT);
    CKirnHALScannerBase::SessionStateChanged(dwEventType);
}
