// The container's native window and the two-way link between its geometry
// and the Qt widget's.
#include "qwinwidget.h"

#include <QResizeEvent>

namespace {

const wchar_t kWindowClass[] = L"QWinWidget";

// One window class per process, registered by the first container.
bool RegisterContainerClass(WNDPROC procedure) {
    static const bool registered = [procedure] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    return registered;
}

}  // namespace

QWinWidget::QWinWidget(HWND parentWindow) : m_parentWindow(parentWindow) {
    if (!parentWindow || !RegisterContainerClass(&QWinWidget::WindowProc)) return;
    if (auto* host = reinterpret_cast<QWidget*>(SendMessageW(parentWindow, WM_QTWINMIGRATE_HOSTWIDGET, 0, 0))) {
        m_hostWidget = host;
        setParent(host);
    }
    m_window = CreateWindowExW(0, kWindowClass, L"", WS_CHILD, 0, 0, 0, 0, parentWindow, nullptr, nullptr, nullptr);
    if (!m_window) return;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    FollowNativeWindow();
}

QWinWidget::~QWinWidget() {
    if (m_window && IsWindow(m_window)) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

void QWinWidget::FollowNativeWindow() {
    RECT rect{};
    if (!m_window || !GetWindowRect(m_window, &rect)) return;
    // The native window is the container's client area, so the Qt window's
    // client area goes where it is, whatever frame the Qt platform draws.
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    // In a host's widget the place is the one in the native parent.
    RECT parent{};
    if (m_hostWidget && GetWindowRect(m_parentWindow, &parent)) {
        rect.left -= parent.left;
        rect.top -= parent.top;
    }
    m_following = true;
    if (width > 0 && height > 0) {
        setGeometry(rect.left, rect.top, width, height);
    } else {
        // A native window not sized yet places the container but leaves its
        // size to what it holds when it is first shown.
        setGeometry(rect.left, rect.top, this->width(), this->height());
        setAttribute(Qt::WA_Resized, false);
    }
    m_following = false;
}

void QWinWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_following || !m_window) return;
    SetWindowPos(m_window, nullptr, 0, 0, event->size().width(), event->size().height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void QWinWidget::setVisible(bool visible) {
    QWidget::setVisible(visible);
    // Shown in a host widget that is hidden itself, the container hears of
    // its size and its showing only when the host shows it; its native
    // window takes both now, so that the sheet is fitted round the page.
    if (!m_window || !visible || isVisible()) return;
    SetWindowPos(m_window, nullptr, 0, 0, width(), height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
}

void QWinWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_window) ShowWindow(m_window, SW_SHOWNOACTIVATE);
}

void QWinWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (m_window) ShowWindow(m_window, SW_HIDE);
}

LRESULT CALLBACK QWinWidget::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* widget = reinterpret_cast<QWinWidget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (widget && (message == WM_MOVE || message == WM_SIZE)) {
        if (!widget->m_following) widget->FollowNativeWindow();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
