// Per-thread error slot: an 8-byte record under one thread-local index,
// freed when its thread ends.
#include "thread_error.h"

#include <cstring>
#include <mutex>
#include <new>

namespace {
// Keeps one error pair per thread in a heap record reached through a single fiber-local index. The
// index is allocated on first use under a mutex, and every function here fetches it through that
// lock. Storing creates the record if the thread has none, while reading creates nothing and
// yields zeros. Process detach drops the caller's record and then frees the index, which runs the
// callback on records other threads still hold.
struct ThreadErrorRecord {
    BYTE byShort;     // byte 0
    BYTE reserved[3]; // bytes 1-3 carry nothing
    DWORD dwLong;     // bytes 4-7
};
static_assert(sizeof(ThreadErrorRecord) == 8, "the thread error record is 8 bytes");

DWORD g_dwIndex = FLS_OUT_OF_INDEXES;
std::mutex g_indexLock;

void WINAPI free_record(PVOID p) { delete static_cast<ThreadErrorRecord*>(p); }

DWORD index_for_use() {
    std::lock_guard<std::mutex> lock(g_indexLock);
    if (g_dwIndex == FLS_OUT_OF_INDEXES) g_dwIndex = FlsAlloc(free_record);
    return g_dwIndex;
}
}  // namespace

BOOL ThreadErrorProcessAttach() { return index_for_use() != FLS_OUT_OF_INDEXES; }

void ThreadErrorThreadDetach() {
    DWORD index = index_for_use();
    if (index == FLS_OUT_OF_INDEXES) return;
    auto* rec = static_cast<ThreadErrorRecord*>(FlsGetValue(index));
    if (rec) {
        // Cleared before the delete so that the callback cannot free the same record again when
        // the thread ends.
        FlsSetValue(index, nullptr);
        delete rec;
    }
}

void ThreadErrorProcessDetach() {
    // Must come before the lock: this call takes the same non-recursive mutex and would deadlock
    // inside it.
    ThreadErrorThreadDetach();
    std::lock_guard<std::mutex> lock(g_indexLock);
    if (g_dwIndex != FLS_OUT_OF_INDEXES) FlsFree(g_dwIndex);
    g_dwIndex = FLS_OUT_OF_INDEXES;
}

void SetThreadError(BYTE byShortErrorCode, DWORD dwLongErrorCode) {
    DWORD index = index_for_use();
    if (index == FLS_OUT_OF_INDEXES) return;
    auto* rec = static_cast<ThreadErrorRecord*>(FlsGetValue(index));
    if (!rec) {
        rec = new (std::nothrow) ThreadErrorRecord{};
        if (!rec) return;
        FlsSetValue(index, rec);
    }
    rec->byShort = byShortErrorCode;
    rec->dwLong = dwLongErrorCode;
}

void GetThreadError(BYTE* pbyShortErrorCode, DWORD* pdwLongErrorCode) {
    BYTE s = 0;
    DWORD l = 0;
    DWORD index = index_for_use();
    if (index != FLS_OUT_OF_INDEXES) {
        if (auto* rec = static_cast<ThreadErrorRecord*>(FlsGetValue(index))) {
            s = rec->byShort;
            l = rec->dwLong;
        }
    }
    if (pbyShortErrorCode) *pbyShortErrorCode = s;
    if (pdwLongErrorCode) *pdwLongErrorCode = l;
}

void CopyDriverErrorToThread(const ErrorContainer& object) {
    BYTE s = 0;
    DWORD l = 0;
    object.GetError(&s, &l, nullptr, nullptr);
    SetThreadError(s, l);
}
