// Events, semaphores, mutexes (with abandonment) and waits.
#include "probe.h"

namespace probe {
namespace {

// Success prints the index of the handle that ended the wait, up to 2, which covers the
// three-handle waits below. An abandoned mutex adds 128 to its index, so 129 means the one at
// index 1.
const char* wait_name(DWORD r) {
    switch (r) {
        case WAIT_OBJECT_0:
            return "0";
        case WAIT_OBJECT_0 + 1:
            return "1";
        case WAIT_OBJECT_0 + 2:
            return "2";
        case WAIT_ABANDONED:
            return "128";
        case WAIT_ABANDONED + 1:
            return "129";
        case WAIT_TIMEOUT:
            return "258";
        case WAIT_FAILED:
            return "failed";
        default:
            return "other";
    }
}

// The error code is printed only for a failed wait, since a timeout is an ordinary result that
// reports no error.
void wait_line(const char* key, HANDLE h, DWORD ms) {
    SetLastError(0);
    DWORD r = WaitForSingleObject(h, ms);
    if (r == WAIT_FAILED)
        line(key, "ret=failed err=%u", err());
    else
        line(key, "ret=%s", wait_name(r));
}

void events() {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    line("CreateEventW(manual,unset)", "ret=%s", ptr(manual));
    wait_line("WaitForSingleObject(manual,unset)", manual, 0);
    line("SetEvent(manual)", "ret=%d", SetEvent(manual));
    wait_line("WaitForSingleObject(manual,set,first)", manual, 0);
    // A wait does not clear a manual-reset event, so this second one succeeds as well; only
    // ResetEvent ends that.
    wait_line("WaitForSingleObject(manual,set,second)", manual, 0);
    line("ResetEvent(manual)", "ret=%d", ResetEvent(manual));
    wait_line("WaitForSingleObject(manual,reset)", manual, 0);
    // A pulse sets the event, releases whoever is waiting and resets it. With no waiters nothing
    // remains, so the next wait times out.
    line("PulseEvent(manual,no_waiters)", "ret=%d", PulseEvent(manual));
    wait_line("WaitForSingleObject(manual,after_pulse)", manual, 0);
    CloseHandle(manual);

    HANDLE autoev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    wait_line("WaitForSingleObject(auto,initially_set)", autoev, 0);
    wait_line("WaitForSingleObject(auto,consumed)", autoev, 0);
    // An event holds a state and not a count: setting it twice still satisfies one wait, and the
    // second times out.
    SetEvent(autoev);
    SetEvent(autoev);
    wait_line("WaitForSingleObject(auto,set_twice,first)", autoev, 0);
    wait_line("WaitForSingleObject(auto,set_twice,second)", autoev, 0);
    wait_line("WaitForSingleObject(auto,timeout_20ms)", autoev, 20);
    CloseHandle(autoev);

    HANDLE named = object("CreateEventW(named,new)",
                          [&] { return CreateEventW(nullptr, TRUE, FALSE, L"ConformanceProbe.Event"); });
    HANDLE again = object("CreateEventW(named,exists)",
                          [&] { return CreateEventW(nullptr, FALSE, TRUE, L"ConformanceProbe.Event"); });
    // The second creation's reset kind and initial state are ignored.
    wait_line("WaitForSingleObject(named,exists,initial_ignored)", again, 0);
    HANDLE opened = object("OpenEventW(existing)",
                           [&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"ConformanceProbe.Event"); });
    SetEvent(opened);
    wait_line("WaitForSingleObject(named,set_through_open)", named, 0);
    // The second creation asked for auto-reset. Had that counted, the wait just above would have
    // used up the signal and this one would time out.
    wait_line("WaitForSingleObject(named,manual_kept_from_creator)", again, 0);
    // Object names are case sensitive, so this spelling does not match even though the event is
    // still open.
    object("OpenEventW(other_case)", [&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"conformanceprobe.event"); });
    object("OpenEventW(missing)", [&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"ConformanceProbe.Missing"); });
    CloseHandle(opened);
    CloseHandle(again);
    CloseHandle(named);
    // The name lives only as long as some handle to the object, so all three handles have to be
    // closed before this lookup.
    object("OpenEventW(after_last_close)",
           [&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"ConformanceProbe.Event"); });

    SetLastError(0);
    HANDLE local = CreateEventW(nullptr, TRUE, FALSE, L"Local\\ConformanceProbe.Local");
    HANDLE local_open = object("OpenEventW(local_prefix)",
                               [&] { return OpenEventW(SYNCHRONIZE, FALSE, L"Local\\ConformanceProbe.Local"); });
    CloseHandle(local_open);
    CloseHandle(local);

    // A name taken by an object of another type.
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, L"ConformanceProbe.Taken");
    // Events and semaphores share one namespace. The semaphore stays open through both calls,
    // because closing it would free the name.
    object("CreateEventW(name_of_semaphore)",
           [&] { return CreateEventW(nullptr, TRUE, FALSE, L"ConformanceProbe.Taken"); });
    object("OpenEventW(name_of_semaphore)",
           [&] { return OpenEventW(EVENT_ALL_ACCESS, FALSE, L"ConformanceProbe.Taken"); });
    CloseHandle(sem);

    outcome("SetEvent(null)", [] { return SetEvent(nullptr); });
    wait_line("WaitForSingleObject(null)", nullptr, 0);
}

