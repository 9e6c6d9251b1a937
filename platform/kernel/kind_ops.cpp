// The rows of the kind table: events, semaphores, mutexes and file mappings.
#include "kind_ops.h"

#include <platform/memory.h>
#include <platform/synch.h>

#include <iterator>
#include <unistd.h>

namespace platform {

// Defines how waiting and signalling act on each kind of named entry, as plain functions gathered
// into the kOps table. A caller gets a row through kind_ops, asks its signalled function whether a
// wait may finish, and then calls the satisfy function to consume that signal. The set, reset and
// release functions change the same Entry fields from the other side. None of them takes a lock
// itself.
DWORD set_event(ns::Entry& e) {
    e.signalled = 1;
    return 0;
}

DWORD reset_event(ns::Entry& e) {
    e.signalled = 0;
    return 0;
}

DWORD release_semaphore(ns::Entry& e, LONG release, LONG* previous) {
    // Widened to 64 bits so the sum cannot overflow. With count 2 and maximum 3, releasing 2 gives
    // 4 and fails, leaving count and *previous untouched.
    if (int64_t(e.count) + release > e.max_count) return ERROR_TOO_MANY_POSTS;
    if (previous) *previous = e.count;
    e.count += release;
    return 0;
}

DWORD release_mutex(ns::Entry& e) {
    if (e.owner_pid != ns::acting_pid() || e.owner_tid != ns::acting_tid()) return ERROR_NOT_OWNER;
    // A mutex taken twice goes from 2 to 1 here and keeps its owner; only the second release frees
    // it.
    if (--e.recursion == 0) {
        e.owner_pid = 0;
        e.owner_tid = 0;
    }
    return 0;
}

namespace {

bool event_signalled(const ns::Entry& e, DWORD) { return e.signalled != 0; }
// An auto-reset event is consumed by the wait it satisfies, while a manual-reset one stays set.
// The result says whether an abandoned mutex was taken over, hence false.
bool event_satisfy(ns::Entry& e, DWORD) {
    if (!e.manual_reset) e.signalled = 0;
    return false;
}

bool semaphore_signalled(const ns::Entry& e, DWORD) { return e.count > 0; }
bool semaphore_satisfy(ns::Entry& e, DWORD) {
    --e.count;
    return false;
}
DWORD semaphore_signal(ns::Entry& e) { return release_semaphore(e, 1, nullptr); }

bool mutex_signalled(const ns::Entry& e, DWORD tid) {
    return e.owner_pid == 0 || (e.owner_pid == ns::acting_pid() && e.owner_tid == tid);
}
// Call only after mutex_signalled returned true for the same tid: the else branch counts a
// re-entry without checking the owner again.
bool mutex_satisfy(ns::Entry& e, DWORD tid) {
    if (e.owner_pid == 0) {
        e.owner_pid = ns::acting_pid();
        e.owner_tid = tid;
        e.recursion = 1;
    } else {
        ++e.recursion;
    }
    bool abandoned = e.abandoned != 0;
    // Cleared on reading, so only the first taker after an abandonment is told of it.
    e.abandoned = 0;
    return abandoned;
}
Owner mutex_owner(const ns::Entry& e) { return {e.owner_pid, e.owner_tid}; }
void mutex_abandon(ns::Entry& e) {
    e.owner_pid = 0;
    e.owner_tid = 0;
    e.recursion = 0;
    e.abandoned = 1;
}

void mapping_destroy(const ns::Table* t, ns::Entry& e) { ns::remove_mapping_file(t, e.map_id); }

// Indexed by ns::Kind.
const KindOps kOps[] = {
    // Free: never reached through a handle.
    {ObjectKind::Other, {}, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
    // Event
    {ObjectKind::Event,
     {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE, STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE, STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE,
      EVENT_ALL_ACCESS},
     EVENT_ALL_ACCESS, event_signalled, event_satisfy, set_event, EVENT_MODIFY_STATE, nullptr, nullptr, nullptr},
    // Semaphore
    {ObjectKind::Semaphore,
     {STANDARD_RIGHTS_READ | SEMAPHORE_QUERY_STATE, STANDARD_RIGHTS_WRITE | SEMAPHORE_MODIFY_STATE, STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE,
      SEMAPHORE_ALL_ACCESS},
     SEMAPHORE_ALL_ACCESS, semaphore_signalled, semaphore_satisfy, semaphore_signal, SEMAPHORE_MODIFY_STATE,
     nullptr, nullptr, nullptr},
    // Mutex
    {ObjectKind::Mutex,
     {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE, STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE,
      MUTEX_ALL_ACCESS},
     MUTEX_ALL_ACCESS, mutex_signalled, mutex_satisfy, release_mutex, 0, mutex_owner, mutex_abandon, nullptr},
    // Mapping
    {ObjectKind::FileMapping,
     {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ, STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE,
      STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE, SECTION_ALL_ACCESS},
     SECTION_ALL_ACCESS, nullptr, nullptr, nullptr, 0, nullptr, nullptr, mapping_destroy},
};
// Catches a missing row but not swapped ones; the rows must follow the order of ns::Kind.
static_assert(std::size(kOps) == size_t(ns::Kind::Mapping) + 1, "one row per kind");

}  // namespace

const KindOps& kind_ops(ns::Kind kind) {
    auto i = static_cast<size_t>(kind);
    // An out-of-range kind falls back to row 0, whose callbacks are all null.
    return kOps[i < std::size(kOps) ? i : 0];
}

}  // namespace platform
