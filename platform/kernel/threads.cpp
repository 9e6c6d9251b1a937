// Threads as waitable kernel objects.
#include <platform/synch.h>
#include <platform/threads.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "dllmain_hooks.h"
#include "namespace.h"
#include "object.h"
#include "wake_word.h"

namespace platform {
namespace {

class ThreadObject : public Object {
public:
    explicit ThreadObject(uint32_t tid = 0) : tid_(tid) {}
    ObjectKind kind() const override { return ObjectKind::Thread; }
    GenericMapping generic_mapping() const override {
        return {STANDARD_RIGHTS_READ | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                STANDARD_RIGHTS_WRITE | THREAD_SET_CONTEXT | THREAD_SET_INFORMATION | THREAD_IMPERSONATE,
                STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, THREAD_ALL_ACCESS};
    }
    bool waitable() const override { return true; }
    bool signalled(DWORD) const override { return ended_.load(std::memory_order_acquire); }
    WakeRef wake_ref() const override { return {&wake_, false}; }

    // Records the end once; a terminated thread that later returns keeps the
    // code it was terminated with.
    void finish(DWORD code) {
        bool expected = false;
        {
            std::lock_guard lock(mu_);
            if (ended_.load()) return;
            exit_code_ = code;
            ended_.compare_exchange_strong(expected, true, std::memory_order_release);
        }
        notify(wake_ref());
    }
    DWORD exit_code() const {
        std::lock_guard lock(mu_);
        return ended_.load() ? exit_code_ : STILL_ACTIVE;
    }
    // Returns the previous suspend count (0 or 1).
    DWORD resume() {
        std::lock_guard lock(mu_);
        if (!suspended_) return 0;
        suspended_ = false;
        cv_.notify_all();
        return 1;
    }
    void wait_until_resumed() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !suspended_; });
    }

    std::atomic<uint32_t> tid_;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    bool suspended_ = false;  // guarded by mu_ once the thread runs
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID param = nullptr;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::atomic<bool> ended_{false};
    DWORD exit_code_ = STILL_ACTIVE;
    mutable WakeWord wake_{};
};

thread_local std::shared_ptr<ThreadObject> t_self;
thread_local DWORD t_exit_code = 0;

// Marks the thread ended when the start routine returns or ExitThread unwinds
// it; library entry points hear of the thread's end before its handle signals.
struct Finisher {
    std::shared_ptr<ThreadObject> obj;
    ~Finisher() {
        notify_thread_detach();
        obj->finish(t_exit_code);
    }
};

void* trampoline(void* arg) {
    std::shared_ptr<ThreadObject> obj(*static_cast<std::shared_ptr<ThreadObject>*>(arg));
    delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
    obj->tid_ = ns::self_tid();
    t_self = obj;
    obj->wait_until_resumed();
    notify_thread_attach();
    Finisher finisher{obj};
    t_exit_code = obj->start(obj->param);
    return nullptr;
}

// Best effort: Linux lets only privileged processes raise a thread's priority.
void apply_priority(uint32_t tid, int priority) {
    int nice_value = priority >= THREAD_PRIORITY_TIME_CRITICAL ? -15
                     : priority <= THREAD_PRIORITY_IDLE        ? 19
                                                               : -priority * 3;
    setpriority(PRIO_PROCESS, tid, nice_value);
}

std::shared_ptr<ThreadObject> thread_from(HANDLE h) { return handle_get_as<ThreadObject>(h); }
}  // namespace

std::shared_ptr<Object> current_thread_object() {
    if (!t_self) t_self = std::make_shared<ThreadObject>(ns::self_tid());
    return t_self;
}

}  // namespace platform

using namespace platform;

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stack, LPTHREAD_START_ROUTINE start, LPVOID param,
                           DWORD flags, LPDWORD thread_id) {
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto obj = std::make_shared<ThreadObject>();
    obj->start = start;
    obj->param = param;
    obj->suspended_ = (flags & CREATE_SUSPENDED) != 0;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack >= SIZE_T(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attr, (stack + 4095) & ~SIZE_T(4095));
    // The handle is made before the thread runs so a fast thread cannot end
    // before anyone can wait for it.
    HANDLE h = handle_insert(obj, THREAD_ALL_ACCESS, sa && sa->bInheritHandle);
    pthread_t pt;
    auto* arg = new std::shared_ptr<ThreadObject>(obj);
    int rc = pthread_create(&pt, &attr, trampoline, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The id is known once the thread has started (a suspended thread sets it
    // before it parks); the wait is a few microseconds.
    while (obj->tid_.load() == 0) sched_yield();
    if (thread_id) *thread_id = obj->tid_.load();
    return h;
}

void WINAPI ExitThread(DWORD code) {
    t_exit_code = code;
    pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE h, LPDWORD code) {
    auto obj = thread_from(h);
    if (!obj) return FALSE;
    if (!code) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *code = obj->exit_code();
    return TRUE;
}

BOOL WINAPI TerminateThread(HANDLE h, DWORD code) {
    auto obj = thread_from(h);
    if (!obj) return FALSE;
    obj->finish(code);
    obj->resume();
    return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE h) {
    auto obj = thread_from(h);
    if (!obj) return DWORD(-1);
    return obj->resume();
}

BOOL WINAPI SetThreadPriority(HANDLE h, int priority) {
    auto obj = thread_from(h);
    if (!obj) return FALSE;
    obj->priority = priority;
    apply_priority(obj->tid_.load(), priority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE h) {
    auto obj = thread_from(h);
    return obj ? obj->priority.load() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD WINAPI GetThreadId(HANDLE h) {
    auto obj = thread_from(h);
    return obj ? obj->tid_.load() : 0;
}

DWORD WINAPI GetCurrentThreadId(void) { return ns::self_tid(); }
DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(ns::self_pid()); }
BOOL WINAPI SwitchToThread(void) { return sched_yield() == 0; }

}  // extern "C"