void semaphores() {
    // Starts at 2 of at most 3, so two waits succeed and the third finds 0 and times out.
    HANDLE s = object("CreateSemaphoreW(2,3)", [&] { return CreateSemaphoreW(nullptr, 2, 3, nullptr); });
    wait_line("WaitForSingleObject(sem,count2)", s, 0);
    wait_line("WaitForSingleObject(sem,count1)", s, 0);
    wait_line("WaitForSingleObject(sem,count0)", s, 0);
    // A count cannot be negative, so -7 in the output would mean the call did not store a previous
    // count.
    LONG prev = -7;
    SetLastError(0);
    BOOL ok = ReleaseSemaphore(s, 2, &prev);
    line("ReleaseSemaphore(2,from0)", "ret=%d prev=%d", ok, (int)prev);
    prev = -7;
    // The count is 2 here and 2 more would pass the maximum of 3, so the whole release is refused
    // and nothing is added.
    ok = outcome("ReleaseSemaphore(2,over_max)", [&] { return ReleaseSemaphore(s, 2, &prev); });
    prev = -7;
    // A previous count of 2 proves that the refused release changed nothing; this one brings the
    // semaphore to 3.
    ok = ReleaseSemaphore(s, 1, &prev);
    line("ReleaseSemaphore(1,to_max)", "ret=%d prev=%d", ok, (int)prev);
    // The API requires a positive release count, so 0 is an argument error like -1 and not a call
    // without effect.
    ok = outcome("ReleaseSemaphore(0)", [&] { return ReleaseSemaphore(s, 0, nullptr); });
    ok = outcome("ReleaseSemaphore(-1)", [&] { return ReleaseSemaphore(s, -1, nullptr); });
    CloseHandle(s);

    // The maximum must be above 0 and the initial count between 0 and the maximum; these three
    // calls each break one of those rules.
    object("CreateSemaphoreW(initial_over_max)", [&] { return CreateSemaphoreW(nullptr, 4, 3, nullptr); });
    object("CreateSemaphoreW(max0)", [&] { return CreateSemaphoreW(nullptr, 0, 0, nullptr); });
    object("CreateSemaphoreW(initial_negative)", [&] { return CreateSemaphoreW(nullptr, -1, 3, nullptr); });

    HANDLE named = object("CreateSemaphoreW(named,new)",
                          [&] { return CreateSemaphoreW(nullptr, 1, 5, L"ConformanceProbe.Sem"); });
    HANDLE again = object("CreateSemaphoreW(named,exists)",
                          [&] { return CreateSemaphoreW(nullptr, 0, 1, L"ConformanceProbe.Sem"); });
    prev = -7;
    // Releasing 3 takes the count from 1 to 4. That fits the creator's maximum of 5 but not the 1
    // asked for by the second creation, whose initial count of 0 is ignored too.
    ok = ReleaseSemaphore(again, 3, &prev);
    line("ReleaseSemaphore(named,max_from_creator)", "ret=%d prev=%d", ok, (int)prev);
    object("OpenSemaphoreW(missing)",
           [&] { return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"ConformanceProbe.NoSem"); });
    HANDLE opened = object("OpenSemaphoreW(existing)",
                           [&] { return OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, L"ConformanceProbe.Sem"); });
    wait_line("WaitForSingleObject(sem,opened,count4)", opened, 0);
    CloseHandle(opened);
    CloseHandle(again);
    CloseHandle(named);
}

