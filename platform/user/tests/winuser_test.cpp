// Window messages: thread queues, windows and classes, cross-thread sends,
// timers, message-pumping waits and machine-wide broadcasts.
#include <platform/windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_root.h"

// Drives the window message functions as a program would and checks results, last errors and the
// order of messages. A test window hands its messages to recording_proc, which stores them in the
// Recorder passed at creation; the test reads that log, under its mutex where another thread may
// be writing. Windows of the test's own thread make progress only while that thread pumps, through
// drain, pump_until or pumping_wait, whereas WindowThread pumps its window on a thread of its own.
// Machine-wide broadcasts are sent from a separate helper process or from the test itself. A
// thread must have made its queue before others post to it, so several tests peek once before they
// publish a thread id.
extern char** environ;

namespace {

constexpr UINT kEcho = WM_USER + 10;   // answers wParam * 2
constexpr UINT kRelay = WM_USER + 11;  // sends kEcho(lParam) to window wParam, answers that + 1

// One call of the window procedure; tid is the thread that ran it, which need not be the one that
// sent the message.
struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    DWORD tid;
};

// What a test window saw, in order; shared between the window's thread and the test.
struct Recorder {
    // Guards seen. The two creation fields are not covered: create_result is set before the window
    // is made, and create_param is read after creation has returned.
    std::mutex mu;
    std::vector<Seen> seen;
    // The answer to WM_CREATE; -1 makes the creation fail.
    LRESULT create_result = 0;
    LPVOID create_param = nullptr;

    void add(HWND h, UINT m, WPARAM wp, LPARAM lp) {
        std::lock_guard lock(mu);
        seen.push_back({h, m, wp, lp, GetCurrentThreadId()});
    }
    // Keeps the order of arrival and leaves out messages not asked for, so a test need not know
    // what else the system sends during creation or destruction.
    std::vector<UINT> messages(HWND h, std::initializer_list<UINT> of_interest) {
        std::lock_guard lock(mu);
        std::vector<UINT> out;
        for (auto& s : seen)
            if (s.hwnd == h && std::find(of_interest.begin(), of_interest.end(), s.msg) != of_interest.end())
                out.push_back(s.msg);
        return out;
    }
    // Matches the wParam too, which tells timers, echoes and power events of the same message
    // apart.
    int count(HWND h, UINT m, WPARAM wp) {
        std::lock_guard lock(mu);
        int n = 0;
        for (auto& s : seen) n += (s.hwnd == h && s.msg == m && s.wp == wp);
        return n;
    }
    std::vector<WPARAM> params(HWND h, UINT m) {
        std::lock_guard lock(mu);
        std::vector<WPARAM> out;
        for (auto& s : seen)
            if (s.hwnd == h && s.msg == m) out.push_back(s.wp);
        return out;
    }
    // Takes the first match; 0, which is no valid thread id, means the message never came.
    DWORD thread_of(HWND h, UINT m) {
        std::lock_guard lock(mu);
        for (auto& s : seen)
            if (s.hwnd == h && s.msg == m) return s.tid;
        return 0;
    }
};

// The window procedure of every test window; its Recorder comes in as the
// creation parameter and is kept in GWLP_USERDATA.
LRESULT CALLBACK recording_proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE comes ahead of WM_CREATE, so the recorder is in place in time to log both and to
    // choose the answer to WM_CREATE.
    if (m == WM_NCCREATE)
        SetWindowLongPtrW(h, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
    auto* r = reinterpret_cast<Recorder*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    // Without a recorder, as when the creation parameter was null or the value was cleared, the
    // window behaves like a plain default one.
    if (!r) return DefWindowProcW(h, m, wp, lp);
    // add() releases the mutex before the message is handled. kRelay may re-enter this procedure
    // for the same recorder, and a lock still held would then deadlock.
    r->add(h, m, wp, lp);
    switch (m) {
        case WM_CREATE:
            r->create_param = reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams;
            return r->create_result;
        case kEcho: return LRESULT(wp * 2);
        // The lParam becomes the echo's wParam, so 8 yields 8*2+1 = 17. The send is nested: this
        // call stays open until the target's thread has answered.
        case kRelay: return SendMessageW(reinterpret_cast<HWND>(wp), kEcho, WPARAM(lp), 0) + 1;
        default: return DefWindowProcW(h, m, wp, lp);
    }
}

// Numbers the class names so that tests in one process do not clash.
std::atomic<int> g_class_serial{0};

// Every message of the calling thread, dispatched.
void drain() {
    // Peeking also lets sends from other threads run, which matters to senders blocked on this
    // thread. A pending WM_QUIT is taken out as well and has no effect here, as its window is
    // null.
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Dispatches the calling thread's messages until done() holds; false when
// it still does not after a generous time.
bool pump_until(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Wakes at once for input, and at the latest after 50 ms, so a condition that changes
        // without a message to this thread is still noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        drain();
    }
    return true;
}

