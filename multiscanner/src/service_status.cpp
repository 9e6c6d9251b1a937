/*
 * Keeps the service's status record and sends it to the service control manager. ServiceMain's
 * progress reports and the handler's controls both change the same record, so each change and its
 * report happen under one lock. Until Attach supplies the handle, changes are recorded but not
 * sent.
 */
#include "service_status.h"

namespace multiscanner {

ServiceStatusReporter::ServiceStatusReporter() {
    InitializeCriticalSection(&m_Lock);
    m_Status.dwServiceType = kServiceStatusType;
    m_Status.dwCurrentState = SERVICE_STOPPED;
    m_Status.dwControlsAccepted = kControlsAccepted;
}

ServiceStatusReporter::~ServiceStatusReporter() { DeleteCriticalSection(&m_Lock); }

void ServiceStatusReporter::Attach(SERVICE_STATUS_HANDLE handle) {
    EnterCriticalSection(&m_Lock);
    m_hStatus = handle;
    LeaveCriticalSection(&m_Lock);
}

void ServiceStatusReporter::Report(DWORD state) {
    EnterCriticalSection(&m_Lock);
    // A stop asked for while starting is not undone by the start finishing.
    if (!(m_Status.dwCurrentState == SERVICE_STOP_PENDING && state == SERVICE_RUNNING))
        m_Status.dwCurrentState = state;
    ReportLocked();
    LeaveCriticalSection(&m_Lock);
}

// Returns true only for stop and shutdown, whatever the state, and the handler then sets the stop
// event. Pause and continue change just the reported state.
bool ServiceStatusReporter::Control(DWORD control) {
    bool stop = false;
    EnterCriticalSection(&m_Lock);
    const DWORD state = m_Status.dwCurrentState;
    // Pause and continue count only in these states; otherwise a late continue could turn
    // STOP_PENDING back into RUNNING.
    const bool serving = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            m_Status.dwWin32ExitCode = 0;
            m_Status.dwCheckPoint = 0;
            m_Status.dwWaitHint = 0;
            // A service already stopping stays on its way down.
            if (state != SERVICE_STOPPED) m_Status.dwCurrentState = SERVICE_STOP_PENDING;
            stop = true;
            break;
        case SERVICE_CONTROL_PAUSE:
            if (serving) m_Status.dwCurrentState = SERVICE_PAUSED;
            break;
        case SERVICE_CONTROL_CONTINUE:
            if (serving) m_Status.dwCurrentState = SERVICE_RUNNING;
            break;
        default:
            break;
    }
    // Runs for every control, so one that changes nothing, such as an interrogate, is still
    // answered with the current status.
    ReportLocked();
    LeaveCriticalSection(&m_Lock);
    return stop;
}

// The caller must hold m_Lock, so that the record cannot change while it is being sent.
void ServiceStatusReporter::ReportLocked() {
    if (m_hStatus) SetServiceStatus(m_hStatus, &m_Status);
}

}  // namespace multiscanner
