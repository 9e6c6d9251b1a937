// The calling thread's last (short, long) error pair: what the exports leave
// for ExtGetScannerStatus and ExtGetScannerStatusEx on the same thread.
#pragma once
#include "error.h"

// Allocates the thread-local index; FALSE makes the library load fail.
BOOL ThreadErrorProcessAttach();
// Frees the calling thread's record (thread detach) and, at process detach,
// the index.
void ThreadErrorThreadDetach();
void ThreadErrorProcessDetach();

// Stores the pair in the calling thread's record, made on first use.
void SetThreadError(BYTE byShortErrorCode, DWORD dwLongErrorCode);
inline void SetThreadError(ErrPair::Pair pair) { SetThreadError(pair.byShort, pair.dwLong); }
// A thread that never stored a pair reads (0, 0).
void GetThreadError(BYTE* pbyShortErrorCode, DWORD* pdwLongErrorCode);
void CopyDriverErrorToThread(const ErrorContainer& object);
