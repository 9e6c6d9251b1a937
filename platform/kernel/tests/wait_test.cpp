// Waiting on any mix of objects: wait-any, wait-all, time-outs, threads and processes.
#include <platform/windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "child_process.h"
#include "test_root.h"

namespace {
class Waits : public RootedTest {};

// The pointer is the exit code itself, so no memory has to outlive the start of the thread.
DWORD WINAPI return_param(LPVOID p) { return DWORD(reinterpret_cast<uintptr_t>(p)); }

// Blocks until the event passed as the parameter is set. The 7 tells a normal return from
// STILL_ACTIVE or a code given to TerminateThread.
DWORD WINAPI wait_then_return(LPVOID p) {
    WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
    return 7;
}
}  // namespace

TEST_F(Waits, ZeroTimeoutIsAStateTest) {
    // Manual reset: the successful wait below leaves the event set, and only ResetEvent makes the
    // last one time out.
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
    SetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
    ResetEvent(ev);
    EXPECT_EQ(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(ev);
}

TEST_F(Waits, TimeoutWaitsAtLeastItsTime) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(ev, 60), DWORD(WAIT_TIMEOUT));
    // Allows 5 ms less than the 60 asked for, so a small difference between clocks does not fail
    // the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(55));
    CloseHandle(ev);
}

TEST_F(Waits, WaitAnyReturnsLowestSignalledIndexAndTakesOnlyIt) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE b = CreateSemaphoreW(nullptr, 1, 5, L"Global\\AnySem");
    HANDLE c = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE hs[] = {a, b, c};
    // a is unset, b has a count of one and c is set. The first call takes b's only count and
    // leaves c alone, the second resets c, and the third finds nothing left.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE h : hs) CloseHandle(h);
}

TEST_F(Waits, WaitAllTakesNothingUntilAllAreSignalled) {
    HANDLE ev = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    HANDLE hs[] = {ev, sem};
    // The event is set but the semaphore is empty, so the wait runs out its 20 ms. The next line
    // shows that the event was left set.
    EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 20), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0) << "the auto-reset event was not consumed";
    // The single wait just above consumed the event, so it has to be set again.
    SetEvent(ev);
    ReleaseSemaphore(sem, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(2, hs, TRUE, 0), WAIT_OBJECT_0);
    // The successful wait-all took from both: the event was reset and the semaphore's count went
    // from 1 to 0.
    EXPECT_EQ(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT));
    for (HANDLE h : hs) CloseHandle(h);
}

TEST_F(Waits, WaitAllTakesAllOrNothingWhileASingleWaitCompetes) {
    // A wait-all on {event, semaphore} and a single wait on the event race for
    // one set of the event. Whoever wins, the semaphore is taken exactly when
    // the wait-all is satisfied: a wait-all never holds part of its objects.
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, L"Global\\AllOrNothing");
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, L"Global\\AllOrNothingSem");
    // Static, so that the lambdas can use it without a capture; one with a capture would not
    // convert to the plain function pointer CreateThread takes.
    static HANDLE hs[2];
    hs[0] = ev;
    hs[1] = sem;
    auto wait_all = [](LPVOID) -> DWORD { return WaitForMultipleObjects(2, hs, TRUE, 30000); };
    auto wait_one = [](LPVOID) -> DWORD { return WaitForSingleObject(hs[0], 30000); };
    int all_first = 0, one_first = 0;
    for (int round = 0; round < 100; ++round) {
        // The semaphore's maximum is 1, so this succeeds only if the round before left the count
        // at 0.
        ASSERT_TRUE(ReleaseSemaphore(sem, 1, nullptr));
        // The order matters: index 0 is the wait-all and index 1 the single wait, and the result
        // of the wait-any below is read that way.
        HANDLE threads[] = {CreateThread(nullptr, 0, wait_all, nullptr, 0, nullptr),
                            CreateThread(nullptr, 0, wait_one, nullptr, 0, nullptr)};
        // One set can satisfy only one of the two threads. It may come before either is waiting,
        // as the event stays set until a wait takes it.
        ASSERT_TRUE(SetEvent(ev));
        DWORD first = WaitForMultipleObjects(2, threads, FALSE, 30000);
        ASSERT_LT(first, WAIT_OBJECT_0 + 2);
        LONG previous = -1;
        if (first == WAIT_OBJECT_0) {
            ++all_first;
            // The wait-all took both; the semaphore is empty.
            EXPECT_TRUE(ReleaseSemaphore(sem, 1, &previous));
            // A previous count of 0 proves that the wait-all took the semaphore along with the
            // event.
            EXPECT_EQ(previous, 0);
            // Takes back the count that the probe above added, so that the round still ends with
            // an empty semaphore.
            EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
        } else {
            ++one_first;
            // The single wait took the event; the wait-all took nothing.
            EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous)) << "the semaphore count was taken alone";
            // The count is still at its maximum of 1, so the release is refused and changes
            // nothing. The wait-all needs that count when the second set arrives.
            EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
        }
        ASSERT_TRUE(SetEvent(ev));  // ends the other wait
        EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 30000), WAIT_OBJECT_0);
        for (HANDLE t : threads) {
            DWORD code = WAIT_FAILED;
            GetExitCodeThread(t, &code);
            // Each thread returns the result of its own wait, so a time-out or failure in there
            // would show up here.
            EXPECT_EQ(code, WAIT_OBJECT_0);
            CloseHandle(t);
        }
        EXPECT_EQ(WaitForSingleObject(sem, 0), DWORD(WAIT_TIMEOUT)) << "one count per round, taken once";
    }
    // Which thread wins a round is up to the scheduler; only the total is fixed.
    EXPECT_EQ(all_first + one_first, 100);
    CloseHandle(ev);
    CloseHandle(sem);
}

