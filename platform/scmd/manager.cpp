// The service control manager's operations: the service database in the
// registry, starting service processes, relaying controls and following
// status reports and process deaths.
#include "manager.h"

#include <platform/utf.h>

#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <random>
#include <thread>
#include <unistd.h>

#include "service_protocol.h"

// Keeps a table of service records in memory over the service keys in the registry and takes each
// service through its runs. start() launches a process with a fresh token in its environment and
// waits; the process gives the token back through hello(), attach_control() stores its channel and
// wakes the starter, report() moves the status on, and watch() closes the run when the process
// ends. The lock mu guards the table and the records but is let go for process creation and for
// waits on a service's answer, so a run is recognised afterwards by its generation. Functions
// ending in _locked need mu held by the caller.
extern char** environ;

namespace scmd {

// Gives the key used in services_, so names that differ only in case share one record. The mapping
// follows the process's C locale.
std::wstring lower(std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
    return s;
}

std::wstring services_key(const std::wstring& name) {
    return L"SYSTEM\\CurrentControlSet\\Services\\" + name;
}

// Reads milliseconds. Unset, empty, negative, trailing text or more than an hour all give the
// fallback: "1500" gives 1500, "1500ms" the fallback, and "0" is accepted as 0. The range is
// checked as a long, before the cast could cut it.
int env_timeout(const char* name, int fallback) {
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    return (*end || n < 0 || n > 3600 * 1000) ? fallback : static_cast<int>(n);
}

namespace {

// Any failure to open the key, not only a missing one, counts as no such service.
bool service_key_exists(const std::wstring& name) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, services_key(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The type filter makes a value of another type fail like a missing one, so both give the
// fallback.
DWORD read_dword(const std::wstring& name, const wchar_t* value, DWORD fallback) {
    DWORD v = 0, size = sizeof v;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, services_key(name).c_str(), value, RRF_RT_REG_DWORD, nullptr, &v, &size) !=
        ERROR_SUCCESS)
        return fallback;
    return v;
}

std::wstring read_string(const std::wstring& name, const wchar_t* value) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, services_key(name).c_str(), value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                     nullptr, nullptr, &size) != ERROR_SUCCESS)
        return {};
    // The first call reports bytes, terminator included. Text of 9 characters reports the size of
    // 10, and the buffer gets 11, so one zero is left after the data.
    std::wstring s(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(s.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_LOCAL_MACHINE, services_key(name).c_str(), value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                     nullptr, s.data(), &size) != ERROR_SUCCESS)
        return {};
    // Cuts the spare zeros off; otherwise an empty value would not pass for empty() in start().
    s.resize(wcslen(s.c_str()));
    return s;
}

// The generator is shared by all threads and has no locking of its own, hence the mutex. Zero is
// drawn again because a record without a live start carries token 0 and hello() refuses it.
uint64_t new_token() {
    static std::mutex mu;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(mu);
    uint64_t t;
    do t = rng();
    while (t == 0);
    return t;
}

