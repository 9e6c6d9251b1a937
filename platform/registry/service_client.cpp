// The service control manager's client calls: each SC_HANDLE is its own
// connection to the daemon, so the daemon counts open handles (deletion
// waits for the last) and a dying process closes them all.
#include <platform/windows.h>
#include <platform/utf.h>
#include <platform/winsvc.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "service_connect.h"

namespace platform::scm {
namespace {

// Turns the Win32 service calls into requests to the daemon, built with Writer and decoded with
// Reader. A handle is the address of an ScHandle kept in a global set, and calls go through
// lookup(), which checks the set and the kind of handle. OpenSCManagerW also records the access it
// was given, so that open_or_create() can open a second manager connection with it and turn that
// one into a service handle. CloseServiceHandle takes the handle out of the set before it closes
// the connection and frees the object.
struct ScHandle {
    int fd = -1;
    bool is_service = false;
    std::wstring name;
    std::mutex mu;  // one request at a time on the connection
};

// Guards the set itself, not the contents of the handles in it. It is not held while talking to
// the daemon.
std::mutex g_handles_mu;
std::set<ScHandle*>& handles() {
    // Allocated once and never freed, so the set is still usable by code that runs while static
    // objects are destroyed at exit.
    static auto* s = new std::set<ScHandle*>;
    return *s;
}

// Must come last when a handle is made: from here on other threads can find it, so its fields have
// to be complete.
SC_HANDLE publish(ScHandle* h) {
    std::lock_guard lock(g_handles_mu);
    handles().insert(h);
    return reinterpret_cast<SC_HANDLE>(h);
}

// Looks a handle up; the handle stays valid while the caller uses it only if
// the caller does not close it concurrently, as on Windows.
ScHandle* lookup(SC_HANDLE h, bool want_service) {
    std::lock_guard lock(g_handles_mu);
    auto* p = reinterpret_cast<ScHandle*>(h);
    // The set is searched by address before p is read, so a closed or invented handle is refused
    // without touching its memory. A handle of the wrong kind is refused too.
    if (!h || !handles().count(p) || p->is_service != want_service) return nullptr;
    return p;
}

// Lets a caller set the error and return FALSE in one statement.
BOOL fail(DWORD e) {
    SetLastError(e);
    return FALSE;
}

// Sends request on h's connection; TRUE when the daemon answered success.
BOOL request(ScHandle* h, const Writer& w, Reader* answer) {
    // Held from sending until the answer is in, so that two threads sharing a handle cannot
    // receive each other's answers.
    std::lock_guard lock(h->mu);
    DWORD error = 0;
    if (!call(h->fd, w, answer, &error) || error) return fail(error);
    return TRUE;
}

// The reads follow the order of the fields in the answer: seven status values, then the process
// id. Reordering them would put values in the wrong fields.
void read_status(Reader& r, SERVICE_STATUS* st, DWORD* pid) {
    st->dwServiceType = r.u32();
    st->dwCurrentState = r.u32();
    st->dwControlsAccepted = r.u32();
    st->dwWin32ExitCode = r.u32();
    st->dwServiceSpecificExitCode = r.u32();
    st->dwCheckPoint = r.u32();
    st->dwWaitHint = r.u32();
    *pid = r.u32();
}

// Accepts 1 to 256 wide characters with no slash of either kind; null and empty names are refused.
bool valid_service_name(LPCWSTR name) {
    if (!name || !*name) return false;
    size_t n = wcslen(name);
    return n <= 256 && !wcschr(name, L'\\') && !wcschr(name, L'/');
}

// A new connection that has opened the manager with the given access.
ScHandle* open_manager(DWORD access, DWORD* error) {
    // Until the ScHandle exists the descriptor belongs to this function, so the failure path below
    // closes it.
    int fd = connect_manager(true, error);
    if (fd < 0) return nullptr;
    Reader answer({});
    if (!call(fd, Writer(kOpenManager).u32(access), &answer, error) || *error) {
        close(fd);
        return nullptr;
    }
    // Returned unpublished and still marked as a manager. The caller finishes it and then
    // publishes it, or must close and delete it.
    auto* h = new ScHandle;
    h->fd = fd;
    return h;
}

}  // namespace

// Answers for service handles only; a manager handle gives false and leaves *name unchanged.
bool service_handle_name(SC_HANDLE h, std::wstring* name) {
    ScHandle* p = lookup(h, true);
    if (!p) return false;
    *name = p->name;
    return true;
}

}  // namespace platform::scm

using namespace platform::scm;

