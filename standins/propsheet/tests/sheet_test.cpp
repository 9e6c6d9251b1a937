// The plug-in's five page exports as the property-sheet host calls them, on
// a machine with the scanner's class entry and no HAL server: names, bad
// arguments, the sheet's growth rules, and Apply, OK and Cancel.
#include "sheet_fixture.h"
#include "sheet_view.h"

#include "../../../platform/tests/test_root.h"

#include <KirnHALClasses.h>
#include <device_settings_file.h>

#include <platform/objbase.h>
#include <platform/registry.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QtTest/QTest>

#include "../../../settingsui/tests/support/modal_answerer.h"

namespace propsheettest {
namespace {

// The device entry that stands for the installed scanner: SetUp fills it through SetString before
// the plug-in is loaded.
const wchar_t kClassKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
// Used twice: as the HAL_CLSID value of the class entry and as the server class id the tests hand
// to AddPage.
const wchar_t kHalClsid[] = L"{1A2B3C4D-0000-4000-8000-00000000AB01}";
// The command id of the Apply button, both for pressing it with WM_COMMAND and for looking the
// button up in the sheet or the view.
constexpr int kApplyNow = 12321;

// Writes one string value of the class entry. The size is in bytes and counts the terminating
// null, so "PX4820" is stored as seven characters. A failed ASSERT returns from this helper only;
// the caller runs on with the failure recorded.
void SetString(const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kClassKey, name, REG_SZ, value.c_str(),
                              DWORD((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// Gives each test a COM apartment, a filled class entry and the loaded plug-in. The sheet window
// is not made here: a test calls Create before it adds pages, and may call it again after the
// sheet has been closed, because the plug-in stays loaded.
class Sheet : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // Qt on Linux takes its data location from this variable, so it is set before the plug-in
        // is loaded and keeps what is stored there under the test's own root.
        setenv("XDG_DATA_HOME", (root() + "/xdg").c_str(), 1);
        // CoInitializeEx answers S_FALSE on a thread that is already initialized, so asking for
        // S_OK also proves that the test before this one balanced its call.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        SetString(L"HAL_CLSID", kHalClsid);
        // Setting() opens the settings file and its section by this same name; change both
        // together.
        SetString(L"FriendlyName", L"Paxline 4820");
        SetString(L"HAL_MODEL", L"PX4820");
        ASSERT_TRUE(sheet_.Load(PLUGIN_LIBRARY)) << GetLastError();
    }
    // Undoes SetUp backwards: the pages close while COM is still up, and the root goes last.
    void TearDown() override {
        sheet_.Dismiss();
        CoUninitialize();
        RootedTest::TearDown();
    }
    // Reads one number straight from the device's settings file, past the plug-in. The default
    // text "absent" tells a missing key, given as -1, from a stored 0. A stored value that is not
    // a number makes std::stoi throw.
    static int Setting(const wchar_t* key) {
        wchar_t text[32] = {};
        DeviceSettingsFile file(L"Paxline 4820");
        GetPrivateProfileStringW(L"Paxline 4820", key, L"absent", text, 32, file.Path().c_str());
        return std::wstring(text) == L"absent" ? -1 : std::stoi(text);
    }
    // The pages made without a HAL: the class id does not parse.
    void AddPages(std::initializer_list<int> pages) {
        for (int page : pages) ASSERT_TRUE(sheet_.AddPage(page, L"no class id", kHalClsid)) << page;
    }

    PropertySheet sheet_;
};

TEST_F(Sheet, ThreeNamedPagesAndBadArgumentsRefused) {
    const PropertyPageExports& exports = sheet_.Exports();
    EXPECT_EQ(exports.GetHWPPCount(), 3) << "before any page exists";
    EXPECT_EQ(sheet_.PageName(0), L"Device settings");
    EXPECT_EQ(sheet_.PageName(1), L"Driver settings");
    EXPECT_EQ(sheet_.PageName(2), L"Application settings");
    for (int page : {3, -1, 100}) {
        // A made-up pointer that is only compared, never followed: a refused call must leave the
        // caller's variable as it was.
        BSTR untouched = reinterpret_cast<BSTR>(0x1234);
        EXPECT_FALSE(exports.GetHWPPName(page, &untouched)) << page;
        EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1234)) << page;
    }
    // Page 0 exists, so here the null result pointer is the only thing to refuse.
    EXPECT_FALSE(exports.GetHWPPName(0, nullptr));