// Runs the helper program to its end and returns its exit code, or -1 when it could not be started
// or was ended by a signal. The arguments come by value because argv needs writable pointers into
// strings that outlive the spawn.
int run_helper(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(PLATFORM_TEST_HELPER)};
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of the argument list by this null.
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, PLATFORM_TEST_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives a test a class of its own whose windows all use recording_proc, and cleans up in a fixed
// order: windows, leftover messages, class, then the base fixture.
class WinUser : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        cls_ = L"WinUserTestClass" + std::to_wstring(g_class_serial++);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = recording_proc;
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = CreateSolidBrush(RGB(0xC0, 0xC0, 0xC0));
        wc.lpszClassName = cls_.c_str();
        wc.hIconSm = wc.hIcon;
        atom_ = RegisterClassExW(&wc);
        ASSERT_NE(atom_, 0) << GetLastError();
    }
    void TearDown() override {
        // The test thread's queue outlives the test: leave it empty.
        for (HWND h : windows_)
            if (IsWindow(h)) DestroyWindow(h);
        drain();
        // The result is ignored because some tests have already unregistered the class themselves.
        UnregisterClassW(cls_.c_str(), nullptr);
        RootedTest::TearDown();
    }

    // The window keeps the address of r until it is destroyed, so r should come from recorder(). A
    // failed creation returns null and is not listed for TearDown.
    HWND make_window(Recorder& r, HWND parent = nullptr, DWORD style = WS_OVERLAPPEDWINDOW) {
        HWND h = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CLIENTEDGE, cls_.c_str(), L"Message Window", style,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 640, 480, parent, nullptr, nullptr, &r);
        if (h) windows_.push_back(h);
        return h;
    }

    // Recorders live as long as the test's windows, which TearDown destroys.
    Recorder& recorder() { return recorders_.emplace_back(); }

    std::wstring cls_;
    ATOM atom_ = 0;
    // A deque leaves its elements in place when it grows, so the addresses held by windows stay
    // valid. A Recorder could not be moved anyway, because of its mutex.
    std::deque<Recorder> recorders_;
    std::vector<HWND> windows_;
};

// A thread that owns one test window and runs a GetMessage loop until WM_QUIT.
class WindowThread {
public:
    WindowThread(const std::wstring& cls, Recorder& r) {
        std::promise<void> ready;
        // Started in the body, after the member initialisers have run; from the initialiser list,
        // the later hwnd_ = nullptr could overwrite what the thread stored. The class name is
        // copied, while the recorder is used by reference and must outlive the window.
        thread_ = std::thread([&, cls] {
            tid_ = GetCurrentThreadId();
            hwnd_ = CreateWindowExW(0, cls.c_str(), L"worker", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                                    nullptr, nullptr, &r);
            // Publishes tid_ and hwnd_ to the constructor, which waits for this. Both can then be
            // read without a lock; hwnd_ is null if the creation failed.
            ready.set_value();
            MSG m;
            // Ends on WM_QUIT, which gives 0, as well as on an error, which gives -1.
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                TranslateMessage(&m);
                DispatchMessageW(&m);
            }
            // Done here because a window can be destroyed only by the thread that owns it.
            if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
        });
        ready.get_future().wait();
    }
    // WM_QUIT ends the loop, and the join makes sure the window is gone before the members are.
    ~WindowThread() {
        PostThreadMessageW(tid_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    DWORD tid() const { return tid_; }

private:
    std::thread thread_;
    HWND hwnd_ = nullptr;
    DWORD tid_ = 0;
};

// ---- Thread queues -------------------------------------------------------

TEST_F(WinUser, PostedThreadMessagesArriveInOrderThenQuit) {
    std::promise<DWORD> ready;
    std::vector<MSG> got;
    // A value GetMessageW does not return, so the later check for 0 proves that the loop ran to
    // WM_QUIT.
    int last = -2;
    std::thread worker([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
        // The id goes out only once the queue exists; a post before that would fail.
        ready.set_value(GetCurrentThreadId());
        while ((last = GetMessageW(&m, nullptr, 0, 0)) > 0) got.push_back(m);
        // The loop stops at WM_QUIT without storing it, so it is added here: 100 posts and the
        // quit make 101.
        got.push_back(m);
    });
    DWORD tid = ready.get_future().get();
    for (UINT i = 0; i < 100; ++i) ASSERT_TRUE(PostThreadMessageW(tid, WM_APP + i, i, LPARAM(i) * 3));
    ASSERT_TRUE(PostThreadMessageW(tid, WM_QUIT, 17, 0));
    worker.join();

    EXPECT_EQ(last, 0);
    ASSERT_EQ(got.size(), 101u);
    for (UINT i = 0; i < 100; ++i) {
        EXPECT_EQ(got[i].hwnd, nullptr);
        EXPECT_EQ(got[i].message, WM_APP + i);
        EXPECT_EQ(got[i].wParam, i);
        EXPECT_EQ(got[i].lParam, LPARAM(i) * 3);
    }
    EXPECT_EQ(got[100].message, UINT(WM_QUIT));
    EXPECT_EQ(got[100].wParam, 17u);
}

TEST_F(WinUser, PostThreadMessageNeedsALiveThreadWithAQueue) {
    // A thread that never called a queue function has no queue.
    std::promise<DWORD> tid_no_queue;
    std::promise<void> release;
    std::thread idle([&] {
        tid_no_queue.set_value(GetCurrentThreadId());
        // Keeps the thread alive during the post, so that the failure comes from the missing queue
        // and not from a thread that has ended.
        release.get_future().wait();
    });
    DWORD idle_tid = tid_no_queue.get_future().get();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(idle_tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
    release.set_value();
    idle.join();

    // The queue goes with its thread.
    DWORD ended_tid = 0;
    std::thread ended([&] {
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        ended_tid = GetCurrentThreadId();
    });
    ended.join();
    SetLastError(0);
    EXPECT_FALSE(PostThreadMessageW(ended_tid, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
}

TEST_F(WinUser, PeekMessageFiltersByWindowAndRange) {
    Recorder& r = recorder();
    HWND w1 = make_window(r);
    HWND w2 = make_window(r);
    ASSERT_TRUE(w1 && w2);
    struct Case {
        const char* what;
        HWND filter;
        UINT lo, hi;
        HWND want_hwnd;
        UINT want_msg;
    };
    // PeekMessageW takes the window -1 to mean messages posted to the thread itself, those with a
    // null window.
    const HWND thread_only = reinterpret_cast<HWND>(-1);
    const Case cases[] = {
        {"no filter takes the first", nullptr, 0, 0, w1, WM_USER + 1},
        {"range", nullptr, WM_USER + 3, WM_USER + 3, nullptr, WM_USER + 3},
        {"range over several", nullptr, WM_USER + 2, WM_APP, w2, WM_USER + 2},
        {"window", w2, 0, 0, w2, WM_USER + 2},
        {"window and range", w1, WM_USER + 4, WM_USER + 9, w1, WM_USER + 4},
        {"thread messages only", thread_only, 0, 0, nullptr, WM_USER + 3},
    };
    // Each case starts from the same four messages, in the order posted. For "range over several",
    // WM_USER+1 lies below the range, so the first match is WM_USER+2 at w2, although +3 and +4
    // would fit too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drain();
        ASSERT_TRUE(PostMessageW(w1, WM_USER + 1, 0, 0));
        ASSERT_TRUE(PostMessageW(w2, WM_USER + 2, 0, 0));
        ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0));
        ASSERT_TRUE(PostMessageW(w1, WM_USER + 4, 0, 0));
        MSG m{};
        // Looking without removing leaves the message where it was.
        ASSERT_TRUE(PeekMessageW(&m, c.filter, c.lo, c.hi, PM_NOREMOVE));
        EXPECT_EQ(m.hwnd, c.want_hwnd);
        EXPECT_EQ(m.message, c.want_msg);
        MSG again{};
        ASSERT_TRUE(PeekMessageW(&again, c.filter, c.lo, c.hi, PM_REMOVE));
        EXPECT_EQ(again.message, c.want_msg);
        MSG after{};
        // Other messages may still match the filter, but the removed one must not turn up a second
        // time.
        if (PeekMessageW(&after, c.filter, c.lo, c.hi, PM_NOREMOVE)) {
            EXPECT_NE(after.message, c.want_msg);
        }
    }
    drain();
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, WM_USER + 50, WM_USER + 60, PM_REMOVE));
}

