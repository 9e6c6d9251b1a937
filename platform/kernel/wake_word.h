// The word a waiter sleeps on: every waitable object owns one, and a change of
// the object's state bumps it and wakes only the threads asleep on it, so the
// cost of a wait never depends on what the rest of the machine is doing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Lives inside the object it belongs to: in the shared object table for
// objects of several processes (then woken with a shared futex), in process
// memory otherwise. Both fields are only touched atomically.
struct WakeWord {
    uint32_t seq;       // bumped on every change a waiter may care about
    uint32_t sleepers;  // threads asleep on seq (a crashed sleeper costs only a needless wake call)
};
static_assert(sizeof(WakeWord) == 8, "WakeWord is part of the shared table layout");

// Where a waiter finds an object's word and whether other processes wake it.
struct WakeRef {
    WakeWord* word = nullptr;
    bool shared = false;
    // In a table this process maps read-only: the broker counts the
    // sleeper for it, and only the sequence is read.
    bool read_only = false;
};

// Bumps the word and wakes every thread asleep on it. Call after the state
// change is visible; safe with or without the object's lock held.
void notify(WakeRef w);

// Sleeps until one of the words moves away from the value the caller read
// before testing its objects (expected[i] for words[i]), the time-out in
// milliseconds passes (UINT64_MAX: never) or a signal interrupts. Returns at
// once when a word has moved already.
void sleep_on(const WakeRef* words, const uint32_t* expected, size_t count, uint64_t ms);

inline uint32_t load_seq(WakeRef w) { return __atomic_load_n(&w.word->seq, __ATOMIC_SEQ_CST); }

}  // namespace platform
