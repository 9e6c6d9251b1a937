// Opening, querying and ending processes by handle.
#include <platform/modules.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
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

// Whether the program the process runs is 32-bit code, read from its ELF
// class; a program this process may not inspect is taken to share its bitness.
bool runs_32bit_code(int pid) {
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return sizeof(void*) == 4;
    unsigned char ident[5] = {};
    const bool read_all = read(fd, ident, sizeof ident) == static_cast<ssize_t>(sizeof ident);
    close(fd);
    if (!read_all || ident[0] != 0x7f || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F')
        return sizeof(void*) == 4;
    return ident[4] == 1;  // ELFCLASS32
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
    // The machine stands for 64-bit Windows: every 32-bit process runs under WOW64.
    *Wow64Process = (self ? sizeof(void*) == 4 : runs_32bit_code(process->pid())) ? TRUE : FALSE;
    return TRUE;
}

}  // extern "C"
