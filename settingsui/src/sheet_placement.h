// How a property sheet grows to take a page: given the sheet's tab control,
// the page's Qt container and the page window (screen coordinates), where
// the page window and the container go and how far the sheet grows.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>

struct SheetPlacement {
    QSize pageWindowSize;  // the container plus a 6-pixel border each side
    QPoint containerAt;    // the container inside the page window
    bool grow = false;     // the tab control is too small for the page
    QSize tabSize;         // the tab control's new size when it grows
};

// frame is the dialog frame (SM_CXDLGFRAME, SM_CYDLGFRAME).
SheetPlacement PlaceInSheet(const QRect& tab, const QRect& container, const QRect& page, QSize frame);
// How far the sheet, and its buttons, move once the tab control has grown to newTab.
QPoint SheetGrowth(const QRect& tab, const QRect& newTab);
