// A test service and service-control clients for the service tests. The
// service appends one line per control it receives to the log file named on
// its command line, so the tests can see what reached its handler.
#include <platform/windows.h>
#include <platform/winsvc.h>
#include <platform/utf.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "helper.h"

namespace {

std::string g_log;
std::string g_hold_stop;  // a stop waits in the handler until this file exists
SERVICE_STATUS_HANDLE g_status_handle;
SERVICE_STATUS g_status;
HANDLE g_stop;

void log_line(const std::string& line) {
    FILE* f = fopen(g_log.c_str(), "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// A report the manager refuses is lost to it; the log says so, so that the
// tests see it rather than a service that seems stuck.
void report(DWORD state) {
    g_status.dwCurrentState = state;
    if (!SetServiceStatus(g_status_handle, &g_status))
        log_line("status " + std::to_string(state) + " refused " + std::to_string(GetLastError()));
}

DWORD WINAPI handler(DWORD control, DWORD event_type, LPVOID data, LPVOID context) {
    std::string line = "control " + std::to_string(control) + " " + std::to_string(event_type);
    if (context != &g_status) line += " bad-context";
    if (control == SERVICE_CONTROL_SESSIONCHANGE && data) {
        auto* n = static_cast<WTSSESSION_NOTIFICATION*>(data);
        line += " session " + std::to_string(n->dwSessionId) + " size " + std::to_string(n->cbSize);
    }
    if (control == SERVICE_CONTROL_DEVICEEVENT && data) {
        auto* d = static_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
        if (d->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) line += " name " + platform::to_utf8(d->dbcc_name);
    }
    log_line(line);
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            while (!g_hold_stop.empty() && access(g_hold_stop.c_str(), F_OK) != 0) usleep(10000);
            report(SERVICE_STOP_PENDING);
            SetEvent(g_stop);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE: report(g_status.dwCurrentState); return NO_ERROR;
        case 200: _exit(3);  // a crash inside the service
        case 201: return ERROR_CALL_NOT_IMPLEMENTED;
        default: return NO_ERROR;
    }
}

void WINAPI service_main(DWORD argc, LPWSTR* argv) {
    std::string args;
    for (DWORD i = 0; i < argc; ++i) args += " " + platform::to_utf8(argv[i]);
    log_line("main" + args);
    // Where the manager started it, and what it finds when it loads a
    // library by name from there (arguments "load=NAME").
    wchar_t cwd[MAX_PATH];
    if (GetCurrentDirectoryW(MAX_PATH, cwd)) log_line("cwd " + platform::to_utf8(cwd));
    for (DWORD i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg.rfind(L"load=", 0) != 0) continue;
        HMODULE lib = LoadLibraryW(arg.c_str() + 5);
        log_line("load " + platform::to_utf8(arg.substr(5)) + " " + (lib ? "loaded" : std::to_string(GetLastError())));
        if (lib) FreeLibrary(lib);
    }
    g_status_handle = RegisterServiceCtrlHandlerExW(argv[0], handler, &g_status);
    if (!g_status_handle) return;
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, NO_ERROR, 0, 0, 0};
    report(SERVICE_START_PENDING);
    g_status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE | SERVICE_ACCEPT_POWEREVENT;
    report(SERVICE_RUNNING);
    log_line("running");
    WaitForSingleObject(g_stop, INFINITE);
    g_status.dwControlsAccepted = 0;
    report(SERVICE_STOPPED);
}

}  // namespace

// service LOG [HOLD]: runs as the test service; with HOLD a stop or
// shutdown waits in its handler until the file HOLD exists.
HELPER_COMMAND(service) {
    if (argc < 2) return 10;
    g_log = argv[1];
    if (argc > 2) g_hold_stop = argv[2];
    wchar_t name[] = L"TestService";
    SERVICE_TABLE_ENTRYW table[] = {{name, service_main}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        log_line("dispatcher failed " + std::to_string(GetLastError()));
        return 11;
    }
    log_line("dispatcher returned");
    return 0;
}

// service_hang: a service program that never connects.
HELPER_COMMAND(service_hang) {
    for (;;) pause();
}

// service_exit: a service program that ends before connecting.
HELPER_COMMAND(service_exit) { return 3; }

// service_stop NAME: stops a service through the manager; exits with the
// error (0 on success).
HELPER_COMMAND(service_stop) {
    if (argc < 2) return 10;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return 20;
    SC_HANDLE svc = OpenServiceW(scm, platform::from_utf8(argv[1]).c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!svc) return 21;
    SERVICE_STATUS st;
    int rc = ControlService(svc, SERVICE_CONTROL_STOP, &st) ? 0 : 30;
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return rc;
}

// service_start NAME: opens a service to start it and starts it, as COM's
// activation does for a client. Exit 5 when the open is refused with
// ERROR_ACCESS_DENIED, 0 when the start request was accepted.
HELPER_COMMAND(service_start) {
    if (argc < 2) return 10;
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return 20;
    SC_HANDLE svc = OpenServiceW(scm, platform::from_utf8(argv[1]).c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
    const DWORD error = svc ? 0 : GetLastError();
    const int rc = !svc ? (error == ERROR_ACCESS_DENIED ? 5 : 21) : StartServiceW(svc, 0, nullptr) ? 0 : 30;
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return rc;
}

// console_handler LOG: handles CTRL_LOGOFF_EVENT (logs it and survives);
// every other event is logged and left to the default handling.
HELPER_COMMAND(console_handler) {
    if (argc < 2) return 10;
    g_log = argv[1];
    SetConsoleCtrlHandler(
        [](DWORD type) -> BOOL {
            log_line("ctrl " + std::to_string(type));
            return type == CTRL_LOGOFF_EVENT;
        },
        TRUE);
    log_line("ready");
    for (;;) pause();
}
