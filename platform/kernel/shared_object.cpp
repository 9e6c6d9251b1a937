// Create-or-open by name and the waitable behaviour of shared objects.
#include "shared_object.h"

#include <platform/synch.h>
#include <platform/memory.h>

#include "security_internal.h"

namespace platform {

ObjectKind SharedObject::kind() const {
    switch (kind_) {
        case ns::Kind::Event: return ObjectKind::Event;
        case ns::Kind::Semaphore: return ObjectKind::Semaphore;
        case ns::Kind::Mutex: return ObjectKind::Mutex;
        default: return ObjectKind::FileMapping;
    }
}

GenericMapping SharedObject::generic_mapping() const {
    switch (kind_) {
        case ns::Kind::Event:
            return {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE, STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
                    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS};
        case ns::Kind::Semaphore:
            return {STANDARD_RIGHTS_READ | SEMAPHORE_QUERY_STATE, STANDARD_RIGHTS_WRITE | SEMAPHORE_MODIFY_STATE,
                    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, SEMAPHORE_ALL_ACCESS};
        case ns::Kind::Mutex:
            return {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
                    STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};
        default:
            return {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
                    STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE, STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE,
                    SECTION_ALL_ACCESS};
    }
}

bool SharedObject::signalled(DWORD tid) const {
    const ns::Entry* e = entry();
    if (!e) return false;
    switch (kind_) {
        case ns::Kind::Event: return e->signalled != 0;
        case ns::Kind::Semaphore: return e->count > 0;
        case ns::Kind::Mutex:
            return e->owner_pid == 0 || (e->owner_pid == ns::self_pid() && e->owner_tid == tid);
        default: return false;
    }
}

bool SharedObject::satisfy(DWORD tid) {
    ns::Entry* e = entry();
    if (!e) return false;
    switch (kind_) {
        case ns::Kind::Event:
            if (!e->manual_reset) e->signalled = 0;
            return false;
        case ns::Kind::Semaphore:
            --e->count;
            return false;
        case ns::Kind::Mutex: {
            if (e->owner_pid == 0) {
                e->owner_pid = ns::self_pid();
                e->owner_tid = tid;
                e->recursion = 1;
            } else {
                ++e->recursion;
            }
            bool abandoned = e->abandoned != 0;
            e->abandoned = 0;
            return abandoned;
        }
        default: return false;
    }
}

void SharedObject::on_handle_closed() {
    ns::Lock lock(table_);
    ns::release_holder(table_, ref_);
}

void SharedObject::on_handle_duplicated() {
    ns::Lock lock(table_);
    ns::add_holder(table_, ref_);
}

namespace {
// The access a create call asks for when the name already exists.
DWORD all_access(ns::Kind kind) {
    switch (kind) {
        case ns::Kind::Mutex: return MUTEX_ALL_ACCESS;
        case ns::Kind::Mapping: return SECTION_ALL_ACCESS;
        default: return EVENT_ALL_ACCESS;
    }
}

HANDLE make_handle(ns::Table* t, ns::Ref r, ns::Kind kind, DWORD access, bool inheritable) {
    auto obj = std::make_shared<SharedObject>(t, r, kind);
    return handle_insert(obj, map_generic_access(*obj, access), inheritable);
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
    bool existed = false;
    ns::Ref r;
    {
        ns::Lock lock(t);
        if (named || !init) {
            ns::reap_dead_holders(t);
            r = ns::find(t, key);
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
        }
    }
    HANDLE h = make_handle(t, r, kind, access, inheritable);
    SetLastError(existed && init ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}
}  // namespace

HANDLE create_shared(ns::Kind kind, LPSECURITY_ATTRIBUTES sa, const wchar_t* name, DWORD desired_access,
                     bool inheritable, const std::function<DWORD(ns::Entry&)>& init) {
    return acquire_shared(kind, sa, name, desired_access ? desired_access : all_access(kind), inheritable, &init);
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