TEST_F(WinUser, QuitComesAfterPostedMessagesAndIgnoresTheRange) {
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 1, 0));
    // Called between two posts, yet delivered after both: the quit is a state of the queue that
    // shows when no posted message matches.
    PostQuitMessage(5);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 2, 0));

    MSG m;
    // Neither WM_USER message fits the range, so the peek falls through to the quit, and
    // PM_NOREMOVE leaves it pending for the last GetMessageW.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_APP, WM_APP, PM_NOREMOVE));  // range excludes WM_USER
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.wParam, 1u);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.wParam, 2u);
    EXPECT_EQ(GetMessageW(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, UINT(WM_QUIT));
    EXPECT_EQ(m.wParam, 5u);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));  // taken once only
}

TEST_F(WinUser, QueueStatusReportsWhatIsQueued) {
    // The low word holds what is new since the last call and the high word what is queued now.
    // Each call clears the new part, hence the call that only discards.
    GetQueueStatus(QS_ALLINPUT);  // forget what was new before
    EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
    DWORD status = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE(HIWORD(status) & QS_POSTMESSAGE);
    EXPECT_TRUE(LOWORD(status) & QS_POSTMESSAGE);
    status = GetQueueStatus(QS_ALLINPUT);
    EXPECT_TRUE(HIWORD(status) & QS_POSTMESSAGE);
    EXPECT_EQ(LOWORD(status), 0u);  // no longer new
    // GetInputState looks at mouse and keyboard input, so a posted message does not count.
    EXPECT_FALSE(GetInputState());
    drain();
    EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), 0u);
}

// ---- Windows and classes -------------------------------------------------

TEST_F(WinUser, WindowProcedureSeesCreationAndDestruction) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(r.create_param, &r);
    EXPECT_TRUE(UpdateWindow(h));
    // ShowWindow answers whether the window was visible before, not whether the call worked.
    EXPECT_FALSE(ShowWindow(h, SW_SHOW));  // was hidden
    EXPECT_TRUE(ShowWindow(h, SW_HIDE));
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(h, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());

    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    // Reading the log after the destruction works because the recorder belongs to the fixture, not
    // to the window.
    EXPECT_EQ(r.messages(h, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WinUser, CreateFailsWhenTheProcedureRefusesCreate) {
    Recorder& r = recorder();
    r.create_result = -1;
    SetLastError(0);
    HWND h = make_window(r);
    EXPECT_EQ(h, nullptr);
    ASSERT_FALSE(r.seen.empty());
    // The creation returned null, so the handle of the half-made window is taken from the first
    // message it received.
    HWND made = r.seen.front().hwnd;
    EXPECT_FALSE(IsWindow(made));
    // A window refused at WM_CREATE still gets its destroy messages, so a procedure can release
    // what it had set up.
    EXPECT_EQ(r.messages(made, {WM_CREATE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WinUser, WindowValuesAndSubclassing) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&r));
    // Setting returns the value replaced: first the recorder, then 0. The recorder is put back
    // because recording_proc needs it for the echoes below.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 0), reinterpret_cast<LONG_PTR>(&r));
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&r)), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_STYLE) & WS_OVERLAPPEDWINDOW, LONG_PTR(WS_OVERLAPPEDWINDOW));
    EXPECT_EQ(GetWindowLongPtrW(h, GWL_EXSTYLE), LONG_PTR(WS_EX_APPWINDOW | WS_EX_CLIENTEDGE));

    // Replace the procedure; the new one hands everything else to the old.
    static WNDPROC previous;
    // The lambda captures nothing, so it converts to a plain function pointer; previous is static
    // so that the lambda can use it all the same.
    static LRESULT (*const hook)(HWND, UINT, WPARAM, LPARAM) = [](HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == kEcho) return LRESULT(wp * 10);
        return CallWindowProcW(previous, w, m, wp, lp);
    };
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook)));
    EXPECT_EQ(previous, &recording_proc);
    EXPECT_EQ(SendMessageW(h, kEcho, 4, 0), 40);
    // The hook passes kRelay on to recording_proc, whose nested kEcho goes to the window again and
    // so meets the hook: 3*10+1 = 31. Had it bypassed the hook, the answer would be 7.
    EXPECT_EQ(SendMessageW(h, kRelay, reinterpret_cast<WPARAM>(h), 3), 31);  // relay goes to the old proc

    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(h, 1000), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
}

