// One connection to the service control manager: a client's manager or
// service handle, or a service process's control or status channel.
#include <platform/utf.h>

#include <sys/stat.h>
#include <unistd.h>

#include "com_launch.h"
#include "manager.h"
#include "object_broker.h"
#include "profiles.h"
#include "service_protocol.h"

namespace scmd {
namespace {

using platform::scm::Reader;
using platform::scm::Writer;

// Adds the specific rights behind each generic bit, then clears the generic bits, so later checks
// compare specific rights alone. SC_MANAGER_CONNECT is added to every request: an access of 0
// comes out as just that right.
DWORD map_manager_access(DWORD a) {
    if (a & GENERIC_READ) a |= STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (a & GENERIC_WRITE) a |= STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (a & GENERIC_EXECUTE) a |= STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    if (a & GENERIC_ALL) a |= SC_MANAGER_ALL_ACCESS;
    return (a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) | SC_MANAGER_CONNECT;
}

// Works like map_manager_access but adds no right of its own: an access of 0 stays 0, and a handle
// opened that way fails every check in service_request_error.
DWORD map_service_access(DWORD a) {
    if (a & GENERIC_READ)
        a |= STANDARD_RIGHTS_READ | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
             SERVICE_ENUMERATE_DEPENDENTS;
    if (a & GENERIC_WRITE) a |= STANDARD_RIGHTS_WRITE | SERVICE_CHANGE_CONFIG;
    if (a & GENERIC_EXECUTE)
        a |= STANDARD_RIGHTS_EXECUTE | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
             SERVICE_USER_DEFINED_CONTROL;
    if (a & GENERIC_ALL) a |= SERVICE_ALL_ACCESS;
    return a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

// What a user other than root and the machine's owner may ask for.
constexpr DWORD kQueryManagerRights =
    SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS | READ_CONTROL;
constexpr DWORD kQueryServiceRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_ENUMERATE_DEPENDENTS |
                                      SERVICE_INTERROGATE | READ_CONTROL;

// Gives the one service right a client's handle must hold to send this control. 0 marks a control
// clients may not send, which control_service refuses as an invalid parameter: 128 to 255 pass as
// user-defined, while SERVICE_CONTROL_SHUTDOWN yields 0.
DWORD control_right(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP: return SERVICE_STOP;
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
        case SERVICE_CONTROL_PARAMCHANGE:
        case SERVICE_CONTROL_NETBINDADD:
        case SERVICE_CONTROL_NETBINDREMOVE:
        case SERVICE_CONTROL_NETBINDENABLE:
        case SERVICE_CONTROL_NETBINDDISABLE: return SERVICE_PAUSE_CONTINUE;
        case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
        default: return (control >= 128 && control <= 255) ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

// Splits a list of NUL-separated strings. Empty entries are dropped and the last one needs no
// terminator, so "a\0b\0\0" and "a\0b" both give a and b.
std::vector<std::wstring> split_multi(const std::string& s) {
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find('\0', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(platform::from_utf8(s.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

// The seven status words go out in the order report_status reads them in; the pid is added at the
// end for replies.
void write_status(Writer& w, const SERVICE_STATUS& st, DWORD pid) {
    w.u32(st.dwServiceType).u32(st.dwCurrentState).u32(st.dwControlsAccepted).u32(st.dwWin32ExitCode);
    w.u32(st.dwServiceSpecificExitCode).u32(st.dwCheckPoint).u32(st.dwWaitHint).u32(pid);
}

struct Peer {
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    bool privileged = false;
};

// Takes the identity from the socket's own credentials, not from anything the peer sends. If they
// cannot be read, the defaults stand: uid -1 and no privilege.
Peer peer_of(int fd) {
    Peer p;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return p;
    p.pid = cred.pid;
    p.uid = cred.uid;
    struct stat st;
    const char* root = getenv("PLATFORM_ROOT");
    // Privileged means root or the owner of the directory PLATFORM_ROOT names; with the variable
    // unset or the directory not found, root alone qualifies.
    p.privileged = cred.uid == 0 || (root && stat(root, &st) == 0 && st.st_uid == cred.uid);
    return p;
}

// One client's or service process's state across its requests.
struct Connection {
    Connection(int socket, Peer who) : fd(socket), peer(who) {}

    int fd;
    Peer peer;
    Manager& m = Manager::get();
    bool manager_open = false;
    DWORD manager_access = 0;
    // While set, the connection owes the manager one release. bind pays it when another handle
    // replaces this one, hello_control when the socket is handed on, and serve_connection when the
    // connection ends.
    ServicePtr svc;  // the service handle the connection stands for
    DWORD service_access = 0;
    ServicePtr status_of;  // a service process's status channel
    // Stored together with status_of by hello_status and passed to the manager with each status
    // report.
    uint64_t status_generation = 0;

    // Makes the connection the handle `s`, whose count the manager has
    // already raised for it.
    void bind(ServicePtr s, DWORD access) {
        // The new handle is already counted at this point, so reopening the same service leaves it
        // with one count after this release.
        if (svc) m.release_handle(svc);
        svc = std::move(s);
        service_access = access;
    }
};

// What a request answers: its error word, then the service's status for the
// requests that report one. A request that has answered itself and handed
// the socket on (a service process's control channel) says so.
struct Answer {
    DWORD error = ERROR_SUCCESS;
    bool has_status = false;
    SERVICE_STATUS status{};
    DWORD pid = 0;
    bool handed_on = false;
};

Answer error_answer(DWORD error) {
    Answer a;
    a.error = error;
    return a;
}

// Queries the status after the request has been carried out, and does so for failures too, so a
// control that failed in the manager still comes back with the service's current state.
Answer status_answer(Connection& c, const ServicePtr& s, DWORD error) {
    Answer a = error_answer(error);
    c.m.query(s, &a.status, &a.pid);
    a.has_status = true;
    return a;
}

// The error for a request on the connection's service handle: the request
// itself must have read cleanly, the handle must be open and grant right.
DWORD service_request_error(const Connection& c, const Reader& r, DWORD right) {
    // A missing handle is reported ahead of a malformed request, and both ahead of missing access.
    if (!c.svc) return ERROR_INVALID_HANDLE;
    if (!r.ok()) return ERROR_INVALID_PARAMETER;
    // One shared bit is enough, which is exact because the callers each pass a single right.
    return (c.service_access & right) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

int control_timeout() { return env_timeout("PLATFORM_SERVICE_CONTROL_TIMEOUT_MS", 30000); }

Answer open_manager(Connection& c, Reader& r, Writer&) {
    DWORD access = map_manager_access(r.u32());
    if (!r.ok()) return error_answer(ERROR_INVALID_PARAMETER);
    // A request with any right beyond querying is refused whole, not trimmed: GENERIC_READ passes,
    // while GENERIC_WRITE brings in SC_MANAGER_CREATE_SERVICE and fails. Nothing in the connection
    // changes on refusal, so a manager opened earlier stays open.
    if (!c.peer.privileged && (access & ~kQueryManagerRights)) return error_answer(ERROR_ACCESS_DENIED);
    c.manager_open = true;
    c.manager_access = access;
    return {};
}

Answer open_service(Connection& c, Reader& r, Writer&) {
    std::wstring name = platform::from_utf8(r.str());
    DWORD access = map_service_access(r.u32());
    if (!r.ok()) return error_answer(ERROR_INVALID_PARAMETER);
    if (!c.manager_open) return error_answer(ERROR_INVALID_HANDLE);
    // Beyond querying, another account may only start a service that COM
    // starts for it: one an AppID serves from and admits it to launch.
    if (!c.peer.privileged && (access & ~kQueryServiceRights) &&
        ((access & ~(kQueryServiceRights | SERVICE_START)) || !scmd::ComLaunchAllowed(name, c.peer.uid)))
        return error_answer(ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    // The last argument asks for a counted handle, which bind then takes over. service_event opens
    // without it and accordingly releases nothing.
    ServicePtr s = c.m.open(name, &error, true);
    // When the open fails, the connection keeps whatever service handle it had before.
    if (s) c.bind(s, access);
    return error_answer(error);
}

Answer create_service(Connection& c, Reader& r, Writer&) {
    std::wstring name = platform::from_utf8(r.str());
    std::wstring display = platform::from_utf8(r.str());
    DWORD access = map_service_access(r.u32());
    // The declarators are evaluated left to right, so type, start and error control are read in
    // wire order. Passing the reads as arguments of one call would lose that guarantee.
    DWORD type = r.u32(), start = r.u32(), errctl = r.u32();
    std::wstring path = platform::from_utf8(r.str());
    std::wstring group = platform::from_utf8(r.str());
    std::vector<std::wstring> deps = split_multi(r.str());
    std::wstring account = platform::from_utf8(r.str());
    if (!r.ok()) return error_answer(ERROR_INVALID_PARAMETER);
    if (!c.manager_open) return error_answer(ERROR_INVALID_HANDLE);
    // Creation depends on what the manager handle was opened with. open_manager does not grant
    // this right to an unprivileged peer, so no separate privilege check is needed here.
    if (!(c.manager_access & SC_MANAGER_CREATE_SERVICE)) return error_answer(ERROR_ACCESS_DENIED);
    ServicePtr s;
    DWORD error = c.m.create(name, display, type, start, errctl, path, group, deps, account, &s);
    if (s) c.bind(s, access);
    return error_answer(error);
}

Answer start_service(Connection& c, Reader& r, Writer&) {
    int timeout = static_cast<int>(r.u32());
    uint32_t n = r.u32();
    std::vector<std::string> args;
    // Checking the reader on each pass ends the loop as soon as the message runs out, so a count
    // far larger than the strings sent does not keep it going.
    for (uint32_t i = 0; r.ok() && i < n; ++i) args.push_back(r.str());
    // Checked after the arguments are read, so a truncated list is refused here before the manager
    // sees any of it.
    if (DWORD error = service_request_error(c, r, SERVICE_START)) return error_answer(error);
    return error_answer(c.m.start(c.svc, args, timeout));
}

Answer control_service(Connection& c, Reader& r, Writer&) {
    DWORD control = r.u32();
    // The control must have been read properly before it is mapped to a right. A missing handle
    // still takes precedence, as in service_request_error.
    if (!r.ok() || !c.svc) return error_answer(c.svc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    DWORD right = control_right(control);
    if (!right) return error_answer(ERROR_INVALID_PARAMETER);
    if (DWORD error = service_request_error(c, r, right)) return error_answer(error);
    Result res = c.m.control(c.svc, control, 0, {}, true, control_timeout());
    // An error of the control call itself wins; otherwise the client gets what the service's
    // handler returned.
    return status_answer(c, c.svc, res.error ? res.error : res.handler_result);
}

Answer query_service(Connection& c, Reader& r, Writer&) {
    if (DWORD error = service_request_error(c, r, SERVICE_QUERY_STATUS)) return error_answer(error);
    return status_answer(c, c.svc, ERROR_SUCCESS);
}

Answer delete_service(Connection& c, Reader& r, Writer&) {
    if (DWORD error = service_request_error(c, r, DELETE)) return error_answer(error);
    return error_answer(c.m.remove(c.svc));
}

Answer start_machine(Connection& c, Reader& r, Writer&) {
    int timeout = static_cast<int>(r.u32());
    if (!c.peer.privileged) return error_answer(ERROR_ACCESS_DENIED);
    return error_answer(c.m.start_machine(timeout));
}

// Sends its own reply, because control does not come back to serve_connection once stop_daemon
// runs. The client hears success only after the services have been told to stop and leave_root has
// run.
Answer stop_machine(Connection& c, Reader& r, Writer& reply) {
    int timeout = static_cast<int>(r.u32());
    if (!c.peer.privileged) return error_answer(ERROR_ACCESS_DENIED);
    c.m.stop_machine(timeout);
    reply.u32(ERROR_SUCCESS);
    leave_root();
    platform::scm::send_message(c.fd, reply);
    stop_daemon();
}

Answer broadcast(Connection& c, Reader& r, Writer&) {
    DWORD control = r.u32(), event_type = r.u32();
    std::vector<uint8_t> data = r.bytes();
    if (!r.ok()) return error_answer(ERROR_INVALID_PARAMETER);
    if (!c.peer.privileged) return error_answer(ERROR_ACCESS_DENIED);
    // Each control that may be broadcast is paired with the accept flag handed to the manager
    // along with it. Controls other than session change and power event leave the flag 0 and are
    // refused.
    DWORD flag = control == SERVICE_CONTROL_SESSIONCHANGE ? SERVICE_ACCEPT_SESSIONCHANGE
                 : control == SERVICE_CONTROL_POWEREVENT  ? SERVICE_ACCEPT_POWEREVENT
                                                          : 0;
    if (!flag) return error_answer(ERROR_INVALID_PARAMETER);
    c.m.broadcast(control, event_type, data, flag);
    return {};
}

Answer service_event(Connection& c, Reader& r, Writer&) {
    std::wstring name = platform::from_utf8(r.str());
    DWORD control = r.u32(), event_type = r.u32();
    std::vector<uint8_t> data = r.bytes();
    if (!r.ok()) return error_answer(ERROR_INVALID_PARAMETER);
    if (!c.peer.privileged) return error_answer(ERROR_ACCESS_DENIED);
    DWORD error = ERROR_SUCCESS;
    ServicePtr s = c.m.open(name, &error);
    if (!s) return error_answer(error);
    Result res = c.m.control(s, control, event_type, data, false, control_timeout());
    return error_answer(res.error ? res.error : res.handler_result);
}

// A service process's channels introduce themselves with the token its
// start gave it.
ServicePtr greet(Connection& c, Reader& r, uint64_t* generation) {
    uint64_t token = r.u64();
    // The pid comes from the socket's credentials, so the manager can hold the token against the
    // process that is really connected. Null covers both an unreadable token and a refused one.
    return r.ok() ? c.m.hello(token, c.peer.pid, generation) : nullptr;
}

Answer hello_status(Connection& c, Reader& r, Writer&) {
    uint64_t generation = 0;
    ServicePtr s = greet(c, r, &generation);
    if (!s) return error_answer(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The connection stays in serve_connection's loop after this, and later status reports on it
    // apply to this service. Until then report_status answers with an invalid handle.
    c.status_of = s;
    c.status_generation = generation;
    return {};
}

Answer hello_control(Connection& c, Reader& r, Writer& reply) {
    uint64_t generation = 0;
    ServicePtr s = greet(c, r, &generation);
    if (!s) return error_answer(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The service counts as connected before its process hears the answer:
    // the process reports its status as soon as it has it, and a report that
    // reached a service not yet connected would be refused and lost. Holding
    // the control lock keeps any control from reaching the socket before the
    // answer does.
    std::lock_guard one_at_a_time(s->control_mu);
    std::vector<std::string> args;
    // On failure the lock is dropped on return and the socket stays with serve_connection, which
    // sends the error and goes on reading.
    if (!c.m.attach_control(s, generation, c.fd, &args))
        return error_answer(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    // The answer is the error word, the service's name, the argument count and then the arguments.
    // It is sent from here, since serve_connection would send it only after the lock was released.
    reply.u32(ERROR_SUCCESS).str(platform::to_utf8(s->name)).u32(static_cast<uint32_t>(args.size()));
    for (const auto& a : args) reply.str(a);
    platform::scm::send_message(c.fd, reply);
    // From here the socket carries controls to the service.
    if (c.svc) c.m.release_handle(c.svc);
    c.svc = nullptr;
    Answer a;
    // Makes serve_connection return at once, without closing the socket or releasing the service
    // handle; that is why the handle is given back just above.
    a.handed_on = true;
    return a;
}

Answer report_status(Connection& c, Reader& r, Writer&) {
    // Starts out uninitialized; the seven reads below fill every field, and the reader is checked
    // before any of them is used.
    SERVICE_STATUS st;
    st.dwServiceType = r.u32();
    st.dwCurrentState = r.u32();
    st.dwControlsAccepted = r.u32();
    st.dwWin32ExitCode = r.u32();
    st.dwServiceSpecificExitCode = r.u32();
    st.dwCheckPoint = r.u32();
    st.dwWaitHint = r.u32();
    if (!r.ok()) return error_answer(ERROR_INVALID_PARAMETER);
    if (!c.status_of) return error_answer(ERROR_INVALID_HANDLE);
    return error_answer(c.m.report(c.status_of, c.status_generation, st));
}

// Any account may ask for its own profile folder; the peer's account, not
// anything it sends, names the folder.
Answer make_profile(Connection& c, Reader&, Writer&) { return error_answer(scmd::MakeProfile(c.peer.uid)); }

// The state travels as the error word: ERROR_SHUTDOWN_IN_PROGRESS while the machine is stopping,
// success otherwise. No handle or privilege is required.
Answer machine_state(Connection& c, Reader&, Writer&) {
    return error_answer(c.m.machine_stopping() ? ERROR_SHUTDOWN_IN_PROGRESS : ERROR_SUCCESS);
}

using Handler = Answer (*)(Connection&, Reader&, Writer&);

struct Route {
    uint32_t op;
    Handler handler;
};

// Ties each request code to its handler. A code without a row here is answered with
// ERROR_INVALID_FUNCTION, so a new request needs its row as well as its function.
constexpr Route kRoutes[] = {
    {platform::scm::kOpenManager, open_manager},   {platform::scm::kOpenService, open_service},
    {platform::scm::kCreateService, create_service}, {platform::scm::kStart, start_service},
    {platform::scm::kControl, control_service},    {platform::scm::kQuery, query_service},
    {platform::scm::kDelete, delete_service},      {platform::scm::kStartMachine, start_machine},
    {platform::scm::kStopMachine, stop_machine},   {platform::scm::kBroadcast, broadcast},
    {platform::scm::kServiceEvent, service_event}, {platform::scm::kHelloControl, hello_control},
    {platform::scm::kHelloStatus, hello_status},   {platform::scm::kStatus, report_status},
    {platform::scm::kMakeProfile, make_profile},   {platform::scm::kMachineState, machine_state},
};

Handler handler_for(uint32_t op) {
    for (const Route& route : kRoutes)
        if (route.op == op) return route.handler;
    return nullptr;
}

}  // namespace

// Handles requests one at a time until receiving or sending fails. A refused request does not end
// the connection, and the peer's privilege is settled once, before the first request.
void serve_connection(int fd) {
    Connection c(fd, peer_of(fd));
    std::vector<uint8_t> msg;
    while (platform::scm::receive_message(fd, &msg)) {
        Reader r(std::move(msg));
        const uint32_t op = r.u32();
        // Taken only while the connection has neither a manager nor a service open, so no handle
        // count is outstanding when the broker takes the socket. After that the code goes through
        // the route table like any other.
        if (op == platform::broker::kHello && !c.svc && !c.manager_open) {
            // A process of another account than the object table's: this
            // connection carries its object requests from now on.
            platform::broker::serve(fd);
            return;
        }
        Writer reply(op);
        Handler handler = handler_for(op);
        const Answer a = handler ? handler(c, r, reply) : error_answer(ERROR_INVALID_FUNCTION);
        if (a.handed_on) return;
        // The error word comes first and the status follows only where a handler supplied one, so
        // a client can read the error before deciding whether to expect more.
        reply.u32(a.error);
        if (a.has_status) write_status(reply, a.status, a.pid);
        if (!platform::scm::send_message(fd, reply)) break;
    }
    // Reached when the client disconnects as well as after a failed send, so a client that never
    // closes its handle does not leave it counted.
    if (c.svc) c.m.release_handle(c.svc);
    close(fd);
}

}  // namespace scmd
