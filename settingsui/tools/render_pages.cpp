// Renders each settings page the plug-in builds to a PNG so a person can look
// at it: on a machine root of its own with one installed scanner and a few
// driver options set. "widget" grabs the page itself (any platform); "screen"
// shows it as a window and captures the whole screen (a real X server).
#include "JqScannerQTModule.h"
#include "support/bare_module.h"

#include <platform/files.h>
#include <platform/registry.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

const wchar_t kHalClsid[] = L"{1A2B3C4D-0000-4000-8000-00000000AB01}";

bool SetString(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LSTATUS status = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return status == ERROR_SUCCESS;
}

bool InstallScanner() {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
    return SetString(key, L"HAL_CLSID", kHalClsid) && SetString(key, L"FriendlyName", L"Quorval Paxline 4820") &&
           SetString(key, L"HAL_MODEL", L"PX4820");
}

// The driver settings page with some options on and one preset on disk.
std::unique_ptr<QWidget> DriverSettingsPage() {
    auto page = std::make_unique<BareModule>(QTPropSheetConnector{}, nullptr, nullptr, 1, nullptr);
    QString id = QString::fromWCharArray(kHalClsid);
    page->setGuid(id);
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

// Property page 0 before any scanner answers: the form with its placeholders.
std::unique_ptr<QWidget> DeviceSettingsPage() {
    auto page = std::make_unique<JqScannerQTModule>(QTPropSheetConnector{}, nullptr, nullptr, 0, nullptr);
    QString id = QString::fromWCharArray(kHalClsid);
    page->setGuid(id);
    return page;
}

// Property page 2 with the front-feed trigger on for function 3.
std::unique_ptr<QWidget> ApplicationSettingsPage() {
    auto page = std::make_unique<JqScannerQTModule>(QTPropSheetConnector{}, nullptr, nullptr, 2, nullptr);
    QString id = QString::fromWCharArray(kHalClsid);
    page->setGuid(id);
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
    // A machine of its own, removed afterwards.
    static char root[] = "/tmp/settingsui-render-XXXXXX";
    if (!mkdtemp(root)) return 1;
    setenv("PLATFORM_ROOT", root, 1);
    setenv("XDG_DATA_HOME", (std::string(root) + "/xdg").c_str(), 1);
    struct RemoveRoot {
        ~RemoveRoot() {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    } removeRoot;
    QApplication app(argc, argv);
    if (!InstallScanner()) {
        std::fprintf(stderr, "cannot write the scanner's class key\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool screen = QString::fromLatin1(argv[2]) == "screen";
    QDir().mkpath(folder);
    int failures = 0;
    for (const PageEntry& entry : kPages) {
        std::unique_ptr<QWidget> page = entry.make();
        page->resize(page->sizeHint().expandedTo(QSize(307, 387)));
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
    return failures == 0 ? 0 : 1;
}
