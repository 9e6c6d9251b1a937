// Critical sections: recursive in-process locks.
#include <platform/synch.h>

#include <pthread.h>

namespace {
// Implements each critical section as a recursive pthread mutex that lives inside the caller's own
// CRITICAL_SECTION storage, which is why the size check here must hold; a section has to be
// initialized before it is entered and must be free when it is deleted.
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::Opaque));
pthread_mutex_t* mutex_of(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->Opaque); }
}  // namespace

extern "C" {

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // A default mutex does not promise that its owner can lock it again; a recursive one does, and
    // needs one leave per enter.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex_of(cs), &attr);
    pthread_mutexattr_destroy(&attr);
}

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD, DWORD) {
    InitializeCriticalSection(cs);
    return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(mutex_of(cs)); }
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(mutex_of(cs)) == 0; }
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(mutex_of(cs)); }
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(mutex_of(cs)); }

}  // extern "C"
