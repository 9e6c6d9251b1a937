// The sheet's growth rules for a page that needs more room than the tab
// control offers.
#include "sheet_placement.h"

#include <algorithm>

namespace {

// Fits a property sheet round a page container: the page window is sized to the container plus a
// margin, and if the tab control is then too small, the tab, the sheet and its buttons grow with
// it. PlaceInSheet and SheetGrowth do the arithmetic on plain rectangles, without touching
// windows. FitSheet measures the windows, applies the results and holds back the sheet's drawing
// meanwhile.
LONG Width(const RECT& rect) { return rect.right - rect.left; }
LONG Height(const RECT& rect) { return rect.bottom - rect.top; }

}  // namespace

SheetPlacement PlaceInSheet(const RECT& tab, const RECT& container, const RECT& page, SIZE frame) {
    SheetPlacement placement;
    // Leaves 6 pixels on each side: a container of 300 by 200 gives a page window of 312 by 212,
    // with the container at 6, 6.
    placement.pageWindowSize = SIZE{Width(container) + 12, Height(container) + 12};
    placement.containerAt = POINT{6, 6};
    const LONG neededWidth = Width(container) + 12 + frame.cx + (tab.left - page.left);
    const LONG neededHeight = Height(container) + 12 + frame.cy + (tab.top - page.top);
    // An exact fit does not grow; one side being too small is enough to.
    placement.grow = !(neededWidth <= Width(tab) && neededHeight <= Height(tab));
    // Each side takes the larger value, so the tab never shrinks: 420 by 250 needed in a tab of
    // 400 by 300 gives 420 by 300.
    placement.tabSize = SIZE{std::max(neededWidth, Width(tab)), std::max(neededHeight, Height(tab))};
    return placement;
}

POINT SheetGrowth(const RECT& tab, const RECT& newTab) {
    return POINT{newTab.right - tab.right, newTab.bottom - tab.bottom};
}

void FitSheet(HWND pageWindow, HWND container) {
    HWND sheet = GetParent(pageWindow);
    if (!sheet || !container) return;
    // Drawing stays locked until the call with null, so each return below this line has to make
    // that call.
    LockWindowUpdate(sheet);
    HWND tab = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETTABCONTROL, 0, 0));
    RECT sheetRect{}, tabRect{}, containerRect{}, pageRect{};
    GetWindowRect(sheet, &sheetRect);
    GetWindowRect(container, &containerRect);
    GetWindowRect(pageWindow, &pageRect);
    // Without a tab control its rectangle stays all zero; the page window and container are still
    // placed, but the growing is skipped.
    const bool hasTab = tab && GetWindowRect(tab, &tabRect);

    const SheetPlacement placement = PlaceInSheet(
        tabRect, containerRect, pageRect, SIZE{GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME)});
    SetWindowPos(pageWindow, nullptr, 0, 0, placement.pageWindowSize.cx, placement.pageWindowSize.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW);
    SetWindowPos(container, nullptr, placement.containerAt.x, placement.containerAt.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_SHOWWINDOW);
    // A sheet that does not name its tab control cannot be grown.
    if (!hasTab || !placement.grow) {
        LockWindowUpdate(nullptr);
        return;
    }
    SetWindowPos(tab, nullptr, 0, 0, placement.tabSize.cx, placement.tabSize.cy, SWP_NOMOVE | SWP_NOZORDER);
    RECT grownTab{};
    // The tab is measured again because a window may not take exactly the size asked for; the
    // sheet and buttons follow the growth that really happened.
    GetWindowRect(tab, &grownTab);
    const POINT growth = SheetGrowth(tabRect, grownTab);
    SetWindowPos(sheet, nullptr, 0, 0, Width(sheetRect) + growth.x, Height(sheetRect) + growth.y,
                 SWP_NOMOVE | SWP_NOZORDER);
    // Buttons the sheet does not have are skipped. The others move by the growth, so a tab grown
    // by 20 across and 0 down shifts each one 20 to the right.
    for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP}) {
        HWND button = GetDlgItem(sheet, id);
        RECT buttonRect{};
        if (!button || !GetWindowRect(button, &buttonRect)) continue;
        POINT at{buttonRect.left, buttonRect.top};
        // GetWindowRect gives screen coordinates, while SetWindowPos places a child relative to
        // its parent's client area.
        ScreenToClient(sheet, &at);
        SetWindowPos(button, nullptr, at.x + growth.x, at.y + growth.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    LockWindowUpdate(nullptr);
    InvalidateRect(sheet, nullptr, TRUE);
}
