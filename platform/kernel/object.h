// Kernel objects as the handle table sees them. Every kind of object answers
// the same few questions (is it signalled, what does a satisfied wait do to
// it, how are generic rights mapped, how is it destroyed); the wait code and
// CloseHandle are written once over this interface and know no object kind.
#pragma once
#include <platform/wintypes.h>
#include <memory>

#include "wake_word.h"

namespace platform {

enum class ObjectKind {
    Event, Semaphore, Mutex, FileMapping, Thread, Process, File, Device, FindFile,
    EventSource, Other
};

struct GenericMapping {
    DWORD read, write, execute, all;
};

class Object {
public:
    virtual ~Object() = default;
    virtual ObjectKind kind() const = 0;
    virtual GenericMapping generic_mapping() const {
        return {STANDARD_RIGHTS_READ | SYNCHRONIZE, STANDARD_RIGHTS_WRITE | SYNCHRONIZE,
                STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL};
    }
    // Waitable objects. Both are called with the machine-wide object lock
    // held (see ns_lock), so a wait-all can test and take several objects
    // atomically. owner_tid identifies the waiting thread for mutexes.
    virtual bool waitable() const { return false; }
    virtual bool signalled(DWORD /*owner_tid*/) const { return false; }
    // Applies the side effect of a satisfied wait; returns true when the
    // object was an abandoned mutex.
    virtual bool satisfy(DWORD /*owner_tid*/) { return false; }
    // The word that moves whenever signalled() may have changed (asked with
    // the object lock held); a waiter sleeps on the words of its objects only.
    virtual WakeRef wake_ref() const { return {}; }
    // Whether the state can change by another process dying unannounced, so
    // that a waiter must look now and then (a mutex whose owner is killed).
    virtual bool changes_on_silent_death() const { return false; }
    // Called once for every handle closed on this object (including handles
    // made by DuplicateHandle); the object is destroyed when its last
    // shared_ptr goes.
    virtual void on_handle_closed() {}
    // Called for each new handle made by DuplicateHandle.
    virtual void on_handle_duplicated() {}
};

DWORD map_generic_access(const Object& obj, DWORD access);

// The process's handle table. Handle values are multiples of 4, as on
// Windows, and are never reused while the handle is open.
HANDLE handle_insert(std::shared_ptr<Object> obj, DWORD granted_access, bool inheritable = false);
// Returns the object (and the granted access) or nullptr with the thread's
// last error set to ERROR_INVALID_HANDLE.
std::shared_ptr<Object> handle_get(HANDLE h, DWORD* granted_access = nullptr);
template <class T>
std::shared_ptr<T> handle_get_as(HANDLE h, DWORD* granted_access = nullptr);
bool handle_close(HANDLE h);
// Whether h is the pseudo handle of the current process or thread.
bool is_current_process_pseudo(HANDLE h);
bool is_current_thread_pseudo(HANDLE h);
// The object behind the current thread's pseudo handle (made on first use).
std::shared_ptr<Object> current_thread_object();

void set_last_error(DWORD e);

template <class T>
std::shared_ptr<T> handle_get_as(HANDLE h, DWORD* granted_access) {
    auto obj = handle_get(h, granted_access);
    if (!obj) return nullptr;
    auto typed = std::dynamic_pointer_cast<T>(obj);
    if (!typed) set_last_error(6 /* ERROR_INVALID_HANDLE */);
    return typed;
}

}  // namespace platform