    ASSERT_TRUE(sheet_.Create());
    // Page 3 is the first number past the last page, 2. The sheet is already there, so its absence
    // cannot be the reason for the refusal.
    for (int page : {3, 4, -1}) EXPECT_FALSE(sheet_.AddPage(page, L"no class id", kHalClsid)) << page;
    EXPECT_EQ(sheet_.PageCount(), 0u);
    // Nothing to destroy or apply: nothing happens, and ApplyChanges still answers 1.
    exports.DestroyHWPropPage(0);
    exports.DestroyHWPropPage(-5);
    EXPECT_EQ(exports.ApplyChanges(7), 1);
}

TEST_F(Sheet, APageWithoutAHalSaysSoOnItsButtons) {
    ASSERT_TRUE(sheet_.Create());
    // A class id that parses but names no class is no HAL either.
    ASSERT_TRUE(sheet_.AddPage(0, L"{00000000-1111-2222-3333-444444444444}", kHalClsid));
    auto* set = PageWidget<QPushButton>("m_panelCfgAboutBtnSetOffTimeout");
    auto* reset = PageWidget<QPushButton>("m_panelCfgAboutPadCtBtnReset");
    ASSERT_TRUE(set && reset);
    // Has to exist before the clicks: click() runs the button's slot before it returns, and a
    // modal box would hold it there.
    settingsui_test::ModalAnswerer answerer(QMessageBox::Ok);
    set->click();
    reset->click();
    // One box for each click, so neither button fails silently and neither reports twice.
    ASSERT_EQ(answerer.shown().size(), 2u);
    for (const auto& box : answerer.shown()) {
        EXPECT_EQ(box.title, QStringLiteral("Error Occurred"));
        EXPECT_EQ(box.text, QStringLiteral("No connection with device"));
    }
}

TEST_F(Sheet, AHalThatRefusesTheConnectRefusesThePage) {
    // The in-process HAL, registered on this machine, asked to connect to a
    // HAL server that is not there.
    HMODULE inproc = LoadLibraryW(L"PX4820IP.dll");
    ASSERT_NE(inproc, nullptr);
    // Registering the library makes its class id one that can be created, so the refusal below
    // comes from the connect and not from an unknown class as in the test above.
    auto registerServer = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(inproc, "DllRegisterServer"));
    ASSERT_TRUE(registerServer && registerServer() == S_OK);
    wchar_t inprocClsid[40] = {};
    // StringFromGUID2 gives the length with the null, 39 for a GUID in braces, or 0 when the
    // buffer is too small; 40 characters are enough.
    ASSERT_GT(StringFromGUID2(CLSID_KirnHALPX4820InProc, inprocClsid, 40), 0);

    ASSERT_TRUE(sheet_.Create());
    // The first id is the class just registered, the second names a server that nobody registered.
    EXPECT_FALSE(sheet_.AddPage(0, inprocClsid, L"{00000000-1111-2222-3333-444444444444}"));
    EXPECT_EQ(sheet_.PageCount(), 0u);
    // The manager keeps no refused HAL: the next page is made without one.
    EXPECT_TRUE(sheet_.AddPage(2, L"no class id", kHalClsid));
    // The sheet and its page go before the test gives up its own hold on the library.
    sheet_.Dismiss();
    FreeLibrary(inproc);
}