TEST_F(WinUser, WindowExtraBytesAreReadAndWritten) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    // Room for two values, at offsets 0 and sizeof(LONG_PTR); an index of twice that size is the
    // first one past the end.
    wc.cbWndExtra = 2 * sizeof(LONG_PTR);
    wc.lpszClassName = L"WinUserExtraBytes";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND h = CreateWindowW(L"WinUserExtraBytes", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(h, sizeof(LONG_PTR)), 0);
    // Returns the old value, 0, since extra bytes start out zeroed. The last error would be needed
    // to tell this from a failure.
    EXPECT_EQ(SetWindowLongPtrW(h, sizeof(LONG_PTR), 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, sizeof(LONG_PTR)), 77);
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtrW(h, 2 * sizeof(LONG_PTR)), 0);  // past the end
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_TRUE(UnregisterClassW(L"WinUserExtraBytes", nullptr));
}

TEST_F(WinUser, ClassRegistrationRules) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = cls_.c_str();
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    std::wstring upper = cls_;
    for (auto& c : upper) c = towupper(c);
    wc.lpszClassName = upper.c_str();
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&wc), 0) << "class names ignore case";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));

    // A structure size that does not match is refused even though the name is free.
    wc.cbSize = sizeof wc - 1;
    wc.lpszClassName = L"WinUserOther";
    SetLastError(0);
    EXPECT_EQ(RegisterClassExW(&wc), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // A window can be made through the atom as well as the name.
    Recorder& r = recorder();
    HWND by_atom = CreateWindowExW(0, MAKEINTATOM(atom_), L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, &r);
    ASSERT_NE(by_atom, nullptr);
    SetLastError(0);
    // The window made through the atom belongs to this class and blocks its removal until it is
    // destroyed.
    EXPECT_FALSE(UnregisterClassW(cls_.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_TRUE(DestroyWindow(by_atom));
    // Removal ignores case as well: the upper-case name takes away the class registered under
    // cls_.
    EXPECT_TRUE(UnregisterClassW(upper.c_str(), nullptr));
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassW(cls_.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_DOES_NOT_EXIST));

    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, cls_.c_str(), L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(WinUser, InvalidWindowHandlesFailCleanly) {
    Recorder& r = recorder();
    HWND destroyed = make_window(r);
    ASSERT_TRUE(DestroyWindow(destroyed));
    // One handle that was valid until its window was destroyed, and three values that were not
    // obtained from any creation.
    const HWND bad[] = {destroyed, reinterpret_cast<HWND>(0x1234), reinterpret_cast<HWND>(4),
                        reinterpret_cast<HWND>(-7)};
    using Call = std::function<bool(HWND)>;  // true when the call failed as it should
    const std::pair<const char*, Call> calls[] = {
        {"PostMessageW", [](HWND h) { return !PostMessageW(h, WM_USER, 0, 0); }},
        {"SendMessageW", [](HWND h) { return SendMessageW(h, kEcho, 1, 0) == 0; }},
        {"DestroyWindow", [](HWND h) { return !DestroyWindow(h); }},
        {"GetWindowLongPtrW", [](HWND h) { return GetWindowLongPtrW(h, GWLP_USERDATA) == 0; }},
        {"SetWindowLongPtrW", [](HWND h) { return SetWindowLongPtrW(h, GWLP_USERDATA, 1) == 0; }},
        {"GetWindowThreadProcessId", [](HWND h) { return GetWindowThreadProcessId(h, nullptr) == 0; }},
        {"SetTimer", [](HWND h) { return SetTimer(h, 1, 100, nullptr) == 0; }},
        {"KillTimer", [](HWND h) { return !KillTimer(h, 1); }},
        {"ShowWindow", [](HWND h) { return !ShowWindow(h, SW_SHOW); }},
        {"UpdateWindow", [](HWND h) { return !UpdateWindow(h); }},
        {"PeekMessageW", [](HWND h) { MSG m; return !PeekMessageW(&m, h, 0, 0, PM_REMOVE); }},
        {"GetMessageW", [](HWND h) { MSG m; return GetMessageW(&m, h, 0, 0) == -1; }},
        {"DispatchMessageW", [](HWND h) { MSG m{h, WM_USER, 0, 0, 0, {}}; return DispatchMessageW(&m) == 0; }},
    };
    for (HWND h : bad) {
        EXPECT_FALSE(IsWindow(h));
        for (auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            // Reset before each call, so the error checked below must come from that call and not
            // from the one before.
            SetLastError(0);
            EXPECT_TRUE(call(h));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
        }
    }
    // Window handles are not kernel handles.
    Recorder& r2 = recorder();
    HWND live = make_window(r2);
    SetLastError(0);
    // Closing a window handle must fail and leave the window alive.
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(live)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(IsWindow(live));
}

TEST_F(WinUser, OnlyTheOwningThreadDestroysAWindow) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    BOOL ok = TRUE;
    DWORD error = 0;
    std::thread([&] {
        ok = DestroyWindow(h);
        // The last error is kept per thread, so it has to be read on the thread that made the
        // failing call.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(h));
}

TEST_F(WinUser, CloseGoesThroughTheDefaultProcedureToDestroy) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    // Posting only queues the message. The pump dispatches it, recording_proc logs it and hands it
    // to DefWindowProcW, which destroys the window.
    ASSERT_TRUE(PostMessageW(h, WM_CLOSE, 0, 0));
    ASSERT_TRUE(pump_until([&] { return !IsWindow(h); }));
    EXPECT_EQ(r.messages(h, {WM_CLOSE, WM_DESTROY, WM_NCDESTROY}),
              (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

TEST_F(WinUser, DestroyingAWindowDestroysItsChildrenAndDropsItsMessages) {
    Recorder& r = recorder();
    HWND parent = make_window(r);
    HWND child = make_window(r, parent, WS_CHILD);
    ASSERT_TRUE(parent && child);
    // Left unserved on purpose: the destruction must remove it from the queue, which the peek
    // below confirms.
    ASSERT_TRUE(PostMessageW(parent, WM_USER, 0, 0));
    ASSERT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(r.count(child, WM_DESTROY, 0), 1);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    SetLastError(0);
    EXPECT_EQ(make_window(r, nullptr, WS_CHILD), nullptr) << "a child needs a parent";
}

TEST_F(WinUser, WindowsEndWithTheirThread) {
    Recorder& r = recorder();
    HWND h = nullptr;
    std::thread([&] {
        // The thread ends without destroying its window, so the cleanup has to come from the end
        // of the thread.
        h = CreateWindowExW(0, cls_.c_str(), L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, &r);
    }).join();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(UnregisterClassW(cls_.c_str(), nullptr)) << "the class has no windows left";
}

// ---- SendMessage across threads -----------------------------------------

TEST_F(WinUser, SendMessageRunsOnTheOwningThreadAndServesSendsWhileWaiting) {
    Recorder& mine = recorder();
    Recorder& theirs = recorder();
    HWND here = make_window(mine);
    WindowThread worker(cls_, theirs);
    ASSERT_NE(worker.hwnd(), nullptr);

    // The worker doubles 21 to 42, and the recorded thread id shows that the procedure ran over
    // there and not on this thread.
    EXPECT_EQ(SendMessageW(worker.hwnd(), kEcho, 21, 0), 42);
    EXPECT_EQ(theirs.thread_of(worker.hwnd(), kEcho), worker.tid());

    // The worker, while serving this send, sends back to our window; we run
    // it while we wait for the answer.
    EXPECT_EQ(SendMessageW(worker.hwnd(), kRelay, reinterpret_cast<WPARAM>(here), 8), 17);
    EXPECT_EQ(mine.thread_of(here, kEcho), GetCurrentThreadId());
}

TEST_F(WinUser, SendToAThreadThatEndsAnswersZero) {
    Recorder& r = recorder();
    std::promise<HWND> made;
    // This thread looks at its queue status but calls nothing that would run the send, so the
    // message is still pending when the thread ends.
    std::thread owner([&] {
        HWND h = CreateWindowExW(0, cls_.c_str(), L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, &r);
        made.set_value(h);
        // Wait until a send is pending, then end without serving it.
        while (!(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE)) Sleep(1);
    });
    HWND h = made.get_future().get();
    // An answered echo would be 10; 0 shows that the sender was released by the end of the thread
    // and not by the procedure.
    EXPECT_EQ(SendMessageW(h, kEcho, 5, 0), 0);
    owner.join();
    EXPECT_EQ(r.count(h, kEcho, 5), 0);
}

// ---- Timers --------------------------------------------------------------

std::atomic<int> g_timer_calls{0};
// Passed to SetTimer as the timer procedure; dispatching the WM_TIMER message calls it, and no
// window is involved.
void CALLBACK count_timer(HWND, UINT msg, UINT_PTR, DWORD) {
    if (msg == WM_TIMER) g_timer_calls++;
}

TEST_F(WinUser, WindowTimersReachTheProcedure) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    ASSERT_EQ(SetTimer(h, 7, 10, nullptr), 7u);
    ASSERT_TRUE(pump_until([&] { return r.count(h, WM_TIMER, 7) >= 3; }));
    ASSERT_TRUE(KillTimer(h, 7));
    // Serves a tick that may have been queued before KillTimer. From here on the count must not
    // change.
    drain();
    int fired = r.count(h, WM_TIMER, 7);
    MSG m;
    EXPECT_FALSE(PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(r.count(h, WM_TIMER, 7), fired);
    SetLastError(0);
    // The timer is gone, so a second removal fails.
    EXPECT_FALSE(KillTimer(h, 7));
}

TEST_F(WinUser, ThreadTimersCallTheirTimerProcedure) {
    g_timer_calls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, count_timer);
    ASSERT_NE(id, 0u);
    // The long period keeps this timer from firing during the test; it is here to show that a
    // second thread timer gets an id of its own.
    UINT_PTR other = SetTimer(nullptr, 0, 10000, nullptr);
    EXPECT_NE(other, id);
    EXPECT_EQ(SetTimer(nullptr, id, 10, count_timer), id) << "naming an existing thread timer resets it";
    // Two calls show that the timer repeats after it was set again under the same id.
    ASSERT_TRUE(pump_until([] { return g_timer_calls >= 2; }));
    EXPECT_TRUE(KillTimer(nullptr, id));
    EXPECT_TRUE(KillTimer(nullptr, other));
}

TEST_F(WinUser, AtMostOneTimerMessageIsPendingPerTimer) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    ASSERT_NE(SetTimer(h, 1, 400, nullptr), 0u);
    // 1300 ms cover three periods of 400 ms, yet one message is expected. The loop below takes far
    // less than a period, so a new tick hardly gets in.
    Sleep(1300);  // several periods pass unserved
    int taken = 0;
    MSG m;
    while (PeekMessageW(&m, h, WM_TIMER, WM_TIMER, PM_REMOVE)) ++taken;
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(KillTimer(h, 1));
}

TEST_F(WinUser, GetMessageWaitsForATimer) {
    Recorder& r = recorder();
    HWND h = make_window(r);
    ASSERT_NE(SetTimer(h, 3, 20, nullptr), 0u);
    MSG m;
    // Nothing is posted, so the call has to sleep until the timer falls due and then hand out its
    // WM_TIMER.
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    EXPECT_EQ(m.hwnd, h);
    EXPECT_EQ(m.message, UINT(WM_TIMER));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_TRUE(KillTimer(h, 3));
}

// ---- Message-pumping waits -----------------------------------------------

TEST_F(WinUser, MsgWaitWakesForAPostFromAnotherThread) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    DWORD me = GetCurrentThreadId();
    MSG m;
    // Makes the queue before the other thread starts; without one its post would fail and the wait
    // would run to its timeout.
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    std::thread poster([&] {
        Sleep(50);
        PostThreadMessageW(me, WM_USER + 5, 0, 0);
    });
    // Input is reported as WAIT_OBJECT_0 plus the number of objects, here 1. The event itself is
    // never set.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20000, QS_ALLINPUT), DWORD(WAIT_OBJECT_0 + 1));
    poster.join();
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 5));
    CloseHandle(ev);
}

