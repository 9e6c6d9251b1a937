// Renders each settings page the plug-in builds to a PNG so a person can look
// at it as a host shows it: bound through the in-process HAL to the scanner
// installed on the started machine of $PLATFORM_ROOT (render_pages.sh makes
// one), at the size the page asks for. "widget" grabs the page itself (any
// platform); "screen" shows it as a window and captures the whole screen (a
// real X server).
#include "JqScannerQTModule.h"
#include "data_location.h"
#include "installed_device.h"
#include "support/bare_module.h"

#include <KirnHAL.h>

#include <platform/comhelpers.h>
#include <platform/files.h>
#include <platform/objbase.h>
#include <platform/registry.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

// The scanner the machine has installed and its in-process HAL, connected to
// the scanner's HAL server.
InstalledDevice g_device;
platform::ComPtr<IKirnHAL> g_hal;

bool ConnectHal() {
    CLSID clsid{};
    if (FAILED(CLSIDFromString(g_device.inprocClsid.c_str(), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKirnHAL,
                                reinterpret_cast<void**>(g_hal.ReleaseAndGetAddressOf()))))
        return false;
    const std::wstring text = L"<HAL_CLSID>\r\n\t" + g_device.halClsid + L"\r\n</HAL_CLSID>";
    BSTR in = SysAllocString(text.c_str());
    BSTR out = nullptr;
    VARIANT bufIn, bufOut;
    VariantInit(&bufIn);
    VariantInit(&bufOut);
    const HRESULT hr = g_hal->Control(KIRNHAL_CC_CONNECT, in, &out, &bufIn, &bufOut);
    SysFreeString(in);
    SysFreeString(out);
    VariantClear(&bufOut);
    if (hr != S_OK) g_hal.Reset();
    return hr == S_OK;
}

// A page bound as a host binds it: the scanner's HAL class id, then the HAL.
template <typename Page>
void Bind(Page& page) {
    QString id = QString::fromStdWString(g_device.halClsid);
    page.setGuid(id);
    page.setModule_Instance(g_hal.Get());
}

// The driver settings page with some options on and one preset on disk.
std::unique_ptr<QWidget> DriverSettingsPage() {
    auto page = std::make_unique<BareModule>(QTPropSheetConnector{}, nullptr, nullptr, 1, nullptr);
    Bind(*page);
    CreateDirectoryW(L"C:\\Program Files\\Lumeran", nullptr);
    CreateDirectoryW(L"C:\\Program Files\\Lumeran\\PX4820", nullptr);
    page->WriteHWPropsInt(L"TWAIN", L"TWAIN_AutoClose", 1);
    page->WriteHWPropsInt(L"TWAIN", L"DriversSettingsLock", 1);
    page->WriteHWPropsString(L"TWAIN", L"DriversProfile", L"Office");
    QDir().mkpath(page->PresetFolder());
    QFile preset(page->PresetFolder() + QStringLiteral("/Office.xml"));
    if (preset.open(QIODevice::WriteOnly))
        preset.write("<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List>"
                     "<Item Name=\"ImageSource\"><Streams><List><Item Name=\"Stream\"/></List></Streams></Item>"
                     "</List></ImageSources></Item></List></DocumentSources></Scanner>");
    preset.close();
    page->LoadDriverSettings();
    return page;
}

// Property page 0 filled from the scanner.
std::unique_ptr<QWidget> DeviceSettingsPage() {
    auto page = std::make_unique<JqScannerQTModule>(QTPropSheetConnector{}, nullptr, nullptr, 0, nullptr);
    Bind(*page);
    return page;
}

// Property page 2 with the front-feed trigger on for function 3.
std::unique_ptr<QWidget> ApplicationSettingsPage() {
    auto page = std::make_unique<JqScannerQTModule>(QTPropSheetConnector{}, nullptr, nullptr, 2, nullptr);
    Bind(*page);
    page->UpdateAppsSettings();
    page->AppsUi()->m_chkFeedwake->setChecked(true);
    page->AppsUi()->m_cbxFeedwakeFunc->setCurrentIndex(3);
    return page;
}

struct PageEntry {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

const PageEntry kPages[] = {
    {"device_settings", DeviceSettingsPage},
    {"driver_settings", DriverSettingsPage},
    {"application_settings", ApplicationSettingsPage},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (QString::fromLatin1(argv[2]) != "widget" && QString::fromLatin1(argv[2]) != "screen")) {
        std::fprintf(stderr, "usage: %s <output folder> widget|screen\n", argv[0]);
        return 2;
    }
    UseMachineDataLocation();
    QApplication app(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string problem;
    if (!FindInstalledDevice({}, g_device, &problem)) {
        std::fprintf(stderr, "%s (the machine of PLATFORM_ROOT)\n", problem.c_str());
        return 1;
    }
    if (!ConnectHal()) {
        std::fprintf(stderr, "the scanner's HAL server does not answer: is the machine started?\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool screen = QString::fromLatin1(argv[2]) == "screen";
    QDir().mkpath(folder);
    int failures = 0;
    for (const PageEntry& entry : kPages) {
        std::unique_ptr<QWidget> page = entry.make();
        // The whole page: what its layout asks for, or where its children
        // reach with the same margin on the far sides.
        const QRect children = page->childrenRect();
        const QSize reach(children.right() + 1 + std::max(children.left(), 0),
                          children.bottom() + 1 + std::max(children.top(), 0));
        page->resize(page->sizeHint().expandedTo(reach).expandedTo(QSize(307, 387)));
        QPixmap picture;
        if (screen) {
            page->move(20, 20);
            page->show();
            // Let the window manager-less X server map and paint the window.
            QTimer::singleShot(300, &app, &QApplication::quit);
            app.exec();
            picture = QGuiApplication::primaryScreen()->grabWindow(0);
        } else {
            picture = page->grab();
        }
        const QString path = folder + QLatin1Char('/') + QLatin1String(entry.name) + QStringLiteral(".png");
        if (picture.isNull() || !picture.save(path)) {
            std::fprintf(stderr, "could not render %s\n", entry.name);
            ++failures;
        } else {
            std::printf("%s\n", qPrintable(path));
        }
    }
    g_hal.Reset();
    CoFreeUnusedLibraries();
    CoUninitialize();
    return failures == 0 ? 0 : 1;
}
