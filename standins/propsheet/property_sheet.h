// A native property-sheet host for the scanner's settings plug-in: a sheet
// window with its tab control, page windows and the OK, Cancel, Apply and
// Help buttons, driving the plug-in's five page exports as the system's
// device-properties dialog does. Nothing here knows Qt.
#pragma once
#include <platform/windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

// The plug-in's page exports.
struct PropertyPageExports {
    using PageChanged = void (*)(void* user, int changed);
    int (*GetHWPPCount)() = nullptr;
    BOOL (*GetHWPPName)(int page, BSTR* name) = nullptr;
    BOOL (*CreateHWPropPage)(int page, HINSTANCE plugin, HWND pageWindow, void* user, LPCWSTR halObjectClsid,
                             LPCWSTR halClsidText, PageChanged changed) = nullptr;
    void (*DestroyHWPropPage)(int page) = nullptr;
    int (*ApplyChanges)(int page) = nullptr;
};

// The page window's question for the widget a Qt-drawn host draws it with,
// as QtWinMigrate's containers ask it.
constexpr UINT kHostWidgetQuery = WM_APP + 0x3A51;

// Where the sheet stands (screen) and where its tab control and pages stand
// in it (the sheet's client coordinates).
struct SheetLayout {
    RECT sheet{100, 100, 540, 620};
    RECT tab{7, 7, 433, 447};
    RECT page{11, 29, 429, 443};
};

class PropertySheet {
public:
    PropertySheet();
    ~PropertySheet();
    PropertySheet(const PropertySheet&) = delete;
    PropertySheet& operator=(const PropertySheet&) = delete;

    // Loads the plug-in and finds its five exports; false when the library
    // or any export is missing.
    bool Load(const std::wstring& plugInPath);
    const PropertyPageExports& Exports() const { return m_exports; }
    // Lets the plug-in go once the sheet is closed, as a host does when it
    // is done with a page provider.
    void Unload();
    HMODULE PlugIn() const { return m_plugIn; }

    // Makes the sheet, its tab control and its buttons (the buttons along
    // the bottom, below the tab control).
    bool Create(const SheetLayout& layout = SheetLayout{});
    // A page window in the tab control's display area and the plug-in's
    // page in it; the plug-in's answer.
    BOOL AddPage(int page, const std::wstring& halObjectClsid, const std::wstring& halClsidText);
    // The name the plug-in gives the page, or empty.
    std::wstring PageName(int page) const;

    // A host that draws the sheet's windows itself answers its page windows'
    // question for the widget drawing them (null: the page draws itself),
    // and hears of every change of the pages' changed state.
    using PageHost = void* (*)(void* user, HWND pageWindow);
    using Listener = void (*)(void* user);
    void SetHost(PageHost pageHost, Listener changed, void* user);

    // Shows the n-th page window and hides the others, as a click on its
    // tab does; false for no such page.
    bool SelectPage(size_t n);
    size_t SelectedPage() const { return m_selected; }

    // What the buttons do: Apply sends ApplyChanges for every page, as a
    // sheet tells every page it has shown; OK applies and closes; Cancel
    // closes. Closing destroys the pages in the order they were added, then
    // the sheet, and posts WM_QUIT with the exit code.
    void Apply();
    void Close(int exitCode);
    // The pages and the sheet destroyed, without ending the loop.
    void Dismiss();

    HWND Sheet() const { return m_sheet; }
    HWND Tab() const { return m_tab; }
    HWND Button(int id) const { return GetDlgItem(m_sheet, id); }
    HWND PageWindow(size_t n) const { return n < m_pages.size() ? m_pages[n]->window : nullptr; }
    size_t PageCount() const { return m_pages.size(); }
    // Pages whose change the plug-in reported since the last Apply.
    const std::set<int>& ChangedPages() const { return m_changed; }

private:
    struct Page {
        PropertySheet* sheet;
        int index;
        HWND window;
        bool created;
    };
    static LRESULT CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Changed();
    // Called by the plug-in through its own callback type, in the compiler's
    // own convention like the plug-in's exports.
    static void PageChanged(void* user, int changed);

    PropertyPageExports m_exports;
    HMODULE m_plugIn = nullptr;
    HWND m_sheet = nullptr;
    HWND m_tab = nullptr;
    RECT m_pageArea{};
    std::vector<std::unique_ptr<Page>> m_pages;
    std::set<int> m_changed;
    size_t m_selected = 0;
    PageHost m_pageHost = nullptr;
    Listener m_listener = nullptr;
    void* m_hostUser = nullptr;
};
