// The sheet's growth rules for a page that needs more room than the tab
// control offers.
#include "sheet_placement.h"

#include <algorithm>

SheetPlacement PlaceInSheet(const QRect& tab, const QRect& container, const QRect& page, QSize frame) {
    SheetPlacement placement;
    placement.pageWindowSize = QSize(container.width() + 12, container.height() + 12);
    placement.containerAt = QPoint(6, 6);
    const int neededWidth = container.width() + 12 + frame.width() + (tab.left() - page.left());
    const int neededHeight = container.height() + 12 + frame.height() + (tab.top() - page.top());
    placement.grow = !(neededWidth <= tab.width() && neededHeight <= tab.height());
    placement.tabSize = QSize(std::max(neededWidth, tab.width()), std::max(neededHeight, tab.height()));
    return placement;
}

QPoint SheetGrowth(const QRect& tab, const QRect& newTab) {
    return QPoint((newTab.x() + newTab.width()) - (tab.x() + tab.width()),
                  (newTab.y() + newTab.height()) - (tab.y() + tab.height()));
}