// Each row builds a sheet with a tab control of a given size, adds one page and compares every
// window with its place before. The expected growth is worked out from the measured page, not from
// fixed numbers, so a changed page layout does not break the test.
TEST_F(Sheet, TheSheetGrowsAroundAPageOnlyWhenItsTabControlIsTooSmall) {
    // The page stands 4 right of and 22 below the tab control's corner.
    const struct {
        const char* what;
        int page;
        const char* pageWidget;  // one of the page's widgets
        // A size of -1 stands for the exact size measured in the first row, so the roomy device
        // page must stay ahead of the exact one.
        LONG tabWidth, tabHeight;
    } rows[] = {
        {"roomy device page", 0, "m_panelCfgChkSkew", 900, 800},
        {"device page in a narrow tab", 0, "m_panelCfgChkSkew", 200, 800},
        {"driver page in a short tab", 1, "m_chkDriversLock", 900, 150},
        {"applications page in a small tab", 2, "m_chkFeedwake", 100, 60},
        {"device page in a tab that fits exactly", 0, "m_panelCfgChkSkew", -1, -1},
    };
    const SIZE frame{GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME)};
    SIZE exact{};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const LONG tabWidth = row.tabWidth < 0 ? exact.cx : row.tabWidth;
        const LONG tabHeight = row.tabHeight < 0 ? exact.cy : row.tabHeight;
        SheetLayout layout;
        // The sheet leaves 14 pixels of width and 44 of height beyond the tab control. With a tab
        // of 900 by 800 it spans 50,40 to 964,884.
        layout.sheet = RECT{50, 40, 50 + tabWidth + 14, 40 + tabHeight + 44};
        layout.tab = RECT{7, 7, 7 + tabWidth, 7 + tabHeight};
        layout.page = RECT{11, 29, 11 + 50, 29 + 40};
        ASSERT_TRUE(sheet_.Create(layout));
        // Adding a page may move all of these windows, so their places are taken first.
        const RECT sheetBefore = WindowRect(sheet_.Sheet());
        const RECT tabBefore = WindowRect(sheet_.Tab());
        RECT buttonsBefore[4];
        const int buttons[] = {IDOK, IDCANCEL, kApplyNow, IDHELP};
        for (int n = 0; n < 4; ++n) buttonsBefore[n] = WindowRect(sheet_.Button(buttons[n]));

        ASSERT_TRUE(sheet_.AddPage(row.page, L"no class id", kHalClsid));
        // The container is the Qt window round the page.
        QWidget* widget = PageWidget<QWidget>(row.pageWidget);
        ASSERT_NE(widget, nullptr);
        const QRect c = widget->window()->geometry();
        // The container holds the page at the page's own size.
        QWidget* module = widget;
        while (module->parentWidget() != widget->window()) module = module->parentWidget();
        // The loop above climbs from the named widget to the child directly under the container,
        // which is the whole page.
        EXPECT_EQ(module->size(), c.size());
        EXPECT_EQ(module->pos(), QPoint(0, 0));
        const RECT page = WindowRect(sheet_.PageWindow(0));
        // The page window wraps the container with 6 pixels each side.
        EXPECT_EQ(page.right - page.left, c.width() + 12);
        EXPECT_EQ(page.bottom - page.top, c.height() + 12);
        EXPECT_EQ(c.x(), page.left + 6);
        EXPECT_EQ(c.y(), page.top + 6);
        EXPECT_TRUE(IsWindowVisible(sheet_.PageWindow(0)));

        // The room needed is the page window, the dialog frame and the page's offset, which is
        // negative: -4 across and -22 down. A container 400 wide with a frame of 3 needs 400 + 12
        // + 3 - 4 = 411, so a tab 200 wide grows by 211 and one 900 wide stays.
        const LONG neededWidth = c.width() + 12 + frame.cx + (tabBefore.left - page.left);
        const LONG neededHeight = c.height() + 12 + frame.cy + (tabBefore.top - page.top);
        // Only the first row has this width and page. Its needed size becomes the last row's tab,
        // where needed equals given and nothing may grow.
        if (row.tabWidth == 900 && row.page == 0) exact = SIZE{neededWidth, neededHeight};
        // Each direction is settled by itself and never shrinks: a tab that is large enough gives
        // 0.
        const LONG dx = std::max(neededWidth, tabWidth) - tabWidth;
        const LONG dy = std::max(neededHeight, tabHeight) - tabHeight;
        const bool grows = neededWidth > tabWidth || neededHeight > tabHeight;
        EXPECT_EQ(grows, dx > 0 || dy > 0);

        // The upper left corner stays put; only the right and bottom edges move.
        EXPECT_TRUE(SameRect(WindowRect(sheet_.Tab()), RECT{tabBefore.left, tabBefore.top, tabBefore.right + dx,
                                                              tabBefore.bottom + dy}))
            << Text(WindowRect(sheet_.Tab()));
        EXPECT_TRUE(SameRect(WindowRect(sheet_.Sheet()), RECT{sheetBefore.left, sheetBefore.top,
                                                                sheetBefore.right + dx, sheetBefore.bottom + dy}))
            << Text(WindowRect(sheet_.Sheet()));
        for (int n = 0; n < 4; ++n) {
            // The buttons keep their size and shift by the sheet's growth in both directions,
            // which keeps them at its lower right.
            const RECT& b = buttonsBefore[n];
            EXPECT_TRUE(SameRect(WindowRect(sheet_.Button(buttons[n])),
                                 RECT{b.left + dx, b.top + dy, b.right + dx, b.bottom + dy}))
                << "button " << buttons[n] << ": " << Text(WindowRect(sheet_.Button(buttons[n])));
        }
        RECT update{};
        // An update region lasts until the window is painted, and the test dispatches no messages
        // before it asks.
        EXPECT_EQ(GetUpdateRect(sheet_.Sheet(), &update, FALSE) != FALSE, grows) << "redrawn only when grown";
        // Only one window can be locked at a time, so this lock succeeds only if the earlier one
        // was released. The next line gives it back.
        EXPECT_TRUE(LockWindowUpdate(sheet_.Tab())) << "the sheet's drawing is unlocked again";
        LockWindowUpdate(nullptr);
        sheet_.Dismiss();
    }
}