// Returns while still owning the mutex, which is what abandons it. The exit code 5 lets the caller
// check that the thread ran to its end.
DWORD WINAPI take_and_exit(LPVOID param) {
    WaitForSingleObject(static_cast<HANDLE>(param), INFINITE);
    return 5;
}

// Hands the wait result back as the thread's exit code, so the calling thread does the printing.
// The zero timeout keeps it from blocking on a mutex its creator holds.
DWORD WINAPI try_foreign(LPVOID param) {
    DWORD r = WaitForSingleObject(static_cast<HANDLE>(param), 0);
    return r;
}

void mutexes() {
    HANDLE m = object("CreateMutexW(owned)", [&] { return CreateMutexW(nullptr, TRUE, nullptr); });
    // The creating thread already owns the mutex, so this wait succeeds at once and raises the
    // ownership count to 2. It therefore takes two releases to free it, and the third below fails.
    wait_line("WaitForSingleObject(mutex,recursive)", m, 0);
    HANDLE t = CreateThread(nullptr, 0, try_foreign, m, 0, nullptr);
    // The exit code is meaningful only once the thread has ended; before that GetExitCodeThread
    // reports STILL_ACTIVE.
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    line("WaitForSingleObject(mutex,other_thread)", "ret=%s", wait_name(code));
    CloseHandle(t);
    line("ReleaseMutex(owned,first)", "ret=%d", ReleaseMutex(m));
    line("ReleaseMutex(owned,second)", "ret=%d", ReleaseMutex(m));
    BOOL ok = outcome("ReleaseMutex(not_owned)", [&] { return ReleaseMutex(m); });
    CloseHandle(m);

    HANDLE named =
        object("CreateMutexW(named,new)", [&] { return CreateMutexW(nullptr, FALSE, L"ConformanceProbe.Mutex"); });
    HANDLE again =
        object("CreateMutexW(named,exists)", [&] { return CreateMutexW(nullptr, TRUE, L"ConformanceProbe.Mutex"); });
    // The existing mutex was not taken by the second creation.
    ok = outcome("ReleaseMutex(named,exists_not_taken)", [&] { return ReleaseMutex(again); });
    object("OpenMutexW(missing)", [&] { return OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"ConformanceProbe.NoMutex"); });
    HANDLE opened =
        object("OpenMutexW(existing)", [&] { return OpenMutexW(SYNCHRONIZE, FALSE, L"ConformanceProbe.Mutex"); });
    CloseHandle(opened);
    CloseHandle(again);
    CloseHandle(named);

    // A thread that ends while owning a mutex abandons it: the next wait
    // gets it with WAIT_ABANDONED, later waits see an ordinary mutex.
    HANDLE abandoned = CreateMutexW(nullptr, FALSE, nullptr);
    t = CreateThread(nullptr, 0, take_and_exit, abandoned, 0, nullptr);
    // The mutex counts as abandoned only after its owner has ended, so this wait has to come
    // before the one on the mutex.
    wait_line("WaitForSingleObject(thread,exited)", t, 5000);
    code = 0;
    ok = GetExitCodeThread(t, &code);
    line("GetExitCodeThread(exited)", "ret=%d code=%u", ok, (unsigned)code);
    CloseHandle(t);
    wait_line("WaitForSingleObject(mutex,abandoned_by_thread_exit)", abandoned, 500);
    // An abandoned wait still grants ownership, so this release succeeds and the next wait returns
    // 0 instead of 128.
    ok = outcome("ReleaseMutex(after_abandoned_wait)", [&] { return ReleaseMutex(abandoned); });
    wait_line("WaitForSingleObject(mutex,after_abandonment_released)", abandoned, 0);
    ReleaseMutex(abandoned);
    CloseHandle(abandoned);

    // The event at index 0 is left unset, so only the abandoned mutex at index 1 can end the wait,
    // giving 128 + 1 = 129.
    HANDLE pair[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateMutexW(nullptr, FALSE, nullptr)};
    t = CreateThread(nullptr, 0, take_and_exit, pair[1], 0, nullptr);
    WaitForSingleObject(t, 5000);
    CloseHandle(t);
    SetLastError(0);
    DWORD r = WaitForMultipleObjects(2, pair, FALSE, 500);
    line("WaitForMultipleObjects(any,abandoned_mutex_second)", "ret=%s", wait_name(r));
    CloseHandle(pair[0]);
    CloseHandle(pair[1]);
}