// A wait on the queue alone and a wait on the queue and an object both wake
// for each kind of input another thread makes, and report it as the input.
TEST_F(WinUser, MsgWaitWithAndWithoutObjectsWakesForInputFromAnotherThread) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(ev, nullptr);
    Recorder& r = recorder();
    HWND h = make_window(r);
    ASSERT_NE(h, nullptr);
    const DWORD me = GetCurrentThreadId();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    // One way for another thread to produce input, and the mask under which the wait should notice
    // it.
    struct Input {
        const char* what;
        UINT mask;
        std::function<void()> make;
    };
    const Input inputs[] = {
        {"post to the thread", QS_POSTMESSAGE, [&] { PostThreadMessageW(me, WM_USER + 7, 0, 0); }},
        {"post to its window", QS_POSTMESSAGE, [&] { PostMessageW(h, WM_USER + 8, 0, 0); }},
        {"send to its window", QS_SENDMESSAGE, [&] { SendMessageW(h, kEcho, 21, 0); }},
    };
    // The count serves as the expected result too: with 0 objects input is WAIT_OBJECT_0 + 0, with
    // one it is WAIT_OBJECT_0 + 1.
    for (DWORD count : {0u, 1u}) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(in.what) + (count ? " (with an object)" : " (queue only)"));
            std::thread other([&] {
                Sleep(20);
                in.make();
            });
            // Read without a race even though the other thread may be running: the echo is logged
            // on this thread and cannot run before this thread waits or pumps.
            const int echoes = r.count(h, kEcho, 21);
            EXPECT_EQ(MsgWaitForMultipleObjects(count, &ev, FALSE, 20000, in.mask), DWORD(WAIT_OBJECT_0 + count));
            // The sender returns once this thread has run its message.
            if (in.mask == QS_SENDMESSAGE) {
                EXPECT_TRUE(pump_until([&] { return r.count(h, kEcho, 21) > echoes; }));
            }
            // For a send, the join must come after the pumping: the sender stays blocked until
            // this thread has run its message.
            other.join();
            // Removes the posted message, which would otherwise satisfy the next wait at once.
            drain();
        }
        UINT_PTR t = SetTimer(nullptr, 0, 20, nullptr);
        EXPECT_EQ(MsgWaitForMultipleObjects(count, &ev, FALSE, 20000, QS_TIMER), DWORD(WAIT_OBJECT_0 + count));
        KillTimer(nullptr, t);
        drain();
    }
    // One send for each of the two object counts.
    EXPECT_EQ(r.count(h, kEcho, 21), 2);
    CloseHandle(ev);
}

