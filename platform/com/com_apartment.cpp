// Apartments: which threads entered COM, in which mode, and what closing an
// apartment releases.
#include <platform/objbase.h>
#include <platform/threads.h>

#include <mutex>

#include "com_apartment.h"
#include "com_hooks.h"

namespace platform {
namespace {

struct Process {
    std::mutex mu;
    int threads = 0;      // threads inside an apartment
    int mta_threads = 0;  // of those, in the multithreaded apartment
    DWORD main_sta = 0;   // the first thread that made an STA
};

Process& process() {
    static Process* p = new Process;  // outlives the threads that leave at exit
    return *p;
}

// uninitialized: left by the last CoUninitialize rather than by the end of
// the thread.
void leave_apartment(bool sta, bool uninitialized);

struct ThreadApartment {
    int count = 0;
    bool sta = false;
    int ole_count = 0;
    // A thread that ends inside its apartment leaves it: the class objects it
    // registered must not outlive the thread that serves them.
    ~ThreadApartment() {
        if (count > 0) {
            count = 0;
            leave_apartment(sta, false);
        }
    }
};

ThreadApartment& thread_apartment() {
    thread_local ThreadApartment t;
    return t;
}

void leave_apartment(bool sta, bool uninitialized) {
    DWORD tid = GetCurrentThreadId();
    bool mta_closed = false;
    bool last = false;
    {
        Process& p = process();
        std::lock_guard lock(p.mu);
        --p.threads;
        if (!sta) mta_closed = --p.mta_threads == 0;
        if (sta && p.main_sta == tid) p.main_sta = 0;
        last = p.threads == 0;
    }
    if (sta) {
        class_table_apartment_closed(tid);
        // The call path releases what clients hold of the apartment's objects
        // (a thread that ends does so as it ends; the main thread's end is
        // the process's, which releases nothing more).
        if (uninitialized && local_server_hooks().apartment_closed) local_server_hooks().apartment_closed();
    } else if (mta_closed) {
        class_table_apartment_closed(0);
    }
    if (last && uninitialized) libraries_process_uninitialized();
}

}  // namespace

bool current_thread_is_sta() {
    ThreadApartment& t = thread_apartment();
    return t.count > 0 && t.sta;
}

DWORD apartment_thread_of_current() { return current_thread_is_sta() ? GetCurrentThreadId() : 0; }

DWORD current_apartment_id() { return apartment_thread_of_current(); }

bool com_usable_on_current_thread() {
    if (thread_apartment().count > 0) return true;
    Process& p = process();
    std::lock_guard lock(p.mu);
    return p.mta_threads > 0;
}

}  // namespace platform

using namespace platform;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    constexpr DWORD known = COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
    if (pvReserved || (dwCoInit & ~known)) return E_INVALIDARG;
    bool sta = (dwCoInit & COINIT_APARTMENTTHREADED) != 0;
    ThreadApartment& t = thread_apartment();
    if (t.count > 0) {
        if (t.sta != sta) return RPC_E_CHANGED_MODE;
        ++t.count;
        return S_FALSE;
    }
    t.count = 1;
    t.sta = sta;
    Process& p = process();
    std::lock_guard lock(p.mu);
    ++p.threads;
    if (!sta) ++p.mta_threads;
    if (sta && p.main_sta == 0) p.main_sta = GetCurrentThreadId();
    return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
    ThreadApartment& t = thread_apartment();
    if (t.count == 0 || --t.count > 0) return;
    leave_apartment(t.sta, true);
}

HRESULT WINAPI OleInitialize(LPVOID pvReserved) {
    HRESULT hr = CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) ++thread_apartment().ole_count;
    return hr;
}

void WINAPI OleUninitialize(void) {
    ThreadApartment& t = thread_apartment();
    if (t.ole_count == 0) return;
    --t.ole_count;
    CoUninitialize();
}

HRESULT WINAPI CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier) {
    if (!pAptType || !pAptQualifier) return E_INVALIDARG;
    *pAptType = APTTYPE_CURRENT;
    *pAptQualifier = APTTYPEQUALIFIER_NONE;
    ThreadApartment& t = thread_apartment();
    Process& p = process();
    std::lock_guard lock(p.mu);
    if (t.count > 0) {
        *pAptType = !t.sta ? APTTYPE_MTA : p.main_sta == GetCurrentThreadId() ? APTTYPE_MAINSTA : APTTYPE_STA;
        return S_OK;
    }
    if (p.mta_threads > 0) {
        *pAptType = APTTYPE_MTA;
        *pAptQualifier = APTTYPEQUALIFIER_IMPLICIT_MTA;
        return S_OK;
    }
    return CO_E_NOTINITIALIZED;
}

}  // extern "C"
