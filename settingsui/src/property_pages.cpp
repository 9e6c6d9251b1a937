// The five exports through which a native property-sheet host shows the
// scanner's pages, and the process-wide list of live pages they share.
#include "HWPropPageManager.h"
#include "JqScannerQTModule.h"
#include "qtwinmigrate/qmfcapp.h"
#include "qtwinmigrate/qwinwidget.h"
#include "sheet_placement.h"

#include <QApplication>

#include <algorithm>
#include <vector>

namespace {

// Creates, applies and destroys the property pages for a native host, keeping one record per live
// page in a process-wide manager. The first page brings up the HAL connection and, if the process
// has none, the Qt application; later pages share both. Each page is a Qt module inside a
// container that stands in the host's page window. Destroying the last page takes down the
// application, if it was made here, and then disconnects the HAL, so a later page starts afresh.
struct LivePage {
    JqScannerQTModule* page;
    QWinWidget* container;
};

// What the pages of one process share: the HAL the first page connected,
// and the pages in creation order.
struct PageManager {
    std::vector<LivePage> pages;
    platform::ComPtr<IKirnHAL> hal;
    static constexpr int kPageCount = 3;

    ~PageManager() { hal.Reset(); }
};

PageManager& Manager() {
    static PageManager manager;
    return manager;
}

// The connect request of the in-process HAL, naming the scanner's HAL server.
HRESULT ConnectHal(IKirnHAL* hal, const wchar_t* halClsidText) {
    // The class id goes on a tab-indented line of its own between the opening and closing tags; a
    // null id leaves that line empty.
    std::wstring text = L"<HAL_CLSID>\r\n\t";
    text += halClsidText ? halClsidText : L"";
    text += L"\r\n</HAL_CLSID>";
    BSTR in = SysAllocString(text.c_str());
    BSTR out = nullptr;
    VARIANT bufIn, bufOut;
    VariantInit(&bufIn);
    VariantInit(&bufOut);
    HRESULT hr = E_UNEXPECTED;
    // An exception becomes E_UNEXPECTED, so the strings and variants below are still released and
    // nothing is thrown through the exported C function that called.
    try {
        hr = hal->Control(KIRNHAL_CC_CONNECT, in, &out, &bufIn, &bufOut);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    SysFreeString(in);
    SysFreeString(out);
    VariantClear(&bufIn);
    VariantClear(&bufOut);
    return hr;
}

}  // namespace

// Indexed by page number, so the order must match the page indexes. The macro only marks the texts
// for translation; GetHWPPName looks them up at run time.
const char* const kPageNames[] = {QT_TRANSLATE_NOOP("Global", "Device settings"),
                                  QT_TRANSLATE_NOOP("Global", "Driver settings"),
                                  QT_TRANSLATE_NOOP("Global", "Application settings")};

extern "C" {

__attribute__((visibility("default"))) int GetHWPPCount() { return PageManager::kPageCount; }

__attribute__((visibility("default"))) BOOL GetHWPPName(int page, BSTR* name) {
    CHWPropPageManager::LoadTranslations();
    if (page < 0 || page >= PageManager::kPageCount || !name) return FALSE;
    const QString text = QCoreApplication::translate("Global", kPageNames[page]);
    *name = SysAllocString(text.toStdWString().c_str());
    // The string is newly allocated, and freeing it falls to the caller.
    return TRUE;
}

__attribute__((visibility("default"))) BOOL CreateHWPropPage(int page, HINSTANCE pluginInstance, HWND pageWindow,
                                                             void* user, LPCWSTR halObjectClsid,
                                                             LPCWSTR halClsidText, PageChangedCallback changed) {
    if (page < 0 || page >= PageManager::kPageCount) return FALSE;
    PageManager& manager = Manager();
    // Only tried while no HAL is held, so later pages reuse the first one's connection whatever
    // ids they pass. If the object cannot be created, the page is still built, with a null HAL.
    if (!manager.hal) {
        CLSID clsid{};
        if (halObjectClsid && SUCCEEDED(CLSIDFromString(halObjectClsid, &clsid)) &&
            SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKirnHAL,
                                       reinterpret_cast<void**>(manager.hal.GetAddressOf())))) {
            // Anything but S_OK refuses the page, other success codes included. The reset lets the
            // next call try again from the start.
            if (ConnectHal(manager.hal.Get(), halClsidText) != S_OK) {
                manager.hal.Reset();
                return FALSE;
            }
        }
    }
    // A QApplication must exist before the widgets below. The stored result is true only if it was
    // created here, which later decides whether DestroyHWPropPage may delete it.
    if (!CHWPropPageManager::AppCreated()) CHWPropPageManager::SetAppCreated(QMfcApp::pluginInstance(pluginInstance));
    CHWPropPageManager::LoadTranslations();

    auto* container = new QWinWidget(pageWindow);
    JqScannerQTModule* module = nullptr;
    try {
        module = new JqScannerQTModule(QTPropSheetConnector{}, container, user, page, changed);
    } catch (...) {
        delete container;
        return FALSE;
    }
    // Showing comes first because it hands the container's size to its native window, which
    // FitSheet then measures.
    container->show();
    FitSheet(pageWindow, container->hwnd());

    QString clsid = QString::fromWCharArray(halClsidText ? halClsidText : L"");
    module->setGuid(clsid);
    module->setModule_Instance(manager.hal.Get());
    if (module->IsAppsPanelUI()) module->UpdateAppsSettings();
    if (module->HasDriverSettings()) module->LoadDriverSettings();
    // Recorded only once the page is set up, so the early returns above leave no entry behind.
    manager.pages.push_back({module, container});
    module->show();
    return TRUE;
}

__attribute__((visibility("default"))) void DestroyHWPropPage(int page) {
    PageManager& manager = Manager();
    if (manager.pages.empty()) return;
    auto found = std::find_if(manager.pages.begin(), manager.pages.end(),
                              [page](const LivePage& live) { return live.page->PageIndex() == page; });
    if (found == manager.pages.end()) return;
    // The page was built with the container as its parent widget, so it goes first; deleting the
    // container first would let Qt delete the page as a child and leave this pointer dangling.
    delete found->page;
    delete found->container;
    manager.pages.erase(found);

    // Runs after the last widgets are gone, as they need the application. An application the host
    // owns is left alone.
    if (QCoreApplication::instance() && CHWPropPageManager::AppCreated() && manager.pages.empty()) {
        CHWPropPageManager::ClearTranslationsLoaded();
        CHWPropPageManager::UnregisterDriverPageTranslations();
        delete QCoreApplication::instance();
        CHWPropPageManager::SetAppCreated(false);
    }
    // The scanner is unlocked and the HAL disconnected while the reference is still held; the
    // reset then makes the next CreateHWPropPage connect again.
    if (manager.hal && manager.pages.empty()) {
        LONG status = 0;
        manager.hal->UnlockScanner(&status);
        BSTR out = nullptr;
        VARIANT bufIn, bufOut;
        VariantInit(&bufIn);
        VariantInit(&bufOut);
        manager.hal->Control(KIRNHAL_CC_DISCONNECT, nullptr, &out, &bufIn, &bufOut);
        SysFreeString(out);
        manager.hal.Reset();
    }
}

// Returns 1 whatever happens, also when no live page has this index.
__attribute__((visibility("default"))) int ApplyChanges(int page) {
    for (const LivePage& live : Manager().pages) {
        if (live.page->PageIndex() == page) live.page->ApplyChanges();
    }
    return 1;
}

}  // extern "C"