TEST_F(Waits, WaitAllOverEventThreadAndProcess) {
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, wait_then_return, go, 0, nullptr);
    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, L"Global\\AllMix");
    pid_t pid = spawn_helper({"exit", "5"});
    ASSERT_GT(pid, 0);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, DWORD(pid));
    ASSERT_NE(process, nullptr);
    HANDLE hs[] = {thread, named, process};
    // The thread is still waiting for go and the named event is unset, so this times out whether
    // or not the child has already exited.
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 30), DWORD(WAIT_TIMEOUT));
    // Ends the thread, whose handle becomes signalled on exit. Together with the named event and
    // the child's exit this completes the wait-all.
    SetEvent(go);
    SetEvent(named);
    EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    wait_child(pid);
    for (HANDLE h : {go, thread, named, process}) CloseHandle(h);
}

TEST_F(Waits, BadArgumentsFailCleanly) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The variable keeps its old value, which the second case passes as a stale handle.
    CloseHandle(closed);
    // Each case pairs a list of handles with the error it must give: an unknown value, a closed
    // handle, a null next to a good handle, the same handle twice in a wait-all, and 65 handles
    // where the limit is 64.
    struct Case {
        std::vector<HANDLE> handles;
        BOOL all;
        DWORD error;
    } cases[] = {
        {{reinterpret_cast<HANDLE>(0xABC0)}, FALSE, ERROR_INVALID_HANDLE},
        {{closed}, FALSE, ERROR_INVALID_HANDLE},
        {{ev, nullptr}, FALSE, ERROR_INVALID_HANDLE},
        {{ev, ev}, TRUE, ERROR_INVALID_PARAMETER},
        {std::vector<HANDLE>(MAXIMUM_WAIT_OBJECTS + 1, ev), FALSE, ERROR_INVALID_PARAMETER},
    };
    for (auto& c : cases) {
        // Cleared so that the error of the case before cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(DWORD(c.handles.size()), c.handles.data(), c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(ev);
}

TEST_F(Waits, ThreadExitCodeAndTerminateStandIn) {
    HANDLE t = CreateThread(nullptr, 0, return_param, reinterpret_cast<LPVOID>(uintptr_t(42)), 0, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);

    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE stuck = CreateThread(nullptr, 0, wait_then_return, never, 0, nullptr);
    EXPECT_TRUE(GetExitCodeThread(stuck, &code));
    // Its event has not been set, so the thread cannot have returned and no exit code exists yet.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateThread(stuck, 0xBAADBAAD));
    // A zero time-out is enough: the handle is signalled by the time TerminateThread returns,
    // although the event is still unset.
    EXPECT_EQ(WaitForSingleObject(stuck, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(stuck, &code));
    EXPECT_EQ(code, 0xBAADBAADu);
    SetEvent(never);  // let the detached thread finish; its own result is ignored
    // The thread now returns 7 from wait_then_return, which must not replace the code given to
    // TerminateThread.
    EXPECT_TRUE(GetExitCodeThread(stuck, &code));
    EXPECT_EQ(code, 0xBAADBAADu);
    CloseHandle(stuck);
}

TEST_F(Waits, SuspendedThreadRunsAfterResume) {
    std::atomic<bool> ran{false};
    // Captures nothing, so it converts to a thread function; the flag comes in through the
    // parameter. ran stays in scope until the thread has been waited for.
    auto body = [](LPVOID p) -> DWORD {
        static_cast<std::atomic<bool>*>(p)->store(true);
        return 0;
    };
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, body, &ran, CREATE_SUSPENDED, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    // A suspended thread is not signalled, and the 30 ms give it time to run by mistake before the
    // flag is checked.
    EXPECT_EQ(WaitForSingleObject(t, 30), DWORD(WAIT_TIMEOUT));
    EXPECT_FALSE(ran.load());
    // ResumeThread returns the suspend count from before the call: 1 from CREATE_SUSPENDED, which
    // now drops to 0 and lets the thread run.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    // The open handle still gives the id after the thread has ended.
    EXPECT_EQ(GetThreadId(t), id);
    CloseHandle(t);
}

TEST_F(Waits, AutoResetEventReleasesOneThreadPerSet) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woke{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (WaitForSingleObject(ev, 30000) == WAIT_OBJECT_0) ++woke;
        });
    for (int i = 1; i <= 4; ++i) {
        // A set that comes before any thread is waiting is kept for the first to arrive, so the
        // threads need not be asleep yet.
        SetEvent(ev);
        // Each set releases one waiter; wait for it before the next set so
        // two sets cannot fold into one.
        for (int spins = 0; woke.load() < i && spins < 30000; ++spins) Sleep(1);
        // A higher count would mean that one set released two threads. A lower one means the loop
        // above gave up after 30000 sleeps of 1 ms.
        EXPECT_EQ(woke.load(), i);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(woke.load(), 4);
    // Four sets were used up by four waits, so the event ends unset.
    EXPECT_EQ(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(ev);
}
