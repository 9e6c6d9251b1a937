// Events, semaphores and mutexes.
#include <platform/synch.h>
#include <platform/utf.h>

#include <optional>

#include "object_broker.h"
#include "shared_object.h"

using namespace platform;

namespace {
// Narrow names are UTF-8 here; NULL stays NULL.
struct WideName {
    // A null name leaves the optional empty, so from_utf8 is not called on a null pointer, and an
    // empty string stays distinct from no name at all.
    explicit WideName(LPCSTR s) : value(s ? std::optional<std::wstring>(from_utf8(s)) : std::nullopt) {}
    // The pointer refers to this object's own string. The A functions below build a WideName
    // inside the call to their W function, where the temporary lives until that call returns.
    // Keeping the pointer from such a temporary in a variable would leave it dangling.
    const wchar_t* get() const { return value ? value->c_str() : nullptr; }
    std::optional<std::wstring> value;
};

// Null attributes mean a handle that is not inheritable.
bool inherit(LPSECURITY_ATTRIBUTES sa) { return sa && sa->bInheritHandle; }

// Runs f on the entry of h under the table lock and wakes the object's
// waiters; a process that only reads the table has the broker make the
// change (what) instead.
template <class F>
BOOL with_entry(HANDLE h, ns::Kind kind, DWORD access, broker::Change what, LONG arg, LONG* previous, F f) {
    // Kind and access are checked before anything changes. On failure the last error is left as
    // get_shared left it. The shared_ptr keeps the object alive until the change is done, even if
    // another thread closes the handle meanwhile.
    auto obj = get_shared(h, kind, access);
    if (!obj) return FALSE;
    // On this path f does not run, so what and arg have to describe the same change as f. A caller
    // that alters one must alter the other.
    if (obj->broker_id()) {
        if (DWORD error = broker::change(obj->table(), obj->broker_id(), what, arg, previous)) {
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }
    // An error from f becomes the last error and wakes nobody. Waiters are notified only after f
    // returned 0 and the table lock was released.
    if (DWORD error = change_state(*obj, f)) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
}  // namespace

extern "C" {

HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES sa, LPCWSTR name, DWORD flags, DWORD access) {
    bool manual = flags & CREATE_EVENT_MANUAL_RESET;
    bool initial = flags & CREATE_EVENT_INITIAL_SET;
    // The flags matter only for a new event. When the name exists, this initialiser does not run
    // and the event keeps its reset mode and current state.
    return create_shared(ns::Kind::Event, sa, name, access, inherit(sa), [&](ns::Entry& e) -> DWORD {
        e.manual_reset = manual;
        e.signalled = initial;
        return 0;
    });
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCWSTR name) {
    // Any nonzero BOOL counts as true, so manual = 2 with initial = 0 gives just
    // CREATE_EVENT_MANUAL_RESET.
    DWORD flags = (manual ? CREATE_EVENT_MANUAL_RESET : 0) | (initial ? CREATE_EVENT_INITIAL_SET : 0);
    return CreateEventExW(sa, name, flags, EVENT_ALL_ACCESS);
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCSTR name) {
    return CreateEventW(sa, manual, initial, WideName(name).get());
}

HANDLE WINAPI OpenEventW(DWORD access, BOOL inheritable, LPCWSTR name) {
    return open_shared(ns::Kind::Event, access, inheritable, name);
}

HANDLE WINAPI OpenEventA(DWORD access, BOOL inheritable, LPCSTR name) {
    return OpenEventW(access, inheritable, WideName(name).get());
}

BOOL WINAPI SetEvent(HANDLE h) {
    return with_entry(h, ns::Kind::Event, EVENT_MODIFY_STATE, broker::Change::Set, 0, nullptr, set_event);
}

BOOL WINAPI ResetEvent(HANDLE h) {
    return with_entry(h, ns::Kind::Event, EVENT_MODIFY_STATE, broker::Change::Reset, 0, nullptr, reset_event);
}

BOOL WINAPI PulseEvent(HANDLE h) {
    // Windows itself documents PulseEvent as unreliable; waiters that are
    // not inside a wait at this instant miss it. Here it only resets.
    return ResetEvent(h);
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum, LPCWSTR name) {
    // Checked before the name is looked up, so bad counts fail even when the semaphore exists and
    // they would go unused. Initial 0 with maximum 1 passes; initial 3 with maximum 2 is refused.
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return create_shared(ns::Kind::Semaphore, sa, name, SEMAPHORE_ALL_ACCESS, inherit(sa),
                         [&](ns::Entry& e) -> DWORD {
                             e.count = initial;
                             e.max_count = maximum;
                             return 0;
                         });
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initial, LONG maximum, LPCSTR name) {
    return CreateSemaphoreW(sa, initial, maximum, WideName(name).get());
}

HANDLE WINAPI OpenSemaphoreW(DWORD access, BOOL inheritable, LPCWSTR name) {
    return open_shared(ns::Kind::Semaphore, access, inheritable, name);
}

HANDLE WINAPI OpenSemaphoreA(DWORD access, BOOL inheritable, LPCSTR name) {
    return OpenSemaphoreW(access, inheritable, WideName(name).get());
}

BOOL WINAPI ReleaseSemaphore(HANDLE h, LONG release, LPLONG previous) {
    // Refused before the handle is examined, so a zero count on a bad handle reports
    // ERROR_INVALID_PARAMETER.
    if (release <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // previous is handed over twice, to the broker and to release_semaphore, but only one of the
    // two paths runs in a call.
    return with_entry(h, ns::Kind::Semaphore, SEMAPHORE_MODIFY_STATE, broker::Change::ReleaseSemaphore, release,
                      previous, [&](ns::Entry& e) { return release_semaphore(e, release, previous); });
}

HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCWSTR name) {
    return create_shared(ns::Kind::Mutex, sa, name, MUTEX_ALL_ACCESS, inherit(sa), [&](ns::Entry& e) -> DWORD {
        // Ownership is written in the initialiser, under the table lock, so no other thread can
        // take the new mutex first. When the name already exists this is skipped: the caller gets
        // a handle but not ownership, and must notice ERROR_ALREADY_EXISTS and wait.
        if (initial_owner) {
            // The table is shared by the whole machine, so the owner is recorded by process as
            // well as thread. A recursion of 1 stands for a single acquisition.
            e.owner_pid = ns::self_pid();
            e.owner_tid = ns::self_tid();
            e.recursion = 1;
        }
        return 0;
    });
}

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name) {
    return CreateMutexW(sa, initial_owner, WideName(name).get());
}

HANDLE WINAPI OpenMutexW(DWORD access, BOOL inheritable, LPCWSTR name) {
    return open_shared(ns::Kind::Mutex, access, inheritable, name);
}

BOOL WINAPI ReleaseMutex(HANDLE h) {
    // Releasing needs no access right beyond holding the handle, as on Windows.
    return with_entry(h, ns::Kind::Mutex, 0, broker::Change::ReleaseMutex, 0, nullptr, release_mutex);
}

}  // extern "C"
