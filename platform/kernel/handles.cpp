// The per-process handle table and the last-error slot.
#include <platform/base.h>
#include <platform/threads.h>

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "object.h"

namespace platform {
namespace {

// Maps HANDLE values to shared objects through one process-wide table, and keeps a last-error code
// for each thread. handle_insert fills a slot and turns its index into a handle value, handle_get
// turns a value back into the object, and handle_close empties the slot for reuse. Duplication is
// a lookup followed by an insert, so both handles then share one object. Lookups take the table's
// lock shared, while inserting and closing take it exclusively. The two pseudo handles occupy no
// slot and are recognized by value.
struct Slot {
    std::shared_ptr<Object> obj;
    DWORD access = 0;
    bool inheritable = false;
};

// Handle value = (index + 1) * 4; slots freed by CloseHandle are reused,
// newest first, as Windows does.
struct Table {
    std::shared_mutex mu;
    std::vector<Slot> slots;
    std::vector<size_t> free_list;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be closed during exit
    return *t;
}

constexpr uintptr_t kCurrentProcess = static_cast<uintptr_t>(-1);
constexpr uintptr_t kCurrentThread = static_cast<uintptr_t>(-2);

// Undoes the handle formula: 4 gives index 0 and 12 gives index 2. The pseudo handles -1 and -2
// fail the multiple-of-four test. The index may still lie past the end of the table, so callers
// must check it against slots.size() under the lock.
bool slot_index(HANDLE h, size_t* index) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    // The 64-bit casts keep the shift by 40 valid where uintptr_t has only 32 bits.
    if (v == 0 || (v & 3) != 0 || uint64_t(v) > (uint64_t(1) << 40)) return false;
    *index = v / 4 - 1;
    return true;
}

thread_local DWORD t_last_error = 0;
}  // namespace

void set_last_error(DWORD e) { t_last_error = e; }

// Replaces the generic bits with the object's own rights and passes specific bits through
// unchanged. MAXIMUM_ALLOWED is treated like GENERIC_ALL.
DWORD map_generic_access(const Object& obj, DWORD access) {
    GenericMapping m = obj.generic_mapping();
    DWORD out = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (access & GENERIC_READ) out |= m.read;
    if (access & GENERIC_WRITE) out |= m.write;
    if (access & GENERIC_EXECUTE) out |= m.execute;
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) out |= m.all;
    return out;
}

bool is_current_process_pseudo(HANDLE h) { return reinterpret_cast<uintptr_t>(h) == kCurrentProcess; }
bool is_current_thread_pseudo(HANDLE h) { return reinterpret_cast<uintptr_t>(h) == kCurrentThread; }

HANDLE handle_insert(std::shared_ptr<Object> obj, DWORD granted_access, bool inheritable) {
    Table& t = table();
    std::unique_lock lock(t.mu);
    size_t index;
    if (!t.free_list.empty()) {
        // Takes the most recently freed index: after closing 4 and then 8, the next insert returns
        // 8 again.
        index = t.free_list.back();
        t.free_list.pop_back();
    } else {
        index = t.slots.size();
        t.slots.emplace_back();
    }
    t.slots[index] = Slot{std::move(obj), granted_access, inheritable};
    return reinterpret_cast<HANDLE>((index + 1) * 4);
}

std::shared_ptr<Object> handle_get(HANDLE h, DWORD* granted_access) {
    if (is_current_thread_pseudo(h)) {
        if (granted_access) *granted_access = THREAD_ALL_ACCESS;
        return current_thread_object();
    }
    size_t index;
    if (slot_index(h, &index)) {
        Table& t = table();
        std::shared_lock lock(t.mu);
        if (index < t.slots.size() && t.slots[index].obj) {
            if (granted_access) *granted_access = t.slots[index].access;
            // The shared_ptr is copied while the lock is held, so the object stays alive for the
            // caller even if another thread closes the handle right afterwards.
            return t.slots[index].obj;
        }
    }
    set_last_error(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool handle_close(HANDLE h) {
    size_t index;
    // Declared outside the locked block so that on_handle_closed, and the destructor if this was
    // the last reference, run after the lock is released. Running them under it would deadlock if
    // they used the table.
    std::shared_ptr<Object> obj;
    if (slot_index(h, &index)) {
        Table& t = table();
        std::unique_lock lock(t.mu);
        if (index < t.slots.size() && t.slots[index].obj) {
            obj = std::move(t.slots[index].obj);
            // Resets the access and inherit flag too; the empty obj is what makes a stale handle
            // fail until the index is reused.
            t.slots[index] = Slot{};
            t.free_list.push_back(index);
        }
    }
    if (!obj) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    obj->on_handle_closed();
    return true;
}

}  // namespace platform

using namespace platform;

extern "C" {

DWORD WINAPI GetLastError(void) { return t_last_error; }
void WINAPI SetLastError(DWORD dwErrCode) { t_last_error = dwErrCode; }

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(kCurrentProcess); }
HANDLE WINAPI GetCurrentThread(void) { return reinterpret_cast<HANDLE>(kCurrentThread); }

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Closing a pseudo handle is a harmless no-op on Windows.
    if (is_current_process_pseudo(hObject) || is_current_thread_pseudo(hObject)) return TRUE;
    return handle_close(hObject) ? TRUE : FALSE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                            LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                            DWORD dwOptions) {
    if (!is_current_process_pseudo(hSourceProcessHandle) || !is_current_process_pseudo(hTargetProcessHandle)) {
        // Handles cannot be carried into another process here.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!lpTargetHandle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD access = 0;
    auto obj = handle_get(hSourceHandle, &access);
    if (!obj) return FALSE;
    DWORD new_access = (dwOptions & DUPLICATE_SAME_ACCESS) ? access : map_generic_access(*obj, dwDesiredAccess);
    // Told before the insert, so the object hears of the duplicate before the new handle can be
    // closed.
    obj->on_handle_duplicated();
    *lpTargetHandle = handle_insert(obj, new_access, bInheritHandle != FALSE);
    // Closed only after the insert, so the new handle cannot receive the source's index and value.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSourceHandle);
    return TRUE;
}

BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags) {
    size_t index;
    if (slot_index(hObject, &index) && lpdwFlags) {
        Table& t = table();
        std::shared_lock lock(t.mu);
        if (index < t.slots.size() && t.slots[index].obj) {
            *lpdwFlags = t.slots[index].inheritable ? HANDLE_FLAG_INHERIT : 0;
            return TRUE;
        }
    }
    // A null lpdwFlags decides the error code, even when the handle is bad as well.
    SetLastError(lpdwFlags ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
}

}  // extern "C"
