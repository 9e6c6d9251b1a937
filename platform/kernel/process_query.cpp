// Opening, querying and ending processes by handle.
#include <platform/modules.h>

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include "object.h"
#include "process_object.h"

namespace platform {
namespace {

// The process object behind h; the current-process pseudo handle gives
// nullptr with *self set.
std::shared_ptr<ProcessObject> process_of(HANDLE h, DWORD* access, bool* self) {
    *self = is_current_process_pseudo(h);
    if (*self) {
        *access = PROCESS_ALL_ACCESS;
        return nullptr;
    }
    return handle_get_as<ProcessObject>(h, access);
}

bool allowed(DWORD granted, DWORD needed) {
    if (granted & needed) return true;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId) {
    if (dwProcessId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A child of ours keeps its object (and exit code) while any handle
    // holds it, as on Windows, even after it has ended.
    std::shared_ptr<ProcessObject> process = find_child(static_cast<int>(dwProcessId));
    if (!process) {
        int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(dwProcessId), 0));
        if (fd < 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        process = std::make_shared<ProcessObject>(static_cast<int>(dwProcessId), fd, false);
        watch_process(process);
    }
    process->add_handle();
    return handle_insert(process, map_generic_access(*process, dwDesiredAccess), bInheritHandle != FALSE);
}

BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    DWORD access = 0;
    bool self = false;
    auto process = process_of(hProcess, &access, &self);
    if (!process && !self) return FALSE;
    if (!allowed(access, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = (self || !process->ended()) ? STILL_ACTIVE : process->exit_code();
    return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    DWORD access = 0;
    bool self = false;
    auto process = process_of(hProcess, &access, &self);
    if (!process && !self) return FALSE;
    if (!allowed(access, PROCESS_TERMINATE)) return FALSE;
    if (self) _exit(static_cast<int>(uExitCode & 0xFF));
    // An ended process cannot be terminated again; Windows says access denied.
    if (process->ended()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    process->set_requested_exit_code(uExitCode);
    if (syscall(SYS_pidfd_send_signal, process->pidfd(), SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetProcessId(HANDLE Process) {
    DWORD access = 0;
    bool self = false;
    auto process = process_of(Process, &access, &self);
    if (self) return static_cast<DWORD>(getpid());
    return process ? static_cast<DWORD>(process->pid()) : 0;
}

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    DWORD access = 0;
    bool self = false;
    auto process = process_of(hProcess, &access, &self);
    if (!process && !self) return FALSE;
    if (!Wow64Process) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *Wow64Process = FALSE;  // a 64-bit process on a 64-bit system
    return TRUE;
}

}  // extern "C"
