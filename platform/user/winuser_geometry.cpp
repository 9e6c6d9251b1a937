// Where windows are and how big: parents, rectangles in screen and client
// coordinates, moves and resizes, control ids, the update lock and the
// update rectangle that invalidation leaves behind.
#include <algorithm>

#include "object.h"
#include "winuser_state.h"

namespace platform::user {
namespace {

// The screen position of the window's client origin: its own position plus
// the client origins of the parents it is a child of.
POINT client_origin_locked(const Window& w) {
    // For a window without WS_CHILD this is already the screen position. For a child it is
    // relative to the parent's client origin, so the loop has to add the ancestors.
    POINT at{w.x, w.y};
    const Window* child = &w;
    // The style tested is that of the last window added, so the first ancestor without WS_CHILD is
    // still counted before the walk stops. A child at (10, 20) in a top-level window at (100, 50)
    // gives (110, 70).
    while (child->style & WS_CHILD) {
        auto parent = state().windows.find(child->parent);
        // A parent that is not in the map ends the walk, and the sum so far is returned.
        if (parent == state().windows.end()) break;
        child = parent->second.get();
        at.x += child->x;
        at.y += child->y;
    }
    return at;
}

// Windows have no frame here: the client area is the full cx by cy, the same size GetWindowRect
// reports.
RECT client_rect(const Window& w) { return RECT{0, 0, w.cx, w.cy}; }

// Right and bottom edges are exclusive, so rectangles that only touch do not intersect. The result
// is built in a local first, which lets out point at one of the inputs, as add_update_locked does;
// on false, out is left untouched.
bool intersect(const RECT& a, const RECT& b, RECT* out) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) return false;
    *out = r;
    return true;
}

// The caller holds state().mu. A null rect means the whole client area; any other is clipped to
// it, and one wholly outside adds nothing.
void add_update_locked(Window& w, const RECT* rect) {
    RECT area = client_rect(w);
    if (rect && !intersect(*rect, area, &area)) return;
    // A null rect skips the intersection, so a window of zero width or height has to be caught
    // here.
    if (area.left >= area.right || area.top >= area.bottom) return;
    if (!w.has_update) {
        w.update = area;
        w.has_update = true;
        return;
    }
    // One bounding rectangle stands for all the pending areas, so it can cover parts nobody
    // invalidated: (0, 0, 10, 10) and (50, 50, 60, 60) become (0, 0, 60, 60).
    w.update = RECT{std::min(w.update.left, area.left), std::min(w.update.top, area.top),
                    std::max(w.update.right, area.right), std::max(w.update.bottom, area.bottom)};
}

}  // namespace
}  // namespace platform::user

using namespace platform;
using namespace platform::user;

extern "C" {

// The parent field holds a child's parent or a pop-up's owner, and the style decides whether it is
// reported. HWND_MESSAGE is a marker, not a window, so it is reported as no parent.
HWND WINAPI GetParent(HWND hWnd) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return nullptr;
    // A child's parent, or the owner of a pop-up; an overlapped window has neither.
    if ((w->style & WS_CHILD) || (w->style & WS_POPUP)) return w->parent == HWND_MESSAGE ? nullptr : w->parent;
    return nullptr;
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const POINT at = client_origin_locked(*w);
    *lpRect = RECT{at.x, at.y, at.x + w->cx, at.y + w->cy};
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return FALSE;
    if (!lpRect) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = client_rect(*w);
    return TRUE;
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w || !lpPoint) return FALSE;
    const POINT at = client_origin_locked(*w);
    lpPoint->x += at.x;
    lpPoint->y += at.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w || !lpPoint) return FALSE;
    const POINT at = client_origin_locked(*w);
    lpPoint->x -= at.x;
    lpPoint->y -= at.y;
    return TRUE;
}

