#include "lock_holders.h"

#include <shared/win32utils.h>

#include <map>
#include <mutex>

namespace lock_holders {
namespace {

struct Entry {
    const void* holder = nullptr;
    HANDLE freed = nullptr;  // manual reset: set while no object is recorded
};

struct Record {
    std::mutex lock;
    std::map<std::wstring, Entry> entries;
};

Record*& Slot() {
    static Record* record = nullptr;
    return record;
}

Record& Instance() {
    static Record* made = Slot() = new Record;
    (void)made;
    return *Slot();
}

// The entry of the name, made on first use; the caller holds the lock.
Entry* EntryOf(Record& record, const std::wstring& name) {
    Entry& entry = record.entries[name];
    if (!entry.freed) entry.freed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    return entry.freed ? &entry : nullptr;
}

DWORD Remaining(DWORD start, DWORD milliseconds) {
    if (milliseconds == INFINITE) return INFINITE;
    const DWORD spent = GetTickCount() - start;
    return spent >= milliseconds ? 0 : milliseconds - spent;
}

}  // namespace

DWORD WaitFree(const std::wstring& name, const void* holder, DWORD milliseconds) {
    Record& record = Instance();
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE freed = nullptr;
        {
            std::lock_guard guard(record.lock);
            Entry* entry = EntryOf(record, name);
            if (!entry) return WAIT_FAILED;
            if (!entry->holder || entry->holder == holder) return WAIT_OBJECT_0;
            // The handle stays valid while the wait runs: entries live until
            // the library unloads, which no wait outlives.
            freed = entry->freed;
        }
        const DWORD left = Remaining(start, milliseconds);
        const DWORD waited = WaitWithMessagePump(freed, left);
        if (waited == WAIT_TIMEOUT) return WAIT_TIMEOUT;
        if (waited != WAIT_OBJECT_0) return waited;
        // Freed; another waiter may have been recorded first, which the next
        // round finds.
    }
}

bool TryRecord(const std::wstring& name, const void* holder) {
    Record& record = Instance();
    std::lock_guard guard(record.lock);
    Entry* entry = EntryOf(record, name);
    if (!entry) return false;
    if (entry->holder && entry->holder != holder) return false;
    entry->holder = holder;
    ResetEvent(entry->freed);
    return true;
}

void Forget(const std::wstring& name, const void* holder) {
    Record& record = Instance();
    std::lock_guard guard(record.lock);
    auto it = record.entries.find(name);
    if (it == record.entries.end() || it->second.holder != holder) return;
    it->second.holder = nullptr;
    SetEvent(it->second.freed);
}

bool Holds(const std::wstring& name, const void* holder) {
    Record& record = Instance();
    std::lock_guard guard(record.lock);
    auto it = record.entries.find(name);
    return it != record.entries.end() && it->second.holder == holder;
}

void Shutdown() {
    Record* record = Slot();
    if (!record) return;
    for (auto& [name, entry] : record->entries)
        if (entry.freed) CloseHandle(entry.freed);
    delete record;
    Slot() = nullptr;
}

}  // namespace lock_holders
