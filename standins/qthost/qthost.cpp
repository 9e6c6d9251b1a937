// A small Qt host application: finds the scanner's settings plug-in through
// the device class key, loads it through its four host interfaces, binds it
// to the scanner's in-process HAL and shows the device settings panel.
// --print writes what the panel shows (every control with its state and
// value) and leaves instead of opening a window; --picture writes a PNG of
// the window as it stands on the screen and leaves; --calibrate clicks the
// panel's Calibrate button as a user would, says when the click has been
// answered, and leaves.
#include "controls_report.h"
#include "data_location.h"
#include "installed_device.h"
#include "program_convention.h"

#include <ZafModuleInterfaces.h>

#include <KirnHAL.h>

#include <platform/comhelpers.h>
#include <platform/modules.h>
#include <platform/registry.h>
#include <platform/windows.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <map>
#include <string>

namespace {

// The in-process HAL, connected to the scanner's HAL server; null when either step fails.
platform::ComPtr<IKirnHAL> ConnectHal(const InstalledDevice& device) {
    platform::ComPtr<IKirnHAL> hal;
    CLSID clsid{};
    if (FAILED(CLSIDFromString(device.inprocClsid.c_str(), &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IKirnHAL, reinterpret_cast<void**>(hal.GetAddressOf()))))
        return nullptr;
    const std::wstring text = L"<HAL_CLSID>\r\n\t" + device.halClsid + L"\r\n</HAL_CLSID>";
    BSTR in = SysAllocString(text.c_str());
    BSTR out = nullptr;
    VARIANT bufIn, bufOut;
    VariantInit(&bufIn);
    VariantInit(&bufOut);
    const HRESULT hr = hal->Control(KIRNHAL_CC_CONNECT, in, &out, &bufIn, &bufOut);
    SysFreeString(in);
    SysFreeString(out);
    if (hr != S_OK) hal.Reset();
    return hal;
}

}  // namespace

const char kUsage[] =
    "usage: ZafQtHost [--scanner NAME] [--print | --picture FILE | --calibrate]\n"
    "                 [Qt options such as -platform offscreen]\n"
    "Shows the device settings panel of an installed scanner's settings plug-in.\n"
    "--scanner takes an installed scanner's friendly name or serial, whole or a part\n"
    "that only one of them has; without it the only installed scanner is shown.\n"
    "--print writes every control of the panel with its state and value (check\n"
    "boxes checked or unchecked, the power-off time-out, the counts) and leaves\n"
    "without a window; --picture writes a PNG of the window as it stands on the\n"
    "screen and leaves; --calibrate clicks the panel's Calibrate button, says when\n"
    "it has been answered, and leaves.\n"
    "The machine root is $PLATFORM_ROOT; its scanner services must run (machine start).\n"
    "Exit codes: 0 done, 1 a machine root machine init did not make or services that\n"
    "do not run, 2 a bad option or no scanner of that name, 3 no settings plug-in\n"
    "for this program, 4 no Calibrate button, 5 the picture could not be written.\n";

int main(int argc, char** argv) {
    // Before Qt: help needs no display and opens no window.
    std::map<std::string, std::string> options;
    if (const int code = cli::own_options("ZafQtHost", argc, argv, kUsage, {"--print", "--calibrate"}, {"--scanner", "--picture"},
                                          &options);
        code >= 0)
        return code;
    // The panel reads the scanner through its service: a stopped machine is
    // told, not started.
    if (!cli::root_is_made("ZafQtHost") || !cli::services_running("ZafQtHost")) return 1;
    InstalledDevice device;
    std::string problem;
    if (!FindInstalledDevice(options["--scanner"], device, &problem)) {
        std::fprintf(stderr, "ZafQtHost: %s\n", problem.c_str());
        return 2;
    }
    UseMachineDataLocation();
    QApplication app(argc, argv);
    const bool print = options.count("--print") > 0;
    const bool calibrate = options.count("--calibrate") > 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    const std::wstring plugInPath = SettingsPlugInPath(device);
    HMODULE library = LoadLibraryW(plugInPath.c_str());
    if (!library) {
        std::fprintf(stderr, "%s\n", PlugInLoadFailure(plugInPath, GetLastError()).c_str());
        return 3;
    }
    using InstanceFn = QObject* (*)();
    auto instance = library ? reinterpret_cast<InstanceFn>(GetProcAddress(library, "qt_plugin_instance")) : nullptr;
    QObject* plugin = instance ? instance() : nullptr;
    auto* base = qobject_cast<IZafModuleBase*>(plugin);
    auto* scanner = qobject_cast<IZafModuleScanner*>(plugin);
    auto* docPanel = qobject_cast<IZafModuleDocPanel*>(plugin);
    auto* cfgPanel = qobject_cast<IZafModuleCfgPanel*>(plugin);
    if (!base || !scanner || !docPanel || !cfgPanel) {
        std::fprintf(stderr, "the settings plug-in does not offer the host's interfaces\n");
        return 3;
    }

    platform::ComPtr<IKirnHAL> hal = ConnectHal(device);
    QString halClsid = QString::fromStdWString(device.halClsid);
    base->setGuid(halClsid);
    base->setModule_Instance(hal.Get());

    QWidget* panel = cfgPanel->getCfgPanelUI(0);
    if (calibrate) {
        auto* button = panel->findChild<QPushButton*>(QStringLiteral("m_pushButtonCalibrate"));
        if (!button) {
            std::fprintf(stderr, "the panel has no Calibrate button\n");
            return 4;
        }
        std::printf("clicking Calibrate\n");
        std::fflush(stdout);
        button->click();
        std::printf("the Calibrate click is answered\n");
        std::fflush(stdout);
        delete plugin;
        hal.Reset();
        CoFreeUnusedLibraries();
        CoUninitialize();
        return 0;
    }
    if (print) {
        std::printf("scanner: %s\n", scanner->getScannerName().toUtf8().constData());
        std::printf("document panel: %s\n", docPanel->getDocPanelUI(0) ? "yes" : "none");
        std::printf("tab: %s\n", cfgPanel->getCfgPanelTabName(0).toUtf8().constData());
        for (const QString& line : DescribeControls(panel)) std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
        delete plugin;
        hal.Reset();
        CoFreeUnusedLibraries();
        CoUninitialize();
        return 0;
    }
    QWidget window;
    window.setWindowTitle(scanner->getScannerName());
    window.setStyleSheet(QStringLiteral("QWidget#header ") + scanner->getStyleSheet());
    auto* layout = new QVBoxLayout(&window);
    auto* header = new QLabel(cfgPanel->getCfgPanelTabName(0).mid(1), &window);
    header->setObjectName(QStringLiteral("header"));
    layout->addWidget(header);
    panel->setParent(&window);
    layout->addWidget(panel);
    int result = 0;
    if (options.count("--picture")) {
        const std::string file = options["--picture"];
        if (SaveShownWindow(&window, QString::fromStdString(file))) {
            std::printf("picture: %s\n", file.c_str());
        } else {
            std::fprintf(stderr, "ZafQtHost: could not write the picture %s\n", file.c_str());
            result = 5;
        }
        std::fflush(stdout);
    } else {
        window.show();
        result = app.exec();
    }
    delete plugin;
    hal.Reset();
    // The in-process HAL is no longer used; it and its diagnostics go now.
    CoFreeUnusedLibraries();
    CoUninitialize();
    return result;
}