// The fields change under the lock, but the messages go out after it is released, because a window
// procedure may call back into functions that take the same lock.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    (void)hWndInsertAfter;
    bool moved = false, sized = false;
    LONG x = 0, y = 0, width = 0, height = 0;
    {
        std::lock_guard lock(state().mu);
        auto w = find_window_locked(hWnd);
        if (!w) return FALSE;
        if (!(uFlags & SWP_NOMOVE) && (w->x != X || w->y != Y)) {
            w->x = X;
            w->y = Y;
            moved = true;
        }
        if (!(uFlags & SWP_NOSIZE)) {
            // Negative sizes become zero before the comparison, so asking for -5 on a window of
            // zero width is no change and sends no WM_SIZE.
            const LONG newWidth = std::max(cx, 0), newHeight = std::max(cy, 0);
            if (w->cx != newWidth || w->cy != newHeight) {
                w->cx = newWidth;
                w->cy = newHeight;
                sized = true;
            }
        }
        if (uFlags & SWP_SHOWWINDOW) w->style |= WS_VISIBLE;
        // Hiding is applied after showing, so it wins when both flags are given.
        if (uFlags & SWP_HIDEWINDOW) w->style &= ~DWORD(WS_VISIBLE);
        x = w->x;
        y = w->y;
        width = w->cx;
        height = w->cy;
    }
    // Both messages use the values copied under the lock, whatever a WM_MOVE handler does to the
    // window. MAKELPARAM keeps the low 16 bits of each value: (100, 50) travels as 0x00320064.
    if (moved) SendMessageW(hWnd, WM_MOVE, 0, MAKELPARAM(x, y));
    if (sized) SendMessageW(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    // Neither SWP_NOMOVE nor SWP_NOSIZE is set, so position and size both apply.
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW);
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, flags);
}

BOOL WINAPI IsWindowVisible(HWND hWnd) {
    std::lock_guard lock(state().mu);
    auto found = state().windows.find(hWnd);
    if (found == state().windows.end()) return FALSE;
    // Visible only when its parents are.
    for (const Window* w = found->second.get();;) {
        if (!(w->style & WS_VISIBLE)) return FALSE;
        // The walk ends at the first window that is not a child, so a pop-up's owner has no say in
        // its visibility.
        if (!(w->style & WS_CHILD)) return TRUE;
        auto parent = state().windows.find(w->parent);
        if (parent == state().windows.end()) return TRUE;
        w = parent->second.get();
    }
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    std::lock_guard lock(state().mu);
    if (!find_window_locked(hDlg)) return nullptr;
    // Handles grow with creation, so the map's order is creation order.
    for (const auto& [hwnd, w] : state().windows) {
        // Only direct children match, and among duplicate ids the oldest one not being destroyed
        // is returned.
        if (w->parent == hDlg && (w->style & WS_CHILD) && !w->destroying && w->id == nIDDlgItem) return hwnd;
    }
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hWnd) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w || !(w->style & WS_CHILD)) return 0;
    return static_cast<int>(w->id);
}

BOOL WINAPI LockWindowUpdate(HWND hWndLock) {
    std::lock_guard lock(state().mu);
    State& s = state();
    // Null releases the lock whichever window holds it.
    if (!hWndLock) {
        s.update_locked = nullptr;
        return TRUE;
    }
    if (!find_window_locked(hWndLock)) return FALSE;
    // One window holds the lock at a time. Locking the same window again succeeds but does not
    // nest, so a single null call releases it.
    if (s.update_locked && s.update_locked != hWndLock) {
        SetLastError(ERROR_SCREEN_ALREADY_LOCKED);
        return FALSE;
    }
    s.update_locked = hWndLock;
    return TRUE;
}

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    (void)bErase;
    std::lock_guard lock(state().mu);
    if (!hWnd) {
        // Every window is to be drawn again.
        for (auto& [hwnd, w] : state().windows) add_update_locked(*w, nullptr);
        return TRUE;
    }
    auto w = find_window_locked(hWnd);
    if (!w) return FALSE;
    add_update_locked(*w, lpRect);
    return TRUE;
}

// Clearing has_update leaves the old rectangle in update, so that field means something only while
// the flag is set. With (10, 10, 50, 50) pending, validating (0, 0, 50, 50) clears it, while (0,
// 0, 40, 50) changes nothing.
BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return FALSE;
    // The update rectangle is kept as one rectangle: validating part of it
    // leaves it whole unless the part covers it.
    if (!lpRect || (lpRect->left <= w->update.left && lpRect->top <= w->update.top &&
                    lpRect->right >= w->update.right && lpRect->bottom >= w->update.bottom))
        w->has_update = false;
    return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase) {
    (void)bErase;
    std::lock_guard lock(state().mu);
    auto w = find_window_locked(hWnd);
    if (!w) return FALSE;
    // Reading does not clear the pending update; ValidateRect does that.
    if (lpRect) *lpRect = w->has_update ? w->update : RECT{0, 0, 0, 0};
    return w->has_update ? TRUE : FALSE;
}

int WINAPI GetSystemMetrics(int nIndex) {
    switch (nIndex) {
        case SM_CXSCREEN: return 1024;
        case SM_CYSCREEN: return 768;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 3;
        default: return 0;
    }
}

}  // extern "C"
