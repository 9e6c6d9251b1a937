// Holds a critical section for one scope.
#pragma once
#include <platform/windows.h>

// Enters the critical section when constructed and leaves it when destroyed, early returns
// included; the section must outlive the guard.
class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
    ~CriticalSectionGuard() { LeaveCriticalSection(&m_cs); }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION& m_cs;
};
