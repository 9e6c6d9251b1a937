// The Win32 helpers: folders, the path prefix, string edits, "C"-locale
// formatting and the message-pumping wait.
#include "shared_test_support.h"

#include <shared/win32utils.h>

#include <test_time.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <thread>

// Checks the Win32 helpers against a private drive root, the process environment, the locale and
// real message queues. Folder tests compare the Windows path a helper works on with the directory
// that appears below drive_c(). Path, the marker variable and the locale belong to the whole
// process, so the tests that change them put them back. The wait tests post to a message-only
// window whose procedure raises g_dispatched, which tells how many messages were handled before
// the wait returned.
TEST_F(RootedTest, CommonAppDataPathIgnoresOneLeadingAndTrailingSeparator) {
    std::wstring plain, leading, trailing;
    ASSERT_TRUE(GetCommonAppDataPath(L"Lumeran", L"Diagnostics\\LOGDATA", plain, false, false));
    ASSERT_TRUE(GetCommonAppDataPath(L"Lumeran", L"\\Diagnostics\\LOGDATA", leading, false, false));
    ASSERT_TRUE(GetCommonAppDataPath(L"Lumeran", L"Diagnostics\\LOGDATA\\", trailing, false, false));
    EXPECT_EQ(plain, leading);
    EXPECT_EQ(plain, trailing);
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    // The result ends in one backslash whichever form was passed, so a file name can be appended
    // directly.
    EXPECT_EQ(plain, std::wstring(folder) + L"\\Lumeran\\Diagnostics\\LOGDATA\\");
    EXPECT_EQ(GetLastError(), 0u);
}

TEST_F(RootedTest, DirectoryChainsAreCreatedOnceAndGranted) {
    std::wstring path;
    ASSERT_TRUE(GetCommonAppDataPath(L"Lumeran", L"A\\B\\C", path, true, true));
    EXPECT_TRUE(std::filesystem::is_directory(drive_c() + "/ProgramData/Lumeran/A/B/C"));
    EXPECT_TRUE(CreateDirectoryChain(path, true));  // exists: nothing to do
    // What follows the last backslash counts as a file name: One and Two are created, file.txt is
    // not. A text without a backslash names no folder and fails.
    EXPECT_TRUE(CreateDirectoryChain(L"C:\\One\\Two\\file.txt", false));
    EXPECT_TRUE(std::filesystem::is_directory(drive_c() + "/One/Two"));
    EXPECT_FALSE(std::filesystem::exists(drive_c() + "/One/Two/file.txt"));
    EXPECT_FALSE(CreateDirectoryChain(L"nofolder", false));
    // A 300-character name is longer than a single path component may be, so creating it must
    // fail.
    EXPECT_FALSE(CreateDirectoryChain(L"C:\\" + std::wstring(300, L'x') + L"\\", false));
    EXPECT_TRUE(GrantUsersAccess(L"C:\\One"));
    EXPECT_FALSE(GrantUsersAccess(L"C:\\Missing"));
}

TEST_F(RootedTest, CommonFilesFoldersEndInTheMakersFolder) {
    ASSERT_TRUE(InitCommonFilesPath());
    std::wstring path = GetCommonFilesPath();
    // "\Lumeran\" is 7 letters and 2 backslashes, 9 characters.
    EXPECT_EQ(path.substr(path.size() - 9), L"\\Lumeran\\");
    EXPECT_EQ(path.find(L"\\\\"), std::wstring::npos);
    std::wstring x86;
    ASSERT_TRUE(GetCommonFilesX86Path(x86));
    EXPECT_EQ(x86.substr(x86.size() - 9), L"\\Lumeran\\");
    EXPECT_EQ(x86.find(L"\\\\"), std::wstring::npos);
}

