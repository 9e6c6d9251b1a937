// Change notification of registry keys and folders: a change wakes the
// handle waited on, and nothing but a change or the end of the watch does.
#include <platform/changenotify.h>
#include <platform/windows.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "test_root.h"
#include "test_time.h"

namespace {

// The tests arm a watch on a registry key or a folder, make a change and check that the handle
// waited on is signalled. The fixture makes Software\Watched with its Child and holds both open
// beside one auto-reset event, so a successful wait also clears the event for the next step. A
// wait of 0 ms shows what holds at that very moment; a wait of Limit(), 10000 ms times the test
// time scale, gives a signal from elsewhere time to arrive. Registry watches are armed again
// before the next change, while a folder handle is carried on with FindNextChangeNotification.
DWORD Limit() { return DWORD(10000 * testsupport::TestTimeScale()); }

class ChangeNotify : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // Creating the child also creates the missing Watched above it, which the open below
        // relies on.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Watched\\Child", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &child_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Watched", 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
        event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
    }
    // The null checks matter: SetUp may stop at a failed assertion, and a test may have closed
    // key_ itself.
    void TearDown() override {
        if (child_) RegCloseKey(child_);
        if (key_) RegCloseKey(key_);
        if (event_) CloseHandle(event_);
        RootedTest::TearDown();
    }
    HKEY key_ = nullptr;
    HKEY child_ = nullptr;
    HANDLE event_ = nullptr;
};

struct KeyChange {
    const char* what;
    BOOL subtree;
    std::function<void(HKEY key, HKEY child)> change;
};

TEST_F(ChangeNotify, EachKindOfChangeSignalsTheKeysEventOnce) {
    const DWORD value = 7;
    // The order counts: the second case deletes the value the first wrote, and the fourth deletes
    // the subkey the third made.
    const KeyChange cases[] = {
        {"a value written", FALSE,
         [&](HKEY k, HKEY) { RegSetValueExW(k, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4); }},
        {"a value deleted", FALSE, [](HKEY k, HKEY) { RegDeleteValueW(k, L"v"); }},
        {"a subkey made", FALSE, [](HKEY k, HKEY) { RegSetKeyValueW(k, L"Other", nullptr, REG_SZ, L"", 2); }},
        {"a subkey deleted", FALSE, [](HKEY k, HKEY) { RegDeleteKeyW(k, L"Other"); }},
        {"a value of a subkey, watching the subtree", TRUE,
         [&](HKEY, HKEY c) { RegSetValueExW(c, L"w", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4); }},
    };
    for (const KeyChange& c : cases) {
        SCOPED_TRACE(c.what);
        // One registration reports one change, so the watch is armed anew for each case.
        ASSERT_EQ(RegNotifyChangeKeyValue(key_, c.subtree, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                          event_, TRUE),
                  ERROR_SUCCESS);
        // Arming alone must not signal, and nothing may be left over from the case before.
        EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_TIMEOUT);
        c.change(key_, child_);
        EXPECT_EQ(WaitForSingleObject(event_, Limit()), WAIT_OBJECT_0);
    }
}

TEST_F(ChangeNotify, ClosingOrDeletingTheWatchedKeySignalsIt) {
    ASSERT_EQ(RegNotifyChangeKeyValue(child_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
    // The key goes away through its parent while child_ is still open; TearDown closes that
    // handle.
    ASSERT_EQ(RegDeleteKeyW(key_, L"Child"), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(event_, Limit()), WAIT_OBJECT_0);

    ASSERT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(key_), ERROR_SUCCESS);
    // Cleared so that TearDown does not close the handle a second time.
    key_ = nullptr;
    // No waiting time here: the event must be set by the time RegCloseKey returns.
    EXPECT_EQ(WaitForSingleObject(event_, 0), WAIT_OBJECT_0);
}

TEST_F(ChangeNotify, WithoutAnEventTheCallReturnsOnTheChange) {
    // The writer goes on writing until the call has returned: whichever
    // write comes after the call started watching ends it.
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        for (DWORD n = 0; !returned; ++n) {
            // The counter makes each write store a different number, so it is a real change.
            RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"Software\\Watched", L"n", REG_DWORD, &n, sizeof n);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE), ERROR_SUCCESS);
    // Set before the join, because the writer loops until it sees the flag.
    returned = true;
    writer.join();
}

TEST_F(ChangeNotify, BadRequestsFail) {
    EXPECT_EQ(RegNotifyChangeKeyValue(key_, FALSE, 0, event_, TRUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(key_, FALSE, 0x40, event_, TRUE), ERROR_INVALID_PARAMETER);
    // An asynchronous request without an event would have nothing to signal.
    EXPECT_EQ(RegNotifyChangeKeyValue(key_, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);
    HKEY value_only = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Watched", 0, KEY_QUERY_VALUE, &value_only),
              ERROR_SUCCESS);
    // KEY_QUERY_VALUE does not include KEY_NOTIFY, the right a watch needs.
    EXPECT_EQ(RegNotifyChangeKeyValue(value_only, FALSE, REG_NOTIFY_CHANGE_NAME, event_, TRUE), ERROR_ACCESS_DENIED);
    RegCloseKey(value_only);
    EXPECT_EQ(RegNotifyChangeKeyValue(reinterpret_cast<HKEY>(0x1234), FALSE, REG_NOTIFY_CHANGE_NAME, event_, TRUE),
              ERROR_INVALID_HANDLE);
}

TEST_F(ChangeNotify, AFolderHandleIsSignalledForEachChangeUntilClosed) {
    std::filesystem::create_directories(drive_c() + "/Watched");
    HANDLE h = FindFirstChangeNotificationW(L"C:\\Watched", FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    for (const char* text : {"one", "two"}) {
        // The temporary stream closes at the end of this statement, so the text has reached the
        // file before the wait.
        std::ofstream(drive_c() + "/Watched/file.ini") << text;
        EXPECT_EQ(WaitForSingleObject(h, Limit()), WAIT_OBJECT_0) << text;
        // Arms the handle for the next round; without it the second write would not be reported
        // anew.
        EXPECT_TRUE(FindNextChangeNotification(h));
    }
    EXPECT_TRUE(FindCloseChangeNotification(h));
    EXPECT_FALSE(FindNextChangeNotification(h));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    EXPECT_EQ(FindFirstChangeNotificationW(L"C:\\Missing", FALSE, FILE_NOTIFY_CHANGE_LAST_WRITE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstChangeNotificationW(L"C:\\Watched", FALSE, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

}  // namespace
