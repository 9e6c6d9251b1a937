// The property-sheet host with the real settings plug-in loaded in the test's
// process, and the Qt widgets of its pages found by their object names.
#pragma once
#include "property_sheet.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace propsheettest {

// The one widget with the object name among the pages' widgets, or null.
template <typename T>
T* PageWidget(const char* name) {
    T* found = nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->objectName() != QLatin1String(name)) continue;
        if (auto* typed = qobject_cast<T*>(widget)) {
            if (found) return nullptr;
            found = typed;
        }
    }
    return found;
}

inline RECT WindowRect(HWND window) {
    RECT rect{-1, -1, -1, -1};
    GetWindowRect(window, &rect);
    return rect;
}

inline bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::string Text(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Sends a button's command to the sheet as the button would, and takes the
// WM_QUIT a closing sheet leaves, so the test thread's queue stays empty.
inline void Press(const PropertySheet& sheet, int id) {
    SendMessageW(sheet.Sheet(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

}  // namespace propsheettest