TEST_F(RootedTest, PathIsPrefixedOnceAndTheMarkerSet) {
    // The marker records that Path already has the prefix; one left set would make the helper skip
    // the work tested here.
    SetEnvironmentVariableW(L"SharedTestMarker", nullptr);
    wchar_t before[32768];
    ASSERT_GT(GetEnvironmentVariableW(L"Path", before, 32768), 0u);
    ASSERT_TRUE(AddCommonFilesToPath(L"SharedTestMarker"));
    EXPECT_TRUE(IsCommonFilesPathAdded());
    wchar_t after[32768];
    ASSERT_GT(GetEnvironmentVariableW(L"Path", after, 32768), 0u);
    EXPECT_EQ(std::wstring(after), std::wstring(GetCommonFilesPath()) + L";" + before);
    wchar_t marker[16];
    // On success the call returns the length without the terminator, 4 for "true".
    ASSERT_EQ(GetEnvironmentVariableW(L"SharedTestMarker", marker, 16), 4u);
    EXPECT_STREQ(marker, L"true");
    // The marker is set by now, so this call succeeds without adding the folder a second time.
    ASSERT_TRUE(PrependToPathOnce(L"SharedTestMarker"));
    wchar_t again[32768];
    GetEnvironmentVariableW(L"Path", again, 32768);
    EXPECT_STREQ(again, after);
    SetEnvironmentVariableW(L"Path", before);
    SetEnvironmentVariableW(L"SharedTestMarker", nullptr);
}

TEST(StringEdits, ReplaceCharAndToUpper) {
    struct Case {
        const wchar_t* text;
        wchar_t from, to;
        size_t count;
        const wchar_t* result;
    } cases[] = {
        {L"a/b/c", L'/', L'\\', 2, L"a\\b\\c"},
        {L"abc", L'x', L'y', 0, L"abc"},
        {L"", L'a', L'b', 0, L""},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        EXPECT_EQ(ReplaceChar(text, c.from, c.to), c.count);
        EXPECT_EQ(text, c.result);
    }
    // Only the letters a to z change; the accented letter and the sharp s stay as they are.
    EXPECT_EQ(ToUpper(L"usb#vid_04c5&\u00e9\u00df"), L"USB#VID_04C5&\u00e9\u00df");
}

TEST(CFormatting, BufferIsNeverOverrun) {
    wchar_t buffer[8];
    EXPECT_EQ(FormatBuffer(buffer, 8, L"%d-%s", 12, L"ab"), 5);
    EXPECT_STREQ(buffer, L"12-ab");
    // A size of 4 leaves room for three characters and the terminator. The text is cut to fit, and
    // -1 reports the cut.
    EXPECT_EQ(FormatBuffer(buffer, 4, L"%s", L"toolong"), -1);
    EXPECT_EQ(wcslen(buffer), 3u);
    std::wstring out = L"x";
    EXPECT_EQ(FormatWString(out, nullptr), L"");
}

// A process locale whose decimal separator is a comma, when one can be had.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        if (setlocale(LC_ALL, "de_DE.UTF-8")) return;
        if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) GTEST_SKIP() << "no de_DE locale";
        char tmpl[] = "/tmp/shared-locale-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        // localedef can return nonzero for mere warnings, so the test is skipped only if the
        // locale was not written either.
        if (system(cmd.c_str()) != 0 && !std::filesystem::exists(dir_ + "/de_DE.UTF-8")) GTEST_SKIP();
        // Must be set before the next setlocale call, which searches this folder for the locale
        // just built.
        setenv("LOCPATH", dir_.c_str(), 1);
        if (!setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 does not load";
    }
    void TearDown() override {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        // The name is empty when an installed locale was used, and then there is nothing to
        // remove.
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST_F(CommaLocale, CFormattingKeepsThePointWhileLogTextFollowsTheLocale) {
    std::wstring out;
    // The comma shows that the locale is really in force; without it the points expected below
    // would prove nothing.
    EXPECT_EQ(CLogInterface::FormatString(nullptr, out, L"%.1f", 1.5), L"1,5");
    EXPECT_EQ(FormatWString(out, L"%.2f|%d", 2.25, 1000), L"2.25|1000");
    wchar_t buffer[32];
    ASSERT_EQ(FormatBuffer(buffer, 32, L"%g", 0.5), 3);
    EXPECT_STREQ(buffer, L"0.5");
}

namespace {
// Atomic because the busy-queue test reads it on the posting thread while the waiting thread
// raises it.
std::atomic<int> g_dispatched{0};
LRESULT CALLBACK CountingProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_USER + 7) {
        ++g_dispatched;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

// A message-only window of its own class, whose procedure counts the test's
// messages.
HWND CountingWindow(const wchar_t* className, WNDPROC proc) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = className;
    RegisterClassExW(&wc);
    // Reset for each window, so a test counts only its own messages.
    g_dispatched = 0;
    // The window belongs to the calling thread, so its posted messages are dispatched only when
    // that thread pumps, which here happens inside the wait.
    return CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}
}  // namespace

