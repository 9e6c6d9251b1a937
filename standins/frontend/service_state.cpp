// The scanner services' state, read from the service control manager.
#include "service_state.h"

#include <platform/windows.h>
#include <platform/winsvc.h>

namespace scanstack {

// Asks only for the rights to connect and query. A failure at any step gives 0, and so does a
// service still starting or stopping, as only SERVICE_RUNNING passes.
uint32_t multi_scanner_process() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return 0;
    SC_HANDLE service = OpenServiceW(scm, L"PX4820MultiScanner", SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    const bool known = service && QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                                       reinterpret_cast<LPBYTE>(&status), sizeof status, &needed);
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(scm);
    return known && status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

// The process id stands for one run of the service: with 812 before, 812 now gives false, 0 or 977
// true.
bool scanner_services_stopped_since(uint32_t before) {
    const uint32_t now = multi_scanner_process();
    return now == 0 || now != before;
}

}  // namespace scanstack
