// Create-or-open by name, the waitable behaviour of shared objects, and the
// abandonment of what a thread still owns when it ends.
#include "shared_object.h"

#include <platform/synch.h>
#include <platform/memory.h>

#include <vector>

#include "object_broker.h"
#include "security_internal.h"

namespace platform {

namespace {
// Objects with owners that this thread has taken: when the thread ends, what
// it still owns is abandoned, so the next waiter gets it with
// WAIT_ABANDONED instead of waiting forever.
struct OwnedByThread {
    struct Item {
        ns::Table* table;
        ns::Ref ref;
    };
    std::vector<Item> items;
    uint32_t tid = 0;

    static bool owned_by(const ns::Entry* e, uint32_t tid) {
        if (!e || !kind_ops(e->kind).owner) return false;
        Owner o = kind_ops(e->kind).owner(*e);
        return o.pid == ns::self_pid() && o.tid == tid;
    }
    // Lock of t held.
    void note(ns::Table* t, ns::Ref r) {
        tid = ns::self_tid();
        // Forget what was given back since, so the list stays as short as
        // what the thread holds.
        std::erase_if(items, [&](const Item& i) { return i.table == t && !owned_by(ns::entry(t, i.ref), tid); });
        for (const Item& i : items)
            if (i.table == t && i.ref.index == r.index && i.ref.serial == r.serial) return;  // taken again
        items.push_back({t, r});
    }
    ~OwnedByThread() {
        for (const Item& i : items) {
            WakeRef wake;
            {
                ns::Lock lock(i.table);
                ns::Entry* e = ns::entry(i.table, i.ref);
                if (!owned_by(e, tid)) continue;
                kind_ops(e->kind).abandon(*e);
                wake = ns::wake_ref(e);
            }
            notify(wake);
        }
    }
};
thread_local OwnedByThread t_owned;

// Lock held; called whenever this thread may have become an owner of r.
void note_if_owner(ns::Table* t, ns::Ref r) {
    ns::Entry* e = ns::entry(t, r);
    if (OwnedByThread::owned_by(e, ns::self_tid())) t_owned.note(t, r);
}
}  // namespace

bool SharedObject::signalled(DWORD tid) const {
    const ns::Entry* e = entry();
    return e && ops().signalled && ops().signalled(*e, tid);
}

bool SharedObject::satisfy(DWORD tid) {
    ns::Entry* e = entry();
    if (!e || !ops().satisfy) return false;
    bool abandoned = ops().satisfy(*e, tid);
    if (tid == ns::self_tid()) note_if_owner(table_, ref_);
    return abandoned;
}

WakeRef SharedObject::wake_ref() const {
    if (broker_id_) {
        // Read where it stands; the broker counts this process's sleepers.
        WakeRef w{&table_->entries[ref_.index].wake, true};
        w.read_only = true;
        return w;
    }
    return ns::wake_ref(entry());
}

void SharedObject::on_handle_closed() {
    if (broker_id_) {
        broker::close_handle(table_, broker_id_);
        return;
    }
    ns::Lock lock(table_);
    ns::release_holder(table_, ref_);
}

void SharedObject::on_handle_duplicated() {
    if (broker_id_) {
        broker::duplicate(table_, broker_id_);
        return;
    }
    ns::Lock lock(table_);
    ns::add_holder(table_, ref_);
}

namespace {
HANDLE make_handle(ns::Table* t, ns::Ref r, ns::Kind kind, DWORD access, bool inheritable, uint64_t broker_id = 0) {
    auto obj = std::make_shared<SharedObject>(t, r, kind, broker_id);
    return handle_insert(obj, map_generic_access(*obj, access), inheritable);
}

// The same through the broker: the new entry's state is what init makes
// of a blank one here, with the caller's descriptor; the broker checks both.
HANDLE acquire_brokered(ns::Table* t, ns::Kind kind, LPSECURITY_ATTRIBUTES sa, const std::string& key, bool global,
                        DWORD access, bool inheritable, const std::function<DWORD(ns::Entry&)>* init) {
    auto state = std::make_unique<ns::Entry>();
    DWORD error = 0;
    if (init) {
        *state = ns::Entry{};
        state->kind = kind;
        if (!store_security(*state, sa, &error) || (error = (*init)(*state)) != 0) {
            SetLastError(error);
            return nullptr;
        }
    }
    broker::Acquired got;
    if ((error = broker::acquire(t, kind, key, global, init != nullptr, access, state.get(), &got)) != 0) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE h = make_handle(t, got.ref, kind, got.access, inheritable, got.id);
    SetLastError(got.existed && init ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// Create and open are one path: a name that exists is checked for kind and
// access and gains a holder; a missing one is made when init is given (and
// is an error otherwise).
HANDLE acquire_shared(ns::Kind kind, LPSECURITY_ATTRIBUTES sa, const wchar_t* name, DWORD access,
                      bool inheritable, const std::function<DWORD(ns::Entry&)>* init) {
    std::string key;
    DWORD error = 0;
    const bool named = name && *name;
    if (!name && !init) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((named || !init) && !ns::normalize_name(name, &key, &error)) {
        SetLastError(error);
        return nullptr;
    }
    ns::Table* t = ns::table();
    if (!t) return nullptr;
    SharedObject probe(t, ns::Ref{}, kind);
    access = map_generic_access(probe, access);
    const bool global = named && ns::global_name(name);
    if (global && init && !ns::may_create_global(kind, ns::acting_uid())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (ns::brokered(t)) return acquire_brokered(t, kind, sa, key, global, access, inheritable, init);
    bool existed = false;
    ns::Ref r;
    {
        ns::Lock lock(t);
        if (named || !init) {
            ns::reap_dead_holders(t);
            r = ns::find_as_asked(t, kind, key, global, init != nullptr);
        }
        if (r) {
            ns::Entry* e = ns::entry(t, r);
            if (e->kind != kind) error = ERROR_INVALID_HANDLE;
            else if (!access_allowed(*e, access, probe.generic_mapping())) error = ERROR_ACCESS_DENIED;
            else if (!ns::add_holder(t, r)) error = ERROR_NO_SYSTEM_RESOURCES;
            if (error) {
                SetLastError(error);
                return nullptr;
            }
            existed = true;
        } else if (!init) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        } else {
            r = ns::allocate(t, kind, key, &error);
            if (!r) {
                SetLastError(error);
                return nullptr;
            }
            ns::Entry* e = ns::entry(t, r);
            if (!store_security(*e, sa, &error) || (error = (*init)(*e)) != 0) {
                ns::release_holder(t, r);
                SetLastError(error);
                return nullptr;
            }
            note_if_owner(t, r);  // a mutex created owned
        }
    }
    HANDLE h = make_handle(t, r, kind, access, inheritable);
    SetLastError(existed && init ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}
}  // namespace

HANDLE create_shared(ns::Kind kind, LPSECURITY_ATTRIBUTES sa, const wchar_t* name, DWORD desired_access,
                     bool inheritable, const std::function<DWORD(ns::Entry&)>& init) {
    return acquire_shared(kind, sa, name, desired_access ? desired_access : kind_ops(kind).all_access, inheritable, &init);
}

HANDLE open_shared(ns::Kind kind, DWORD desired_access, bool inheritable, const wchar_t* name) {
    return acquire_shared(kind, nullptr, name, desired_access, inheritable, nullptr);
}

std::shared_ptr<SharedObject> get_shared(HANDLE h, ns::Kind kind, DWORD required_access) {
    DWORD access = 0;
    auto obj = handle_get_as<SharedObject>(h, &access);
    if (!obj) return nullptr;
    if (obj->shared_kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if ((access & required_access) != required_access) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return obj;
}

}  // namespace platform
