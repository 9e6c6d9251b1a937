// The object broker: processes of accounts other than the table's map the
// object table read-only and have the service control manager (root, or the
// machine's owner) make each change for them. It opens objects against their
// descriptors with the caller's account (from the socket's credentials),
// keeps the caller's handles, applies set, reset and release only through a
// handle that grants them, and takes the consuming part of a wait; the
// caller sleeps on the wake words in its own read-only mapping. What a
// client holds goes when its connection ends (it exited or exec'd).
#pragma once
#include <platform/wintypes.h>

#include <cstdint>
#include <vector>

#include "namespace.h"

namespace platform::broker {

// The first message a client sends on the manager's socket.
constexpr uint32_t kHello = 0x4F424A31;  // "OBJ1"

// The requests after it: each starts with the op and the asking thread's id
// and is answered with the op, an error word and the answer's fields.
//   Acquire: kind, create, name, access [, dacl, acl, manual, signalled,
//            count, max, owned, size] -> existed, id, index, serial, access
//   Close, Duplicate: id;  Change: id, what, arg -> previous
//   Try: all, satisfy, sleep, reap, n, ids -> index, abandoned, n, seqs
//   Abandon: (the thread's mutexes)
enum Op : uint32_t { kAcquire = 1, kClose, kDuplicate, kChange, kTry, kAbandon };
// Set in an acquire's kind word when the name was asked for in Global\.
constexpr uint32_t kGlobalName = 0x100;

// What a change asks for (with the right the handle must grant).
enum class Change : uint32_t { Set = 1, Reset, ReleaseSemaphore, ReleaseMutex, Signal };

// Client side (all need brokered(t)). Each returns 0 or a Windows error.
// Connects (once per machine root) before the table is mapped.
bool connect_for_table();
// Ties the table just mapped to the connection made for its root.
void bind_table(const ns::Table* t);

struct Acquired {
    uint64_t id = 0;  // the broker's handle (with the connection's generation above)
    ns::Ref ref;
    DWORD access = 0;
    bool existed = false;
};
// Creates (init_state: the fields of a new entry as the caller's init made
// them, including its descriptor) or opens a named object.
DWORD acquire(ns::Table* t, ns::Kind kind, const std::string& name, bool global, bool create, DWORD access,
              const ns::Entry* init_state, Acquired* out);
DWORD close_handle(ns::Table* t, uint64_t id);
DWORD duplicate(ns::Table* t, uint64_t id);
DWORD change(ns::Table* t, uint64_t id, Change what, LONG arg, LONG* previous);

// One try of a wait over broker handles: index of the satisfied one (for
// wait-all, 0), or UINT32_MAX with seqs[i] the wake words' values read
// before the test (the broker counts the caller as their sleeper until its
// next request). satisfy false only counts the sleeper; sleep false
// satisfies or returns without counting.
struct Try {
    bool all = false;
    bool satisfy = true;
    bool sleep = true;
    bool reap = false;
};
DWORD try_wait(ns::Table* t, const std::vector<uint64_t>& ids, const Try& how, uint32_t* index, bool* abandoned,
               std::vector<uint32_t>* seqs);

// Gives up the mutexes the calling thread owns through the broker (it ends).
void note_thread_owns(ns::Table* t);

// Server side: serves one client on its own connection until it ends (run
// on the manager's thread for that connection, after the kHello message).
PLATFORM_API void serve(int fd);

}  // namespace platform::broker
