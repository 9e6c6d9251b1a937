// CreateProcessW: finds the program as Windows does, splits the command line
// by the Windows rules and starts the child with posix_spawn; the child is
// then known by a pidfd, which the returned handles wait on.
#include <platform/modules.h>
#include <platform/threads.h>
#include <platform/utf.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "object.h"
#include "paths.h"
#include "process_cmdline.h"
#include "process_environ.h"
#include "process_object.h"
#include "process_spawn.h"
#include "process_search.h"

namespace platform {
namespace {

// Turns a request into a running child and two waitable handles. CreateProcessA widens its strings
// and calls CreateProcessW, which resolves the program, builds argv and the environment, and
// spawns. The error returns all come before the child's object is made, so they have no object or
// handle to undo. Both handles lead to one ProcessObject, which is listed for find_child and given
// to the watcher that marks it ended.
bool blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The program named by the start of an unquoted command line: as Windows
// does, each run of text up to a blank is tried in turn
// ("C:\Program Files\x.exe" is first "C:\Program", then the whole).
bool program_from_command_line(std::wstring_view line, std::string* path) {
    if (!line.empty() && line[0] == L'"') {
        size_t close = line.find(L'"', 1);
        return resolve_program(line.substr(1, (close == std::wstring_view::npos ? line.size() : close) - 1), true,
                               path);
    }
    // i runs up to line.size() so that the whole line is tried last, and a prefix ending in a
    // blank is skipped: "a  b" tries "a" at i = 1, then all of it at i = 4.
    for (size_t i = 0; i <= line.size(); ++i) {
        if (i < line.size() && !blank(line[i])) continue;
        if (i > 0 && !blank(line[i - 1]) && resolve_program(line.substr(0, i), true, path)) return true;
    }
    return false;
}

// Reads strings until an empty one, so the block must end with that extra NUL. Wide text becomes
// UTF-8; narrow text is copied byte for byte.
std::vector<std::string> environment_from_block(const void* block, bool unicode) {
    std::vector<std::string> out;
    if (unicode) {
        for (auto* p = static_cast<const wchar_t*>(block); *p; p += wcslen(p) + 1) out.push_back(to_utf8(p));
    } else {
        for (auto* p = static_cast<const char*>(block); *p; p += strlen(p) + 1) out.emplace_back(p);
    }
    return out;
}

// Takes the spawn's return value, not errno; codes without a case become ERROR_INVALID_PARAMETER.
DWORD error_from_spawn(int err) {
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_ACCESS_DENIED;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case ENOMEM:
        case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_INVALID_PARAMETER;
    }
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                           LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                           LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine))
        return fail(ERROR_INVALID_PARAMETER);
    // Refused rather than ignored: the caller would count on a child that does not run freely.
    if (dwCreationFlags & (CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS))
        return fail(ERROR_NOT_SUPPORTED);

    // An application name given alone is quoted when it holds blanks, so C:\My App\x.exe stays one
    // argv[0].
    std::wstring line;
    if (lpCommandLine)
        line = lpCommandLine;
    else
        line = quote_argument(lpApplicationName);
    std::string program;
    bool found = lpApplicationName ? resolve_program(lpApplicationName, false, &program)
                                   : program_from_command_line(line, &program);
    if (!found) return fail(ERROR_FILE_NOT_FOUND);

    std::string cwd;
    if (lpCurrentDirectory) {
        DWORD error = 0;
        struct stat st;
        // Checked before the spawn, where a missing directory would fail with ENOENT and read as a
        // missing program.
        if (!map_path(lpCurrentDirectory, &cwd, &error) || stat(cwd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(ERROR_DIRECTORY);
    }

    // argv[0] is the name as the command line has it; the resolved path stands in only when the
    // line is empty.
    std::vector<std::string> args;
    for (const auto& a : split_command_line(line)) args.push_back(to_utf8(a));
    if (args.empty()) args.push_back(program);
    std::vector<std::string> env = lpEnvironment
                                       ? environment_from_block(lpEnvironment,
                                                                dwCreationFlags & CREATE_UNICODE_ENVIRONMENT)
                                       : env_snapshot();
    // These point into args and env, so neither may change until the spawn returns.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // The child starts with default signal handling and nothing blocked, as
    // a new Windows process has nothing of its parent's.
    pid_t pid = 0;
    int rc = spawn_with_clean_signals(&pid, program.c_str(), &actions, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(error_from_spawn(rc));

    // A child that has exited keeps its pid until reaped, so this still opens the right process.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    auto process = std::make_shared<ProcessObject>(pid, pidfd, true);
    remember_child(process);
    if (pidfd >= 0) watch_process(process);
    // One count for each handle inserted below, as closing a handle takes one off; after closing
    // just hProcess the count is 1 and find_child still finds the process.
    process->add_handle();
    process->add_handle();  // the main thread's handle holds the process too
    lpProcessInformation->hProcess = handle_insert(process, PROCESS_ALL_ACCESS);
    lpProcessInformation->hThread =
        handle_insert(std::make_shared<ProcessThreadObject>(process), THREAD_ALL_ACCESS);
    lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
    // On Linux the main thread's id equals the pid.
    lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                           LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                           LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                           LPPROCESS_INFORMATION lpProcessInformation) {
    if (!lpStartupInfo) return fail(ERROR_INVALID_PARAMETER);
    std::wstring app = lpApplicationName ? from_utf8(lpApplicationName) : std::wstring();
    std::wstring line = lpCommandLine ? from_utf8(lpCommandLine) : std::wstring();
    std::wstring cwd = lpCurrentDirectory ? from_utf8(lpCurrentDirectory) : std::wstring();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = lpStartupInfo->dwFlags;
    si.wShowWindow = lpStartupInfo->wShowWindow;
    // The original pointers are tested because CreateProcessW treats null and empty differently.
    // lpEnvironment goes through unconverted, since dwCreationFlags says which width it has.
    return CreateProcessW(lpApplicationName ? app.c_str() : nullptr, lpCommandLine ? line.data() : nullptr,
                          lpProcessAttributes, lpThreadAttributes, bInheritHandles, dwCreationFlags, lpEnvironment,
                          lpCurrentDirectory ? cwd.c_str() : nullptr, &si, lpProcessInformation);
}

}  // extern "C"
