// Windows: creation and destruction with their messages, the default
// procedure and the per-window values. Windows are never drawn.
#include <cstring>
#include <unistd.h>

#include "object.h"
#include "root.h"
#include "winuser_state.h"

#ifndef ERROR_TLW_WITH_WSCHILD
// Keeps a table of windows behind one lock and runs each window's life through its procedure.
// Creation registers the window under the lock, then releases it to send WM_NCCREATE and
// WM_CREATE. Destruction marks the window, clears its timers and posted messages, sends its last
// messages and only then takes it out of the table. Procedures run without the lock, so a window
// may change or vanish between two steps.
#define ERROR_TLW_WITH_WSCHILD 1406L
#endif

namespace platform::user {

std::shared_ptr<WindowClass> find_class_locked(LPCWSTR name, HINSTANCE instance);  // winuser_class.cpp

namespace {

// Window handles are 2 mod 4, so they can never be taken for kernel
// handles (multiples of 4) nor the reverse.
HWND new_hwnd_locked() {
    // The caller holds the state lock, which guards the counter. With next_hwnd at 5 the handle is
    // 5 << 2 | 2 = 22, and the next one is 26.
    State& s = state();
    HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(s.next_hwnd << 2 | 2));
    s.next_hwnd++;
    return h;
}

// Takes the state lock itself, so call it with the lock released. A handle already gone returns
// early, which keeps the class's window count from dropping twice. The count is lowered before the
// erase, which may free the window.
void forget_window(HWND hwnd) {
    std::lock_guard lock(state().mu);
    auto it = state().windows.find(hwnd);
    if (it == state().windows.end()) return;
    if (state().update_locked == hwnd) state().update_locked = nullptr;
    it->second->cls->windows--;
    state().windows.erase(it);
}

// Reads or writes a value of the window; returns false with the last error
// set for an unknown index.
bool window_value(Window& w, int index, LONG_PTR* get, const LONG_PTR* set) {
    auto swap_ptr = [&](LONG_PTR& field) {
        *get = field;
        if (set) field = *set;
    };
    // Styles are 32-bit values and read back sign-extended.
    auto swap_long = [&](DWORD& field) {
        *get = static_cast<LONG>(field);
        if (set) field = static_cast<DWORD>(*set);
    };
    switch (index) {
        case GWLP_WNDPROC:
            *get = reinterpret_cast<LONG_PTR>(w.proc);
            if (set) w.proc = reinterpret_cast<WNDPROC>(*set);
            return true;
        case GWLP_HINSTANCE:
            *get = reinterpret_cast<LONG_PTR>(w.instance);
            if (set) w.instance = reinterpret_cast<HINSTANCE>(*set);
            return true;
        case GWLP_USERDATA: swap_ptr(w.userdata); return true;
        case GWLP_ID: swap_ptr(w.id); return true;
        case GWL_STYLE: swap_long(w.style); return true;
        case GWL_EXSTYLE: swap_long(w.exstyle); return true;
        default: break;
    }
    // The index counts bytes, and the whole value must fit: with 16 extra bytes and 8-byte values,
    // 8 passes (8 + 8 = 16) and 9 fails. The sign test comes first, since -8 as a size_t would
    // wrap to 0 in the sum and pass. memcpy is used because the index need not be aligned.
    if (index >= 0 && size_t(index) + sizeof(LONG_PTR) <= w.extra.size()) {
        std::memcpy(get, w.extra.data() + index, sizeof(LONG_PTR));
        if (set) std::memcpy(w.extra.data() + index, set, sizeof(LONG_PTR));
        return true;
    }
    set_last_error(ERROR_INVALID_INDEX);
    return false;
}

}  // namespace
}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                            int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    auto q = current_queue();
    auto w = std::make_shared<Window>();
    // Top-level windows hear the broadcasts of the machine they were made on.
    std::string root;
    if (!hWndParent && !(dwStyle & WS_CHILD)) {
        root = machine_root();
        ensure_broadcast_listener(root);
    }
    {
        std::lock_guard lock(state().mu);
        auto cls = find_class_locked(lpClassName, hInstance);
        if (!cls) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (hWndParent && hWndParent != HWND_MESSAGE && !find_window_locked(hWndParent)) return nullptr;
        if ((dwStyle & WS_CHILD) && !hWndParent) {
            SetLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        w->hwnd = new_hwnd_locked();
        w->cls = cls;
        w->queue = q;
        w->proc = cls->info.lpfnWndProc;
        w->style = dwStyle;
        w->exstyle = dwExStyle;
        w->instance = hInstance;
        w->parent = hWndParent;
        if (dwStyle & WS_CHILD) w->id = reinterpret_cast<LONG_PTR>(hMenu);
        // Default placement has nowhere better to go than the origin.
        w->x = X == CW_USEDEFAULT ? 0 : X;
        w->y = Y == CW_USEDEFAULT ? 0 : Y;
        w->cx = nWidth == CW_USEDEFAULT || nWidth < 0 ? 0 : nWidth;
        w->cy = nHeight == CW_USEDEFAULT || nHeight < 0 ? 0 : nHeight;
        w->extra.assign(size_t(cls->info.cbWndExtra), 0);
        w->root = std::move(root);
        cls->windows++;
        state().windows[w->hwnd] = w;
    }
    HWND hwnd = w->hwnd;
    // Height comes before width and Y before X in this structure. It carries the caller's raw
    // arguments, so the procedure sees CW_USEDEFAULT where the window holds 0. Its address is good
    // only during the two calls below.
    CREATESTRUCTW cs{lpParam, hInstance, hMenu, hWndParent, nHeight, nWidth, Y, X, LONG(dwStyle),
                     lpWindowName, lpClassName, dwExStyle};
    // The window is already in the table and the lock is free, so the procedure can use the handle
    // with the functions here. A zero answer drops the window without WM_DESTROY, while -1 from
    // WM_CREATE goes through DestroyWindow.
    if (!call_window(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        forget_window(hwnd);
        return nullptr;
    }
    if (call_window(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // The procedure may have destroyed the window while it was being made.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    std::vector<HWND> children;
    {
        std::lock_guard lock(state().mu);
        auto w = find_window_locked(hWnd);
        if (!w) return FALSE;
        if (w->tid() != current_tid()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        // A procedure that calls DestroyWindow again from WM_DESTROY ends here, so the messages
        // are not sent twice.
        if (w->destroying) return TRUE;
        w->destroying = true;
        kill_window_timers_locked(*w->queue, hWnd);
        // Messages still posted to the window are dropped with it.
        std::erase_if(w->queue->posted, [&](const MSG& m) { return m.hwnd == hWnd; });
        // Only handles are gathered under the lock; destroying a child takes the lock again and
        // erases from this very map.
        for (auto& [h, other] : state().windows)
            if (other->parent == hWnd && other->queue == w->queue) children.push_back(h);
    }
    // The window hears WM_DESTROY before its children go and WM_NCDESTROY after, and stays in the
    // table until both return. A child its procedure already destroyed is simply not found.
    call_window(hWnd, WM_DESTROY, 0, 0);
    for (HWND child : children) DestroyWindow(child);
    call_window(hWnd, WM_NCDESTROY, 0, 0);
    forget_window(hWnd);
    return TRUE;
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    (void)wParam;
    (void)lParam;
    switch (Msg) {
        // CreateWindowExW gives up on 0 here, so the default must be TRUE. For WM_CREATE the 0 of
        // the default case is enough, as only -1 fails it.
        case WM_NCCREATE: return TRUE;
        case WM_CLOSE: DestroyWindow(hWnd); return 0;
        case WM_QUERYENDSESSION: return TRUE;
        default: return 0;
    }
}

BOOL WINAPI IsWindow(HWND hWnd) {
    std::lock_guard lock(state().mu);
    return state().windows.count(hWnd) ? TRUE : FALSE;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    LONG_PTR value = 0;
    if (!w || !window_value(*w, nIndex, &value, nullptr)) return 0;
    return value;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    LONG_PTR previous = 0;
    if (!w || !window_value(*w, nIndex, &previous, &dwNewLong)) return 0;
    return previous;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return 0;
    if (lpdwProcessId) *lpdwProcessId = static_cast<DWORD>(getpid());
    return w->tid();
}

BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return FALSE;
    BOOL was_visible = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    // Every command but SW_HIDE sets the bit, SW_MINIMIZE included; the answer is the state before
    // the call.
    if (nCmdShow == SW_HIDE)
        w->style &= ~DWORD(WS_VISIBLE);
    else
        w->style |= WS_VISIBLE;
    return was_visible;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    // Nothing is ever painted; only the handle is checked.
    std::lock_guard lock(state().mu);
    return find_window_locked(hWnd) ? TRUE : FALSE;
}

}  // extern "C"
