// The part of QtWinMigrate's QWinWidget the property pages use: a Qt
// container that stands in a native window of the host. It owns a native
// child window of that window, kept the container's size; where the host or
// the sheet moves or sizes the child, the container follows on screen.
// Native windows are not drawn on this system: a host that draws its native
// window with Qt answers WM_QTWINMIGRATE_HOSTWIDGET on it with the QWidget
// that stands for it, and the container then lives in that widget, placed
// where its native window stands in the native parent. Without that answer
// the container is a window of its own at the native window's screen place.
#pragma once
#include <platform/windows.h>

#include <QPointer>
#include <QWidget>

// Sent to the container's native parent window; the answer is the QWidget*
// that draws that window, or 0.
constexpr UINT WM_QTWINMIGRATE_HOSTWIDGET = WM_APP + 0x3A51;

class QWinWidget : public QWidget {
public:
    explicit QWinWidget(HWND parentWindow);
    ~QWinWidget() override;

    HWND parentWindow() const { return m_parentWindow; }
    // The native child window standing for the container; null when the
    // parent window was no window.
    HWND hwnd() const { return m_window; }

    void setVisible(bool visible) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The container's place on screen, taken from the native window.
    void FollowNativeWindow();

    HWND m_parentWindow;
    HWND m_window = nullptr;
    // The host's widget for m_parentWindow, when the host draws it.
    QPointer<QWidget> m_hostWidget;
    bool m_following = false;
};
