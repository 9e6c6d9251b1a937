// The status record the service reports to the service control manager.
// The control handler (dispatcher thread) and the service main thread both
// change and report it, so every change and report is made under one lock.
#pragma once
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <cstddef>

namespace multiscanner {

// The record crosses to the service control manager as seven 32-bit words.
static_assert(sizeof(SERVICE_STATUS) == 28);
static_assert(offsetof(SERVICE_STATUS, dwCurrentState) == 4);
static_assert(offsetof(SERVICE_STATUS, dwWaitHint) == 24);

inline constexpr DWORD kServiceStatusType = SERVICE_WIN32;  // 0x30
inline constexpr DWORD kControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

class ServiceStatusReporter {
public:
    ServiceStatusReporter();
    ~ServiceStatusReporter();
    ServiceStatusReporter(const ServiceStatusReporter&) = delete;
    ServiceStatusReporter& operator=(const ServiceStatusReporter&) = delete;

    void Attach(SERVICE_STATUS_HANDLE handle);
    // Sets the state and reports the record.
    void Report(DWORD state);
    // Runs a control: stop and shutdown give stop pending and TRUE (the
    // caller then sets the stop event); pause and continue change the
    // reported state of a running service only; the record is reported
    // after every control.
    bool Control(DWORD control);

private:
    void ReportLocked();

    CRITICAL_SECTION m_Lock;
    SERVICE_STATUS_HANDLE m_hStatus = nullptr;
    SERVICE_STATUS m_Status{};
};

}  // namespace multiscanner
