// A wait sleeps only until one of its own objects changes: signals of other
// objects, in this process or another, never wake it; and a waiter killed in
// its sleep leaves nothing behind that later waits trip over.
#include <platform/windows.h>

#include <atomic>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "../wait.h"
#include "child_process.h"
#include "test_root.h"

namespace {
class WaitIsolation : public RootedTest {};

// Whether the thread is asleep in a futex call (where a wait sleeps).
bool asleep_in_futex(pid_t pid, pid_t tid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    long nr = -1;
    f >> nr;
    return nr == SYS_futex || nr == SYS_futex_waitv;
}

bool wait_until_asleep(pid_t pid, pid_t tid) {
    for (int i = 0; i < 30000; ++i) {
        if (asleep_in_futex(pid, tid)) return true;
        Sleep(1);
    }
    return false;
}

// Changes the state of objects of every kind, none of them the waiter's.
void stir_other_objects() {
    HANDLE named = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Unrelated");
    HANDLE unnamed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE sem = CreateSemaphoreW(nullptr, 0, 1, L"Global\\UnrelatedSem");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\UnrelatedMutex");
    for (int i = 0; i < 20; ++i) {
        SetEvent(named);
        ResetEvent(named);
        SetEvent(unnamed);
        WaitForSingleObject(unnamed, 0);
        ReleaseSemaphore(sem, 1, nullptr);
        WaitForSingleObject(sem, 0);
        WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
        HANDLE t = CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    pid_t pid = spawn_helper({"exit", "0"});
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    wait_child(pid);
    for (HANDLE h : {named, unnamed, sem, mutex}) CloseHandle(h);
}
}  // namespace

TEST_F(WaitIsolation, SignalsOfOtherObjectsDoNotWakeAWaiter) {
    // The waiter waits for two events of its own (one sleep word, then
    // several); everything else this process does must leave it asleep,
    // so it wakes once: for its own event.
    for (bool two : {false, true}) {
        SCOPED_TRACE(two ? "two objects" : "one object");
        // Manual reset: one set ends both waits.
        HANDLE mine = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Mine");
        HANDLE also = CreateEventW(nullptr, FALSE, FALSE, L"Global\\AlsoMine");
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"WaiterReady");

        // A waiter in another process...
        std::vector<std::string> args{"count_wakeups", "WaiterReady", "Global\\Mine"};
        if (two) args.push_back("Global\\AlsoMine");
        pid_t child = spawn_helper(args);
        ASSERT_GT(child, 0);
        ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
        // ...and one in this process.
        std::atomic<pid_t> tid{0};
        uint64_t thread_wakeups = 0;
        std::thread waiter([&] {
            HANDLE hs[] = {mine, also};
            uint64_t before = platform::wait_wakeups_of_this_thread();
            tid = pid_t(GetCurrentThreadId());
            WaitForMultipleObjects(two ? 2 : 1, hs, FALSE, INFINITE);
            thread_wakeups = platform::wait_wakeups_of_this_thread() - before;
        });
        while (tid.load() == 0) Sleep(1);
        EXPECT_TRUE(wait_until_asleep(getpid(), tid.load()));
        EXPECT_TRUE(wait_until_asleep(child, child));

        stir_other_objects();

        SetEvent(mine);
        waiter.join();
        int child_wakeups = wait_child(child);
        EXPECT_LE(thread_wakeups, 1u) << "the thread woke for signals of other objects";
        EXPECT_LE(child_wakeups, 1) << "the other process woke for signals of other objects";
        for (HANDLE h : {mine, also, ready}) CloseHandle(h);
    }
}

TEST_F(WaitIsolation, WaiterKilledInItsSleepLeavesLaterWaitsWorking) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KilledWaiters");
    HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, L"KilledReady");
    // More killed waiters than any per-object bookkeeping would hold.
    for (int i = 0; i < 40; ++i) {
        pid_t pid = spawn_helper({"wait_event", "Global\\KilledWaiters", "4294967295", "KilledReady"});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
        ASSERT_TRUE(wait_until_asleep(pid, pid));
        kill_child(pid);
    }
    // A waiter in another process and one in this process are still woken,
    // each by its own set of the auto-reset event.
    pid_t pid = spawn_helper({"wait_event", "Global\\KilledWaiters", "4294967295", "KilledReady"});
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    ASSERT_TRUE(SetEvent(ev));
    EXPECT_EQ(wait_child(pid), 0);
    DWORD r = WAIT_FAILED;
    std::thread t([&] { r = WaitForSingleObject(ev, 30000); });
    ASSERT_TRUE(SetEvent(ev));
    t.join();
    EXPECT_EQ(r, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(ev, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(ev);
    CloseHandle(ready);
}
