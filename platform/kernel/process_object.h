// Process objects: waitable kernel objects that signal when the process ends
// (a zombie counts as ended). A pidfd names the process without any race
// with pid reuse; the watcher thread marks objects ended and wakes waiters.
#pragma once
#include <platform/wintypes.h>

#include <atomic>
#include <memory>

#include "object.h"

namespace platform {

class ProcessObject : public Object {
public:
    // Takes ownership of pidfd. is_child: created by us, so we reap it and
    // learn its exit code.
    ProcessObject(int pid, int pidfd, bool is_child);
    ~ProcessObject() override;

    ObjectKind kind() const override { return ObjectKind::Process; }
    GenericMapping generic_mapping() const override;
    bool waitable() const override { return true; }
    bool signalled(DWORD) const override { return ended_.load(std::memory_order_acquire); }
    WakeRef wake_ref() const override { return {&wake_, false}; }

    int pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    bool is_child() const { return is_child_; }
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    DWORD exit_code() const { return exit_code_.load(std::memory_order_acquire); }
    // Records the code TerminateProcess asked for, reported instead of the signal.
    void set_requested_exit_code(DWORD code) { requested_code_ = code; has_requested_ = true; }

    // Called by the watcher once the pidfd says the process has ended.
    void on_ended();

    // Open handles (the main thread's included): the object is reachable by
    // its id only while some handle holds it, as on Windows.
    void add_handle() { handles_.fetch_add(1, std::memory_order_relaxed); }
    bool has_handles() const { return handles_.load(std::memory_order_acquire) > 0; }
    void on_handle_closed() override { handles_.fetch_sub(1, std::memory_order_acq_rel); }
    void on_handle_duplicated() override { add_handle(); }
    uint64_t watch_id = 0;

private:
    const int pid_;
    const int pidfd_;
    const bool is_child_;
    std::atomic<bool> ended_{false};
    std::atomic<DWORD> exit_code_{STILL_ACTIVE};
    std::atomic<DWORD> requested_code_{0};
    std::atomic<bool> has_requested_{false};
    std::atomic<int> handles_{0};
    mutable WakeWord wake_{};
};

// The main thread of a created process, as PROCESS_INFORMATION hands it out:
// it signals when the process ends.
class ProcessThreadObject : public Object {
public:
    explicit ProcessThreadObject(std::shared_ptr<ProcessObject> process) : process_(std::move(process)) {}
    ObjectKind kind() const override { return ObjectKind::Thread; }
    bool waitable() const override { return true; }
    bool signalled(DWORD tid) const override { return process_->signalled(tid); }
    WakeRef wake_ref() const override { return process_->wake_ref(); }
    void on_handle_closed() override { process_->on_handle_closed(); }
    void on_handle_duplicated() override { process_->add_handle(); }
    const std::shared_ptr<ProcessObject>& process() const { return process_; }

private:
    std::shared_ptr<ProcessObject> process_;
};

// Starts watching a process; the object is marked ended (and waiters woken)
// when it ends. Safe to call from any thread.
void watch_process(const std::shared_ptr<ProcessObject>& process);
// Stops watching (the object is going away).
void unwatch_process(uint64_t watch_id);
// A child whose object went away before it ended: the watcher takes over its
// pidfd (and closes it) and reaps the child when it ends, so no zombie stays.
void reap_when_ended(uint64_t watch_id, int pidfd);

// The object of a child we created while a handle still holds it, so
// OpenProcess on its id shares the exit code; nullptr when there is none.
std::shared_ptr<ProcessObject> find_child(int pid);
void remember_child(const std::shared_ptr<ProcessObject>& process);

}  // namespace platform
