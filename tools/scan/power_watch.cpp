// The power watch's window and message loop.
#include "power_watch.h"

#include <platform/windows.h>

namespace scancli {

namespace {

constexpr wchar_t kClassName[] = L"power watch";

// The user data is null until run() stores the callback's address, so a broadcast that comes
// earlier is answered but not passed on.
LRESULT CALLBACK PowerWatchProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg != WM_POWERBROADCAST) return DefWindowProcW(hWnd, msg, wParam, lParam);
    auto* on_event = reinterpret_cast<std::function<void(unsigned)>*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (on_event) (*on_event)(unsigned(wParam));
    return TRUE;
}

}  // namespace

PowerWatch::PowerWatch(std::function<void(unsigned)> on_event) : on_event_(std::move(on_event)) {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread(&PowerWatch::run, this);
    // Returns once the thread has its message queue and thread_id_ is set, which the destructor
    // needs to post the quit.
    if (ready_) WaitForSingleObject(ready_, INFINITE);
}

PowerWatch::~PowerWatch() {
    if (thread_id_) PostThreadMessageW(DWORD(thread_id_), WM_QUIT, 0, 0);
    // Joined before the members go, because the window holds a pointer to on_event_.
    thread_.join();
    if (ready_) CloseHandle(ready_);
}

void PowerWatch::run() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PowerWatchProc;
    wc.lpszClassName = kClassName;
    const bool registered = RegisterClassExW(&wc) != 0;
    // Never shown, yet a real top-level window without a parent: message-only windows get no
    // broadcasts.
    HWND window = registered ? CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                               1, 1, nullptr, nullptr, nullptr, nullptr)
                             : nullptr;
    if (window) SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&on_event_));
    MSG msg;
    // The queue exists before the owner may post the quit to it.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    thread_id_ = GetCurrentThreadId();
    if (ready_) SetEvent(ready_);
    // Without the window the program only misses the broadcasts.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    // Only the thread that created a window can destroy it, and the class cannot be unregistered
    // while a window of it exists.
    if (window) DestroyWindow(window);
    if (registered) UnregisterClassW(kClassName, nullptr);
}

}  // namespace scancli
