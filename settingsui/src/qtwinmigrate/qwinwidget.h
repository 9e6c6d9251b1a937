// The part of QtWinMigrate's QWinWidget the property pages use: a Qt
// container that stands in a native window of the host. It owns a native
// child window of that window, kept the container's size; where the host or
// the sheet moves or sizes the child, the container follows on screen.
#pragma once
#include <platform/windows.h>

#include <QWidget>

class QWinWidget : public QWidget {
public:
    explicit QWinWidget(HWND parentWindow);
    ~QWinWidget() override;

    HWND parentWindow() const { return m_parentWindow; }
    // The native child window standing for the container; null when the
    // parent window was no window.
    HWND hwnd() const { return m_window; }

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
    bool m_following = false;
};
