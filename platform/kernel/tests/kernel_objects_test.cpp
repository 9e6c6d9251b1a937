// Named and unnamed events, semaphores and mutexes: Windows naming, lifetime
// and state rules, within one process and across processes.
#include <platform/windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "child_process.h"
#include "test_root.h"

namespace {
// Drives events, semaphores and mutexes from this process, from extra threads and from helper
// processes that open the same names. Where a helper has to hold or wait for something, the order
// is fixed: create the ready event, spawn the helper, wait for ready, and only then kill it,
// signal it or check state. Helpers report through their exit status, with 0 meaning that the step
// worked. Loops reuse names between rounds, so each round closes its handles to let the next one
// start with new objects.
class KernelObjects : public RootedTest {
protected:
    // A manual-reset event a helper sets once it holds its objects.
    HANDLE ready_event(const wchar_t* name) { return CreateEventW(nullptr, TRUE, FALSE, name); }
};

// Keeps only the low byte of each character, which is exact for the ASCII names used here. The
// result goes into failure messages and helper arguments.
std::string narrow(const wchar_t* s) {
    std::string out;
    for (; *s; ++s) out.push_back(char(*s));
    return out;
}
}  // namespace

TEST_F(KernelObjects, CreateOnExistingNameOpensItAndKeepsItsState) {
    // Signaled and manual reset, the opposite of what b asks for below. Had b's arguments been
    // applied, the first wait on b would time out.
    HANDLE a = CreateEventW(nullptr, TRUE, TRUE, L"Global\\KIRN_TEST_ON");
    ASSERT_NE(a, nullptr);
    // A create returns a handle whether it made or opened the object; only the last error tells
    // the two apart, so a new object must set it to 0.
    EXPECT_EQ(GetLastError(), 0u);
    // Same name, other initial state and reset kind: the existing object is opened, unchanged.
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, L"Global\\KIRN_TEST_ON");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "still manual reset";
    // "Local\" and no prefix name the same one namespace.
    HANDLE c = OpenEventW(SYNCHRONIZE, FALSE, L"KIRN_TEST_ON");
    EXPECT_NE(c, nullptr);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);
}

TEST_F(KernelObjects, SemaphoreKeepsCountWhenCreatedAgain) {
    HANDLE a = CreateSemaphoreW(nullptr, 1, 0x7FFF, L"Global\\Paxline 4820_INIT_TERMINATE_API_EVENT");
    ASSERT_NE(a, nullptr);
    // Takes the count from 1 to 0. The second create also asks for 1, but it opens the semaphore
    // at 0, so the wait through b times out.
    ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    HANDLE b = CreateSemaphoreW(nullptr, 1, 0x7FFF, L"Global\\Paxline 4820_INIT_TERMINATE_API_EVENT");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(b, 0), DWORD(WAIT_TIMEOUT)) << "count taken through a stays taken";
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(KernelObjects, OpenErrors) {
    // A well-formed name that nobody created gives ERROR_FILE_NOT_FOUND. A backslash that is not
    // part of one leading namespace prefix gives ERROR_PATH_NOT_FOUND: "Global\Global\Nested"
    // still holds "Global\Nested" after its prefix.
    struct Case {
        const wchar_t* name;
        DWORD error;
    } cases[] = {
        {L"Global\\NoSuchObject", ERROR_FILE_NOT_FOUND},
        {L"NoSuchObject", ERROR_FILE_NOT_FOUND},
        {L"Global\\Global\\Nested", ERROR_PATH_NOT_FOUND},
        {L"Session\\1\\Other", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, c.name), nullptr) << narrow(c.name);
        EXPECT_EQ(GetLastError(), c.error) << narrow(c.name);
    }
    // MAX_PATH is 260, so this name has 261 characters. It is refused, not cut to fit.
    std::wstring long_name(MAX_PATH + 1, L'x');
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, long_name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    SetLastError(0);
    // A create takes a null name to mean an unnamed object, but an open has nothing to look up
    // without one.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(KernelObjects, NamesThatLookLikePathsAreJustNames) {
    // Names are keys in the object table, never paths: "/" and ".." are plain characters.
    for (const wchar_t* name : {L"a/b", L"../../etc/passwd", L"..", L"Global\\x/../y"}) {
        HANDLE h = CreateEventW(nullptr, TRUE, FALSE, name);
        ASSERT_NE(h, nullptr) << narrow(name);
        HANDLE o = OpenEventW(SYNCHRONIZE, FALSE, name);
        EXPECT_NE(o, nullptr) << narrow(name);
        CloseHandle(o);
        CloseHandle(h);
    }
}

