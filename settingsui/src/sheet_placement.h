// How a property sheet grows to take a page: given the sheet's tab control,
// the page's Qt container and the page window (screen coordinates), where
// the page window and the container go and how far the sheet grows; and the
// same rules carried out on the host's windows.
#pragma once
#include <platform/windows.h>

// The sheet's message that answers its tab control.
constexpr UINT PSM_GETTABCONTROL = WM_USER + 116;
// The sheet's Apply button.
constexpr int ID_APPLY_NOW = 12321;

struct SheetPlacement {
    SIZE pageWindowSize{};  // the container plus a 6-pixel border each side
    POINT containerAt{};    // the container inside the page window
    bool grow = false;      // the tab control is too small for the page
    SIZE tabSize{};         // the tab control's new size when it grows
};

// frame is the dialog frame (SM_CXDLGFRAME, SM_CYDLGFRAME).
SheetPlacement PlaceInSheet(const RECT& tab, const RECT& container, const RECT& page, SIZE frame);
// How far the sheet, and its buttons, move once the tab control has grown to newTab.
POINT SheetGrowth(const RECT& tab, const RECT& newTab);

// Sizes the page window round the container, puts the container in it and,
// when the tab control is too small, grows the tab control and the sheet
// (the page window's parent) and moves the sheet's buttons by the growth.
void FitSheet(HWND pageWindow, HWND container);
