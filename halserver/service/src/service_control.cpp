/*
 * Tests, starts and identifies a Windows service by name through the service control manager.
 * StartService first asks IsServiceInstalled, which looks only in the registry, then
 * IsServiceRunning, and only then opens the service with the rights to start it. From there it
 * polls through QueryState until StillSettling answers false or the time runs out.
 * StartServiceIfStopped puts the same two checks in front for callers outside the namespace, while
 * ServiceProcessId queries the manager by itself. No state is kept between calls, and ScHandle
 * closes the handles on each return path.
 */
#include "service_control.h"

#include <shared/win32utils.h>

#include "sc_handle.h"

#include <platform/winsvc.h>

namespace kirnhal {
namespace {

bool QueryState(SC_HANDLE service, DWORD* state) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed))
        return false;
    *state = status.dwCurrentState;
    return true;
}

// SERVICE_STOPPED is in the list because a service that was just asked to start may still report
// it. Running and paused are therefore the states that end the poll.
bool StillSettling(DWORD state) {
    return state == SERVICE_STOPPED || state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
           state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
}

}  // namespace

bool IsServiceInstalled(const wchar_t* serviceName) {
    const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\services\\") + serviceName;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
        CoInstallerLog(L"The service %s is not installed", serviceName);
        return false;
    }
    RegCloseKey(h);
    return true;
}

bool IsServiceRunning(const wchar_t* serviceName) {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_CONNECT));
    if (!manager.get()) {
        CoInstallerLog(L"Failed to open service manager with error %08X", GetLastError());
        return false;
    }
    ScHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_QUERY_STATUS));
    if (!service.get()) {
        CoInstallerLog(L"Failed to open Service %s with error %08X", serviceName, GetLastError());
        return false;
    }
    DWORD state = 0;
    if (!QueryState(service.get(), &state)) return false;
    wchar_t text[64];
    CoInstallerLog(L"IsServiceRunning %s state: %s", serviceName, ServiceStateText(state, text, 64));
    return state != SERVICE_STOPPED;
}

bool StartService(const wchar_t* serviceName, DWORD timeoutMs) {
    CoInstallerLog(L"Attempt to start service %s", serviceName);
    if (!IsServiceInstalled(serviceName)) return false;
    if (IsServiceRunning(serviceName)) return true;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager.get()) {
        CoInstallerLog(L"Failed to open service manager with error %08X", GetLastError());
        return false;
    }
    ScHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service.get()) return false;
    // A refused start does not end the attempt: someone else may have started the service since
    // the check above, so the result rests on the state read below and not on this flag.
    const bool startAccepted = ::StartServiceW(service.get(), 0, nullptr) != FALSE;
    const DWORD start = GetTickCount();
    DWORD state = 0;
    wchar_t text[64];
    while (QueryState(service.get(), &state)) {
        // Unsigned subtraction stays right when the tick count wraps: a start at 0xFFFFFF00 and a
        // reading of 0x00000100 give 512 ms.
        const DWORD elapsed = GetTickCount() - start;
        CoInstallerLog(L"StartService-QueryServiceStatusEx: %s state: %s (dwCurrent-dwStart):%i dwTimeOut:%i",
                       serviceName, ServiceStateText(state, text, 64), int(elapsed), int(timeoutMs));
        // The limit is tested once per poll, so it is overrun by up to about a second: with 2500
        // ms the polls fall near 0, 1000, 2000 and 3000 ms, and the last one gives up.
        if (timeoutMs && elapsed >= timeoutMs) {
            CoInstallerLog(L"StartService %s  TimeOut", serviceName);
            break;
        }
        if (!StillSettling(state)) break;
        // Without a time-out, a service whose start was refused and that
        // stays stopped would be polled for ever.
        if (!timeoutMs && !startAccepted && state == SERVICE_STOPPED) break;
        // Nothing signals this handle: the wait only passes the second while
        // the thread's window messages keep flowing.
        HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitWithMessagePump(pause, 1000);
        if (pause) CloseHandle(pause);
    }
    CoInstallerLog(L"StartService-QueryServiceStatusEx: %s state: %s", serviceName, ServiceStateText(state, text, 64));
    // After a time-out this still answers true if the last state read was running.
    return state == SERVICE_RUNNING;
}

}  // namespace kirnhal

// What the scanner object calls when its device arrives: the service is
// started only when it is installed and not already running (or starting).
void StartServiceIfStopped(const wchar_t* strServiceName, DWORD dwTimeout) {
    if (kirnhal::IsServiceInstalled(strServiceName) && !kirnhal::IsServiceRunning(strServiceName))
        kirnhal::StartService(strServiceName, dwTimeout);
}

DWORD ServiceProcessId(const wchar_t* strServiceName) {
    kirnhal::ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.get()) return 0;
    kirnhal::ScHandle service(OpenServiceW(manager.get(), strServiceName, SERVICE_QUERY_STATUS));
    if (!service.get()) return 0;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    // A stopped service has no process, so it gives 0 just as a failed query does.
    if (!QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed) ||
        status.dwCurrentState == SERVICE_STOPPED)
        return 0;
    return status.dwProcessId;
}