TEST_F(KernelObjects, NameOfAnotherKindIsInvalidHandle) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, L"Shared");
    ASSERT_NE(e, nullptr);
    // All kinds share one set of names. A create that meets another kind fails outright instead of
    // returning the existing object with ERROR_ALREADY_EXISTS. The event stays open until the end,
    // because closing it would free the name.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 1, 1, L"Shared"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Shared"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CloseHandle(e);
}

TEST_F(KernelObjects, NameVanishesWhenLastHandleCloses) {
    // The name is held in turn by a and b, by b alone, and by the duplicate alone. Each probe
    // handle (c, d) is closed before the next step, or it would keep the name alive itself.
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Global\\Lifetime");
    HANDLE b = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Lifetime");
    ASSERT_TRUE(a && b);
    CloseHandle(a);
    HANDLE c = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Lifetime");
    EXPECT_NE(c, nullptr) << "b still holds it";
    CloseHandle(c);
    HANDLE dup = nullptr;
    // With DUPLICATE_SAME_ACCESS the access argument, 0 here, is ignored and the duplicate gets
    // b's rights.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), b, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    CloseHandle(b);
    HANDLE d = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Lifetime");
    EXPECT_NE(d, nullptr) << "the duplicate holds it";
    CloseHandle(d);
    CloseHandle(dup);
    SetLastError(0);
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\Lifetime"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(KernelObjects, NameVanishesWhenHolderProcessIsKilled) {
    // The holder is seen alive before it dies, and dies reaped or left a
    // zombie: either way its name goes.
    for (bool zombie : {false, true}) {
        HANDLE ready = ready_event(L"HolderReady");
        pid_t pid = spawn_helper({"hold_event", "Global\\HeldByChild", "HolderReady"});
        ASSERT_GT(pid, 0);
        ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
        // Looks from a third process, so the name is shown to be visible beyond the holder and
        // this test.
        EXPECT_EQ(run_helper({"open_event", "Global\\HeldByChild"}), 0) << "exists while the holder lives";
        HANDLE mine = OpenEventW(SYNCHRONIZE, FALSE, L"Global\\HeldByChild");
        ASSERT_NE(mine, nullptr);
        // Needed before the kill: with this handle open the name would rightly survive the holder.
        CloseHandle(mine);
        if (zombie) {
            kill(pid, SIGKILL);
            siginfo_t info{};
            // WNOWAIT leaves the child unreaped, so its process id still exists while the name is
            // checked. A holder must not count as alive just because its id is still there.
            ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
        } else {
            kill_child(pid);
        }
        SetLastError(0);
        EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\HeldByChild"), nullptr)
            << "a dead holder closes its handles" << (zombie ? " (zombie)" : "");
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        // Reaps the zombie now that the check is done; in the other case kill_child has already
        // ended the child.
        if (zombie) wait_child(pid);
        // Lets the name go before the next round. Otherwise that round would open this event,
        // already set, and go on before its helper holds anything.
        CloseHandle(ready);
    }
}

TEST_F(KernelObjects, SemaphoreCountTakenByDeadProcessIsNotReturned) {
    HANDLE sem = CreateSemaphoreW(nullptr, 1, 0x7FFF, L"Global\\ApiLock");
    HANDLE ready = ready_event(L"SemReady");
    pid_t pid = spawn_helper({"hold_semaphore", "Global\\ApiLock", "SemReady"});
    // Once ready is set the helper has taken the only count, 1 to 0. Killing it earlier could
    // leave the count at 1 and the wait below would succeed.
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
    kill_child(pid);
    // Semaphores have no owner: the count the dead process took is gone with it.
    EXPECT_EQ(WaitForSingleObject(sem, 50), DWORD(WAIT_TIMEOUT));
    CloseHandle(sem);
    CloseHandle(ready);
}

TEST_F(KernelObjects, MutexOwnedByDeadProcessOrEndedThreadOfAnotherProcessIsAbandoned) {
    struct Case {
        const char* helper;
        bool killed;  // the owner ends with its process; else only its thread ends
    } cases[] = {{"hold_mutex", true}, {"own_mutex_in_thread", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.helper);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Global\\OwnedMutex");
        HANDLE ready = ready_event(L"MutexReady");
        pid_t pid = spawn_helper({c.helper, "Global\\OwnedMutex", "MutexReady"});
        ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);
        if (c.killed) {
            // Checked only for the helper that keeps the mutex until it is killed. In the other
            // case the owning thread may have ended already, so a timeout cannot be expected.
            EXPECT_EQ(WaitForSingleObject(mutex, 0), DWORD(WAIT_TIMEOUT));
            kill_child(pid);
        }
        // WAIT_ABANDONED_0 also grants ownership, which is why the release that follows must
        // succeed. The long timeout leaves room for an owning thread that ends some time after it
        // signals ready.
        EXPECT_EQ(WaitForSingleObject(mutex, 30000), DWORD(WAIT_ABANDONED_0));
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
        EXPECT_TRUE(ReleaseMutex(mutex));
        // The process is ended only now, so the abandonment seen above came from its thread ending
        // and not from its own death.
        if (!c.killed) kill_child(pid);
        CloseHandle(mutex);
        CloseHandle(ready);
    }
}

