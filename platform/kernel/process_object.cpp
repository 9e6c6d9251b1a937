// Process objects: ending, reaping and exit codes.
#include "process_object.h"

#include <platform/modules.h>

#include <csignal>
#include <map>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>


#ifndef P_PIDFD
// Follows a process to its end and exit code. The watcher calls on_ended, which settles the code,
// marks the object ended and wakes its waiters. Children are also listed by pid, so find_child can
// share their objects. The destructor decides who closes the pidfd and who reaps a child still
// running.
#define P_PIDFD 3
#endif

namespace platform {
namespace {

// A process killed by a signal reports what Windows would for the same fault.
DWORD exit_code_for_signal(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;  // access violation
        case SIGILL: return 0xC000001Du;  // illegal instruction
        case SIGFPE: return 0xC0000094u;  // integer divide by zero
        case SIGABRT: return 3;           // what abort() exits with on Windows
        default: return 1;
    }
}

struct Children {
    std::mutex mu;
    // Weak, so the table keeps no object alive.
    std::map<int, std::weak_ptr<ProcessObject>> by_pid;
};

Children& children() {
    static Children* c = new Children;  // never destroyed: objects may die during exit
    return *c;
}

}  // namespace

ProcessObject::ProcessObject(int pid, int pidfd, bool is_child) : pid_(pid), pidfd_(pidfd), is_child_(is_child) {}

ProcessObject::~ProcessObject() {
    // A watched child still running leaves its pidfd to the watcher; otherwise watching stops
    // before the descriptor closes and its number can be reused.
    if (is_child_ && watch_id && pidfd_ >= 0 && !ended()) {
        reap_when_ended(watch_id, pidfd_);
    } else {
        if (watch_id) unwatch_process(watch_id);
        if (pidfd_ >= 0) close(pidfd_);
    }
    if (is_child_) {
        Children& c = children();
        std::lock_guard lock(c.mu);
        auto it = c.by_pid.find(pid_);
        // A reused pid may now belong to a newer child, whose live entry must stay.
        if (it != c.by_pid.end() && it->second.expired()) c.by_pid.erase(it);
    }
}

GenericMapping ProcessObject::generic_mapping() const {
    return {STANDARD_RIGHTS_READ | PROCESS_VM_READ | PROCESS_QUERY_INFORMATION,
            STANDARD_RIGHTS_WRITE | PROCESS_CREATE_PROCESS | PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION |
                PROCESS_VM_WRITE | PROCESS_DUP_HANDLE | PROCESS_TERMINATE | PROCESS_SET_INFORMATION |
                PROCESS_SUSPEND_RESUME,
            STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
            PROCESS_ALL_ACCESS};
}

void ProcessObject::on_ended() {
    DWORD code = has_requested_ ? requested_code_.load() : 0;
    if (is_child_) {
        siginfo_t info{};
        // This also reaps the child. A normal exit status wins over a requested code, but a
        // requested code wins over the signal: killed with 7 requested gives 7.
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_), &info, WEXITED) == 0) {
            if (info.si_code == CLD_EXITED)
                code = static_cast<DWORD>(info.si_status);
            else if (!has_requested_)
                code = exit_code_for_signal(info.si_status);
        }
        // ECHILD: someone else reaped it; the code is then unknown.
    }
    // The code goes in before the flag, so whoever sees ended() true reads the final code; waking
    // comes last, so waiters find the object signalled.
    exit_code_.store(code, std::memory_order_release);
    ended_.store(true, std::memory_order_release);
    notify(wake_ref());
}

std::shared_ptr<ProcessObject> find_child(int pid) {
    Children& c = children();
    std::lock_guard lock(c.mu);
    auto it = c.by_pid.find(pid);
    std::shared_ptr<ProcessObject> process = it == c.by_pid.end() ? nullptr : it->second.lock();
    return process && process->has_handles() ? process : nullptr;
}

void remember_child(const std::shared_ptr<ProcessObject>& process) {
    Children& c = children();
    std::lock_guard lock(c.mu);
    // Replaces any stale entry left under a reused pid.
    c.by_pid[process->pid()] = process;
}

}  // namespace platform
