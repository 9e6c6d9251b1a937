// The wait loop over any mix of waitable objects, and the Wait* functions.
// A waiter reads the wake words of its objects, tests the objects under the
// table lock, then sleeps on those words only; a change of one of its objects
// moves its word, so the waiter re-tests exactly when something it waits for
// may have changed, and never for anything else.
#include "wait.h"

#include <platform/synch.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <vector>

#include "namespace.h"
#include "object.h"
#include "object_broker.h"
#include "shared_object.h"

namespace platform {
namespace {

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// How often a waiter on an object whose owner may die unannounced (a mutex
// owned by another process) checks whether the owner is still alive.
constexpr uint64_t kOwnerCheckMs = 250;

DWORD fail(DWORD error) {
    SetLastError(error);
    return WAIT_FAILED;
}

thread_local uint64_t t_wakeups = 0;

// The distinct wake words of the objects (a handle may be given twice).
void add_word(std::vector<WakeRef>& words, WakeRef w) {
    if (!w.word) return;
    for (const WakeRef& x : words)
        if (x.word == w.word) return;
    words.push_back(w);
}
}  // namespace

uint64_t wait_wakeups_of_this_thread() { return t_wakeups; }

namespace {

// The wait of a process that only reads the object table: the broker tests
// and takes its shared objects (and counts it as their sleeper), the others
// are tested here; the process sleeps on all their words in its own mapping.
// A wait-all takes the shared objects only once every other one is
// signalled (those others have no side effect to take).
DWORD wait_brokered(ns::Table* t, const std::vector<std::shared_ptr<Object>>& objs, bool wait_all, DWORD milliseconds,
                    const ExtraWake* extra, bool poll_owners) {
    const DWORD count = DWORD(objs.size());
    std::vector<uint64_t> ids;
    std::vector<DWORD> at;  // handle index of each broker handle
    std::vector<WakeRef> words;
    for (DWORD i = 0; i < count; ++i) {
        auto* so = dynamic_cast<SharedObject*>(objs[i].get());
        if (so && so->broker_id()) {
            ids.push_back(so->broker_id());
            at.push_back(i);
        }
    }
    const DWORD tid = ns::self_tid();
    const uint64_t start = now_ms();
    uint64_t last_owner_check = start;
    bool reap = false;
    bool owns_mutex_kind = false;
    for (DWORD i : at) owns_mutex_kind |= objs[i]->changes_on_silent_death();
    std::vector<uint32_t> broker_seqs;
    for (;;) {
        // Words of the local objects and the extra condition, read before
        // testing them.
        words.clear();
        std::vector<uint32_t> seen;
        DWORD first_local = count;
        bool all_local = true;
        for (DWORD i = 0; i < count; ++i) {
            auto* so = dynamic_cast<SharedObject*>(objs[i].get());
            if (so && so->broker_id()) continue;
            WakeRef w = objs[i]->wake_ref();
            if (w.word) {
                words.push_back(w);
                seen.push_back(load_seq(w));
            }
        }
        if (extra)
            for (const WakeRef& w : {extra->word, extra->word2}) {
                if (!w.word) continue;
                words.push_back(w);
                seen.push_back(load_seq(w));
            }
        for (DWORD i = 0; i < count; ++i) {
            auto* so = dynamic_cast<SharedObject*>(objs[i].get());
            if (so && so->broker_id()) continue;
            const bool on = objs[i]->signalled(tid);
            all_local &= on;
            if (on && first_local == count) first_local = i;
        }
        if (!ids.empty()) {
            broker::Try how;
            how.all = wait_all;
            how.reap = reap;
            std::vector<uint64_t> asked = ids;
            if (!wait_all && first_local < count) {
                // Only broker handles before the first signalled local one
                // can come first; nothing to sleep on.
                asked.clear();
                for (size_t k = 0; k < ids.size(); ++k)
                    if (at[k] < first_local) asked.push_back(ids[k]);
                how.sleep = false;
            }
            how.satisfy = !wait_all || all_local;
            uint32_t index = UINT32_MAX;
            bool abandoned = false;
            if (!asked.empty()) {
                if (DWORD error = broker::try_wait(t, asked, how, &index, &abandoned, &broker_seqs)) return fail(error);
                reap = false;
                if (index != UINT32_MAX) {
                    if (owns_mutex_kind) broker::note_thread_owns(t);
                    if (wait_all) return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
                    return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + at[index];
                }
            }
            if (!wait_all && first_local < count) return WAIT_OBJECT_0 + first_local;
            for (size_t k = 0; k < asked.size() && k < broker_seqs.size(); ++k) {
                WakeRef w{&t->entries[static_cast<SharedObject*>(objs[at[k]].get())->ref().index].wake, true};
                w.read_only = true;
                words.push_back(w);
                seen.push_back(broker_seqs[k]);
            }
        } else if (wait_all ? all_local && count > 0 : first_local < count) {
            return WAIT_OBJECT_0 + (wait_all ? 0 : first_local);
        }
        if (extra && extra->ready && extra->ready()) return WAIT_OBJECT_0 + count;

        uint64_t elapsed = now_ms() - start;
        if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
        uint64_t sleep = milliseconds == INFINITE ? UINT64_MAX : milliseconds - elapsed;
        if (poll_owners) sleep = std::min(sleep, kOwnerCheckMs);
        sleep_on(words.data(), seen.data(), words.size(), sleep);
        ++t_wakeups;
        if (poll_owners && now_ms() - last_owner_check >= kOwnerCheckMs) {
            last_owner_check = now_ms();
            reap = true;
        }
    }
}

}  // namespace

DWORD wait_handles(const HANDLE* handles, DWORD count, bool wait_all, DWORD milliseconds, const ExtraWake* extra) {
    if (count > MAXIMUM_WAIT_OBJECTS || (count > 0 && !handles) || (count == 0 && !extra))
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<std::shared_ptr<Object>> objs(count);
    bool poll_owners = false;
    ns::Table* t = nullptr;
    for (DWORD i = 0; i < count; ++i) {
        DWORD access = 0;
        objs[i] = handle_get(handles[i], &access);
        if (!objs[i] || !objs[i]->waitable()) return fail(ERROR_INVALID_HANDLE);
        if (!(access & SYNCHRONIZE)) return fail(ERROR_ACCESS_DENIED);
        if (auto* so = dynamic_cast<SharedObject*>(objs[i].get()))
            if (!t) t = so->table();
        poll_owners |= objs[i]->changes_on_silent_death();
        if (wait_all)
            for (DWORD j = 0; j < i; ++j)
                if (objs[j] == objs[i]) return fail(ERROR_INVALID_PARAMETER);
    }
    if (!t) t = ns::table();
    if (!t) return WAIT_FAILED;
    if (ns::brokered(t)) return wait_brokered(t, objs, wait_all, milliseconds, extra, poll_owners);

    std::vector<WakeRef> words;
    std::vector<uint32_t> seen;
    const DWORD tid = ns::self_tid();
    const uint64_t start = now_ms();
    uint64_t last_owner_check = start;
    for (;;) {
        {
            ns::Lock lock(t);
            if (words.empty()) {
                for (auto& o : objs) add_word(words, o->wake_ref());
                if (extra) {
                    add_word(words, extra->word);
                    add_word(words, extra->word2);
                }
                seen.resize(words.size());
            }
            // Read before testing: a change after the test moves the word
            // away from what was read, and the sleep below returns at once.
            for (size_t i = 0; i < words.size(); ++i) seen[i] = load_seq(words[i]);
            if (wait_all) {
                bool all = std::all_of(objs.begin(), objs.end(), [&](auto& o) { return o->signalled(tid); });
                if (all && count > 0) {
                    bool abandoned = false;
                    for (auto& o : objs) abandoned |= o->satisfy(tid);
                    return abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
                }
            } else {
                for (DWORD i = 0; i < count; ++i) {
                    if (objs[i]->signalled(tid)) {
                        bool abandoned = objs[i]->satisfy(tid);
                        return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
                    }
                }
            }
        }
        if (extra && extra->ready && extra->ready()) return WAIT_OBJECT_0 + count;

        uint64_t elapsed = now_ms() - start;
        if (milliseconds != INFINITE && elapsed >= milliseconds) return WAIT_TIMEOUT;
        uint64_t sleep = milliseconds == INFINITE ? UINT64_MAX : milliseconds - elapsed;
        if (poll_owners) sleep = std::min(sleep, kOwnerCheckMs);

        sleep_on(words.data(), seen.data(), words.size(), sleep);
        ++t_wakeups;

        if (poll_owners && now_ms() - last_owner_check >= kOwnerCheckMs) {
            last_owner_check = now_ms();
            ns::Lock lock(t);
            ns::reap_dead_holders(t);
        }
    }
}

}  // namespace platform