void waits() {
    // The steps below share these objects and depend on the state left by the one before, so they
    // cannot be reordered. At the start e[0] is unset, e[1] is set and the semaphore counts 1.
    HANDLE e[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, TRUE, nullptr),
                   CreateSemaphoreW(nullptr, 1, 1, nullptr)};
    DWORD r = WaitForMultipleObjects(2, e, FALSE, 0);
    line("WaitForMultipleObjects(any,second_set)", "ret=%s", wait_name(r));
    SetEvent(e[0]);
    SetEvent(e[1]);
    // With both set the lowest index wins, and only that event is reset. The next wait shows that
    // e[1] kept its signal, and then uses it up.
    r = WaitForMultipleObjects(2, e, FALSE, 0);
    line("WaitForMultipleObjects(any,both_set,lowest_index)", "ret=%s", wait_name(r));
    wait_line("WaitForSingleObject(any,other_left_set)", e[1], 0);
    // Both events are unset by now and only the semaphore could be taken, so the wait for all
    // three times out.
    r = WaitForMultipleObjects(3, e, TRUE, 0);
    line("WaitForMultipleObjects(all,one_unset)", "ret=%s", wait_name(r));
    // Nothing was taken by the failed wait-all: the semaphore still counts 1.
    SetEvent(e[0]);
    // The array starts at e[1], so indexes shift by one: the semaphore is index 1 here. The wait
    // takes its count, while e[0] is not part of the call and stays set.
    r = WaitForMultipleObjects(2, &e[1], FALSE, 0);
    line("WaitForMultipleObjects(all,failed_took_nothing)", "ret=%s", wait_name(r));
    // Refills what the earlier waits took. Together with e[0], still set, all three are ready and
    // the wait-all returns 0.
    ReleaseSemaphore(e[2], 1, nullptr);
    SetEvent(e[1]);
    r = WaitForMultipleObjects(3, e, TRUE, 0);
    line("WaitForMultipleObjects(all,all_set)", "ret=%s", wait_name(r));
    // A successful wait-all takes from every object at once, leaving both events unset and the
    // semaphore at 0, so this times out.
    r = WaitForMultipleObjects(3, e, FALSE, 0);
    line("WaitForMultipleObjects(any,after_wait_all_consumed)", "ret=%s", wait_name(r));
    r = WaitForMultipleObjects(3, e, TRUE, 30);
    line("WaitForMultipleObjects(all,timeout_30ms)", "ret=%s", wait_name(r));
    SetLastError(0);
    r = WaitForMultipleObjects(0, e, FALSE, 0);
    line("WaitForMultipleObjects(count0)", "ret=%s err=%u", wait_name(r), err());
    // A wait for all does not accept the same handle twice, so this is an argument error whatever
    // the state of e[0].
    HANDLE twice[2] = {e[0], e[0]};
    SetLastError(0);
    r = WaitForMultipleObjects(2, twice, TRUE, 0);
    line("WaitForMultipleObjects(all,same_handle_twice)", "ret=%s err=%u", wait_name(r), err());
    HANDLE with_null[2] = {e[0], nullptr};
    SetLastError(0);
    r = WaitForMultipleObjects(2, with_null, FALSE, 0);
    line("WaitForMultipleObjects(null_handle)", "ret=%s err=%u", wait_name(r), err());
    // One handle more than the limit of 64. They may repeat because this wait is for any and not
    // for all.
    HANDLE too_many[MAXIMUM_WAIT_OBJECTS + 1];
    for (auto& h : too_many) h = e[0];
    SetLastError(0);
    r = WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, too_many, FALSE, 0);
    line("WaitForMultipleObjects(count65)", "ret=%s err=%u", wait_name(r), err());
    for (HANDLE h : e) CloseHandle(h);
    // The loop closed the handles but left their values in e, so this passes an already closed
    // handle.
    outcome("CloseHandle(closed)", [&] { return CloseHandle(e[0]); });
}

}  // namespace

// Each group creates its own objects, so the order here matters only for the order of the output.
void sync_objects() {
    events();
    semaphores();
    mutexes();
    waits();
}

}  // namespace probe
