// The property sheet drawn with Qt: the native sheet's windows have no
// picture of their own on this system, so this widget draws them where they
// stand (the tab control with one tab a page, the page windows, the OK,
// Cancel, Apply and Help buttons) and the plug-in's page containers live in
// the widgets that draw their page windows. Clicks on the buttons reach the
// native sheet as its buttons' commands; a click on a tab selects that page.
#pragma once
#include "property_sheet.h"

#include <QString>
#include <QWidget>

#include <map>

class QFrame;
class QPushButton;
class QTabBar;

class SheetView : public QWidget {
public:
    // Answers the sheet's page windows from now on: make it before the pages.
    SheetView(PropertySheet& sheet, const QString& title);
    ~SheetView() override;
    SheetView(const SheetView&) = delete;
    SheetView& operator=(const SheetView&) = delete;

    // A tab for the page the sheet added last.
    void AddTab(const QString& name);
    // Every widget where its native window stands now, and the shown page.
    void Sync();
    // Shows the n-th page, as a click on its tab does; false for no such page.
    bool SelectPage(int n);
    int SelectedPage() const;

    // The widget drawing the n-th page window, or null.
    QWidget* PageArea(int n) const;
    QPushButton* Button(int id) const;
    QTabBar* Tabs() const { return m_tabs; }
    // Whether a click at the middle of the control reaches it (or a part of
    // it): shown, inside the sheet and its page, covered by nothing else.
    bool Reaches(const QWidget* control) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    static void* HostWidget(void* user, HWND pageWindow);
    static void ChangedState(void* user);
    QRect Place(HWND window) const;
    void UpdateButtons();

    PropertySheet& m_sheet;
    QFrame* m_pane = nullptr;
    QTabBar* m_tabs = nullptr;
    std::map<HWND, QWidget*> m_areas;
    std::map<int, QPushButton*> m_buttons;
};
