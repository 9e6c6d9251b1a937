// One connection to the service control manager: a client's manager or
// service handle, or a service process's control or status channel.
#include <platform/utf.h>

#include <sys/stat.h>
#include <unistd.h>

#include "manager.h"
#include "service_protocol.h"

namespace scmd {
namespace {

using platform::scm::Reader;
using platform::scm::Writer;

DWORD map_manager_access(DWORD a) {
    if (a & GENERIC_READ) a |= STANDARD_RIGHTS_READ | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (a & GENERIC_WRITE) a |= STANDARD_RIGHTS_WRITE | SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (a & GENERIC_EXECUTE) a |= STANDARD_RIGHTS_EXECUTE | SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    if (a & GENERIC_ALL) a |= SC_MANAGER_ALL_ACCESS;
    return (a & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) | SC_MANAGER_CONNECT;
}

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

void write_status(Writer& w, const SERVICE_STATUS& st, DWORD pid) {
    w.u32(st.dwServiceType).u32(st.dwCurrentState).u32(st.dwControlsAccepted).u32(st.dwWin32ExitCode);
    w.u32(st.dwServiceSpecificExitCode).u32(st.dwCheckPoint).u32(st.dwWaitHint).u32(pid);
}

struct Peer {
    pid_t pid = 0;
    bool privileged = false;
};

Peer peer_of(int fd) {
    Peer p;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return p;
    p.pid = cred.pid;
    struct stat st;
    const char* root = getenv("PLATFORM_ROOT");
    p.privileged = cred.uid == 0 || (root && stat(root, &st) == 0 && st.st_uid == cred.uid);
    return p;
}

}  // namespace

void serve_connection(int fd) {
    Manager& m = Manager::get();
    const Peer peer = peer_of(fd);
    bool manager_open = false;
    DWORD manager_access = 0;
    ServicePtr svc;
    DWORD service_access = 0;
    ServicePtr status_of;  // a service process's status channel
    uint64_t status_generation = 0;

    auto bind = [&](ServicePtr s, DWORD access) {
        if (svc) m.release_handle(svc);
        svc = std::move(s);
        service_access = access;
        m.add_handle(svc);
    };

    std::vector<uint8_t> msg;
    while (platform::scm::receive_message(fd, &msg)) {
        Reader r(std::move(msg));
        const uint32_t op = r.u32();
        Writer reply(op);
        DWORD error = ERROR_SUCCESS;
        bool has_status = false;  // the status follows the error word
        SERVICE_STATUS st_out{};
        DWORD pid_out = 0;

        switch (op) {
            case platform::scm::kOpenManager: {
                DWORD access = map_manager_access(r.u32());
                if (!r.ok()) { error = ERROR_INVALID_PARAMETER; break; }
                if (!peer.privileged && (access & ~kQueryManagerRights)) { error = ERROR_ACCESS_DENIED; break; }
                manager_open = true;
                manager_access = access;
                break;
            }
            case platform::scm::kOpenService: {
                std::wstring name = platform::from_utf8(r.str());
                DWORD access = map_service_access(r.u32());
                if (!r.ok()) { error = ERROR_INVALID_PARAMETER; break; }
                if (!manager_open) { error = ERROR_INVALID_HANDLE; break; }
                if (!peer.privileged && (access & ~kQueryServiceRights)) { error = ERROR_ACCESS_DENIED; break; }
                ServicePtr s = m.open(name, &error);
                if (s) bind(s, access);
                break;
            }
            case platform::scm::kCreateService: {
                std::wstring name = platform::from_utf8(r.str());
                std::wstring display = platform::from_utf8(r.str());
                DWORD access = map_service_access(r.u32());
                DWORD type = r.u32(), start = r.u32(), errctl = r.u32();
                std::wstring path = platform::from_utf8(r.str());
                std::wstring group = platform::from_utf8(r.str());
                std::vector<std::wstring> deps = split_multi(r.str());
                std::wstring account = platform::from_utf8(r.str());
                if (!r.ok()) { error = ERROR_INVALID_PARAMETER; break; }
                if (!manager_open) { error = ERROR_INVALID_HANDLE; break; }
                if (!(manager_access & SC_MANAGER_CREATE_SERVICE)) { error = ERROR_ACCESS_DENIED; break; }
                ServicePtr s;
                error = m.create(name, display, type, start, errctl, path, group, deps, account, &s);
                if (s) bind(s, access);
                break;
            }
            case platform::scm::kStart: {
                int timeout = static_cast<int>(r.u32());
                uint32_t n = r.u32();
                std::vector<std::string> args;
                for (uint32_t i = 0; r.ok() && i < n; ++i) args.push_back(r.str());
                if (!r.ok() || !svc) { error = svc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE; break; }
                if (!(service_access & SERVICE_START)) { error = ERROR_ACCESS_DENIED; break; }
                error = m.start(svc, args, timeout);
                break;
            }
            case platform::scm::kControl: {
                DWORD control = r.u32();
                if (!r.ok() || !svc) { error = svc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE; break; }
                DWORD right = control_right(control);
                if (!right) { error = ERROR_INVALID_PARAMETER; break; }
                if (!(service_access & right)) { error = ERROR_ACCESS_DENIED; break; }
                Result res = m.control(svc, control, 0, {}, true,
                                       env_timeout("PLATFORM_SERVICE_CONTROL_TIMEOUT_MS", 30000));
                error = res.error;
                if (!error && res.handler_result) error = res.handler_result;
                m.query(svc, &st_out, &pid_out);
                has_status = true;
                break;
            }
            case platform::scm::kQuery: {
                if (!svc) { error = ERROR_INVALID_HANDLE; break; }
                if (!(service_access & SERVICE_QUERY_STATUS)) { error = ERROR_ACCESS_DENIED; break; }
                m.query(svc, &st_out, &pid_out);
                has_status = true;
                break;
            }
            case platform::scm::kDelete: {
                if (!svc) { error = ERROR_INVALID_HANDLE; break; }
                if (!(service_access & DELETE)) { error = ERROR_ACCESS_DENIED; break; }
                error = m.remove(svc);
                break;
            }
            case platform::scm::kStartMachine: {
                int timeout = static_cast<int>(r.u32());
                if (!peer.privileged) { error = ERROR_ACCESS_DENIED; break; }
                error = m.start_machine(timeout);
                break;
            }
            case platform::scm::kStopMachine: {
                int timeout = static_cast<int>(r.u32());
                if (!peer.privileged) { error = ERROR_ACCESS_DENIED; break; }
                m.stop_machine(timeout);
                reply.u32(ERROR_SUCCESS);
                platform::scm::send_message(fd, reply);
                stop_daemon();
                return;
            }
            case platform::scm::kBroadcast: {
                DWORD control = r.u32(), event_type = r.u32();
                std::vector<uint8_t> data = r.bytes();
                if (!r.ok()) { error = ERROR_INVALID_PARAMETER; break; }
                if (!peer.privileged) { error = ERROR_ACCESS_DENIED; break; }
                DWORD flag = control == SERVICE_CONTROL_SESSIONCHANGE ? SERVICE_ACCEPT_SESSIONCHANGE
                             : control == SERVICE_CONTROL_POWEREVENT  ? SERVICE_ACCEPT_POWEREVENT
                                                                      : 0;
                if (!flag) { error = ERROR_INVALID_PARAMETER; break; }
                m.broadcast(control, event_type, data, flag);
                break;
            }
            case platform::scm::kServiceEvent: {
                std::wstring name = platform::from_utf8(r.str());
                DWORD control = r.u32(), event_type = r.u32();
                std::vector<uint8_t> data = r.bytes();
                if (!r.ok()) { error = ERROR_INVALID_PARAMETER; break; }
                if (!peer.privileged) { error = ERROR_ACCESS_DENIED; break; }
                ServicePtr s = m.open(name, &error);
                if (!s) break;
                Result res = m.control(s, control, event_type, data, false,
                                       env_timeout("PLATFORM_SERVICE_CONTROL_TIMEOUT_MS", 30000));
                error = res.error ? res.error : res.handler_result;
                break;
            }
            case platform::scm::kHelloControl:
            case platform::scm::kHelloStatus: {
                uint64_t token = r.u64();
                uint64_t generation = 0;
                ServicePtr s = r.ok() ? m.hello(token, peer.pid, &generation) : nullptr;
                if (!s) { error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT; break; }
                if (op == platform::scm::kHelloStatus) {
                    status_of = s;
                    status_generation = generation;
                    break;
                }
                std::vector<std::string> args;
                {
                    std::lock_guard lock(m.mu);
                    args = s->args;
                }
                reply.u32(ERROR_SUCCESS).str(platform::to_utf8(s->name)).u32(static_cast<uint32_t>(args.size()));
                for (const auto& a : args) reply.str(a);
                platform::scm::send_message(fd, reply);
                // From here the socket carries controls to the service.
                if (svc) m.release_handle(svc);
                m.attach_control(s, generation, fd);
                return;
            }
            case platform::scm::kStatus: {
                SERVICE_STATUS st;
                st.dwServiceType = r.u32();
                st.dwCurrentState = r.u32();
                st.dwControlsAccepted = r.u32();
                st.dwWin32ExitCode = r.u32();
                st.dwServiceSpecificExitCode = r.u32();
                st.dwCheckPoint = r.u32();
                st.dwWaitHint = r.u32();
                if (!r.ok()) { error = ERROR_INVALID_PARAMETER; break; }
                if (!status_of) { error = ERROR_INVALID_HANDLE; break; }
                error = m.report(status_of, status_generation, st);
                break;
            }
            default: error = ERROR_INVALID_FUNCTION; break;
        }
        reply.u32(error);
        if (has_status) write_status(reply, st_out, pid_out);
        if (!platform::scm::send_message(fd, reply)) break;
    }
    if (svc) m.release_handle(svc);
    close(fd);
}

}  // namespace scmd
