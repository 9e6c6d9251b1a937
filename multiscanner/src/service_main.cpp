#include "service_main.h"

#include "engine_driver.h"
#include "interface_enum.h"
#include "request_server.h"
#include "service_log.h"
#include "service_status.h"

#include <platform/windows.h>
#include <platform/winsvc.h>

#include <string>

namespace multiscanner {
namespace {

// ServiceMain and the handler have fixed signatures; what they share is
// made before the dispatcher starts and is never destroyed: the dispatcher
// returns as soon as SERVICE_STOPPED is reported, while ServiceMain is
// still inside the report and leaves its lock afterwards.
struct ServiceGlobals {
    const ModelCase* model = nullptr;
    ServiceStatusReporter status;
    HANDLE stop_event = nullptr;
    // Set as ServiceMain's very last step; the process ends only after it.
    HANDLE main_done = nullptr;
};
ServiceGlobals* g_pService = nullptr;

DWORD WINAPI ServiceHandlerEx(DWORD control, DWORD, LPVOID, LPVOID) {
    ServiceGlobals* s = g_pService;
    if (s->status.Control(control) && s->stop_event) SetEvent(s->stop_event);
    return NO_ERROR;
}

void ServiceMainBody(ServiceGlobals* s) {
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
        // The process ends once the stop is told. Freeing the engine here
        // would unmap the code of any device thread its delete left behind
        // (blocked in a transfer the scanner holds), which would then crash
        // the service as that transfer returns.
        engine.KeepLoadedUntilExit();
    }  // the request events and the devices are gone before the stop is told
    s->status.Report(SERVICE_STOPPED);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    ServiceGlobals* s = g_pService;
    ServiceMainBody(s);
    // The last thing this thread does: the process may end from here on.
    SetEvent(s->main_done);
}

}  // namespace

void RunServiceDispatcher(const ModelCase& model) {
    if (!g_pService) g_pService = new ServiceGlobals;
    ServiceGlobals& globals = *g_pService;
    globals.model = &model;
    std::wstring name = model.service_name;
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    // Both events are made before ServiceMain can run, so a stop that comes
    // before it serves is kept for it.
    globals.stop_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    globals.main_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!globals.stop_event || !globals.main_done) {
        MSLog("Cannot create the service's events: Err:%08X\n", unsigned(GetLastError()));
        return;
    }
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    // ServiceMain was started unless the dispatcher failed before it ran it;
    // a broken control channel after that is the manager having gone.
    const bool started = dispatched || GetLastError() == ERROR_BROKEN_PIPE;
    if (started) {
        if (!dispatched && WaitForSingleObject(globals.main_done, 0) != WAIT_OBJECT_0) {
            // Nothing will ask the service to stop any more, and its device
            // threads still run: it stops as on a stop control, and the
            // process ends only once ServiceMain has unloaded the engine.
            MSLog("The service control manager has gone: the service stops\n");
            ServiceHandlerEx(SERVICE_CONTROL_STOP, 0, nullptr, nullptr);
        }
        WaitForSingleObject(globals.main_done, INFINITE);
    }
    // No handler runs any more and the service thread is done with them.
    CloseHandle(globals.stop_event);
    globals.stop_event = nullptr;
    CloseHandle(globals.main_done);
    globals.main_done = nullptr;
}

}  // namespace multiscanner
