// Handles onto entries of the machine-wide object table (events, semaphores,
// mutexes, file mappings): creation and opening by name with Windows rules.
// What differs between the kinds comes from their row in the kind table.
#pragma once
#include <platform/winerror.h>

#include <functional>
#include <memory>

#include "kind_ops.h"
#include "namespace.h"
#include "object.h"

namespace platform {

class SharedObject : public Object {
public:
    SharedObject(ns::Table* t, ns::Ref r, ns::Kind k, uint64_t broker_id = 0)
        : table_(t), ref_(r), kind_(k), broker_id_(broker_id) {}
    ObjectKind kind() const override { return ops().kind; }
    GenericMapping generic_mapping() const override { return ops().mapping; }
    bool waitable() const override { return ops().signalled != nullptr; }
    bool signalled(DWORD tid) const override;
    bool satisfy(DWORD tid) override;
    WakeRef wake_ref() const override;
    bool changes_on_silent_death() const override { return ops().owner != nullptr; }
    void on_handle_closed() override;
    void on_handle_duplicated() override;

    ns::Table* table() const { return table_; }
    ns::Ref ref() const { return ref_; }
    ns::Kind shared_kind() const { return kind_; }
    // The entry, with the table lock held by the caller.
    ns::Entry* entry() const { return ns::entry(table_, ref_); }
    const KindOps& ops() const { return kind_ops(kind_); }
    // The broker's handle behind this one (0: the table is written here).
    uint64_t broker_id() const { return broker_id_; }

private:
    ns::Table* table_;
    ns::Ref ref_;
    ns::Kind kind_;
    uint64_t broker_id_;
};

// Makes a new section's backing file (lock held): sized, with the mode its
// descriptor gives, owned by the account given (-1: this process's).
DWORD make_section_file(ns::Table* t, ns::Entry& e, uint64_t size, int uid, int gid);

// Creates the object, or opens it when the name exists (last error
// ERROR_ALREADY_EXISTS, init not run). init fills a new entry's state under
// the lock; it may fail by returning an error code.
HANDLE create_shared(ns::Kind kind, LPSECURITY_ATTRIBUTES sa, const wchar_t* name, DWORD desired_access,
                     bool inheritable, const std::function<DWORD(ns::Entry&)>& init);
// Opens an existing name (ERROR_FILE_NOT_FOUND when there is none).
HANDLE open_shared(ns::Kind kind, DWORD desired_access, bool inheritable, const wchar_t* name);

// The typed object behind a handle, checking its kind and a required access right.
std::shared_ptr<SharedObject> get_shared(HANDLE h, ns::Kind kind, DWORD required_access);

// Runs change(entry) under the table lock and, when it returns 0, wakes the
// object's waiters. Returns the error of change, or ERROR_INVALID_HANDLE
// when the entry is gone. Not for brokered objects (see broker::change).
template <class F>
DWORD change_state(const SharedObject& obj, F change) {
    WakeRef wake;
    {
        ns::Lock lock(obj.table());
        ns::Entry* e = obj.entry();
        if (!e) return ERROR_INVALID_HANDLE;
        if (DWORD error = change(*e)) return error;
        wake = ns::wake_ref(e);
    }
    notify(wake);
    return 0;
}

}  // namespace platform
