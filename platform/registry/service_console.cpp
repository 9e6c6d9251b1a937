// Console control handlers. Signals become console events: a signal
// handler only writes the event to a pipe, and a thread of the process runs
// the handlers, as Windows runs them on a thread of their own. Other
// processes raise events with a queued real-time signal carrying the type.
#include <platform/windows.h>
#include <platform/winsvc.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int remote_signal() { return SIGRTMIN + 5; }

struct Console {
    std::mutex mu;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignore_ctrl_c = false;
    bool installed = false;
    int pipe_rd = -1, pipe_wr = -1;
};

Console& console() {
    static auto* c = new Console;
    return *c;
}

int g_pipe_wr = -1;  // read by the signal handler

struct Event {
    int ctrl;
    int signo;  // 0 for an event raised by another process
};

void on_signal(int signo, siginfo_t* info, void*) {
    int saved = errno;
    Event e{CTRL_C_EVENT, signo};
    if (signo == SIGTERM || signo == SIGHUP) e.ctrl = CTRL_CLOSE_EVENT;
    if (signo == remote_signal()) e = Event{info->si_value.sival_int, 0};
    (void)!write(g_pipe_wr, &e, sizeof e);
    errno = saved;
}

void run_event(const Event& e) {
    Console& c = console();
    std::vector<PHANDLER_ROUTINE> list;
    bool ignore;
    {
        std::lock_guard lock(c.mu);
        list = c.handlers;
        ignore = c.ignore_ctrl_c;
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)(static_cast<DWORD>(e.ctrl))) return;
    if (e.ctrl == CTRL_C_EVENT && ignore) return;
    // Nobody handled it: the default handling ends the process, by the
    // signal itself when there was one so that the parent sees it.
    if (e.signo) {
        signal(e.signo, SIG_DFL);
        raise(e.signo);
    }
    ExitProcess(0xC000013A);
}

void install_locked(Console& c) {
    if (c.installed) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    c.pipe_rd = fds[0];
    c.pipe_wr = fds[1];
    g_pipe_wr = fds[1];
    std::thread([fd = fds[0]] {
        for (;;) {
            Event e;
            ssize_t n = read(fd, &e, sizeof e);
            if (n == sizeof e) run_event(e);
            else if (n < 0 && errno != EINTR) return;
        }
    }).detach();
    struct sigaction sa {};
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, remote_signal()}) sigaction(s, &sa, nullptr);
    c.installed = true;
}

// Whether the process catches the event signal, from /proc; a process that
// does not would be killed by it.
bool catches_events(DWORD pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (remote_signal() - 1)) & 1;
    }
    return false;
}

}  // namespace

extern "C" {

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    Console& c = console();
    std::lock_guard lock(c.mu);
    if (!HandlerRoutine) {
        c.ignore_ctrl_c = Add != FALSE;
        if (Add) install_locked(c);
        return TRUE;
    }
    if (Add) {
        c.handlers.push_back(HandlerRoutine);
        install_locked(c);
        return TRUE;
    }
    auto it = std::find(c.handlers.rbegin(), c.handlers.rend(), HandlerRoutine);
    if (it == c.handlers.rend()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    c.handlers.erase(std::next(it).base());
    return TRUE;
}

BOOL WINAPI PlatformSendConsoleCtrlEvent(DWORD dwProcessId, DWORD dwCtrlEvent) {
    switch (dwCtrlEvent) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
    if (dwProcessId == 0 || !catches_events(dwProcessId)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    sigval v{};
    v.sival_int = static_cast<int>(dwCtrlEvent);
    if (sigqueue(static_cast<pid_t>(dwProcessId), remote_signal(), v) != 0) {
        SetLastError(errno == EPERM ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
