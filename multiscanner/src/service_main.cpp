#include "service_main.h"

#include "engine_driver.h"
#include "interface_enum.h"
#include "request_server.h"
#include "service_status.h"

#include <platform/windows.h>
#include <platform/winsvc.h>

#include <string>

namespace multiscanner {
namespace {

// ServiceMain and the handler have fixed signatures; what they share is
// made before the dispatcher starts and is never destroyed: the dispatcher
// returns as soon as SERVICE_STOPPED is reported, while ServiceMain is
// still inside the report and leaves its lock afterwards, and its thread may
// still be running when the process exits.
struct ServiceGlobals {
    const ModelCase* model = nullptr;
    ServiceStatusReporter status;
    HANDLE stop_event = nullptr;
};
ServiceGlobals* g_pService = nullptr;

DWORD WINAPI ServiceHandlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
    ServiceGlobals* s = g_pService;
    if (s->status.Control(control) && s->stop_event) SetEvent(s->stop_event);
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    ServiceGlobals* s = g_pService;
    s->stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!s->stop_event) return;
    {
        EngineDriver engine(s->model->engine_file);
        engine.Load();  // retried on each create request when it fails here
        SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(s->model->service_name, ServiceHandlerEx, nullptr);
        if (!handle) return;
        s->status.Attach(handle);
        s->status.Report(SERVICE_START_PENDING);
        RequestServer server(*s->model, engine, s->stop_event);
        server.BuildTables(EnumerateScannerInterfaces(*s->model));
        s->status.Report(SERVICE_RUNNING);
        server.Serve();
        server.StopServing();
        engine.Unload();
    }  // the request events and the engine are gone before the stop is told
    // The last thing this thread does: the process may end from here on.
    s->status.Report(SERVICE_STOPPED);
}

}  // namespace

void RunServiceDispatcher(const ModelCase& model) {
    if (!g_pService) g_pService = new ServiceGlobals;
    ServiceGlobals& globals = *g_pService;
    globals.model = &model;
    std::wstring name = model.service_name;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    StartServiceCtrlDispatcherW(table);
    // The stop event stays open until no handler can run any more; the
    // service thread no longer uses it once it has reported the stop.
    if (globals.stop_event) CloseHandle(globals.stop_event);
    globals.stop_event = nullptr;
}

}  // namespace multiscanner
