// Starting and stopping the machine (the service control manager and its
// auto-start services) and raising session, power and device events for
// services; used by the machine tools and tests.
#include <platform/windows.h>
#include <platform/winsvc.h>
#include <platform/machine.h>
#include <platform/utf.h>

#include <unistd.h>

#include "root.h"
#include "service_connect.h"

namespace {

using namespace platform::scm;

BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// One request on a fresh connection. Without a running manager there is
// nothing to deliver to: *absent is set and the call succeeds.
BOOL one_request(const Writer& w, bool start, bool* absent = nullptr) {
    DWORD error = 0;
    int fd = connect_manager(start, &error);
    if (fd < 0) {
        if (absent && error == ERROR_SERVICE_NOT_ACTIVE) {
            *absent = true;
            return TRUE;
        }
        return fail(error);
    }
    Reader answer({});
    bool ok = call(fd, w, &answer, &error);
    close(fd);
    if (!ok || error) return fail(error);
    return TRUE;
}

}  // namespace

bool platform::ask_for_profile() {
    bool absent = false;
    return one_request(Writer(kMakeProfile), false, &absent) && !absent;
}

bool platform::machine_running() {
    DWORD error = 0;
    const int fd = connect_manager(false, &error);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Only a manager that answers that it serves says no: one that is gone, or
// that drops the question as it leaves, is the end of a stop.
bool platform::machine_stopping() {
    bool absent = false;
    return !one_request(Writer(kMachineState), false, &absent) || absent;
}

extern "C" {

BOOL WINAPI PlatformStartMachine(void) {
    return one_request(Writer(kStartMachine).u32(static_cast<uint32_t>(
                           env_ms("PLATFORM_SERVICE_START_TIMEOUT_MS", 30000))),
                       true);
}

BOOL WINAPI PlatformStopMachine(void) {
    DWORD error = 0;
    int fd = connect_manager(false, &error);
    if (fd < 0) return TRUE;  // nothing runs
    Reader answer({});
    const int timeout = env_ms("PLATFORM_SERVICE_STOP_TIMEOUT_MS", 20000);
    bool ok = call(fd, Writer(kStopMachine).u32(static_cast<uint32_t>(timeout)), &answer, &error);
    if (ok && !error) {
        // The manager ends right after its answer; wait for it to be gone so
        // that a new start finds no stale daemon.
        std::vector<uint8_t> msg;
        bool closed = false;
        while (!closed && receive_message(fd, &msg, 60000, &closed)) {
        }
    }
    close(fd);
    if (!ok || error) return fail(error);
    return TRUE;
}

BOOL WINAPI PlatformSendSessionChange(DWORD dwEventType, DWORD dwSessionId) {
    WTSSESSION_NOTIFICATION n{sizeof n, dwSessionId};
    bool absent = false;
    return one_request(Writer(kBroadcast).u32(SERVICE_CONTROL_SESSIONCHANGE).u32(dwEventType).bytes(&n, sizeof n),
                       false, &absent);
}

BOOL WINAPI PlatformSendPowerEvent(DWORD dwPowerEvent) {
    bool absent = false;
    BOOL services = one_request(Writer(kBroadcast).u32(SERVICE_CONTROL_POWEREVENT).u32(dwPowerEvent).bytes("", 0),
                                false, &absent);
    DWORD error = services ? 0 : GetLastError();
    BOOL windows = PlatformBroadcastMessage(WM_POWERBROADCAST, dwPowerEvent, 0);
    if (!services) SetLastError(error);
    return services && windows;
}

BOOL WINAPI PlatformSendServiceDeviceEvent(LPCWSTR lpServiceName, DWORD dwEventType,
                                           const DEV_BROADCAST_HDR* lpEventData) {
    if (!lpServiceName || !*lpServiceName) return fail(ERROR_INVALID_NAME);
    if (!lpEventData || lpEventData->dbch_size < sizeof(DEV_BROADCAST_HDR) || lpEventData->dbch_size > 32768)
        return fail(ERROR_INVALID_PARAMETER);
    Writer w(kServiceEvent);
    w.str(platform::to_utf8(lpServiceName)).u32(SERVICE_CONTROL_DEVICEEVENT).u32(dwEventType);
    w.bytes(lpEventData, lpEventData->dbch_size);
    return one_request(w, false);
}

}  // extern "C"