TEST_F(KernelObjects, MutexOwnedByEndedThreadIsAbandonedToTheNextWaiter) {
    struct Case {
        const wchar_t* name;  // nullptr: unnamed
        bool platform_thread;  // CreateThread, or a thread the layer did not start
        bool waiter_asleep;    // the next waiter waits already when the owner ends
    } cases[] = {
        {nullptr, true, false},
        {L"Global\\ThreadMutex", true, false},
        {nullptr, false, false},
        {L"Global\\ThreadMutex", false, true},
        {nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? "named" : "unnamed")
                                        << (c.platform_thread ? " CreateThread" : " std::thread")
                                        << (c.waiter_asleep ? " waiting" : ""));
        HANDLE m = CreateMutexW(nullptr, FALSE, c.name);
        HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE owned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Lives on this round's stack and is used by the owner thread through a pointer, so the
        // thread has to end before the round does.
        struct Args {
            HANDLE m, owned, go;
        } args{m, owned, go};
        // Captures nothing, so it converts to the plain function pointer CreateThread takes, and
        // the std::thread case can call the same body.
        auto owner_body = [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            // The mutex was created unowned, so a wait of 0 takes it at once. Signaling owned
            // comes after, so the test never looks before ownership is settled.
            DWORD r = WaitForSingleObject(a->m, 0);
            SetEvent(a->owned);
            WaitForSingleObject(a->go, INFINITE);
            return r;  // ends owning the mutex
        };
        HANDLE thread = nullptr;
        std::thread plain;
        if (c.platform_thread)
            thread = CreateThread(nullptr, 0, owner_body, &args, 0, nullptr);
        else
            plain = std::thread([&] { owner_body(&args); });
        ASSERT_EQ(WaitForSingleObject(owned, 30000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_TIMEOUT)) << "owned by the other thread";
        // Nothing sets the first event, so only the mutex at index 1 can end the wait. The result
        // must be WAIT_ABANDONED_0 + 1, that is 0x80 + 1 = 0x81, which shows that the index is
        // reported along with the abandonment.
        HANDLE hs[] = {other, m};
        DWORD r = WAIT_FAILED;
        if (c.waiter_asleep) {
            std::thread waiter([&] {
                r = WaitForMultipleObjects(2, hs, FALSE, 30000);
                // The mutex belongs to the waiter thread, so only that thread can release it.
                // Ending without the release would abandon it a second time and break the last
                // check of the round.
                if (r == WAIT_ABANDONED_0 + 1) ReleaseMutex(m);
            });
            // The waiter may not be asleep yet; the expected result is the same if the owner ends
            // first.
            SetEvent(go);
            waiter.join();
        } else {
            SetEvent(go);
            // The owner must have ended before the wait below, so that the mutex is already
            // abandoned when it is asked for.
            if (thread) WaitForSingleObject(thread, 30000);
            if (plain.joinable()) plain.join();
            r = WaitForMultipleObjects(2, hs, FALSE, 30000);
            // The wait above took the mutex once and this one re-enters it, so two releases are
            // needed.
            EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the waiter owns it";
            EXPECT_TRUE(ReleaseMutex(m));
            EXPECT_TRUE(ReleaseMutex(m));
        }
        EXPECT_EQ(r, DWORD(WAIT_ABANDONED_0 + 1));
        // Still joinable only in the waiting case. A std::thread destroyed while joinable ends the
        // program.
        if (plain.joinable()) plain.join();
        if (thread) WaitForSingleObject(thread, 30000);
        // Abandonment is reported once; the mutex is then free and plain.
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(m));
        // The thread handle stays null when the owner was a std::thread.
        for (HANDLE h : {m, other, go, owned, thread})
            if (h) CloseHandle(h);
    }
}

TEST_F(KernelObjects, AutoResetWakesExactlyOneProcessManualResetWakesAll) {
    for (BOOL manual : {FALSE, TRUE}) {
        const wchar_t* name = manual ? L"Global\\WakeAll" : L"Global\\WakeOne";
        HANDLE ev = CreateEventW(nullptr, manual, FALSE, name);
        HANDLE r1 = ready_event(L"W1"), r2 = ready_event(L"W2");
        std::string n = narrow(name);
        // Each helper waits at most 3000 ms. With auto reset the one that is not woken runs into
        // that limit and exits with a status other than 0.
        pid_t a = spawn_helper({"wait_event", n, "3000", "W1"});
        pid_t b = spawn_helper({"wait_event", n, "3000", "W2"});
        ASSERT_EQ(WaitForSingleObject(r1, 30000), WAIT_OBJECT_0);
        ASSERT_EQ(WaitForSingleObject(r2, 30000), WAIT_OBJECT_0);
        // Both may not be asleep yet; the event's state decides either way.
        ASSERT_TRUE(SetEvent(ev));
        // Adds one for each helper that was woken. With auto reset the first wait consumes the
        // signal, giving 1; with manual reset the event stays set, giving 2.
        int woke = (wait_child(a) == 0) + (wait_child(b) == 0);
        EXPECT_EQ(woke, manual ? 2 : 1) << (manual ? "manual" : "auto");
        CloseHandle(ev);
        // W1 and W2 are used again in the next round and must start unset there. Both helpers have
        // ended by now, so these are the last handles.
        CloseHandle(r1);
        CloseHandle(r2);
    }
}

