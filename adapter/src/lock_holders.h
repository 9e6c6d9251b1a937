// Which device object of this process holds each scanner's reservation.
// The reservation's named semaphore is open to every account, so another
// account can give back a count it never took; this record is what keeps a
// second client of this process out while the first holds the scanner.
#pragma once
#include <platform/windows.h>

#include <string>

namespace lock_holders {

// Waits, pumping messages, up to milliseconds (INFINITE: without limit)
// until no object other than holder is recorded for the name. WAIT_OBJECT_0
// when none is, WAIT_TIMEOUT when one still is at the end.
DWORD WaitFree(const std::wstring& name, const void* holder, DWORD milliseconds);
// Records holder for the name unless another object is recorded; false
// when one is.
bool TryRecord(const std::wstring& name, const void* holder);
// Forgets holder's record of the name, if it has one, and wakes the waiters.
void Forget(const std::wstring& name, const void* holder);
// Whether holder is recorded for the name.
bool Holds(const std::wstring& name, const void* holder);
// Ends the record at the library's unload.
void Shutdown();

}  // namespace lock_holders