TEST_F(WinUser, WaitMessageReturnsOnceInputArrives) {
    DWORD me = GetCurrentThreadId();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
    std::thread poster([&] {
        Sleep(50);
        PostThreadMessageW(me, WM_USER + 6, 0, 0);
    });
    // Takes no timeout, so it returns only when input has come.
    EXPECT_TRUE(WaitMessage());
    poster.join();
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_USER + 6));
}

TEST_F(WinUser, MsgWaitWakesForAnEventSetByAnotherThread) {
    // The first event needs a manual reset and stays unset; the second resets itself when a wait
    // takes it.
    HANDLE evs[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::thread setter([&] {
        Sleep(50);
        SetEvent(evs[1]);
    });
    // The result here names evs[1]. With two objects, input would have been WAIT_OBJECT_0 + 2.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(2, evs, 20000, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
              DWORD(WAIT_OBJECT_0 + 1));
    setter.join();
    EXPECT_EQ(WaitForSingleObject(evs[1], 0), DWORD(WAIT_TIMEOUT)) << "the auto-reset event was consumed";
    for (HANDLE e : evs) CloseHandle(e);
}

TEST_F(WinUser, MsgWaitWakesWhileTheQueueHoldsMatchingInput) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
    MSG m;
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE));  // already seen, still queued
    // The peek has already looked at the message, but as long as it is queued the wait is expected
    // to return for it.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20000, QS_ALLINPUT), DWORD(WAIT_OBJECT_0 + 1));
    // With no objects and no timeout this is a plain test for matching input, where WAIT_OBJECT_0
    // means yes.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), DWORD(WAIT_OBJECT_0));

    // Input outside the mask does not count.
    auto start = std::chrono::steady_clock::now();
    // The posted message is still queued, but it is not a timer, so the wait has to run its full
    // 100 ms.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 100, QS_TIMER), DWORD(WAIT_TIMEOUT));
    // Ten milliseconds of slack allow for differences between the clock used here and the one
    // behind the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    drain();
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), DWORD(WAIT_TIMEOUT));

    // A due timer is input.
    UINT_PTR t = SetTimer(nullptr, 0, 30, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 20000, QS_TIMER), DWORD(WAIT_OBJECT_0 + 1));
    KillTimer(nullptr, t);
    CloseHandle(ev);
}

