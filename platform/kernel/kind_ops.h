// What each kind of entry of the machine-wide object table is: one row of
// operations per kind. Everything that differs between events, semaphores,
// mutexes and file mappings is here; the table, the handles and the wait
// loop ask these rows and know no kind themselves.
#pragma once
#include <platform/wintypes.h>

#include "namespace.h"
#include "object.h"

namespace platform {

// Who owns an object that has an owner (a mutex); pid 0 when nobody does.
struct Owner {
    int32_t pid = 0;
    uint32_t tid = 0;
};

// All entry operations run with the table lock held.
struct KindOps {
    ObjectKind kind;         // as the handle table reports it
    GenericMapping mapping;  // what the generic access rights mean
    DWORD all_access;        // what a create on an existing name asks for
    // Whether a wait by thread tid of this process would be satisfied now;
    // nullptr for kinds that cannot be waited on.
    bool (*signalled)(const ns::Entry& e, DWORD tid);
    // The side effect of a satisfied wait; returns true when the object was
    // abandoned by its previous owner.
    bool (*satisfy)(ns::Entry& e, DWORD tid);
    // SignalObjectAndWait's signal: returns 0 or the error; nullptr when the
    // kind cannot be signalled.
    DWORD (*signal)(ns::Entry& e);
    DWORD signal_access;  // the right a handle needs for that signal
    // The owner, for kinds whose state a dying owner must give up; nullptr
    // for kinds without owners. abandon then gives it up.
    Owner (*owner)(const ns::Entry& e);
    void (*abandon)(ns::Entry& e);
    // Releases what the entry holds outside the table when its last holder goes.
    void (*destroy)(const ns::Table* t, ns::Entry& e);
};

const KindOps& kind_ops(ns::Kind kind);

// The state changes the Windows calls make, shared with the rows above.
DWORD set_event(ns::Entry& e);
DWORD reset_event(ns::Entry& e);
DWORD release_semaphore(ns::Entry& e, LONG release, LONG* previous);
DWORD release_mutex(ns::Entry& e);

}  // namespace platform
