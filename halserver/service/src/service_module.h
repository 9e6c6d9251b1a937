// The HAL server process as one module: it runs as a Windows service for
// its scanner instance (presence event, device and session events, the
// service's own scanner object for the button poll) or as a plain local
// server, keeps the list of live client scanner objects and sweeps away
// those whose owner process has ended.
#pragma once
#include "instance_identity.h"

#include <KirnHALScanner.h>

#include <platform/winsvc.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace kirnhal {

// Thread message that asks the message-loop thread to run the sweep.
inline constexpr UINT kMsgSweepDeadClients = WM_APP + 0x48;
// NoButtonPoll under HKLM\software\lumeran\KIRN: this value turns the poll off.
inline constexpr DWORD kNoButtonPollMagic = 17527;
inline constexpr DWORD kSweepIntervalMs = 2000;
// Local-server mode ends this long after its last object went.
inline constexpr DWORD kLocalServerIdleMs = 5000;
inline constexpr DWORD kLocalServerRecheckMs = 1000;

template <class TScanner>
class CKirnHALServiceModuleT : public IHALScannerParent {
public:
    explicit CKirnHALServiceModuleT(CInstanceIdentity& identity);
    virtual ~CKirnHALServiceModuleT();
    CKirnHALServiceModuleT(const CKirnHALServiceModuleT&) = delete;
    CKirnHALServiceModuleT& operator=(const CKirnHALServiceModuleT&) = delete;

    // The one module of the process (set by the constructor).
    static CKirnHALServiceModuleT* Instance() { return s_pInstance; }

    // IHALScannerParent: the module's own object is never released through
    // it; AddScanner only sweeps; RemoveScanner has nothing to undo.
    void ReleaseScanner(IKirnHALScannerBase*) override {}
    void SweepDeadClients() override;
    void AddScanner(IKirnHALScannerBase*, DWORD) override { SweepDeadClients(); }
    void RemoveScanner(IKirnHALScannerBase*) override {}

    // The live-scanner list (creation order, under the module lock).
    void AppendScanner(IKirnHALScannerBase* scanner);
    void TakeOffList(IKirnHALScannerBase* scanner);
    size_t LiveScannerCount();

    // Brackets a client call forwarded to a scanner object on the COM
    // thread: a sweep asked for meanwhile runs after the call, so no scanner
    // object is destroyed under a call that is using it.
    void EnterCall() { ++m_nCallDepth; }
    void LeaveCall() { --m_nCallDepth; }
    // Client COM objects alive (local-server mode ends when none is left).
    void ObjectCreated() { InterlockedIncrement(&m_lObjects); }
    void ObjectReleased() { InterlockedDecrement(&m_lObjects); }

    // The run-mode choice: a service when the AppID names one, otherwise a
    // local server. The process's exit code.
    int Run();
    // Local-server mode: class object registered, the loop until idle.
    int RunLocalServer();
    void ServiceMain();
    // ServiceMain as the dispatcher runs it, with its end made known.
    void RunServiceMain();
    DWORD HandlerEx(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData);
    BOOL ConsoleHandlerRoutine(DWORD dwCtrlType);
    void NotifyAllLLDs(DWORD dwEventType);
    void RunMessageLoop();

    const CInstanceIdentity& Identity() const { return m_id; }
    // The friendly name the button events carry, as the module knows it now:
    // the loop may learn it after start-up, while the button thread reads it.
    static std::wstring ButtonEventFriendlyName();
    CLogMethods& LogSet() { return m_log; }

private:
    bool RegisterHandlers();
    HRESULT InitializeSecurity();
    HRESULT RegisterClassObject();
    void RevokeClassObject();
    void SetStatus(DWORD state);
    void LogEvent(const wchar_t* text);
    // Loads the device adapter once; when it cannot be loaded, says why in
    // the event log, keeps the error as the service's exit code and answers
    // false.
    bool AdapterLoads();
    bool ButtonPollOff();
    void SweepNow();
    bool OnLoopThread() const { return m_dwLoopThreadId == GetCurrentThreadId(); }

    CInstanceIdentity& m_id;
    CRITICAL_SECTION m_csModule;
    std::vector<IKirnHALScannerBase*> m_liveScanners;
    std::unique_ptr<TScanner> m_pServiceScanner;
    HANDLE m_hPresenceEvent = nullptr;
    HDEVNOTIFY m_hDevNotify = nullptr;
    SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
    SERVICE_STATUS m_status{};
    HANDLE m_hStopEvent = nullptr;
    // Set once ServiceMain has returned: the module must outlive it.
    HANDLE m_hMainDone = nullptr;
    std::atomic<bool> m_bMainStarted{false};
    HANDLE m_hEventSource = nullptr;
    std::atomic<DWORD> m_dwLoopThreadId{0};
    std::atomic<DWORD> m_dwClassCookie{0};
    bool m_bService = false;
    int m_nCallDepth = 0;
    std::atomic<bool> m_bSweepPending{false};
    std::mutex m_statusLock;  // the control handler and the main thread both report
    volatile LONG m_lObjects = 0;
    CLogMethods m_log{L"HAL Service Module"};
    std::mutex m_nameLock;  // m_id.friendlyName, written by the loop thread

    static inline CKirnHALServiceModuleT* s_pInstance = nullptr;
};

}  // namespace kirnhal
