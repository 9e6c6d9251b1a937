// The service control manager's state: the services it has seen, their
// status and processes, and the operations clients and service processes
// ask for.
#pragma once
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scmd {

struct Service {
    std::wstring name;  // as the database spells it
    SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    DWORD pid = 0;
    HANDLE process = nullptr;
    uint64_t generation = 0;  // one per start; stale watchers and reports compare it
    uint64_t token = 0;
    bool connected = false;
    uint64_t connected_generation = 0;  // the last start whose process connected
    int control_fd = -1;
    std::vector<std::string> args;
    bool marked_for_delete = false;
    int handles = 0;
    std::mutex control_mu;  // one control at a time, taken before the manager lock
    uint32_t sequence = 0;
};
using ServicePtr = std::shared_ptr<Service>;

struct Result {
    DWORD error = 0;
    DWORD handler_result = 0;
};

class Manager {
public:
    std::mutex mu;
    std::condition_variable cv;

    static Manager& get();

    // Looks a service up in the database (nullptr and the error when it is
    // missing or marked for deletion). With `hold`, the caller's handle is
    // counted in the same step, so that a deletion cannot complete between
    // the lookup and the count.
    ServicePtr open(const std::wstring& name, DWORD* error, bool hold = false);
    // Adds the service to the database; the creator's handle is counted.
    DWORD create(const std::wstring& name, const std::wstring& display, DWORD type, DWORD start, DWORD error_control,
                 const std::wstring& path, const std::wstring& group, const std::vector<std::wstring>& deps,
                 const std::wstring& account, ServicePtr* out);
    void release_handle(const ServicePtr& s);
    DWORD remove(const ServicePtr& s);
    DWORD start(const ServicePtr& s, const std::vector<std::string>& args, int timeout_ms);
    Result control(const ServicePtr& s, DWORD control, DWORD event_type, const std::vector<uint8_t>& data,
                   bool from_client, int timeout_ms);
    void query(const ServicePtr& s, SERVICE_STATUS* status, DWORD* pid);

    // Service-process side.
    ServicePtr hello(uint64_t token, pid_t peer, uint64_t* generation);
    // Makes fd the control channel of this start of s and hands back its
    // arguments; false when the start is over or already has its channel.
    bool attach_control(const ServicePtr& s, uint64_t generation, int fd, std::vector<std::string>* args);
    DWORD report(const ServicePtr& s, uint64_t generation, const SERVICE_STATUS& status);

    // Machine.
    DWORD start_machine(int timeout_ms);
    void stop_machine(int timeout_ms);
    // Set for good once a stop of the machine has begun (the manager ends
    // after it): a client that lost a service can tell the two apart.
    bool machine_stopping() const { return stopping_.load(); }
    void broadcast(DWORD control, DWORD event_type, const std::vector<uint8_t>& data, DWORD accept_flag);
    void terminate_all();

private:
    std::atomic<bool> stopping_{false};
    std::map<std::wstring, ServicePtr> services_;  // by lower-case name
    void watch(ServicePtr s, uint64_t generation, HANDLE process);
    void maybe_forget_locked(const ServicePtr& s);
    void stopped_locked(Service& s, DWORD exit_code);
};

// Serves one accepted connection until it closes (or hands it on).
void serve_connection(int fd);
// Leaves the machine root and ends the daemon.
// Gives up the machine root (its socket and its lock), so that a client
// told of the stop may start a new manager at once; then ends the daemon.
void leave_root();
[[noreturn]] void stop_daemon();

// Where services start and the daemon itself lives: the machine's system folder.
inline constexpr wchar_t kSystemFolder[] = L"C:\\Windows\\System32";
// Makes the system folder (a machine that was never installed has none yet)
// and makes it the current folder.
void enter_system_folder();

std::wstring lower(std::wstring s);
std::wstring services_key(const std::wstring& name);
int env_timeout(const char* name, int fallback);

}  // namespace scmd