TEST_F(WinUser, MsgWaitRejectsBadArguments) {
    // One handle too many: the queue itself takes up a place, so the limit is MAXIMUM_WAIT_OBJECTS
    // - 1.
    HANDLE many[MAXIMUM_WAIT_OBJECTS] = {};
    HANDLE bad = reinterpret_cast<HANDLE>(0x7770);
    struct Case {
        DWORD count;
        const HANDLE* handles;
        DWORD flags;
        DWORD error;
    };
    const Case cases[] = {
        {MAXIMUM_WAIT_OBJECTS, many, 0, ERROR_INVALID_PARAMETER},
        {1, nullptr, 0, ERROR_INVALID_PARAMETER},
        {0, nullptr, 0x80, ERROR_INVALID_PARAMETER},
        {1, &bad, 0, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        // A timeout of 0 keeps the test short should a bad argument be accepted; WAIT_TIMEOUT
        // would then fail the comparison.
        EXPECT_EQ(MsgWaitForMultipleObjectsEx(c.count, c.handles, 0, QS_ALLINPUT, c.flags), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// The waiting pattern of code that must keep its windows alive while it
// waits: wait for the object or input, dispatch all input, wait again.
DWORD pumping_wait(HANDLE h) {
    for (;;) {
        DWORD r = MsgWaitForMultipleObjects(1, &h, FALSE, 20000, QS_ALLINPUT);
        // Anything but input ends the wait: the signalled object, a timeout or a failure. The 20
        // seconds start anew after every round of input.
        if (r != WAIT_OBJECT_0 + 1) return r;
        drain();
    }
}

TEST_F(WinUser, PumpingWaitKeepsServingWindowsUntilTheObjectIsSignalled) {
    Recorder& mine = recorder();
    HWND here = make_window(mine);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> sent_result{0};
    std::thread other([&] {
        for (int i = 0; i < 20; ++i) PostMessageW(here, WM_USER, WPARAM(i), 0);
        // The event is set only after this send returns. A wait that did not pump would therefore
        // block both threads, one on the answer and the other on the event.
        sent_result = SendMessageW(here, kEcho, 50, 0);  // needs our thread to serve it
        SetEvent(done);
    });
    EXPECT_EQ(pumping_wait(done), DWORD(WAIT_OBJECT_0));
    other.join();
    EXPECT_EQ(sent_result.load(), 100);
    std::vector<WPARAM> want(20);
    for (int i = 0; i < 20; ++i) want[i] = WPARAM(i);
    // All twenty posts must have been dispatched, in the order they were made, by the time the
    // wait ends.
    EXPECT_EQ(mine.params(here, WM_USER), want);
    CloseHandle(done);
}

// ---- Broadcasts ----------------------------------------------------------

TEST_F(WinUser, PowerBroadcastFromAnotherProcessReachesTopLevelWindows) {
    Recorder& r = recorder();
    HWND top = make_window(r);
    // A window under HWND_MESSAGE is message-only and not top-level, so broadcasts must pass it
    // by.
    HWND message_only = make_window(r, HWND_MESSAGE, 0);
    ASSERT_TRUE(top && message_only);
    // An exit code of 0 says only that the helper succeeded; the message still has to be pumped on
    // this thread.
    ASSERT_EQ(run_helper({"broadcast", std::to_string(WM_POWERBROADCAST), std::to_string(PBT_APMSUSPEND), "0"}), 0);
    ASSERT_TRUE(pump_until([&] { return r.count(top, WM_POWERBROADCAST, PBT_APMSUSPEND) > 0; }));
    ASSERT_EQ(run_helper({"broadcast", std::to_string(WM_POWERBROADCAST), std::to_string(PBT_APMRESUMEAUTOMATIC),
                          "0"}),
              0);
    ASSERT_TRUE(pump_until([&] { return r.count(top, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC) > 0; }));
    drain();
    // Checked after the later resume event has arrived and the queue is drained, so a second copy
    // of the suspend event would have shown up.
    EXPECT_EQ(r.count(top, WM_POWERBROADCAST, PBT_APMSUSPEND), 1);
    EXPECT_TRUE(r.params(message_only, WM_POWERBROADCAST).empty());
}

TEST_F(WinUser, BroadcastsReachWindowsOfOtherThreadsAndDropDeadListeners) {
    // A socket file whose process is gone.
    std::string dir = root() + "/run/broadcast";
    // Made by hand because the stale socket has to be in place before the worker's window exists.
    std::filesystem::create_directories(dir);
    std::string stale = dir + "/999999999";
    {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the array holds; the zeroed structure supplies the
        // terminator.
        stale.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        // Closing a bound Unix socket leaves its file behind, just as a process that died would.
        close(fd);
    }
    Recorder& r = recorder();
    // The receiving window lives on another thread, so this thread can sleep and poll below
    // without pumping.
    WindowThread worker(cls_, r);
    ASSERT_TRUE(PlatformBroadcastMessage(WM_DEVICECHANGE, 0x8000, 0));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r.count(worker.hwnd(), WM_DEVICECHANGE, 0x8000) == 0 && std::chrono::steady_clock::now() < end) Sleep(10);
    EXPECT_EQ(r.count(worker.hwnd(), WM_DEVICECHANGE, 0x8000), 1);
    // Sending found nobody behind the file and removed it.
    EXPECT_FALSE(std::filesystem::exists(stale));
}

// A broadcast from an account that does not serve the machine is dropped,
// even where the listening socket lets every account send (as one bound
// under a umask of 0 would): only the machine's own accounts reach its
// windows.
TEST_F(WinUser, BroadcastsOfAnotherAccountAreDropped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch a sender to another account";
    // Lets the other account pass through the test root on its way to the socket.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    Recorder& r = recorder();
    HWND top = make_window(r);
    ASSERT_TRUE(top);
    const std::string dir = root() + "/run/broadcast";
    // The listening socket carries this process's id as its name. Opening it to everyone makes
    // sure that file permissions are not what stops the datagram.
    ASSERT_EQ(chmod((dir + "/" + std::to_string(getpid())).c_str(), 0777), 0);
    // WM_POWERBROADCAST with PBT_APMSUSPEND, in the broadcast's datagram.
    const std::string suspend = "1802000000000000" "0400000000000000" "0000000000000000";
    // Success here means that the socket took the datagram, so a count of 0 at the end shows it
    // was dropped on receipt and not lost on the way.
    ASSERT_EQ(run_helper({"as_nobody", "send_to_sockets", dir, suspend}), 0) << "the datagram did not reach the socket";
    // Root's own broadcast, sent after it, comes through.
    ASSERT_EQ(run_helper({"broadcast", std::to_string(WM_POWERBROADCAST), std::to_string(PBT_APMRESUMEAUTOMATIC), "0"}),
              0);
    // This broadcast went through the same socket after the other one, so once it arrives the
    // earlier datagram has been dealt with.
    ASSERT_TRUE(pump_until([&] { return r.count(top, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC) > 0; }));
    drain();
    EXPECT_EQ(r.count(top, WM_POWERBROADCAST, PBT_APMSUSPEND), 0);
}

// ---- Resources and message boxes ----------------------------------------

TEST_F(WinUser, SystemIconsCursorsAndBrushesAreHandles) {
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(CreateSolidBrush(RGB(0xC0, 0xC0, 0xC0)), nullptr);
    EXPECT_NE(GetStockObject(WHITE_BRUSH), nullptr);
    SetLastError(0);
    // With a null instance only the predefined system icons exist, and 1 is not the id of one.
    EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    SetLastError(0);
    // The same cursor id fails once an instance is named, since the search then goes to that
    // module's resources.
    EXPECT_EQ(LoadCursorW(reinterpret_cast<HINSTANCE>(0x1000), IDC_ARROW), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(WinUser, MessageBoxesGoToTheEventLogAndAnswerOk) {
    struct Case {
        UINT type;
        const char* event_type;
    };
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION, "Information"},
        {MB_OK | MB_ICONERROR, "Error"},
        {MB_YESNO | MB_ICONWARNING, "Warning"},
    };
    for (const Case& c : cases) {
        // A value unlike any the call would leave behind, so a changed last error is noticed.
        SetLastError(1234);
        // The answer is IDOK for the yes/no box too, because nobody is there to choose; callers
        // that test for IDYES will not see it.
        EXPECT_EQ(MessageBoxW(nullptr, L"GetMessage failed\twith 5", L"Message Window", c.type), IDOK);
        EXPECT_EQ(GetLastError(), 1234u) << "showing the box keeps the error being shown";
    }
    EXPECT_EQ(MessageBoxA(nullptr, "ansi text", "ansi caption", MB_OK), IDOK);

    std::ifstream log(root() + "/drive_c/Windows/Logs/EventLog.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // One line for each case and one for the ANSI box.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The fields are separated by tabs, so the surrounding tabs pin the event type to a whole
        // field.
        EXPECT_NE(lines[i].find("\tApplication Popup\t" + std::string(cases[i].event_type) + "\t"), std::string::npos)
            << lines[i];
        // The caption comes before the text, and the tab inside the text is written as a backslash
        // and a t, which keeps it from being taken for a field separator.
        EXPECT_NE(lines[i].find("Message Window | GetMessage failed\\twith 5"), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines.back().find("ansi caption | ansi text"), std::string::npos) << lines.back();
}

}  // namespace
