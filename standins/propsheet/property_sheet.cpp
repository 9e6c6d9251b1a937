// The sheet's windows, its answers to the pages and its buttons.
#include "property_sheet.h"

namespace {

constexpr UINT kGetTabControl = WM_USER + 116;  // PSM_GETTABCONTROL
// Must equal the constant of the same name in sheet_view.cpp, which posts this id as a WM_COMMAND
// for SheetProc to match.
constexpr int kApplyNow = 12321;
constexpr int kTabControlId = 12320;
const wchar_t kSheetClass[] = L"PropSheetHost.Sheet";
const wchar_t kChildClass[] = L"PropSheetHost.Child";
const wchar_t kPageClass[] = L"PropSheetHost.Page";

bool RegisterClasses(WNDPROC sheetProc, WNDPROC pageProc) {
    // Registering a class name twice in one process fails, so the static runs the lambda once and
    // later sheets get the first result back.
    static const bool registered = [sheetProc, pageProc] {
        WNDCLASSEXW sheet{};
        sheet.cbSize = sizeof sheet;
        sheet.lpfnWndProc = sheetProc;
        sheet.lpszClassName = kSheetClass;
        WNDCLASSEXW child = sheet;
        child.lpfnWndProc = DefWindowProcW;
        child.lpszClassName = kChildClass;
        WNDCLASSEXW page = sheet;
        page.lpfnWndProc = pageProc;
        page.lpszClassName = kPageClass;
        return RegisterClassExW(&sheet) != 0 && RegisterClassExW(&child) != 0 && RegisterClassExW(&page) != 0;
    }();
    return registered;
}

template <typename Fn>
bool Find(HMODULE library, const char* name, Fn& fn) {
    // A missing export leaves fn null, which AddPage and PageName test before calling.
    fn = reinterpret_cast<Fn>(GetProcAddress(library, name));
    return fn != nullptr;
}

HWND MakeChild(HWND parent, int id, const RECT& at, const wchar_t* windowClass = kChildClass) {
    // RECT holds edges while the call wants a size, hence the subtractions. For a child window the
    // menu argument carries its id, which Button() looks up with GetDlgItem.
    return CreateWindowExW(0, windowClass, L"", WS_CHILD | WS_VISIBLE, at.left, at.top, at.right - at.left,
                           at.bottom - at.top, parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr,
                           nullptr);
}

}  // namespace

PropertySheet::PropertySheet() = default;

PropertySheet::~PropertySheet() {
    Dismiss();
    // The plug-in stays loaded: its static page manager may still hold the
    // HAL of pages a test left open, and Qt keeps its plug-in code mapped.
}

bool PropertySheet::Load(const std::wstring& plugInPath) {
    m_plugIn = LoadLibraryW(plugInPath.c_str());
    if (!m_plugIn) return false;
    return Find(m_plugIn, "GetHWPPCount", m_exports.GetHWPPCount) &&
           Find(m_plugIn, "GetHWPPName", m_exports.GetHWPPName) &&
           Find(m_plugIn, "CreateHWPropPage", m_exports.CreateHWPropPage) &&
           Find(m_plugIn, "DestroyHWPropPage", m_exports.DestroyHWPropPage) &&
           Find(m_plugIn, "ApplyChanges", m_exports.ApplyChanges);
}