TEST(MessagePumpWait, DispatchesWhileWaitingAndReportsTheWaitResult) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitWithMessagePump(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    HWND hwnd = CountingWindow(L"SharedPumpTest", CountingProc);
    ASSERT_NE(hwnd, nullptr);
    PostMessageW(hwnd, WM_USER + 7, 0, 0);
    PostMessageW(hwnd, WM_USER + 7, 0, 0);
    // Even with a time of 0 the two queued messages are dispatched before the timeout is reported.
    EXPECT_EQ(WaitWithMessagePump(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(g_dispatched, 2);

    std::thread setter([event] {
        // The delay gives the main thread time to enter the wait, so the event arrives while it is
        // pumping.
        Sleep(50);
        SetEvent(event);
    });
    PostMessageW(hwnd, WM_USER + 7, 0, 0);
    EXPECT_EQ(WaitWithMessagePump(event, INFINITE), WAIT_OBJECT_0);
    // Joined before the handle is closed, since the thread still uses the event.
    setter.join();
    EXPECT_EQ(g_dispatched, 3);
    DestroyWindow(hwnd);
    CloseHandle(event);
}

namespace {
// A message that takes a while to handle, as a call that reads a band does.
LRESULT CALLBACK SlowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_USER + 7) {
        Sleep(60);
        // Raised only after the sleep, so the poster sends its next message when this one is
        // finished, not when it is picked up.
        ++g_dispatched;  // answered
        return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}
}  // namespace

// A thread whose queue never falls quiet (an apartment serving a client
// that calls without pause) still sees its wait end when the time is up.
TEST(MessagePumpWait, EndsWhenItsTimeIsUpWhileMessagesKeepArriving) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND hwnd = CountingWindow(L"SharedBusyPumpTest", SlowProc);
    ASSERT_NE(hwnd, nullptr);
    // The poster gives up after a bound far above the wait's own time, so
    // a wait that does not end on time fails the test instead of hanging it.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5 * testsupport::TestTimeScale());
    std::atomic<bool> done{false};
    // Like a client that sends its next call as soon as the last is
    // answered: one message at a time, the next right after.
    std::thread poster([&] {
        int posted = 0;
        while (!done && std::chrono::steady_clock::now() < giveUp) {
            // Equal counts mean the last message has been answered, so at most one of these
            // messages is outstanding at a time.
            if (g_dispatched == posted) {
                PostMessageW(hwnd, WM_USER + 7, 0, 0);
                ++posted;
            }
            Sleep(1);
        }
    });
    // At 60 ms per message, about five fit into 300 ms, and the next arrives soon after each
    // answer. The wait therefore has to check its time between messages rather than once the queue
    // is empty.
    EXPECT_EQ(WaitWithMessagePump(event, 300), static_cast<DWORD>(WAIT_TIMEOUT));
    // Read before the poster is stopped: a wait that ended only because the posting ran out would
    // come back after giveUp and give false.
    const bool endedOnTime = std::chrono::steady_clock::now() < giveUp;
    // Set before the join, or the poster would go on until giveUp.
    done = true;
    poster.join();
    EXPECT_TRUE(endedOnTime);
    EXPECT_GT(g_dispatched, 0);
    DestroyWindow(hwnd);
    CloseHandle(event);
}