TEST_F(Sheet, ApplyWritesChangedPagesOkClosesAndCancelDropsTheEdits) {
    ASSERT_TRUE(sheet_.Create());
    AddPages({0, 1, 2});
    // Loading the driver page's boxes runs their slots, which mark it changed;
    // the applications page loads with its signals blocked.
    EXPECT_EQ(sheet_.ChangedPages(), std::set<int>{1});
    EXPECT_EQ(Setting(L"EnablePaperIn"), 0) << "the applications page writes its missing keys";

    auto* skew = PageWidget<QCheckBox>("m_panelCfgChkSkew");
    auto* feedwake = PageWidget<QCheckBox>("m_chkFeedwake");
    ASSERT_TRUE(skew && feedwake);
    skew->setChecked(true);
    EXPECT_EQ(sheet_.ChangedPages(), (std::set<int>{0, 1}));
    EXPECT_EQ(Setting(L"EnableSkewDetect"), -1) << "a page writes on Apply only";
    Press(sheet_, kApplyNow);
    EXPECT_EQ(Setting(L"EnableSkewDetect"), 1);
    // The key is still missing, unlike EnablePaperIn, which the page wrote while loading.
    EXPECT_EQ(Setting(L"PaperInDelay"), -1) << "the unchanged applications page wrote nothing";

    feedwake->setChecked(true);
    // Pages 0 and 1 are gone from the set, so Apply cleared their marks.
    EXPECT_EQ(sheet_.ChangedPages(), std::set<int>{2});
    Press(sheet_, IDCANCEL);
    EXPECT_EQ(sheet_.PageCount(), 0u);
    EXPECT_FALSE(IsWindow(sheet_.Sheet()));
    // This 0 was written when the page loaded; the dropped edit would have made it 1.
    EXPECT_EQ(Setting(L"EnablePaperIn"), 0) << "cancel drops the edit";

    ASSERT_TRUE(sheet_.Create());
    AddPages({2});
    // The old pointer died with its page. PageWidget gives null when two widgets share a name, so
    // a result here also shows that the cancelled page's box is gone.
    feedwake = PageWidget<QCheckBox>("m_chkFeedwake");
    ASSERT_NE(feedwake, nullptr);
    feedwake->setChecked(true);
    Press(sheet_, IDOK);
    EXPECT_EQ(Setting(L"EnablePaperIn"), 1);
    // A changed page writes its other values too, not only the edited one.
    EXPECT_EQ(Setting(L"PaperInDelay"), 500);
    EXPECT_EQ(sheet_.PageCount(), 0u);
}

// What a user works: buttons, check boxes, spin boxes, lists and text
// fields (a spin box's own text field is part of it).
bool IsControl(const QWidget* widget) {
    if (qobject_cast<const QLineEdit*>(widget))
        return !qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) &&
               !qobject_cast<const QComboBox*>(widget->parentWidget());
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QComboBox*>(widget);
}