using namespace platform;

extern "C" {

DWORD WINAPI WaitForSingleObject(HANDLE h, DWORD ms) { return wait_handles(&h, 1, false, ms); }

DWORD WINAPI WaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL) { return wait_handles(&h, 1, false, ms); }

DWORD WINAPI WaitForMultipleObjects(DWORD n, const HANDLE* hs, BOOL all, DWORD ms) {
    if (n == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    return wait_handles(hs, n, all != FALSE, ms);
}

DWORD WINAPI WaitForMultipleObjectsEx(DWORD n, const HANDLE* hs, BOOL all, DWORD ms, BOOL) {
    return WaitForMultipleObjects(n, hs, all, ms);
}

DWORD WINAPI SignalObjectAndWait(HANDLE to_signal, HANDLE to_wait, DWORD ms, BOOL) {
    DWORD access = 0;
    auto obj = handle_get_as<SharedObject>(to_signal, &access);
    if (!obj) return WAIT_FAILED;
    const KindOps& ops = obj->ops();
    if (!ops.signal) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if ((access & ops.signal_access) != ops.signal_access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return WAIT_FAILED;
    }
    const DWORD error = obj->broker_id()
                            ? broker::change(obj->table(), obj->broker_id(), broker::Change::Signal, 0, nullptr)
                            : change_state(*obj, ops.signal);
    if (error) {
        SetLastError(error);
        return WAIT_FAILED;
    }
    return WaitForSingleObject(to_wait, ms);
}

}  // extern "C"
