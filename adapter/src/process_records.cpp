/*
 * Reads and writes little-endian numbers in byte records, and keeps the process's one ability
 * record and one non-volatile record. Readers receive copies made under the lock, so a later store
 * cannot change what they hold. Instance creates the object on first use; after Shutdown it must
 * not be called again.
 */
#include "process_records.h"

#include <cstring>

namespace nvm {
uint16_t Word(const BYTE* record, size_t offset) { return uint16_t(record[offset] | (record[offset + 1] << 8)); }
int32_t Long(const BYTE* record, size_t offset) {
    uint32_t v = 0;
    // Starts at the highest byte: 01 02 00 00 gives 0x0201, which is 513.
    for (int i = 3; i >= 0; --i) v = (v << 8) | record[offset + size_t(i)];
    return int32_t(v);
}
void SetWord(BYTE* record, size_t offset, uint16_t value) {
    record[offset] = BYTE(value);
    record[offset + 1] = BYTE(value >> 8);
}
void SetLong(BYTE* record, size_t offset, int32_t value) {
    const uint32_t v = uint32_t(value);
    for (size_t i = 0; i < 4; ++i) record[offset + i] = BYTE(v >> (8 * i));
}
}  // namespace nvm

namespace {
ProcessRecords*& RecordsSlot() {
    static ProcessRecords* records = nullptr;
    return records;
}
}  // namespace

ProcessRecords& ProcessRecords::Instance() {
    // The static initialiser runs once even when threads race, while the separate slot lets
    // Shutdown reach the object without creating it.
    static ProcessRecords* made = RecordsSlot() = new ProcessRecords;
    (void)made;
    return *RecordsSlot();
}

void ProcessRecords::Shutdown() {
    delete RecordsSlot();
    RecordsSlot() = nullptr;
}

ProcessRecords::ProcessRecords() { InitializeCriticalSection(&m_lock); }
ProcessRecords::~ProcessRecords() { DeleteCriticalSection(&m_lock); }

bool ProcessRecords::ConfigurationKnown() {
    EnterCriticalSection(&m_lock);
    const bool known = m_known;
    LeaveCriticalSection(&m_lock);
    return known;
}

void ProcessRecords::Store(const SCANNERABILITYEX& ability, const NvmRecord& nvm) {
    EnterCriticalSection(&m_lock);
    m_ability = ability;
    m_nvm = nvm;
    m_known = true;
    LeaveCriticalSection(&m_lock);
}

// Leaves m_known alone: only Store marks the configuration as known.
void ProcessRecords::StoreNvm(const NvmRecord& nvm) {
    EnterCriticalSection(&m_lock);
    m_nvm = nvm;
    LeaveCriticalSection(&m_lock);
}

SCANNERABILITYEX ProcessRecords::Ability() {
    EnterCriticalSection(&m_lock);
    const SCANNERABILITYEX copy = m_ability;
    LeaveCriticalSection(&m_lock);
    return copy;
}

NvmRecord ProcessRecords::Nvm() {
    EnterCriticalSection(&m_lock);
    const NvmRecord copy = m_nvm;
    LeaveCriticalSection(&m_lock);
    return copy;
}
