// The window manager's process-wide state: thread queues, windows and window
// classes, all under one lock (as a window manager has one critical section).
// Window procedures and timer procedures are never called with it held.
#pragma once
#include <platform/winuser.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "wake_word.h"

namespace platform::user {

using Clock = std::chrono::steady_clock;

struct Queue;

// A message sent from another thread, waiting to be run by the receiver.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wp = 0;
    LPARAM lp = 0;
    LRESULT result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;  // its cv is notified when done
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT interval = 0;
    TIMERPROC proc = nullptr;
    Clock::time_point due;
};

struct Queue {
    DWORD tid = 0;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    // Bumped whenever timers change, so a wait that sized its sleep for the
    // next due timer sizes it again.
    uint64_t timer_epoch = 0;
    // QS_* bits of what arrived since GetQueueStatus last looked.
    UINT new_bits = 0;
    std::condition_variable cv;
    // MsgWaitForMultipleObjects sleeps here beside its kernel objects.
    WakeWord wake{};
};

struct WindowClass {
    std::wstring name;
    std::wstring key;  // folded for case-insensitive lookup
    ATOM atom = 0;
    WNDCLASSEXW info{};
    int windows = 0;
};

struct Window {
    HWND hwnd = nullptr;
    std::shared_ptr<WindowClass> cls;
    std::shared_ptr<Queue> queue;  // of the owning thread
    WNDPROC proc = nullptr;
    LONG_PTR userdata = 0;
    LONG_PTR id = 0;
    DWORD style = 0;
    DWORD exstyle = 0;
    HINSTANCE instance = nullptr;
    HWND parent = nullptr;  // NULL, HWND_MESSAGE or a window
    std::vector<unsigned char> extra;  // cbWndExtra bytes
    std::string root;  // machine root when created: its broadcasts reach the window
    bool destroying = false;
    // Position in the parent's client area (screen for top-level windows) and size.
    LONG x = 0, y = 0, cx = 0, cy = 0;
    // What was invalidated and not yet validated, in client coordinates.
    bool has_update = false;
    RECT update{};

    DWORD tid() const { return queue->tid; }
    bool top_level() const { return parent == nullptr && !(style & WS_CHILD); }
};

struct State {
    std::mutex mu;
    std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
    std::map<HWND, std::shared_ptr<Window>> windows;
    std::map<ATOM, std::shared_ptr<WindowClass>> classes;
    uint64_t next_hwnd = 0x10;
    HWND update_locked = nullptr;  // LockWindowUpdate's window
    UINT_PTR next_thread_timer = 0x7FFF;
};

// The window filter of GetMessage/PeekMessage: NULL takes everything, -1
// only thread messages, a window only that window's messages.
inline const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline bool window_matches(HWND msg_hwnd, HWND filter) {
    if (filter == nullptr) return true;
    if (filter == kThreadOnly) return msg_hwnd == nullptr;
    return msg_hwnd == filter;
}

State& state();
DWORD current_tid();

// The calling thread's queue, made on first use. Takes the lock.
std::shared_ptr<Queue> current_queue();
// The queue of a thread of this process, or nullptr when it has none.
std::shared_ptr<Queue> find_queue_locked(DWORD tid);

// Live (not yet fully destroyed) window, or nullptr with
// ERROR_INVALID_WINDOW_HANDLE set.
std::shared_ptr<Window> find_window_locked(HWND hwnd);

// Appends a posted message and wakes the queue's waiters.
bool post_locked(Queue& q, HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Wakes whoever waits for the queue: GetMessage and WaitMessage on its
// condition variable, MsgWaitForMultipleObjects on its wake word.
void notify_queue_locked(Queue& q);

// Runs one message sent from another thread, if any (drops and retakes the
// lock around the window procedure). Returns whether one was run.
bool receive_sent(std::unique_lock<std::mutex>& lock, Queue& q);

// Calls the window's procedure on the calling thread (lock not held).
LRESULT call_window(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// Timers (winuser_timer.cpp).
// Earliest time one of the queue's timers matching the window filter falls
// due, or Clock::time_point::max().
Clock::time_point next_timer_locked(const Queue& q, HWND filter);
// Makes a WM_TIMER for the earliest due timer matching the filter; when
// remove is set the timer starts its next period.
bool take_timer_locked(Queue& q, HWND filter, bool remove, MSG* out);
void kill_window_timers_locked(Queue& q, HWND hwnd);

// Whether the queue holds anything the QS_* mask asks for.
bool has_input_locked(const Queue& q, UINT mask);

// Broadcasts (winuser_broadcast.cpp): makes sure this process listens for
// broadcasts of the given machine root.
void ensure_broadcast_listener(const std::string& root);

}  // namespace platform::user
