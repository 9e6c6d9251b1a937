// StartServiceCtrlDispatcherW, RegisterServiceCtrlHandler(Ex)W and
// SetServiceStatus. The dispatcher holds two connections to the manager: it
// receives controls on one (and answers them with the handler's result) and
// reports status on the other, so a report made from inside a handler never
// waits behind the control being handled.
#include <platform/windows.h>
#include <platform/winsvc.h>
#include <platform/utf.h>

#include <condition_variable>
#include <cstdlib>
#include <cwctype>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "service_connect.h"
#include "service_dispatcher.h"

namespace platform::svc {
namespace {

// Turns the calling thread into a service's control loop. It trades the start token for the
// service's name and arguments, runs the service main on a thread of its own, then polls the
// control connection and an eventfd until the service has stopped or the connection is lost.
// Controls from the manager run directly on this thread; those raised by other threads of the
// process are queued as Work and waited for. All of this shares one Dispatcher, and handlers can
// be registered and status reported only while it is running.
struct Work {
    DWORD control, event_type;
    // Borrowed from the caller of run_control, which stays blocked until the handler has returned.
    void* data;
    DWORD result = 0;
    bool done = false;
};

// One service per process: an own-process service, which is what this
// layer's services are.
struct Dispatcher {
    // Guards the flags, the handler and the queue. It is not held while a handler runs, so a
    // handler may report status or register again. It is also never held together with status_mu.
    std::mutex mu;
    std::condition_variable cv;
    // Claimed before connecting, so a second dispatcher call fails at once; given back if the
    // connection fails.
    bool used = false;
    bool running = false;
    bool stopping = false;  // STOPPED is being reported
    // The thread in the poll loop, the one that drains the work queue.
    std::thread::id thread;
    int control_fd = -1, wake_fd = -1;
    std::wstring name;
    LPHANDLER_FUNCTION_EX handler_ex = nullptr;
    LPHANDLER_FUNCTION handler = nullptr;
    void* context = nullptr;
    // Points at records on the stacks of waiting run_control calls; the queue does not own them.
    std::deque<Work*> work;
    std::vector<std::wstring> args;
    // Points into the strings of args, which must not change once this is built.
    std::vector<LPWSTR> argv;

    std::mutex status_mu;  // one report at a time on status_fd
    int status_fd = -1;
};

// Never deleted, so detached threads can still use it while the process exits.
Dispatcher& dispatcher() {
    static auto* d = new Dispatcher;
    return *d;
}

// The status handle is the dispatcher's address: there is one service here.
SERVICE_STATUS_HANDLE status_handle() { return reinterpret_cast<SERVICE_STATUS_HANDLE>(&dispatcher()); }

// Copies the handler under the lock and calls it outside. The plain form returns nothing, so it
// counts as NO_ERROR; with no handler registered the control is refused.
DWORD call_handler(DWORD control, DWORD event_type, void* data) {
    Dispatcher& d = dispatcher();
    LPHANDLER_FUNCTION_EX ex;
    LPHANDLER_FUNCTION plain;
    void* context;
    {
        std::lock_guard lock(d.mu);
        ex = d.handler_ex;
        plain = d.handler;
        context = d.context;
    }
    if (ex) return ex(control, event_type, data, context);
    if (plain) {
        plain(control);
        return NO_ERROR;
    }
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
}

// Drains the whole queue in order of arrival, because one wake-up can stand for several queued
// items.
void run_queued() {
    Dispatcher& d = dispatcher();
    for (;;) {
        Work* w;
        {
            std::lock_guard lock(d.mu);
            if (d.work.empty()) return;
            w = d.work.front();
            d.work.pop_front();
        }
        DWORD result = call_handler(w->control, w->event_type, w->data);
        // The record belongs to a waiting caller and may vanish once done is set and the lock
        // released, so it is not touched after that. All waiters share cv and each checks its own
        // record.
        std::lock_guard lock(d.mu);
        w->result = result;
        w->done = true;
        d.cv.notify_all();
    }
}

void serve_control(std::vector<uint8_t> msg) {
    scm::Reader r(std::move(msg));
    uint32_t op = r.u32(), seq = r.u32(), control = r.u32(), event_type = r.u32();
    std::vector<uint8_t> data = r.bytes();
    if (!r.ok() || op != scm::kRunControl) return;
    // The record is copied into memory the handler may read as its type.
    std::vector<uint64_t> aligned((data.size() + 7) / 8);
    // Ten bytes take (10 + 7) / 8 = 2 words. Without data the handler gets a null pointer.
    if (!data.empty()) memcpy(aligned.data(), data.data(), data.size());
    DWORD result = call_handler(control, event_type, data.empty() ? nullptr : aligned.data());
    // The sequence number goes back with the result to tie the answer to its control.
    scm::send_message(dispatcher().control_fd, scm::Writer(scm::kRunControl).u32(seq).u32(result));
}

// Presents the same token on both connections. The descriptors are stored only when both are
// accepted; on failure whatever was opened is closed here.
bool connect_as_service(uint64_t token, std::wstring* name, std::vector<std::wstring>* args) {
    Dispatcher& d = dispatcher();
    DWORD error = 0;
    int control = scm::connect_manager(false, &error);
    if (control < 0) return false;
    scm::Reader answer({});
    // call returns true even when the manager refuses, so the error word needs its own test.
    if (!scm::call(control, scm::Writer(scm::kHelloControl).u64(token), &answer, &error) || error) {
        close(control);
        return false;
    }
    *name = from_utf8(answer.str());
    uint32_t n = answer.u32();
    // The count comes from the message; testing ok() ends the loop when the message is shorter
    // than it claims.
    for (uint32_t i = 0; answer.ok() && i < n; ++i) args->push_back(from_utf8(answer.str()));
    int status = scm::connect_manager(false, &error);
    // ok() must be tested first: it judges the arguments just read, and the call below replaces
    // answer.
    if (!answer.ok() || status < 0 ||
        !scm::call(status, scm::Writer(scm::kHelloStatus).u64(token), &answer, &error) || error) {
        close(control);
        if (status >= 0) close(status);
        return false;
    }
    d.control_fd = control;
    d.status_fd = status;
    return true;
}

bool names_equal(const std::wstring& a, const wchar_t* b) {
    size_t n = wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (towupper(a[i]) != towupper(b[i])) return false;
    return true;
}

}  // namespace

// Runs a control raised inside this process and returns the handler's result. On the dispatcher's
// own thread the handler is called directly, since waiting for a queue that only this thread
// drains would never end.
DWORD run_control(void* handle, DWORD control, DWORD event_type, void* event_data) {
    Dispatcher& d = dispatcher();
    std::unique_lock lock(d.mu);
    if (handle != &d || !d.running) return ERROR_INVALID_HANDLE;
    if (std::this_thread::get_id() == d.thread) {
        // call_handler takes the same mutex, which is not recursive.
        lock.unlock();
        return call_handler(control, event_type, event_data);
    }
    Work w{control, event_type, event_data};
    d.work.push_back(&w);
    uint64_t one = 1;
    (void)!write(d.wake_fd, &one, sizeof one);
    // Waiting releases the mutex so the dispatcher can reach the queue. If the loop ends first,
    // its cleanup completes this record with ERROR_INVALID_HANDLE.
    d.cv.wait(lock, [&] { return w.done; });
    return w.result;
}

}  // namespace platform::svc