TEST_F(KernelObjects, SemaphoreCountsAndMaximum) {
    // Starts at 2 of at most 3. Two waits bring it to 0 and the third times out; releasing 3
    // reports the previous 0 and fills it to 3, so one more is refused.
    HANDLE s = CreateSemaphoreW(nullptr, 2, 3, nullptr);
    ASSERT_NE(s, nullptr);
    LONG prev = -1;
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), DWORD(WAIT_TIMEOUT));
    EXPECT_TRUE(ReleaseSemaphore(s, 3, &prev));
    EXPECT_EQ(prev, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &prev));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(s);
    // In order: a negative initial count, an initial count above the maximum, a maximum of zero,
    // and a negative maximum.
    struct Bad {
        LONG initial, maximum;
    } bad[] = {{-1, 1}, {2, 1}, {0, 0}, {0, -5}};
    for (auto b : bad) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, b.initial, b.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

TEST_F(KernelObjects, MutexIsRecursiveAndOwnedByThread) {
    // TRUE makes this thread the owner at creation, the first of two holds. The wait below adds
    // the second, so two releases succeed and the third fails.
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "owner re-enters";
    DWORD other = 0, release_error = 0;
    std::thread t([&] {
        other = WaitForSingleObject(m, 0);
        // The error has to be read on this thread, since the last error is kept per thread.
        if (!ReleaseMutex(m)) release_error = GetLastError();
    });
    t.join();
    EXPECT_EQ(other, DWORD(WAIT_TIMEOUT));
    EXPECT_EQ(release_error, DWORD(ERROR_NOT_OWNER));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    std::thread t2([&] { other = WaitForSingleObject(m, 0); });
    t2.join();
    EXPECT_EQ(other, WAIT_OBJECT_0) << "free after the last release";
    CloseHandle(m);
}

TEST_F(KernelObjects, AccessRightsOfHandleAreChecked) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, L"Rights");
    HANDLE sync_only = OpenEventW(SYNCHRONIZE, FALSE, L"Rights");
    HANDLE modify_only = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Rights");
    ASSERT_TRUE(ev && sync_only && modify_only);
    // Waiting needs SYNCHRONIZE and setting needs EVENT_MODIFY_STATE; neither right implies the
    // other.
    EXPECT_FALSE(SetEvent(sync_only));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(SetEvent(modify_only));
    EXPECT_EQ(WaitForSingleObject(modify_only, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The event is auto reset, so this succeeds only if the refused wait above did not consume the
    // signal.
    EXPECT_EQ(WaitForSingleObject(sync_only, 0), WAIT_OBJECT_0);
    for (HANDLE h : {ev, sync_only, modify_only}) CloseHandle(h);
}

TEST_F(KernelObjects, TwoMachineRootsNeverSeeEachOther) {
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Global\\RootA");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(run_helper({"open_event", "Global\\RootA"}), 0);
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/platform-other-XXXXXX";
    std::string other = mkdtemp(tmpl);
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    std::string saved = getenv("PLATFORM_ROOT");
    setenv("PLATFORM_ROOT", other.c_str(), 1);
    EXPECT_EQ(run_helper({"open_event", "Global\\RootA"}), 1) << "another root has no such name";
    // This process made the name itself, yet no longer finds it: the root is looked up again when
    // the variable changes, not fixed at the first call.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"Global\\RootA"), nullptr);
    setenv("PLATFORM_ROOT", saved.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(other, ec);
    CloseHandle(a);
}

TEST_F(KernelObjects, EventSetByAnotherProcessWakesWaiter) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, L"Global\\CrossSet");
    // The starting value is no wait result, so a waiter that stored nothing would show.
    std::atomic<DWORD> result{0xDEAD};
    // If the helper sets the event before this wait begins, the auto-reset event stays signaled
    // until the wait takes it, so either order works.
    std::thread waiter([&] { result = WaitForSingleObject(ev, 30000); });
    EXPECT_EQ(run_helper({"set_event", "Global\\CrossSet"}), 0);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_OBJECT_0);
    CloseHandle(ev);
}