bool PropertySheet::Create(const SheetLayout& layout) {
    if (!RegisterClasses(&PropertySheet::SheetProc, &PropertySheet::PageProc)) return false;
    const RECT& s = layout.sheet;
    m_sheet = CreateWindowExW(0, kSheetClass, L"Scanner Properties", WS_POPUP | WS_CAPTION | WS_SYSMENU, s.left,
                              s.top, s.right - s.left, s.bottom - s.top, nullptr, nullptr, nullptr, this);
    if (!m_sheet) return false;
    // Messages sent while CreateWindowExW runs arrive before this pointer is set; SheetProc hands
    // those to DefWindowProcW.
    SetWindowLongPtrW(m_sheet, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_tab = MakeChild(m_sheet, kTabControlId, layout.tab);
    m_pageArea = layout.page;
    // The buttons right-aligned below the tab control: OK, Cancel, Apply, Help.
    const LONG top = layout.tab.bottom + 7, width = 75, height = 23;
    LONG right = layout.tab.right;
    // Placed from the right edge leftwards, 81 apart: with the default tab control Help spans 358
    // to 433, Apply 277 to 352, Cancel 196 to 271 and OK 115 to 190.
    for (int id : {IDHELP, kApplyNow, IDCANCEL, IDOK}) {
        MakeChild(m_sheet, id, RECT{right - width, top, right, top + height});
        right -= width + 6;
    }
    ShowWindow(m_sheet, SW_SHOW);
    return m_tab != nullptr;
}

BOOL PropertySheet::AddPage(int page, const std::wstring& halObjectClsid, const std::wstring& halClsidText) {
    if (!m_sheet || !m_exports.CreateHWPropPage) return FALSE;
    // The plug-in gets the Page's address as its callback user, so each Page has its own
    // allocation and stays put when m_pages grows.
    auto entry = std::make_unique<Page>(Page{this, page, MakeChild(m_sheet, 0, m_pageArea, kPageClass), false});
    // Stored as a bool, so any nonzero answer comes back to the caller as 1.
    entry->created = m_exports.CreateHWPropPage(page, m_plugIn, entry->window, entry.get(), halObjectClsid.c_str(),
                                                halClsidText.c_str(), &PropertySheet::PageChanged);
    const BOOL created = entry->created;
    // A page the plug-in refused keeps no window in the sheet.
    if (!created) {
        DestroyWindow(entry->window);
        return created;
    }
    m_pages.push_back(std::move(entry));
    // The first page is the one shown; the others wait behind their tabs.
    if (m_pages.size() == 1) m_selected = 0;
    else ShowWindow(m_pages.back()->window, SW_HIDE);
    return created;
}

void PropertySheet::Unload() {
    // The pages go first, because destroying them calls into the library that is freed next.
    Dismiss();
    if (m_plugIn) FreeLibrary(m_plugIn);
    m_plugIn = nullptr;
    m_exports = PropertyPageExports{};
}

std::wstring PropertySheet::PageName(int page) const {
    BSTR name = nullptr;
    if (!m_exports.GetHWPPName || !m_exports.GetHWPPName(page, &name)) return std::wstring();
    std::wstring text = name ? name : L"";
    // The name belongs to the caller, so it is freed once its text has been copied; a null BSTR is
    // allowed here.
    SysFreeString(name);
    return text;
}

void PropertySheet::Apply() {
    for (auto& page : m_pages) m_exports.ApplyChanges(page->index);
    // Cleared after the loop, so a change reported during ApplyChanges is dropped too, and the
    // listener then sees an empty set.
    m_changed.clear();
    Changed();
}

void PropertySheet::SetHost(PageHost pageHost, Listener changed, void* user) {
    m_pageHost = pageHost;
    m_listener = changed;
    m_hostUser = user;
}

// n is the position in m_pages, not the plug-in's page number: if page 0 was refused, page 1
// stands at 0. Out of range leaves the selection as it was.
bool PropertySheet::SelectPage(size_t n) {
    if (n >= m_pages.size()) return false;
    m_selected = n;
    for (size_t i = 0; i < m_pages.size(); ++i) ShowWindow(m_pages[i]->window, i == n ? SW_SHOW : SW_HIDE);
    return true;
}

void PropertySheet::Changed() {
    if (m_listener) m_listener(m_hostUser);
}

void PropertySheet::Close(int exitCode) {
    Dismiss();
    PostQuitMessage(exitCode);
}

// A second call finds no pages and null handles and does nothing more, so Close, Unload and the
// destructor can each call it.
void PropertySheet::Dismiss() {
    for (auto& page : m_pages) {
        // Runs while the page's window and its Page record still exist; the records are freed only
        // after the loop.
        if (page->created) m_exports.DestroyHWPropPage(page->index);
        DestroyWindow(page->window);
    }
    m_pages.clear();
    m_changed.clear();
    m_selected = 0;
    if (m_sheet && IsWindow(m_sheet)) DestroyWindow(m_sheet);
    m_sheet = m_tab = nullptr;
}

void PropertySheet::PageChanged(void* user, int changed) {
    // The Page that AddPage handed over. A report of 0 is ignored, so a page leaves the changed
    // set only through Apply or Dismiss.
    auto* page = static_cast<Page*>(user);
    if (page && changed) {
        page->sheet->m_changed.insert(page->index);
        page->sheet->Changed();
    }
}

LRESULT CALLBACK PropertySheet::PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kHostWidgetQuery) {
        // Page windows keep no pointer of their own; their parent is the sheet, which holds it.
        auto* sheet = reinterpret_cast<PropertySheet*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
        if (sheet && sheet->m_pageHost) return reinterpret_cast<LRESULT>(sheet->m_pageHost(sheet->m_hostUser, window));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* sheet = reinterpret_cast<PropertySheet*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!sheet) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
        case kGetTabControl: return reinterpret_cast<LRESULT>(sheet->m_tab);
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:
                    // Must precede Close, which destroys the pages that ApplyChanges addresses.
                    sheet->Apply();
                    sheet->Close(0);
                    return 0;
                case kApplyNow: sheet->Apply(); return 0;
                case IDCANCEL: sheet->Close(1); return 0;
                default: return 0;
            }
        // Handled here because DefWindowProcW would destroy the window without DestroyHWPropPage
        // or WM_QUIT.
        case WM_CLOSE: sheet->Close(1); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}
