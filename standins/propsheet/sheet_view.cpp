#include "sheet_view.h"

#include <QCloseEvent>
#include <QFrame>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>

#include <algorithm>
#include <vector>

namespace {

constexpr int kApplyNow = 12321;

}  // namespace

SheetView::SheetView(PropertySheet& sheet, const QString& title) : m_sheet(sheet) {
    setWindowTitle(title);
    m_pane = new QFrame(this);
    m_pane->setFrameShape(QFrame::StyledPanel);
    m_pane->setFrameShadow(QFrame::Raised);
    m_pane->setObjectName(QStringLiteral("sheet pane"));
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("sheet tabs"));
    m_tabs->setDrawBase(false);
    m_tabs->setExpanding(false);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int n) { SelectPage(n); });
    const std::pair<int, const char*> buttons[] = {
        {IDOK, "OK"}, {IDCANCEL, "Cancel"}, {kApplyNow, "&Apply"}, {IDHELP, "Help"}};
    for (const auto& [id, text] : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(text), this);
        button->setObjectName(QStringLiteral("sheet button %1").arg(id));
        const int command = id;
        // Through the sheet's queue, as the native button would: the sheet
        // may close and take the pages with it, which is no business of a
        // Qt click still in progress.
        connect(button, &QPushButton::clicked, this,
                [this, command] { PostMessageW(m_sheet.Sheet(), WM_COMMAND, MAKEWPARAM(command, 0), 0); });
        m_buttons[id] = button;
    }
    // The pages bring no help of their own.
    m_buttons[IDHELP]->setEnabled(false);
    m_buttons[IDOK]->setDefault(true);
    m_sheet.SetHost(&SheetView::HostWidget, &SheetView::ChangedState, this);
    Sync();
}

SheetView::~SheetView() {
    // The pages' containers live in this widget: the pages go first, as
    // the plug-in destroys them.
    if (m_sheet.PageCount()) m_sheet.Dismiss();
    m_sheet.SetHost(nullptr, nullptr, nullptr);
}

void* SheetView::HostWidget(void* user, HWND pageWindow) {
    auto* view = static_cast<SheetView*>(user);
    QWidget*& area = view->m_areas[pageWindow];
    if (!area) {
        area = new QWidget(view);
        area->setObjectName(QStringLiteral("page window"));
        area->setGeometry(view->Place(pageWindow));
        area->setVisible(IsWindowVisible(pageWindow));
    }
    return area;
}

void SheetView::ChangedState(void* user) { static_cast<SheetView*>(user)->UpdateButtons(); }

QRect SheetView::Place(HWND window) const {
    RECT sheet{}, rect{};
    if (!window || !GetWindowRect(m_sheet.Sheet(), &sheet) || !GetWindowRect(window, &rect)) return QRect();
    return QRect(rect.left - sheet.left, rect.top - sheet.top, rect.right - rect.left, rect.bottom - rect.top);
}

void SheetView::AddTab(const QString& name) {
    const QSignalBlocker quiet(m_tabs);
    m_tabs->addTab(name);
}

void SheetView::Sync() {
    RECT sheet{};
    if (!GetWindowRect(m_sheet.Sheet(), &sheet)) return;
    if (!isVisible()) move(sheet.left, sheet.top);
    // Areas of pages the plug-in refused stand for no window any more.
    std::vector<HWND> live;
    for (size_t n = 0; n < m_sheet.PageCount(); ++n) live.push_back(m_sheet.PageWindow(n));
    int pagesBottom = 0, pagesRight = 0;
    for (auto it = m_areas.begin(); it != m_areas.end();) {
        if (std::find(live.begin(), live.end(), it->first) == live.end()) {
            delete it->second;
            it = m_areas.erase(it);
        } else {
            it->second->setGeometry(Place(it->first));
            pagesBottom = std::max(pagesBottom, it->second->geometry().bottom() + 1);
            pagesRight = std::max(pagesRight, it->second->geometry().right() + 1);
            ++it;
        }
    }
    // The tab control: its tabs along the top, above the first page's top,
    // and its frame round the pages below them. The pages grow the tab
    // control by their size less their offset in it, so a large page
    // reaches past it: the drawing takes the page whole, and the frame and
    // the buttons below it reach that much further.
    const QRect tab = Place(m_sheet.Tab());
    const QRect first = Place(m_sheet.PageWindow(0));
    const int strip = first.isValid() ? first.top() - tab.top() : m_tabs->sizeHint().height();
    const int margin = 4;
    const int lower = std::max(0, pagesBottom + margin - (tab.bottom() + 1));
    const int wider = std::max(0, pagesRight + margin - (tab.right() + 1));
    setFixedSize(sheet.right - sheet.left + wider, sheet.bottom - sheet.top + lower);
    // A font taller than the strip has its tabs reach down over the pane's
    // edge into the page windows' margin of 6, never over a page.
    const int tabsHeight = std::clamp(m_tabs->sizeHint().height(), strip, strip + 6);
    m_tabs->setGeometry(tab.left() + 2, tab.top(), tab.width() + wider - 4, tabsHeight);
    m_pane->setGeometry(tab.left(), tab.top() + strip, tab.width() + wider, tab.height() - strip + lower);
    m_pane->lower();
    m_tabs->raise();
    for (auto& [id, button] : m_buttons) button->setGeometry(Place(m_sheet.Button(id)).translated(wider, lower));
    SelectPage(static_cast<int>(m_sheet.SelectedPage()));
    UpdateButtons();
}

bool SheetView::SelectPage(int n) {
    if (n < 0 || !m_sheet.SelectPage(static_cast<size_t>(n))) return false;
    for (auto& [window, area] : m_areas) area->setVisible(window == m_sheet.PageWindow(static_cast<size_t>(n)));
    if (m_tabs->currentIndex() != n) {
        const QSignalBlocker quiet(m_tabs);
        m_tabs->setCurrentIndex(n);
    }
    return true;
}

int SheetView::SelectedPage() const { return static_cast<int>(m_sheet.SelectedPage()); }

QWidget* SheetView::PageArea(int n) const {
    if (n < 0) return nullptr;
    const auto found = m_areas.find(m_sheet.PageWindow(static_cast<size_t>(n)));
    return found == m_areas.end() ? nullptr : found->second;
}

QPushButton* SheetView::Button(int id) const {
    const auto found = m_buttons.find(id);
    return found == m_buttons.end() ? nullptr : found->second;
}

bool SheetView::Reaches(const QWidget* control) const {
    if (!control || !control->isVisibleTo(this)) return false;
    const QPoint middle = control->mapTo(this, control->rect().center());
    if (!rect().contains(middle)) return false;
    const QWidget* hit = childAt(middle);
    while (hit && hit != control) hit = hit->parentWidget();
    return hit == control;
}

void SheetView::UpdateButtons() {
    // Apply is there to take what the pages say changed since the last one.
    if (QPushButton* apply = Button(kApplyNow)) apply->setEnabled(!m_sheet.ChangedPages().empty());
}

void SheetView::closeEvent(QCloseEvent* event) {
    // The window's close box is the sheet's Cancel; the sheet closes itself.
    event->ignore();
    if (IsWindow(m_sheet.Sheet())) PostMessageW(m_sheet.Sheet(), WM_CLOSE, 0, 0);
}