namespace {
// The access each manager handle was opened with, so that the service
// handles made through it open their own connections with the same rights.
std::mutex g_access_mu;
// Keyed by the address of the handle: OpenSCManagerW adds an entry, open_or_create reads it and
// CloseServiceHandle removes it.
std::map<void*, DWORD>& manager_access() {
    static auto* m = new std::map<void*, DWORD>;
    return *m;
}

// Closes a handle's connection once the manager has let the handle go, as
// a close does on Windows: a service deleted through the handle has left
// the database when the close returns, so that it can be created again at
// once. The manager ends its side once it has dropped the handle; a manager
// that does not answer within the limit is not waited for any longer.
void close_and_wait(int fd) {
    // Shuts down the sending side alone. The daemon sees the end of the stream, while this side
    // can still receive and so notice when the daemon closes.
    if (shutdown(fd, SHUT_WR) == 0) {
        const int deadline_ms = 10000;
        pollfd p{fd, POLLIN, 0};
        char byte;
        // Leftover bytes are read and thrown away. The loop ends when recv returns 0 because the
        // peer has closed, on an error, or when a wait of 10 seconds passes without data.
        while (poll(&p, 1, deadline_ms) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) > 0) {
        }
    }
    close(fd);
}

}  // namespace

extern "C" {

SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess) {
    if (lpMachineName && *lpMachineName) {
        SetLastError(ERROR_ACCESS_DENIED);  // no remote machines
        return nullptr;
    }
    // A null or empty name means the active database, and its own name is accepted in any case.
    if (lpDatabaseName && *lpDatabaseName && _wcsicmp(lpDatabaseName, SERVICES_ACTIVE_DATABASEW) != 0) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    DWORD error = 0;
    ScHandle* h = open_manager(dwDesiredAccess, &error);
    if (!h) {
        SetLastError(error);
        return nullptr;
    }
    {
        // Recorded before publish, so no thread can use the handle while its access is still
        // missing.
        std::lock_guard lock(g_access_mu);
        manager_access()[h] = dwDesiredAccess;
    }
    return publish(h);
}

// Shared end of OpenServiceW and CreateServiceW. It opens a fresh manager connection and sends the
// request w over it; on success that connection belongs to the new service handle. The manager
// handle's own connection is not used.
static SC_HANDLE open_or_create(SC_HANDLE hSCManager, const Writer& w, LPCWSTR name) {
    ScHandle* manager = lookup(hSCManager, false);
    if (!manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DWORD access;
    {
        // The value is copied out so that the lock is not held during the exchange with the
        // daemon.
        std::lock_guard lock(g_access_mu);
        access = manager_access()[manager];
    }
    DWORD error = 0;
    ScHandle* h = open_manager(access, &error);
    if (!h) {
        SetLastError(error);
        return nullptr;
    }
    Reader answer({});
    // No other thread knows this handle yet, so its mutex is not needed, and on failure it can be
    // closed and deleted directly.
    if (!call(h->fd, w, &answer, &error) || error) {
        close(h->fd);
        delete h;
        SetLastError(error);
        return nullptr;
    }
    h->is_service = true;
    h->name = name;
    return publish(h);
}

SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess) {
    // Checked ahead of the name so that a bad handle is reported as such even if the name is bad
    // as well. open_or_create looks the handle up again to use it.
    if (!lookup(hSCManager, false)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!valid_service_name(lpServiceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return open_or_create(hSCManager,
                          Writer(kOpenService).str(platform::to_utf8(lpServiceName)).u32(dwDesiredAccess),
                          lpServiceName);
}

SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl,
                                LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup, LPDWORD lpdwTagId,
                                LPCWSTR lpDependencies, LPCWSTR lpServiceStartName, LPCWSTR) {
    if (!lookup(hSCManager, false)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!valid_service_name(lpServiceName)) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The interactive bit may accompany either service type, so it is masked out for the
    // comparison. The daemon still receives the full value.
    const DWORD base_type = dwServiceType & ~SERVICE_INTERACTIVE_PROCESS;
    // The start type must lie between SERVICE_AUTO_START and SERVICE_DISABLED, which leaves out
    // the boot and system start types of drivers. Load-order tags are refused by requiring a null
    // lpdwTagId.
    if (!lpBinaryPathName || !*lpBinaryPathName || lpdwTagId ||
        (base_type != SERVICE_WIN32_OWN_PROCESS && base_type != SERVICE_WIN32_SHARE_PROCESS) ||
        dwStartType < SERVICE_AUTO_START || dwStartType > SERVICE_DISABLED || dwErrorControl > SERVICE_ERROR_CRITICAL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string deps;
    if (lpDependencies) {
        // The list is a run of terminated strings closed by an empty one. "A" and "B" become four
        // bytes, A, 0, B, 0, and an empty list sends an empty string.
        for (LPCWSTR p = lpDependencies; *p; p += wcslen(p) + 1) {
            deps += platform::to_utf8(p);
            deps += '\0';
        }
    }
    Writer w(kCreateService);
    w.str(platform::to_utf8(lpServiceName)).str(platform::to_utf8(lpDisplayName)).u32(dwDesiredAccess);
    w.u32(dwServiceType).u32(dwStartType).u32(dwErrorControl).str(platform::to_utf8(lpBinaryPathName));
    w.str(platform::to_utf8(lpLoadOrderGroup)).str(deps).str(platform::to_utf8(lpServiceStartName));
    return open_or_create(hSCManager, w, lpServiceName);
}

BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject) {
    ScHandle* h;
    {
        std::lock_guard lock(g_handles_mu);
        h = reinterpret_cast<ScHandle*>(hSCObject);
        // Looking up and removing happen in one step under the lock, so of two threads closing the
        // same handle one succeeds and the other gets ERROR_INVALID_HANDLE.
        if (!hSCObject || !handles().erase(h)) return fail(ERROR_INVALID_HANDLE);
    }
    {
        std::lock_guard lock(g_access_mu);
        // Must happen before the delete, because a later handle may be allocated at the same
        // address and would meet the old entry. For a service handle there is nothing to erase.
        manager_access().erase(h);
    }
    // Can block for a while, which is why both locks have been released by now.
    close_and_wait(h->fd);
    delete h;
    return TRUE;
}

BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors) {
    ScHandle* h = lookup(hService, true);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    // A null array is fine as long as the count is 0, since the loop below then never reads it.
    if (dwNumServiceArgs && !lpServiceArgVectors) return fail(ERROR_INVALID_PARAMETER);
    Writer w(kStart);
    // The time limit for the start travels in the request itself, ahead of the argument count and
    // the arguments.
    w.u32(static_cast<uint32_t>(env_ms("PLATFORM_SERVICE_START_TIMEOUT_MS", 30000))).u32(dwNumServiceArgs);
    for (DWORD i = 0; i < dwNumServiceArgs; ++i) w.str(platform::to_utf8(lpServiceArgVectors[i]));
    Reader answer({});
    return request(h, w, &answer);
}

BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
    ScHandle* h = lookup(hService, true);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (!lpServiceStatus) return fail(ERROR_INVALID_ADDRESS);
    Reader answer({});
    DWORD error = 0;
    {
        std::lock_guard lock(h->mu);
        // Uses call() directly because request() would stop at an error from the daemon. Here the
        // status in the answer is wanted even when the control was refused.
        if (!call(h->fd, Writer(kControl).u32(dwControl), &answer, &error)) return fail(error);
    }
    SERVICE_STATUS st{};
    DWORD pid = 0;
    read_status(answer, &st, &pid);
    // Decoded into a local first, so an answer that could not be read in full leaves the caller's
    // structure untouched. The daemon's error is reported after that.
    if (answer.ok()) *lpServiceStatus = st;
    if (error) return fail(error);
    return TRUE;
}

BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
    ScHandle* h = lookup(hService, true);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (!lpServiceStatus) return fail(ERROR_INVALID_ADDRESS);
    Reader answer({});
    if (!request(h, Writer(kQuery), &answer)) return FALSE;
    // Read because it is part of the answer, then dropped, as SERVICE_STATUS has no field for it.
    DWORD pid;
    read_status(answer, lpServiceStatus, &pid);
    return TRUE;
}

BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer, DWORD cbBufSize,
                                 LPDWORD pcbBytesNeeded) {
    ScHandle* h = lookup(hService, true);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    if (InfoLevel != SC_STATUS_PROCESS_INFO) return fail(ERROR_INVALID_LEVEL);
    if (!pcbBytesNeeded) return fail(ERROR_INVALID_ADDRESS);
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size has been stored by now, so a call with no buffer and size 0 works as a size
    // query. That is also why the null check on the buffer comes after this one.
    if (cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) return fail(ERROR_INSUFFICIENT_BUFFER);
    if (!lpBuffer) return fail(ERROR_INVALID_ADDRESS);
    Reader answer({});
    if (!request(h, Writer(kQuery), &answer)) return FALSE;
    SERVICE_STATUS st;
    SERVICE_STATUS_PROCESS sp{};
    read_status(answer, &st, &sp.dwProcessId);
    sp.dwServiceType = st.dwServiceType;
    sp.dwCurrentState = st.dwCurrentState;
    sp.dwControlsAccepted = st.dwControlsAccepted;
    sp.dwWin32ExitCode = st.dwWin32ExitCode;
    sp.dwServiceSpecificExitCode = st.dwServiceSpecificExitCode;
    sp.dwCheckPoint = st.dwCheckPoint;
    sp.dwWaitHint = st.dwWaitHint;
    // The caller passes a plain byte buffer with no promise of alignment, so the finished
    // structure is copied in as bytes.
    memcpy(lpBuffer, &sp, sizeof sp);
    return TRUE;
}

// The handle stays open and registered afterwards, so the caller still has to pass it to
// CloseServiceHandle.
BOOL WINAPI DeleteService(SC_HANDLE hService) {
    ScHandle* h = lookup(hService, true);
    if (!h) return fail(ERROR_INVALID_HANDLE);
    Reader answer({});
    return request(h, Writer(kDelete), &answer);
}

}  // extern "C"