// This process's environment plus the start token, as a wide block.
std::wstring environment_block(uint64_t token) {
    std::wstring block;
    const std::string prefix = std::string(platform::scm::kTokenVariable) + "=";
    for (char** e = environ; *e; ++e) {
        // An inherited token is dropped, so the child finds just the one added below.
        if (strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
        block += platform::from_utf8(*e);
        block += L'\0';
    }
    block += platform::from_utf8(prefix + std::to_string(token));
    block += L'\0';
    // The second zero ends the block, as the first ended the last variable: A=1, zero, B=2, zero,
    // zero.
    block += L'\0';
    return block;
}

// Best effort: without an event source the message is dropped and the caller carries on. Event id
// and category are 0; the text travels as the single insertion string.
void log_event(WORD type, const std::wstring& text) {
    HANDLE log = RegisterEventSourceW(nullptr, L"Service Control Manager");
    if (!log) return;
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(log, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
}

}  // namespace

void enter_system_folder() {
    // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
    // ignored because the folders usually exist; a real failure shows when the folder is entered.
    CreateDirectoryW(L"C:\\Windows", nullptr);
    CreateDirectoryW(kSystemFolder, nullptr);
    if (!SetCurrentDirectoryW(kSystemFolder) && chdir("/") != 0) perror("scmd: chdir");
}

Manager& Manager::get() {
    static Manager* m = new Manager;  // detached threads may outlive static destruction
    return *m;
}

// A service known only to the registry gets its record here, on first use, in the stopped state;
// later callers share that record. The error is written only when nullptr is returned.
ServicePtr Manager::open(const std::wstring& name, DWORD* error, bool hold) {
    std::lock_guard lock(mu);
    auto it = services_.find(lower(name));
    if (it != services_.end()) {
        if (it->second->marked_for_delete) {
            *error = ERROR_SERVICE_MARKED_FOR_DELETE;
            return nullptr;
        }
        if (hold) ++it->second->handles;
        return it->second;
    }
    if (!service_key_exists(name)) {
        *error = ERROR_SERVICE_DOES_NOT_EXIST;
        return nullptr;
    }
    auto s = std::make_shared<Service>();
    s->name = name;
    s->status.dwServiceType = read_dword(name, L"Type", SERVICE_WIN32_OWN_PROCESS);
    if (hold) s->handles = 1;
    services_[lower(name)] = s;
    return s;
}

DWORD Manager::create(const std::wstring& name, const std::wstring& display, DWORD type, DWORD start,
                      DWORD error_control, const std::wstring& path, const std::wstring& group,
                      const std::vector<std::wstring>& deps, const std::wstring& account, ServicePtr* out) {
    std::lock_guard lock(mu);
    auto it = services_.find(lower(name));
    // Tested before the key, because a service marked for deletion still has its key and would
    // otherwise be reported as existing.
    if (it != services_.end() && it->second->marked_for_delete) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (service_key_exists(name)) return ERROR_SERVICE_EXISTS;
    HKEY key;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, services_key(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
    auto set_sz = [&](const wchar_t* v, DWORD kind, const std::wstring& s) {
        RegSetValueExW(key, v, 0, kind, reinterpret_cast<const BYTE*>(s.c_str()),
                       static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)));
    };
    auto set_dword = [&](const wchar_t* v, DWORD d) {
        RegSetValueExW(key, v, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    };
    set_dword(L"Type", type);
    set_dword(L"Start", start);
    set_dword(L"ErrorControl", error_control);
    set_sz(L"ImagePath", REG_EXPAND_SZ, path);
    set_sz(L"DisplayName", REG_SZ, display.empty() ? name : display);
    set_sz(L"ObjectName", REG_SZ, account.empty() ? L"LocalSystem" : account);
    if (!group.empty()) set_sz(L"Group", REG_SZ, group);
    if (!deps.empty()) {
        // Each name ends in a zero and one more ends the list: A and B become A, zero, B, zero,
        // zero. The stored size counts them all.
        std::wstring multi;
        for (const auto& d : deps) multi += d + L'\0';
        multi += L'\0';
        RegSetValueExW(key, L"DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()),
                       static_cast<DWORD>(multi.size() * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    auto s = std::make_shared<Service>();
    s->name = name;
    s->status.dwServiceType = type;
    s->handles = 1;
    // Replaces a record left under this name after its key had gone. Holders of the old record
    // keep it, and maybe_forget_locked() sees that it is no longer the one in the table.
    services_[lower(name)] = s;
    *out = s;
    return ERROR_SUCCESS;
}

// Undoes one count taken by create() or by open() with hold. Dropping the last one may complete a
// deletion.
void Manager::release_handle(const ServicePtr& s) {
    std::lock_guard lock(mu);
    --s->handles;
    maybe_forget_locked(s);
}

// Only marks the service, after which open(), create() and start() refuse it. If it still runs or
// has handles, the deletion is completed later by release_handle(), report() or watch().
DWORD Manager::remove(const ServicePtr& s) {
    std::lock_guard lock(mu);
    if (s->marked_for_delete) return ERROR_SERVICE_MARKED_FOR_DELETE;
    s->marked_for_delete = true;
    maybe_forget_locked(s);
    return ERROR_SUCCESS;
}

// A service marked for deletion leaves the database once it is stopped and
// nobody holds a handle to it. Its key goes only while it is still the
// service of that name: one created again under the name after it left
// keeps its own.
void Manager::maybe_forget_locked(const ServicePtr& s) {
    if (!s->marked_for_delete || s->handles > 0 || s->status.dwCurrentState != SERVICE_STOPPED) return;
    auto it = services_.find(lower(s->name));
    if (it == services_.end() || it->second != s) return;
    // RegDeleteKeyW refuses a key that has subkeys, so the tree is emptied first.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, services_key(s->name).c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, services_key(s->name).c_str());
    services_.erase(it);
}

// Ends the run but leaves s.process alone: watch() closes it once the process has really gone, and
// stop_machine() waits for that. Clearing the token makes hello() turn away a process that
// connects late.
void Manager::stopped_locked(Service& s, DWORD exit_code) {
    s.status.dwCurrentState = SERVICE_STOPPED;
    s.status.dwControlsAccepted = 0;
    s.status.dwWin32ExitCode = exit_code;
    s.status.dwCheckPoint = 0;
    s.status.dwWaitHint = 0;
    s.pid = 0;
    s.connected = false;
    s.token = 0;
    // The record owns this descriptor; setting it to -1 keeps it from being closed twice. A
    // control() in progress works on its own duplicate.
    if (s.control_fd >= 0) close(s.control_fd);
    s.control_fd = -1;
}

// Returns success once the process has connected, which can be while the service is still
// START_PENDING. The timeout covers only the wait for that connection.
DWORD Manager::start(const ServicePtr& s, const std::vector<std::string>& args, int timeout_ms) {
    std::unique_lock lock(mu);
    if (s->marked_for_delete) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (s->status.dwCurrentState != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    if (read_dword(s->name, L"Start", SERVICE_DEMAND_START) == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    std::wstring image = read_string(s->name, L"ImagePath");
    if (image.empty()) return ERROR_FILE_NOT_FOUND;
    {
        // The count includes the terminator: 20 characters of expanded text give n = 21, cut back
        // to 20 below. If expansion fails, the text is used as it was read.
        DWORD n = ExpandEnvironmentStringsW(image.c_str(), nullptr, 0);
        std::wstring expanded(n, L'\0');
        if (n && ExpandEnvironmentStringsW(image.c_str(), expanded.data(), n) == n) {
            expanded.resize(n - 1);
            image = expanded;
        }
    }
    DWORD type = read_dword(s->name, L"Type", SERVICE_WIN32_OWN_PROCESS);
    if (s->process) CloseHandle(s->process);  // an earlier run's process that reported STOPPED
    s->process = nullptr;
    // Set under the same lock as the check above, so a second start() at the same time finds
    // START_PENDING and gets ERROR_SERVICE_ALREADY_RUNNING.
    s->status = SERVICE_STATUS{type, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
    // Tells this run from others: a watcher of run 3 that wakes when the record is at 4 leaves the
    // record alone.
    const uint64_t generation = ++s->generation;
    s->token = new_token();
    s->args = args;
    std::wstring env = environment_block(s->token);
    // The child may connect before CreateProcessW returns, and hello() and attach_control() need
    // the lock. Token, generation and arguments must therefore be in the record by now.
    lock.unlock();

    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // With no application name, the image is the whole command line. It must be a writable buffer,
    // as CreateProcessW may change it.
    BOOL ok = CreateProcessW(nullptr, image.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                             kSystemFolder, &si, &pi);
    DWORD spawn_error = ok ? 0 : GetLastError();

    lock.lock();
    if (!ok) {
        if (s->generation == generation) stopped_locked(*s, spawn_error);
        cv.notify_all();
        return spawn_error;
    }
    CloseHandle(pi.hThread);
    s->pid = pi.dwProcessId;
    HANDLE waiter;
    // The watcher waits on a handle of its own, because a later start() may close the one in the
    // record.
    DuplicateHandle(GetCurrentProcess(), pi.hProcess, GetCurrentProcess(), &waiter, 0, FALSE, DUPLICATE_SAME_ACCESS);
    s->process = pi.hProcess;
    std::thread([this, s, generation, waiter] { watch(s, generation, waiter); }).detach();

    // Ends early when the process connects, when it dies first, or when another start has taken
    // the record over.
    bool done = cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return s->generation != generation || s->connected_generation == generation ||
               s->status.dwCurrentState == SERVICE_STOPPED;
    });
    if (s->generation != generation) return ERROR_SERVICE_REQUEST_TIMEOUT;
    // Tested before the state: a service that connected, did its work and stopped before this
    // thread woke still counts as started. stopped_locked() clears connected but not
    // connected_generation.
    if (s->connected_generation == generation) return ERROR_SUCCESS;
    if (done) return ERROR_PROCESS_ABORTED;  // the process ended before it connected
    // It never connected: end it, as a service that hangs at start-up would be.
    // Its watcher keeps this exit code and closes the process handle.
    TerminateProcess(s->process, ERROR_SERVICE_REQUEST_TIMEOUT);
    stopped_locked(*s, ERROR_SERVICE_REQUEST_TIMEOUT);
    cv.notify_all();
    log_event(EVENTLOG_ERROR_TYPE, L"A timeout was reached while waiting for the " + s->name +
                                       L" service to connect.");
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// Runs on a detached thread, one for each process started, and waits without the lock. Its copy of
// the pointer keeps the record alive even after the service has left the table.
void Manager::watch(ServicePtr s, uint64_t generation, HANDLE process) {
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    {
        std::lock_guard lock(mu);
        if (s->generation == generation) {
            if (s->status.dwCurrentState != SERVICE_STOPPED) {
                // The process ended without reporting STOPPED. The status shows
                // ERROR_PROCESS_ABORTED; the real exit code goes only to the event log.
                stopped_locked(*s, ERROR_PROCESS_ABORTED);
                log_event(EVENTLOG_ERROR_TYPE, L"The " + s->name + L" service terminated unexpectedly (exit code " +
                                                   std::to_wstring(code) + L").");
            } else {
                // The stop was already recorded, by report() or by a timed-out start(), so its
                // exit code is kept.
                stopped_locked(*s, s->status.dwWin32ExitCode);
            }
            if (s->process) CloseHandle(s->process);
            // A null handle is the sign stop_machine() waits for, which is why the waiters are
            // notified after it.
            s->process = nullptr;
            maybe_forget_locked(s);
        }
        cv.notify_all();
    }
    CloseHandle(process);
}

void Manager::query(const ServicePtr& s, SERVICE_STATUS* status, DWORD* pid) {
    std::lock_guard lock(mu);
    *status = s->status;
    *pid = s->status.dwCurrentState == SERVICE_STOPPED ? 0 : s->pid;
}

// control_mu is held for the whole exchange, so two controls never read each other's answers. mu
// is held only for the checks: the service may call report() while its handler runs, and would
// otherwise be stuck until the timeout.
Result Manager::control(const ServicePtr& s, DWORD control, DWORD event_type, const std::vector<uint8_t>& data,
                        bool from_client, int timeout_ms) {
    std::lock_guard one_at_a_time(s->control_mu);
    int fd;
    uint32_t seq;
    {
        std::lock_guard lock(mu);
        const DWORD state = s->status.dwCurrentState;
        if (state == SERVICE_STOPPED) return {ERROR_SERVICE_NOT_ACTIVE, 0};
        // Controls from the manager itself skip these checks; broadcast() and stop_machine()
        // choose their targets by the accepted controls. An interrogation is let through in
        // pending states too.
        if (control != SERVICE_CONTROL_INTERROGATE && from_client) {
            if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
                return {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, 0};
            DWORD needed = 0;
            switch (control) {
                case SERVICE_CONTROL_STOP: needed = SERVICE_ACCEPT_STOP; break;
                case SERVICE_CONTROL_PAUSE:
                case SERVICE_CONTROL_CONTINUE: needed = SERVICE_ACCEPT_PAUSE_CONTINUE; break;
                case SERVICE_CONTROL_PARAMCHANGE: needed = SERVICE_ACCEPT_PARAMCHANGE; break;
                case SERVICE_CONTROL_NETBINDADD:
                case SERVICE_CONTROL_NETBINDREMOVE:
                case SERVICE_CONTROL_NETBINDENABLE:
                case SERVICE_CONTROL_NETBINDDISABLE: needed = SERVICE_ACCEPT_NETBINDCHANGE; break;
                default: break;  // user-defined codes go to the handler as they are
            }
            // A service that accepts only STOP refuses a PAUSE here, while code 200 leaves needed
            // at 0 and passes.
            if (needed && !(s->status.dwControlsAccepted & needed)) return {ERROR_INVALID_SERVICE_CONTROL, 0};
        }
        if (!s->connected || s->control_fd < 0) return {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, 0};
        // The service may report STOPPED from its handler, which closes the record's descriptor.
        // The duplicate keeps the channel usable for reading the answer.
        fd = dup(s->control_fd);
        // Pairs the answer with its request: if control 7 timed out, its answer may arrive while 8
        // is waiting, and is then read and dropped.
        seq = ++s->sequence;
    }
    if (fd < 0) return {ERROR_NOT_ENOUGH_MEMORY, 0};
    platform::scm::Writer w(platform::scm::kRunControl);
    w.u32(seq).u32(control).u32(event_type).bytes(data.data(), data.size());
    Result r{ERROR_SERVICE_REQUEST_TIMEOUT, 0};
    if (!platform::scm::send_message(fd, w)) {
        r.error = ERROR_SERVICE_NOT_ACTIVE;
    } else {
        // One deadline for the whole loop, so stale answers do not lengthen the wait: with 30000
        // ms, one that arrives after 10000 leaves 20000.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            std::vector<uint8_t> msg;
            bool closed = false;
            if (!platform::scm::receive_message(fd, &msg, static_cast<int>(left.count()), &closed)) {
                if (closed) r.error = ERROR_SERVICE_NOT_ACTIVE;
                break;
            }
            platform::scm::Reader rd(std::move(msg));
            uint32_t op = rd.u32(), got = rd.u32(), result = rd.u32();
            if (!rd.ok() || op != platform::scm::kRunControl) {
                r.error = ERROR_SERVICE_NOT_ACTIVE;
                break;
            }
            if (got != seq) continue;  // the late answer to a control that timed out
            r.error = ERROR_SUCCESS;
            r.handler_result = result;
            break;
        }
    }
    close(fd);
    return r;
}

// Finds the run a connecting process belongs to. Token 0 is refused first because records without
// a live start carry it. The generation handed back ties later attach_control() and report() calls
// to this run.
ServicePtr Manager::hello(uint64_t token, pid_t peer, uint64_t* generation) {
    std::lock_guard lock(mu);
    if (token == 0) return nullptr;
    for (auto& [key, s] : services_) {
        // The pid is still 0 when the process connects before its starter
        // has recorded it; the token alone proves it then.
        if (s->token == token && (s->pid == 0 || s->pid == static_cast<DWORD>(peer)) &&
            s->status.dwCurrentState != SERVICE_STOPPED) {
            *generation = s->generation;
            return s;
        }
    }
    return nullptr;
}

// On true the record owns fd and closes it at the end of the run; on false fd is left to the
// caller.
bool Manager::attach_control(const ServicePtr& s, uint64_t generation, int fd, std::vector<std::string>* args) {
    std::lock_guard lock(mu);
    if (s->generation != generation || s->connected || s->status.dwCurrentState == SERVICE_STOPPED) return false;
    s->control_fd = fd;
    s->connected = true;
    s->connected_generation = generation;
    *args = s->args;
    cv.notify_all();
    return true;
}

DWORD Manager::report(const ServicePtr& s, uint64_t generation, const SERVICE_STATUS& status) {
    std::lock_guard lock(mu);
    // Turns away a process from an earlier run, one that has not attached its channel, and one
    // that has already reported STOPPED.
    if (s->generation != generation || !s->connected) return ERROR_INVALID_HANDLE;
    // The states are consecutive numbers, from SERVICE_STOPPED (1) to SERVICE_PAUSED (7).
    if (status.dwCurrentState < SERVICE_STOPPED || status.dwCurrentState > SERVICE_PAUSED) return ERROR_INVALID_DATA;
    s->status = status;
    if (status.dwCurrentState == SERVICE_STOPPED) {
        // The process may linger a little; the service itself is done.
        s->pid = 0;
        // Like stopped_locked(), but the exit codes the service reported stay. s->process stays
        // open too, for watch() to close when the process ends.
        s->connected = false;
        s->token = 0;
        if (s->control_fd >= 0) close(s->control_fd);
        s->control_fd = -1;
        s->status.dwControlsAccepted = 0;
        maybe_forget_locked(s);
    }
    cv.notify_all();
    return ERROR_SUCCESS;
}

DWORD Manager::start_machine(int timeout_ms) {
    // The names are collected and the key closed before anything starts, so services that add or
    // remove keys cannot disturb the enumeration.
    std::vector<std::wstring> names;
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            // Set again on each pass, because the call overwrites it with the length of the name
            // found. 256 holds the longest key name, 255 characters, and its terminator.
            DWORD len = 256;
            if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name);
        }
        RegCloseKey(key);
    }
    DWORD first_error = ERROR_SUCCESS;
    for (const auto& n : names) {
        // A key without a Start value counts as demand start and is passed over.
        if (read_dword(n, L"Start", SERVICE_DEMAND_START) != SERVICE_AUTO_START) continue;
        DWORD e = ERROR_SUCCESS;
        ServicePtr s = open(n, &e);
        if (!s) continue;
        {
            std::lock_guard lock(mu);
            if (s->status.dwCurrentState != SERVICE_STOPPED) continue;
        }
        e = start(s, {}, timeout_ms);
        // One failure does not hold back the rest; the first error is what the caller gets.
        // Services start one after another, each with its own timeout.
        if (e != ERROR_SUCCESS && first_error == ERROR_SUCCESS) first_error = e;
    }
    return first_error;
}

void Manager::broadcast(DWORD code, DWORD event_type, const std::vector<uint8_t>& data, DWORD accept_flag) {
    std::vector<ServicePtr> targets;
    {
        // The targets are copied under the lock and called without it, because control() locks mu
        // itself and the mutex is not recursive.
        std::lock_guard lock(mu);
        for (auto& [k, s] : services_)
            if (s->connected && (s->status.dwControlsAccepted & accept_flag)) targets.push_back(s);
    }
    const int timeout = env_timeout("PLATFORM_SERVICE_CONTROL_TIMEOUT_MS", 30000);
    // Answers and errors are dropped. The services are called in turn, so a slow handler delays
    // those after it by up to the timeout.
    for (auto& s : targets) control(s, code, event_type, data, false, timeout);
}

void Manager::stop_machine(int timeout_ms) {
    stopping_ = true;
    std::vector<ServicePtr> running;
    {
        std::lock_guard lock(mu);
        for (auto& [k, s] : services_)
            if (s->status.dwCurrentState != SERVICE_STOPPED) running.push_back(s);
    }
    for (auto& s : running) {
        DWORD accepted;
        {
            std::lock_guard lock(mu);
            accepted = s->status.dwControlsAccepted;
        }
        // Shutdown is preferred where a service accepts both. One that accepts neither is not
        // asked and is terminated below if it does not end by itself.
        if (accepted & SERVICE_ACCEPT_SHUTDOWN)
            control(s, SERVICE_CONTROL_SHUTDOWN, 0, {}, false, timeout_ms);
        else if (accepted & SERVICE_ACCEPT_STOP)
            control(s, SERVICE_CONTROL_STOP, 0, {}, false, timeout_ms);
    }
    std::unique_lock lock(mu);
    // One timeout shared by all the processes. The wait releases mu, which watch() needs to clear
    // each handle.
    cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        for (auto& s : running)
            if (s->process) return false;  // wait for the processes themselves to end
        return true;
    });
    for (auto& s : running)
        if (s->process) TerminateProcess(s->process, 1);
    // Termination is not instant; this gives the watchers up to five seconds to see the processes
    // end.
    cv.wait_for(lock, std::chrono::seconds(5), [&] {
        for (auto& s : running)
            if (s->process) return false;
        return true;
    });
}

// Goes by the process handle, not the state, so it also reaches a process that lingers after
// reporting STOPPED. It does not wait for them to end.
void Manager::terminate_all() {
    std::lock_guard lock(mu);
    for (auto& [k, s] : services_)
        if (s->process) TerminateProcess(s->process, 1);
}

}  // namespace scmd