using namespace platform;
using namespace platform::svc;

extern "C" {

BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable) {
    if (!lpServiceStartTable || !lpServiceStartTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dispatcher& d = dispatcher();
    {
        std::lock_guard lock(d.mu);
        if (d.used) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        d.used = true;
    }
    // Only a process that the manager started carries its token; anything
    // else is a program run from a console.
    const char* token_text = getenv(scm::kTokenVariable);
    // Missing or non-numeric text gives 0, which counts as no token.
    uint64_t token = token_text ? strtoull(token_text, nullptr, 10) : 0;
    std::wstring name;
    std::vector<std::wstring> args;
    if (!token || !connect_as_service(token, &name, &args)) {
        std::lock_guard lock(d.mu);
        d.used = false;
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    // An own-process service runs its only entry whatever its name; with
    // several entries the name picks one.
    LPSERVICE_MAIN_FUNCTIONW main = nullptr;
    size_t entries = 0;
    for (const SERVICE_TABLE_ENTRYW* e = lpServiceStartTable; e->lpServiceProc; ++e, ++entries)
        if (e->lpServiceName && names_equal(name, e->lpServiceName)) main = e->lpServiceProc;
    if (!main && entries == 1) main = lpServiceStartTable[0].lpServiceProc;
    if (!main) {
        close(d.control_fd);
        close(d.status_fd);
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return FALSE;
    }

    {
        std::lock_guard lock(d.mu);
        d.name = name;
        d.args.clear();
        d.args.push_back(name);
        for (auto& a : args) d.args.push_back(a);
        d.argv.clear();
        // A separate pass, because adding to args can move its strings and leave earlier pointers
        // dangling.
        for (auto& a : d.args) d.argv.push_back(a.data());
        // The closing null is not counted: a name and two arguments give argc 3 and argv[3] null.
        d.argv.push_back(nullptr);
        d.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        d.thread = std::this_thread::get_id();
        // Must be set before the service main starts, which could otherwise be refused when it
        // registers its handler.
        d.running = true;
    }
    DWORD argc = static_cast<DWORD>(d.args.size());
    LPWSTR* argv = d.argv.data();
    // Detached, so this thread is free for controls; a return from the service main does not by
    // itself end the loop below.
    std::thread([main, argc, argv] { main(argc, argv); }).detach();

    BOOL result = FALSE;
    DWORD error = ERROR_BROKEN_PIPE;
    for (;;) {
        pollfd fds[2] = {{d.control_fd, POLLIN, 0}, {d.wake_fd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) {
            // The counter is reset before the queue is drained. The other way round, an item added
            // in between would lose its wake-up and its caller would keep waiting.
            uint64_t n;
            (void)!read(d.wake_fd, &n, sizeof n);
            run_queued();
        }
        {
            std::lock_guard lock(d.mu);
            // stopping is set before the report is sent and running cleared only after the manager
            // accepted it, so both together mean an acknowledged stop.
            if (d.stopping && !d.running) {
                result = TRUE;
                break;
            }
        }
        if (fds[0].revents) {
            std::vector<uint8_t> msg;
            bool closed = false;
            if (!scm::receive_message(d.control_fd, &msg, 0, &closed)) {
                if (!closed) continue;
                // The manager closes the channel once the service reports
                // STOPPED; otherwise it has gone away.
                std::lock_guard lock(d.mu);
                // The close can arrive before the reporting thread has cleared running, so
                // stopping alone decides here.
                result = d.stopping ? TRUE : FALSE;
                break;
            }
            serve_control(std::move(msg));
        }
    }
    {
        // Clearing running and emptying the queue under one lock leaves no gap in which
        // run_control could queue an item that nobody would complete.
        std::lock_guard lock(d.mu);
        d.running = false;
        for (Work* w : d.work) {
            w->result = ERROR_INVALID_HANDLE;
            w->done = true;
        }
        d.work.clear();
        d.cv.notify_all();
        close(d.control_fd);
        d.control_fd = -1;
    }
    {
        // Waits for a report in progress before closing; the -1 then makes a later report fail
        // instead of using a closed descriptor.
        std::lock_guard lock(d.status_mu);
        close(d.status_fd);
        d.status_fd = -1;
    }
    if (!result) SetLastError(error);
    return result;
}

}  // extern "C"

namespace {
// Installs the service's control handler (one of the two forms).
SERVICE_STATUS_HANDLE register_handler(LPCWSTR name, LPHANDLER_FUNCTION plain, LPHANDLER_FUNCTION_EX extended,
                                       LPVOID context) {
    Dispatcher& d = dispatcher();
    std::lock_guard lock(d.mu);
    if (!d.running) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    if ((!plain && !extended) || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Both forms are overwritten, so a new registration replaces an earlier one of either kind.
    d.handler_ex = extended;
    d.handler = plain;
    d.context = context;
    return status_handle();
}
}  // namespace

extern "C" {

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                           LPVOID lpContext) {
    return register_handler(lpServiceName, nullptr, lpHandlerProc, lpContext);
}

SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerW(LPCWSTR lpServiceName, LPHANDLER_FUNCTION lpHandlerProc) {
    return register_handler(lpServiceName, lpHandlerProc, nullptr, nullptr);
}

// Sends the status and waits for the manager's answer; TRUE means the manager accepted it.
BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
    Dispatcher& d = dispatcher();
    {
        std::lock_guard lock(d.mu);
        if (hServiceStatus != status_handle() || !d.running) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // Valid states run from 1 (stopped) to 7 (paused), so 0 and 8 are refused.
    if (!lpServiceStatus || lpServiceStatus->dwCurrentState < SERVICE_STOPPED ||
        lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    const SERVICE_STATUS st = *lpServiceStatus;
    const bool stopped = st.dwCurrentState == SERVICE_STOPPED;
    if (stopped) {
        std::lock_guard lock(d.mu);
        // Set before sending, because the manager may close the control connection before its
        // answer is handled here, and the loop must then see a stop and not a lost manager.
        d.stopping = true;
    }
    DWORD error = 0;
    {
        std::lock_guard lock(d.status_mu);
        scm::Reader answer({});
        scm::Writer w(scm::kStatus);
        w.u32(st.dwServiceType).u32(st.dwCurrentState).u32(st.dwControlsAccepted).u32(st.dwWin32ExitCode);
        w.u32(st.dwServiceSpecificExitCode).u32(st.dwCheckPoint).u32(st.dwWaitHint);
        if (d.status_fd < 0) error = ERROR_INVALID_HANDLE;
        else scm::call(d.status_fd, w, &answer, &error);
    }
    std::lock_guard lock(d.mu);
    if (error) {
        // A failed report leaves the service running, so STOPPED can be reported again.
        if (stopped) d.stopping = false;
        SetLastError(error);
        return FALSE;
    }
    if (stopped) {
        // The dispatcher returns now that its only service is done.
        d.running = false;
        // Without this the dispatcher could stay in poll and not notice the stop.
        uint64_t one = 1;
        (void)!write(d.wake_fd, &one, sizeof one);
    }
    return TRUE;
}

}  // extern "C"
