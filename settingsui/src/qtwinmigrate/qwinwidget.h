// The part of QtWinMigrate's QWinWidget the property pages use: a Qt
// container that stands in a native window of the host.
#pragma once
#include <platform/windows.h>

#include <QWidget>

class QWinWidget : public QWidget {
public:
    explicit QWinWidget(HWND parentWindow) : m_parentWindow(parentWindow) {}
    HWND parentWindow() const { return m_parentWindow; }

private:
    HWND m_parentWindow;
};
