// The definitions of the service module and its COM class, for the one
// translation unit that instantiates them (and for tests that instantiate
// them over a scanner double).
#pragma once
#include "hal_class.h"
#include "presence.h"
#include "registration.h"
#include "service_module.h"

#include <ButtonPoll.h>

#include <shared/win32utils.h>

#include <platform/dbt.h>
#include <platform/devicebus.h>
#include <platform/eventlog.h>

namespace kirnhal {

// ---- the service module --------------------------------------------------------

template <class TScanner>
CKirnHALServiceModuleT<TScanner>::CKirnHALServiceModuleT(CInstanceIdentity& identity) : m_id(identity) {
    InitializeCriticalSection(&m_csModule);
    // The two events differ on purpose. The stop event resets itself but stays set until a wait
    // takes it, so a stop that comes before the message loop runs is not lost. The done event is
    // reset by hand because Run may wait on it twice, and both waits must see it.
    m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_hMainDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The console handler, the service entry point and the COM objects get no module pointer of
    // their own and come through this one, so the module has to be constructed before any of them
    // runs.
    s_pInstance = this;
}

template <class TScanner>
CKirnHALServiceModuleT<TScanner>::~CKirnHALServiceModuleT() {
    if (s_pInstance == this) s_pInstance = nullptr;
    if (m_hStopEvent) CloseHandle(m_hStopEvent);
    if (m_hMainDone) CloseHandle(m_hMainDone);
    if (m_hEventSource) DeregisterEventSource(m_hEventSource);
    DeleteCriticalSection(&m_csModule);
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::AppendScanner(IKirnHALScannerBase* scanner) {
    EnterCriticalSection(&m_csModule);
    m_liveScanners.push_back(scanner);
    LeaveCriticalSection(&m_csModule);
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::TakeOffList(IKirnHALScannerBase* scanner) {
    EnterCriticalSection(&m_csModule);
    for (auto it = m_liveScanners.begin(); it != m_liveScanners.end(); ++it) {
        // Only the pointer is compared, so a scanner that is not on the list is left alone without
        // an error. The loop must end after the erase, which invalidates the iterator.
        if (*it == scanner) {
            m_liveScanners.erase(it);
            break;
        }
    }
    LeaveCriticalSection(&m_csModule);
}

template <class TScanner>
size_t CKirnHALServiceModuleT<TScanner>::LiveScannerCount() {
    EnterCriticalSection(&m_csModule);
    const size_t n = m_liveScanners.size();
    LeaveCriticalSection(&m_csModule);
    return n;
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::SweepDeadClients() {
    // Scanner objects are destroyed only on the COM thread and between
    // calls: the button thread's sweep and one asked for inside a call are
    // handed to the message loop.
    // Before the loop runs (start-up) no client call can be in progress.
    const bool loopRunning = m_dwLoopThreadId != 0;
    if ((loopRunning && !OnLoopThread()) || m_nCallDepth > 0) {
        const DWORD loop = m_dwLoopThreadId;
        // The exchange folds several requests into one message: only the caller that turns the
        // flag from false to true posts. The loop clears the flag before it sweeps, so a request
        // made during a sweep posts a new message.
        if (loop && !m_bSweepPending.exchange(true)) PostThreadMessageW(loop, kMsgSweepDeadClients, 0, 0);
        return;
    }
    SweepNow();
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::SweepNow() {
    EnterCriticalSection(&m_csModule);
    bool restart = true;
    while (restart) {
        restart = false;
        for (IKirnHALScannerBase* scanner : m_liveScanners) {
            const DWORD pid = scanner->GetOwnerPID();
            // An owner id of 0 names no process to judge by, so that scanner object stays.
            if (pid == 0) continue;
            HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
            // A process handle is signalled once the process has exited, so a wait of zero that
            // answers WAIT_TIMEOUT means it still runs. This also catches a process that has
            // exited but whose id can still be opened because someone holds a handle to it.
            const bool ended = !process || WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
            if (process) CloseHandle(process);
            if (!ended) continue;
            m_log.Log(LEC_INFO, false, L"SweepDeadClients", L"Releasing the scanner object of ended process %u",
                      unsigned(pid));
            // The parent takes it off this list (the lock is re-entrant) and
            // destroys it; the list has changed, so the walk starts again.
            scanner->GetParent()->ReleaseScanner(scanner);
            restart = true;
            break;
        }
    }
    LeaveCriticalSection(&m_csModule);
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::NotifyAllLLDs(DWORD dwEventType) {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALScannerServiceModule::NotifyAllLLDs"));
    if (trace.Get()) trace.Get()->LogParams(L"dwEventType = 0x%X", unsigned(dwEventType));
    // The service's own scanner object is not on the live list and has to be told separately. The
    // lock is held while the others are called, so that none of them can be taken off the list and
    // destroyed by a sweep on another thread in the meantime.
    if (m_pServiceScanner) m_pServiceScanner->SessionStateChanged(dwEventType);
    EnterCriticalSection(&m_csModule);
    for (IKirnHALScannerBase* scanner : m_liveScanners) scanner->SessionStateChanged(dwEventType);
    LeaveCriticalSection(&m_csModule);
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::LogEvent(const wchar_t* text) {
    // The event source is opened at the first entry and kept until the destructor. If it cannot be
    // opened the text is dropped, and the next entry tries again.
    if (!m_hEventSource) m_hEventSource = RegisterEventSourceW(nullptr, m_id.halName.c_str());
    if (m_hEventSource) ReportEventW(m_hEventSource, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, &text, nullptr);
}

template <class TScanner>
bool CKirnHALServiceModuleT<TScanner>::AdapterLoads() {
    // This is a trial load: the library is freed again below, and only the error code is kept. The
    // error is read straight after the load, before another call can replace it.
    HMODULE adapter = LoadLibraryW(kAdapterFileName);
    DWORD error = adapter ? 0 : GetLastError();
    // A library that loads but lacks one of the two entry points is no use to the scanner objects,
    // so it is reported like one that failed to load.
    if (adapter && (!GetProcAddress(adapter, "Control") || !GetProcAddress(adapter, "Read")))
        error = ERROR_PROC_NOT_FOUND;
    if (adapter) FreeLibrary(adapter);
    if (!error) return true;
    wchar_t reason[256] = {};
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, reason,
                        sizeof reason / sizeof reason[0], nullptr))
        reason[0] = L'\0';
    // System messages end in a full stop and a line break, which would split the sentence built
    // below. "Access is denied.\r\n" is cut to "Access is denied" and then fits inside the
    // parentheses.
    for (size_t n = wcslen(reason); n > 0 && (reason[n - 1] == L'\n' || reason[n - 1] == L'\r' || reason[n - 1] == L'.');)
        reason[--n] = L'\0';
    std::wstring line = L"The device adapter " + std::wstring(kAdapterFileName) + L" cannot be loaded (error " +
                        std::to_wstring(error) + (reason[0] ? L": " + std::wstring(reason) : std::wstring()) +
                        L"): the service cannot serve the scanner and stops; install the scanner's software again";
    if (!m_hEventSource) m_hEventSource = RegisterEventSourceW(nullptr, m_id.halName.c_str());
    const wchar_t* text = line.c_str();
    if (m_hEventSource) ReportEventW(m_hEventSource, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, &text, nullptr);
    std::lock_guard lock(m_statusLock);
    // The code is only stored here. It reaches the service control manager with the next
    // SetStatus, which ServiceMain calls with SERVICE_STOPPED as soon as this function answers
    // false.
    m_status.dwWin32ExitCode = error;
    return false;
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::SetStatus(DWORD state) {
    std::lock_guard lock(m_statusLock);
    m_status.dwCurrentState = state;
    // The whole m_status goes out with each report, so an exit code or accepted controls set
    // earlier travel with the new state. Without a status handle the state is only remembered.
    if (m_hServiceStatus) SetServiceStatus(m_hServiceStatus, &m_status);
}

template <class TScanner>
bool CKirnHALServiceModuleT<TScanner>::ButtonPollOff() {
    DWORD value = 0, size = sizeof value;
    // A missing value, one that is not a DWORD, or any other number leaves the poll on: a value of
    // 1, for instance, does not switch it off.
    return RegGetValueW(HKEY_LOCAL_MACHINE, L"software\\lumeran\\KIRN", L"NoButtonPoll", RRF_RT_REG_DWORD, nullptr,
                        &value, &size) == ERROR_SUCCESS &&
           value == kNoButtonPollMagic;
}

namespace detail {
template <class TScanner>
DWORD WINAPI HandlerExThunk(DWORD control, DWORD type, LPVOID data, LPVOID context) {
    // The context is the module pointer that RegisterHandlers passed when it installed this
    // function.
    return static_cast<CKirnHALServiceModuleT<TScanner>*>(context)->HandlerEx(control, type, data);
}
template <class TScanner>
BOOL WINAPI ConsoleHandlerRoutine(DWORD dwCtrlType) {
    return CKirnHALServiceModuleT<TScanner>::Instance()->ConsoleHandlerRoutine(dwCtrlType);
}
}  // namespace detail

template <class TScanner>
BOOL CKirnHALServiceModuleT<TScanner>::ConsoleHandlerRoutine(DWORD dwCtrlType) {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALServiceModuleT::ConsoleHandlerRoutine"));
    wchar_t text[64];
    FormatBuffer(text, 64, L"ConsoleHandlerRoutine dwCtrlType:%08X", unsigned(dwCtrlType));
    LogEvent(text);
    // FALSE hands the event on to the next handler in the process, in the end the system's default
    // one. TRUE ends the chain here.
    if (dwCtrlType != CTRL_LOGOFF_EVENT) return FALSE;
    // A user's logoff does not end the service.
    LogEvent(L"CTRL_LOGOFF_EVENT");
    return TRUE;
}

template <class TScanner>
bool CKirnHALServiceModuleT<TScanner>::RegisterHandlers() {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALServiceModuleT::RegisterHandlers"));
    // The status fields are filled in before the handler is registered, since from then on an
    // interrogation may report them from the dispatcher's thread.
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN |
                                  SERVICE_ACCEPT_HARDWAREPROFILECHANGE | SERVICE_ACCEPT_POWEREVENT |
                                  SERVICE_ACCEPT_SESSIONCHANGE;
    m_hServiceStatus = RegisterServiceCtrlHandlerExW(m_id.halName.c_str(), detail::HandlerExThunk<TScanner>, this);
    if (!m_hServiceStatus) {
        LogEvent(L"HandlerEx is not installed");
        return false;
    }
    if (!SetConsoleCtrlHandler(detail::ConsoleHandlerRoutine<TScanner>, TRUE)) {
        LogEvent(L"ConsoleCtrlHandler is not installed");
        return false;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = platform::kStillImageClassGuid;
    // The notifications are bound to the service status handle, which therefore has to exist
    // first, and they arrive in HandlerEx as SERVICE_CONTROL_DEVICEEVENT. The filter selects a
    // whole interface class, so events for other devices come too and HandlerEx sorts them out by
    // name.
    m_hDevNotify = RegisterDeviceNotificationW(m_hServiceStatus, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    if (!m_hDevNotify) {
        LogEvent(L"DeviceNotificationHandler is not installed");
        return false;
    }
    return true;
}

template <class TScanner>
DWORD CKirnHALServiceModuleT<TScanner>::HandlerEx(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData) {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALServiceModuleT::HandlerEx"));
    switch (dwControl) {
        case SERVICE_CONTROL_STOP:
            NotifyAllLLDs(SESSION_EVENT_STOP);
            SetStatus(SERVICE_STOP_PENDING);
            // The loop can be ended by the quit message or by the stop event. During start-up
            // there is no loop thread to post to, and the event alone carries the stop until the
            // loop first waits.
            if (const DWORD loop = m_dwLoopThreadId) PostThreadMessageW(loop, WM_QUIT, 0, 0);
            SetEvent(m_hStopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
        case SERVICE_CONTROL_POWEREVENT:
        // Accepted with the other controls; an error here would refuse the
        // hardware profile change.
        case SERVICE_CONTROL_HARDWAREPROFILECHANGE:
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE: {
            std::lock_guard lock(m_statusLock);
            if (m_hServiceStatus) SetServiceStatus(m_hServiceStatus, &m_status);
        }
            return NO_ERROR;
        case SERVICE_CONTROL_SHUTDOWN:
            SetEvent(m_hStopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_DEVICEEVENT: {
            const auto* header = static_cast<const DEV_BROADCAST_HDR*>(lpEventData);
            // The header has to be checked before the cast, because only a device interface event
            // has the class GUID and the name behind it.
            if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return NO_ERROR;
            const auto* itf = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lpEventData);
            if (itf->dbcc_classguid != platform::kStillImageClassGuid) return NO_ERROR;
            // Both names are brought to upper case, so that a difference in case alone does not
            // hide this instance's own device.
            if (ToUpper(itf->dbcc_name) != ToUpper(m_id.symbolicName)) return NO_ERROR;
            // The presence event is changed before the scanner objects are told, so one that looks
            // at it in response already finds the new state.
            if (dwEventType == DBT_DEVICEARRIVAL) {
                if (m_hPresenceEvent) SetEvent(m_hPresenceEvent);
            } else if (dwEventType == DBT_DEVICEREMOVECOMPLETE) {
                if (m_hPresenceEvent) ResetEvent(m_hPresenceEvent);
            } else if (dwEventType != DBT_DEVICEQUERYREMOVEFAILED) {
                return NO_ERROR;
            }
            // A vetoed removal (query-remove failed) leaves the device where
            // it is: its presence stays, only the scanner objects hear of it.
            NotifyAllLLDs(dwEventType);
            return NO_ERROR;
        }
        case SERVICE_CONTROL_SESSIONCHANGE: {
            static const wchar_t* const kNames[] = {L"WTS_CONSOLE_CONNECT", L"WTS_CONSOLE_DISCONNECT",
                                                    L"WTS_REMOTE_CONNECT",  L"WTS_REMOTE_DISCONNECT",
                                                    L"WTS_SESSION_LOGON",   L"WTS_SESSION_LOGOFF",
                                                    L"WTS_SESSION_LOCK",    L"WTS_SESSION_UNLOCK"};
            // The session codes run from 1 to 8 and the table from 0, so WTS_SESSION_LOCK, which
            // is 7, takes kNames[6]. The range check keeps a code such as 9 from reading past the
            // end.
            if (dwEventType < 1 || dwEventType > 8) return NO_ERROR;
            // Remote connects and disconnects are written to the event log only; the scanner
            // objects do not hear of them.
            if (dwEventType != WTS_REMOTE_CONNECT && dwEventType != WTS_REMOTE_DISCONNECT) NotifyAllLLDs(dwEventType);
            LogEvent(kNames[dwEventType - 1]);
            return NO_ERROR;
        }
        default:
            // Codes 6 to 10 are refused without an entry in the event log. Other unknown codes get
            // the same answer and are logged as well.
            if (dwControl >= 6 && dwControl <= 10) return ERROR_CALL_NOT_IMPLEMENTED;
            LogEvent(L"Bad service request");
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Every local caller may call, none from elsewhere: Everyone with execute
// and execute-local.
template <class TScanner>
HRESULT CKirnHALServiceModuleT<TScanner>::InitializeSecurity() {
    HRESULT hr = E_FAIL;
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALServiceModuleT::InitializeSecurity"));
    // The trace is given the address of hr, so the returns below assign hr before they leave. It
    // is declared ahead of the trace because locals are destroyed in reverse order, and the
    // pointer must outlive the trace.
    if (trace) trace->SetReturnHR(&hr);
    std::vector<BYTE> descriptor;
    if (!MakeLocalComPermissions(&descriptor, COM_RIGHTS_EXECUTE | COM_RIGHTS_EXECUTE_LOCAL)) {
        const DWORD error = GetLastError();
        // The last error may be 0, and HRESULT_FROM_WIN32(0) is S_OK, which would make the failure
        // look like success; E_FAIL stands in for it.
        return hr = error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    hr = CoInitializeSecurity(descriptor.data(), -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    return hr;
}

template <class TScanner>
HRESULT CKirnHALServiceModuleT<TScanner>::RegisterClassObject() {
    platform::ComPtr<platform::AggregatingClassFactory<CHALScannnerT<TScanner>>> factory =
        platform::AggregatingClassFactory<CHALScannnerT<TScanner>>::make();
    if (!factory) return E_OUTOFMEMORY;
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets one registration serve many clients from this process. COM holds its
    // own reference to the factory until the class is revoked, so the local pointer may go at the
    // end of this function.
    const HRESULT hr =
        CoRegisterClassObject(m_id.halClsid, factory->identity(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    m_dwClassCookie = cookie;
    return hr;
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::RevokeClassObject() {
    // Taking the cookie and clearing it is one step, so Run and ServiceMain may both call this
    // from their own threads and the class is still revoked once.
    if (const DWORD cookie = m_dwClassCookie.exchange(0)) CoRevokeClassObject(cookie);
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::RunMessageLoop() {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALServiceModuleT::RunMessageLoop"));
    // From here on, sweeps asked for on other threads are posted to this one instead of running
    // where they were asked for.
    m_dwLoopThreadId = GetCurrentThreadId();
    DWORD idleSince = 0;
    for (;;) {
        // The name is tried again on each pass until it is known. This test needs no lock because
        // the loop thread is the one that writes the name; the lock is for the write, which the
        // button thread could otherwise read half done.
        if (m_id.friendlyName.empty()) {
            std::lock_guard<std::mutex> name(m_nameLock);
            m_id.ReadFriendlyName();
        }
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) break;
            // The sweep request is a thread message without a window, so DispatchMessageW would
            // have nobody to give it to. A message with the same number sent to a window is not
            // ours and is dispatched as usual.
            if (!msg.hwnd && msg.message == kMsgSweepDeadClients) {
                m_bSweepPending = false;
                SweepNow();
            } else {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        DWORD wait = kSweepIntervalMs;
        if (!m_bService) {
            // The local server ends once no client has held an object for
            // the idle time, looking again a little later before it goes.
            if (m_lObjects > 0) {
                idleSince = 0;
            } else if (!idleSince) {
                // Zero means that no idle time is running, so the lowest bit is set in case the
                // tick count is 0 at this moment. The price is at most one millisecond.
                idleSince = GetTickCount() | 1;
            } else if (GetTickCount() - idleSince >= kLocalServerIdleMs + kLocalServerRecheckMs) {
                break;
            }
            if (m_lObjects == 0) wait = kLocalServerRecheckMs;
        }
        // There are three outcomes: the stop event ends the loop, new input leads back to
        // PeekMessageW at the top, and a wait that runs out sweeps. A quiet service thus looks for
        // ended client processes about every two seconds.
        const DWORD result = MsgWaitForMultipleObjects(1, &m_hStopEvent, FALSE, wait, QS_ALLINPUT);
        if (result == WAIT_OBJECT_0) break;
        if (result == WAIT_TIMEOUT) SweepDeadClients();
    }
    m_dwLoopThreadId = 0;
}

template <class TScanner>
std::wstring CKirnHALServiceModuleT<TScanner>::ButtonEventFriendlyName() {
    CKirnHALServiceModuleT* module = s_pInstance;
    if (!module) return {};
    std::lock_guard<std::mutex> name(module->m_nameLock);
    // The caller gets a copy made under the lock, because the loop thread may be writing the
    // string while the button thread asks.
    return module->m_id.friendlyName;
}

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::ServiceMain() {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"CKirnHALScannerServiceModule::ServiceMain"));
    if (!RegisterHandlers()) return;
    SetStatus(SERVICE_START_PENDING);
    if (FAILED(CoInitialize(nullptr))) {
        SetStatus(SERVICE_STOPPED);
        return;
    }
    // Every client's scanner object works through the device adapter: a
    // service that cannot load it serves nobody, and its clients learn that
    // at once from its stop rather than from a failure of each call.
    if (!AdapterLoads()) {
        CoUninitialize();
        SetStatus(SERVICE_STOPPED);
        return;
    }
    const bool pollOff = ButtonPollOff();
    m_hPresenceEvent = CreatePresenceEvent(m_id.symbolicName);
    const bool present = IsDevicePresent(m_id.symbolicName);
    // A device that was plugged in before the service started sends no arrival event, so its
    // presence is looked up here. The notifications were registered earlier, in RegisterHandlers,
    // so an arrival after this check reaches HandlerEx.
    if (present && m_hPresenceEvent) SetEvent(m_hPresenceEvent);
    if (!pollOff) {
        // The name source is set before the service's scanner object is created and cleared only
        // after it is destroyed, so it is there for the object's whole life.
        SetButtonFriendlyNameSource(&CKirnHALServiceModuleT::ButtonEventFriendlyName);
        m_pServiceScanner = std::make_unique<TScanner>(this, m_id.symbolicName.c_str(), kAdapterFileName, true);
        // The scanner object is told of an arrival that happened before it existed, as if the
        // device had just been plugged in.
        if (present) m_pServiceScanner->SessionStateChanged(DBT_DEVICEARRIVAL);
    }
    // Security has to be set before the class is registered: COM takes it once per process and
    // settles on defaults by itself when it is first needed. Running is reported only after both
    // have worked, so that clients find the class when they see that state.
    if (SUCCEEDED(InitializeSecurity()) && SUCCEEDED(RegisterClassObject())) {
        LogEvent(L"Service started");
        SetStatus(SERVICE_RUNNING);
        RunMessageLoop();
    }
    // This tail also runs when security or registration failed, hence the checks on each handle.
    // The class goes first so that no new client comes in during the clean-up, and the presence
    // event is closed only after the service's scanner object is gone.
    RevokeClassObject();
    if (m_hDevNotify) UnregisterDeviceNotification(m_hDevNotify);
    m_hDevNotify = nullptr;
    if (m_pServiceScanner) {
        m_pServiceScanner->SessionStateChanged(SESSION_EVENT_STOP);
        m_pServiceScanner.reset();
        SetButtonFriendlyNameSource(nullptr);
    }
    if (m_hPresenceEvent) CloseHandle(m_hPresenceEvent);
    m_hPresenceEvent = nullptr;
    CoUninitialize();
    // This is the last step because the process may be ended once the service has reported that it
    // stopped.
    SetStatus(SERVICE_STOPPED);
}

namespace detail {
template <class TScanner>
void WINAPI ServiceMainThunk(DWORD, LPWSTR*) {
    CKirnHALServiceModuleT<TScanner>::Instance()->RunServiceMain();
}
}  // namespace detail

template <class TScanner>
void CKirnHALServiceModuleT<TScanner>::RunServiceMain() {
    // Run waits for the done event only if this flag is set. When the dispatcher fails without
    // having started ServiceMain, nobody would set the event and the wait would never end.
    m_bMainStarted = true;
    ServiceMain();
    if (m_hMainDone) SetEvent(m_hMainDone);
}

template <class TScanner>
int CKirnHALServiceModuleT<TScanner>::RunLocalServer() {
    if (FAILED(CoInitialize(nullptr))) return 1;
    const HRESULT hr = RegisterClassObject();
    if (SUCCEEDED(hr)) RunMessageLoop();
    RevokeClassObject();
    CoUninitialize();
    // The exit code is 0 after a normal idle end, 1 if COM did not start, and otherwise the
    // HRESULT of the failed class registration.
    return SUCCEEDED(hr) ? 0 : int(hr);
}

template <class TScanner>
int CKirnHALServiceModuleT<TScanner>::Run() {
    HKEY appIds = nullptr, appKey = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"AppID", 0, KEY_READ, &appIds);
    if (rc == ERROR_SUCCESS) {
        rc = RegOpenKeyExW(appIds, m_id.appId.c_str(), 0, KEY_READ, &appKey);
        RegCloseKey(appIds);
    }
    // Without a readable AppID key the run mode cannot be chosen, so the registry error becomes
    // the exit code, for example 2 when the key does not exist.
    if (rc != ERROR_SUCCESS) return int(rc);
    DWORD type = 0, size = 0;
    // Only the presence and the type of LocalService count here. Its text is not read; the service
    // name comes from the instance identity.
    m_bService = RegQueryValueExW(appKey, L"LocalService", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
                 (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(appKey);
    if (!m_bService) return RunLocalServer();
    // The service table takes a writable string, so the name is copied. The copy lives in this
    // function because the dispatcher call below uses it and returns only when the service has
    // ended or the connection has failed.
    std::wstring name = m_id.halName;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), detail::ServiceMainThunk<TScanner>}, {nullptr, nullptr}};
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const DWORD error = dispatched ? 0 : GetLastError();
    if (m_bMainStarted && m_hMainDone) {
        // The dispatcher also returns when the service control manager has
        // gone while the service runs: nothing will ask it to stop any more,
        // and a client call may be under way. It stops as on a stop control
        // and the module stays until ServiceMain has finished with it.
        if (WaitForSingleObject(m_hMainDone, 0) != WAIT_OBJECT_0 && !dispatched) {
            LogEvent(L"The service control manager has gone: the service stops");
            // A client that comes now must reach the copy that the next
            // manager starts, not this one on its way out.
            RevokeClassObject();
            HandlerEx(SERVICE_CONTROL_STOP, 0, nullptr);
        }
        // The dispatcher may return as soon as the stopped state is reported, while ServiceMain is
        // still on its way out. Returning now could let the module be destroyed under it.
        WaitForSingleObject(m_hMainDone, INFINITE);
    }
    return dispatched ? 0 : int(error);
}

// ---- the COM class -----------------------------------------------------------------

template <class TScanner>
CHALScannnerT<TScanner>::CHALScannnerT() {
    Module* module = Module::Instance();
    // The object is counted before anything else is done, and the destructor takes it off the
    // count as its last step. The idle check of the local server therefore sees it for its whole
    // life.
    module->ObjectCreated();
    m_points.add(IID_IKirnHALEvents);
    m_pScanner = new (std::nothrow)
        TScanner(this, module->Identity().symbolicName.c_str(), kAdapterFileName, false);
    // If memory runs out the COM object lives on without a scanner, and nothing is put on the
    // list, which SweepNow and NotifyAllLLDs walk without a null check.
    if (m_pScanner) module->AppendScanner(m_pScanner);
}

template <class TScanner>
CHALScannnerT<TScanner>::~CHALScannnerT() {
    // This does nothing if a sweep has already released the scanner, because m_pScanner is null by
    // then.
    ReleaseScanner(m_pScanner);
    Module::Instance()->ObjectReleased();
}

template <class TScanner>
void CHALScannnerT<TScanner>::ReleaseScanner(IKirnHALScannerBase* scanner) {
    // This comparison turns away a second release and a pointer that belongs to another object, so
    // the scanner is deleted only once.
    if (!scanner || scanner != m_pScanner) return;
    // The scanner leaves the list before it is deleted, so a sweep or a notification cannot come
    // across a dangling pointer.
    Module::Instance()->TakeOffList(scanner);
    m_pScanner = nullptr;
    delete static_cast<TScanner*>(scanner);
}

template <class TScanner>
HRESULT CHALScannnerT<TScanner>::LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) {
    // A process id of 0 claims nobody and needs no check. Any other id is checked before the sweep
    // and the lock, and a refusal also sets the status to 0 if the caller asked for it.
    if (lPID != 0 && !ClaimedProcessIdAllowed(DWORD(lPID))) {
        if (lpStatus) *lpStatus = 0;
        return E_ACCESSDENIED;
    }
    Module::Instance()->SweepDeadClients();
    // The sweep above may have released this object's own scanner if its owner process has ended,
    // so the pointer is tested only now. The status is then set here, since there is no scanner
    // left to fill it in.
    if (!m_pScanner && lpStatus) *lpStatus = 0;
    return Forward([&](TScanner* s) { return s->LockScanner(lPID, lpStatus, dwTimeout); });
}

template <class TScanner>
HRESULT CHALScannnerT<TScanner>::UnlockScanner(LONG* lpStatus) {
    if (!m_pScanner && lpStatus) *lpStatus = 0;
    return Forward([&](TScanner* s) { return s->UnlockScanner(lpStatus); });
}

template <class TScanner>
HRESULT CHALScannnerT<TScanner>::Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                          VARIANT* pvBufOut) {
    const DWORD code = DWORD(lCC);
    // A code with the nonstandard bit skips the process id check even if its low bits match one of
    // the two codes. For the others the masked value is compared, so extra bits outside the mask
    // do not lead past the check.
    const bool standard = (code & KIRNHAL_CC_NONSTANDARD) == 0;
    const DWORD low = code & KIRNHAL_CC_MASK;
    // Codes that make a claimed process id the owner of this object (or
    // have the sweep judge it by that id) take only the caller's own id.
    if (standard && (low == KIRNHAL_CC_SET_PROCESS_ID || low == KIRNHAL_CC_DISABLE_BUTTON_THREAD) && pvBufIn &&
        V_VT(pvBufIn) == VT_UI4 && !ClaimedProcessIdAllowed(V_UI4(pvBufIn)))
        return E_ACCESSDENIED;
    // Like a lock request, a connect first clears away scanner objects of ended processes. The
    // other codes do not ask for a sweep here.
    if (lCC == KIRNHAL_CC_CONNECT) Module::Instance()->SweepDeadClients();
    return Forward([&](TScanner* s) { return s->Control(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut); });
}

template <class TScanner>
HRESULT CHALScannnerT<TScanner>::Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
    return Forward([&](TScanner* s) { return s->Read(strMMRasterName, strMMMetaData, lSessionBoundary); });
}

}  // namespace kirnhal
