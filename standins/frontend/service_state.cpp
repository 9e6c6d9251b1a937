// The scanner services' state, read from the service control manager.
#include "service_state.h"

#include <platform/machine.h>
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <chrono>
#include <thread>

namespace scanstack {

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

bool scanner_services_stopped_since(uint32_t before) {
    const uint32_t now = multi_scanner_process();
    return now == 0 || now != before;
}

bool machine_stopping() {
    using clock = std::chrono::steady_clock;
    const auto begin = clock::now();
    auto running_since = clock::time_point{};
    for (;;) {
        if (!platform::machine_running()) return true;
        const auto now = clock::now();
        // The multi-scanner service still running a while after the job lost
        // its HAL service: that one ended alone.
        if (multi_scanner_process() != 0) {
            if (running_since == clock::time_point{}) running_since = now;
            if (now - running_since >= std::chrono::seconds(1)) return false;
        } else {
            running_since = clock::time_point{};
        }
        // Ended alone, and the service control manager stays.
        if (now - begin >= std::chrono::seconds(4)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace scanstack