// Drawn with Qt, the sheet shows one page at a time behind its tab, inside
// its own window, with OK, Cancel and Apply below; a click reaches every
// control of the page whose tab is shown, and none of the other pages.
TEST_F(Sheet, TheDrawnSheetShowsOnePageAtATimeAndReachesEachOfItsControls) {
    ASSERT_TRUE(sheet_.Create());
    SheetView view(sheet_, QStringLiteral("Paxline 4820 Properties"));
    for (int page : {0, 1, 2}) {
        ASSERT_TRUE(sheet_.AddPage(page, L"no class id", kHalClsid)) << page;
        // Tabs are added in page order, so one number serves for the tab, the page area and the
        // page window below.
        view.AddTab(QString::fromStdWString(sheet_.PageName(page)));
    }
    view.Sync();
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_TRUE(window == &view || !window->isVisible()) << "a page drawn in a window of its own: "
                                                              << window->metaObject()->className();
    ASSERT_EQ(view.Tabs()->count(), 3);
    EXPECT_EQ(view.Tabs()->tabText(0), QStringLiteral("Device settings"));
    EXPECT_EQ(view.Tabs()->tabText(2), QStringLiteral("Application settings"));
    EXPECT_GE(view.width(), WindowRect(sheet_.Sheet()).right - WindowRect(sheet_.Sheet()).left);
    EXPECT_GE(view.height(), WindowRect(sheet_.Sheet()).bottom - WindowRect(sheet_.Sheet()).top);
    // Each page stands whole inside the tab control's frame, below its tabs.
    const QWidget* pane = view.findChild<QWidget*>(QStringLiteral("sheet pane"));
    ASSERT_NE(pane, nullptr);
    for (int page = 0; page < 3; ++page) {
        EXPECT_TRUE(pane->geometry().contains(view.PageArea(page)->geometry())) << page;
        EXPECT_GE(view.PageArea(page)->geometry().top(), view.Tabs()->geometry().top() + 16) << page;
    }

    for (int shown = 0; shown < 3; ++shown) {
        ASSERT_TRUE(view.SelectPage(shown));
        EXPECT_EQ(view.Tabs()->currentIndex(), shown);
        EXPECT_EQ(sheet_.SelectedPage(), size_t(shown));
        int reached = 0;
        for (int page = 0; page < 3; ++page) {
            ASSERT_NE(view.PageArea(page), nullptr) << page;
            EXPECT_EQ(IsWindowVisible(sheet_.PageWindow(page)) != FALSE, page == shown) << page;
            for (QWidget* control : view.PageArea(page)->findChildren<QWidget*>()) {
                // isVisibleTo asks whether the control would show if its page area did. Controls
                // of the pages behind are therefore still tested, while those a page hides itself
                // are skipped.
                if (!IsControl(control) || !control->isVisibleTo(view.PageArea(page))) continue;
                if (page == shown) {
                    ++reached;
                    EXPECT_TRUE(view.Reaches(control)) << "page " << page << ": "
                                                       << control->objectName().toStdString();
                } else {
                    EXPECT_FALSE(view.Reaches(control)) << "page " << page << " behind page " << shown << ": "
                                                        << control->objectName().toStdString();
                }
            }
        }
        // Keeps the loop from passing without having tried any control.
        EXPECT_GE(reached, 2) << "page " << shown;
    }
    // The skew box, which lay under another page before.
    auto* skew = PageWidget<QCheckBox>("m_panelCfgChkSkew");
    ASSERT_NE(skew, nullptr);
    // The loop ended on page 2, so the device page is behind it now.
    EXPECT_FALSE(view.Reaches(skew));
    view.Tabs()->setCurrentIndex(0);
    EXPECT_TRUE(view.Reaches(skew)) << "a click on the first tab shows the device page";

    // The buttons below the pages, Apply there while a page has a change to give.
    for (int id : {IDOK, IDCANCEL, kApplyNow}) {
        QPushButton* button = view.Button(id);
        ASSERT_NE(button, nullptr) << id;
        EXPECT_TRUE(view.Reaches(button)) << id;
        EXPECT_GE(button->geometry().top(), view.Tabs()->geometry().bottom()) << id;
        for (int page = 0; page < 3; ++page)
            EXPECT_FALSE(button->geometry().intersects(view.PageArea(page)->geometry())) << id << " on " << page;
    }
    EXPECT_EQ(view.Button(IDOK)->text(), QStringLiteral("OK"));
    EXPECT_EQ(view.Button(IDCANCEL)->text(), QStringLiteral("Cancel"));
    EXPECT_TRUE(view.Button(kApplyNow)->isEnabled()) << "the driver page says it changed as it loads";
    // Clicks the drawn button, then empties the message queue as Press does, so that a closing
    // sheet leaves no WM_QUIT behind.
    const auto press = [this](QPushButton* button) {
        QTest::mouseClick(button, Qt::LeftButton);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    };
    press(view.Button(kApplyNow));
    // Apply took the driver page's change, and no page has another to give.
    EXPECT_FALSE(view.Button(kApplyNow)->isEnabled());
    QTest::mouseClick(skew, Qt::LeftButton);
    EXPECT_TRUE(skew->isChecked());
    EXPECT_TRUE(view.Button(kApplyNow)->isEnabled());
    EXPECT_EQ(Setting(L"EnableSkewDetect"), -1) << "a page writes on Apply only";
    // OK writes the pending change before it closes the sheet.
    press(view.Button(IDOK));
    EXPECT_EQ(Setting(L"EnableSkewDetect"), 1);
    EXPECT_EQ(sheet_.PageCount(), 0u);
    EXPECT_FALSE(IsWindow(sheet_.Sheet()));
}

}  // namespace
}  // namespace propsheettest
