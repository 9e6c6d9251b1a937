// PropSheetHost: the scanner's property sheet as a native host shows it,
// with the settings plug-in's three pages, one at a time behind their tabs,
// and the sheet's OK, Cancel and Apply buttons. The sheet is drawn with Qt
// (native windows have no picture here), so the host is a Qt application
// and the plug-in's pages live in its window. The sheet is also worked from
// standard input, one command a line (see kUsage). --print lists the pages
// and every control of each with its state and value, and where the sheet
// and its buttons stand, then cancels. Exits 0 after OK, 1 after Cancel.
#include "controls_report.h"
#include "data_location.h"
#include "installed_device.h"
#include "program_convention.h"
#include "property_sheet.h"
#include "sheet_view.h"

#include <platform/objbase.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kApplyNow = 12321;
// A line of standard input for the GUI thread: a std::string* in lParam.
constexpr UINT kCommandLine = WM_APP + 1;

void PrintRect(const char* what, HWND window) {
    RECT rect{};
    if (!window || !GetWindowRect(window, &rect)) return;
    std::printf("%s: %ld,%ld %ldx%ld\n", what, long(rect.left), long(rect.top), long(rect.right - rect.left),
                long(rect.bottom - rect.top));
}

// Qt's events are handled whenever the native message loop dispatches.
void CALLBACK ProcessQtEvents(HWND, UINT, UINT_PTR, DWORD) { QCoreApplication::processEvents(); }

// Hands each line of standard input to the GUI thread, in order; the end
// of input cancels.
void ReadCommands(DWORD guiThread) {
    std::string line;
    bool closing = false;
    while (!closing) {
        if (!std::getline(std::cin, line)) line = "cancel";
        closing = line == "ok" || line == "cancel";
        auto* copy = new std::string(line);
        if (!PostThreadMessageW(guiThread, kCommandLine, 0, reinterpret_cast<LPARAM>(copy))) {
            delete copy;
            return;
        }
    }
}

class Host {
public:
    Host(PropertySheet& sheet, SheetView& view) : m_sheet(sheet), m_view(view) {}

    void PrintControls() const {
        for (size_t n = 0; n < m_sheet.PageCount(); ++n) {
            for (const QString& line : DescribeControls(m_view.PageArea(int(n))))
                std::printf("page %zu %s\n", n, line.toUtf8().constData());
        }
        std::fflush(stdout);
    }

    // One command of standard input other than apply, ok and cancel.
    void Run(const std::string& line) {
        std::istringstream words(line);
        std::string command, name;
        words >> command;
        if (command.empty()) return;
        if (line == "ok" || line == "cancel" || line == "apply") {
            const int id = line == "ok" ? IDOK : line == "cancel" ? IDCANCEL : kApplyNow;
            PostMessageW(m_sheet.Sheet(), WM_COMMAND, MAKEWPARAM(id, 0), 0);
            return;
        }
        if (command == "print") {
            PrintControls();
            return;
        }
        if (command == "tab") {
            int page = -1;
            if (!(words >> page) || !m_view.SelectPage(page))
                return Say("there is no page \"" + line.substr(4) + "\": the pages are 0 to " +
                           std::to_string(int(m_sheet.PageCount()) - 1));
            std::printf("page %d shown\n", page);
            std::fflush(stdout);
            return;
        }
        if (command == "picture") {
            std::string file;
            std::getline(words >> std::ws, file);
            if (file.empty()) return Say("picture needs a file name");
            if (!SaveShownWindow(&m_view, QString::fromStdString(file))) return Say("could not write " + file);
            std::printf("picture: %s\n", file.c_str());
            std::fflush(stdout);
            return;
        }
        if (command == "click" || command == "set") {
            words >> name;
            std::string value;
            std::getline(words >> std::ws, value);
            QWidget* control = Find(name);
            if (!control) return;
            if (command == "click") return Click(name, control);
            return Set(name, control, value);
        }
        Say("unknown command \"" + line +
            "\": the commands are apply, ok, cancel, tab N, click NAME, set NAME VALUE, print and picture FILE");
    }

private:
    static void Say(const std::string& words) {
        std::fprintf(stderr, "PropSheetHost: %s\n", words.c_str());
        std::fflush(stderr);
    }

    // The control of that name on the page shown, if a click can reach it.
    QWidget* Find(const std::string& name) const {
        const int shown = m_view.SelectedPage();
        QWidget* area = m_view.PageArea(shown);
        QWidget* control = area ? area->findChild<QWidget*>(QString::fromStdString(name)) : nullptr;
        if (!control) {
            for (size_t n = 0; n < m_sheet.PageCount(); ++n) {
                if (int(n) != shown && m_view.PageArea(int(n)) &&
                    m_view.PageArea(int(n))->findChild<QWidget*>(QString::fromStdString(name))) {
                    Say(name + " is on page " + std::to_string(n) + ", not on the page shown (tab " +
                        std::to_string(n) + " shows it)");
                    return nullptr;
                }
            }
            Say("no control is named " + name);
            return nullptr;
        }
        if (!control->isEnabled()) {
            Say(name + " is disabled");
            return nullptr;
        }
        if (!m_view.Reaches(control)) {
            Say(name + " cannot be reached: it is not shown or something covers it");
            return nullptr;
        }
        return control;
    }

    void Click(const std::string& name, QWidget* control) {
        auto* button = qobject_cast<QAbstractButton*>(control);
        if (!button) return Say(name + " is no button or check box");
        button->click();
        Report(control);
    }

    void Set(const std::string& name, QWidget* control, const std::string& value) {
        const QString text = QString::fromStdString(value);
        if (auto* spin = qobject_cast<QSpinBox*>(control)) {
            bool number = false;
            const int n = text.toInt(&number);
            if (!number || n < spin->minimum() || n > spin->maximum())
                return Say(name + " takes a number from " + std::to_string(spin->minimum()) + " to " +
                           std::to_string(spin->maximum()));
            spin->setValue(n);
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            const int index = combo->findText(text);
            if (index < 0) return Say(name + " has no item \"" + value + "\"");
            combo->setCurrentIndex(index);
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setText(text);
        } else {
            return Say(name + " takes no value");
        }
        Report(control);
    }

    static void Report(QWidget* control) {
        const QStringList lines = DescribeControls(control);
        if (!lines.isEmpty()) std::printf("%s\n", lines.first().toUtf8().constData());
        std::fflush(stdout);
    }

    PropertySheet& m_sheet;
    SheetView& m_view;
};

}  // namespace

const char kUsage[] =
    "usage: PropSheetHost [--scanner NAME] [--print] [Qt options such as -platform offscreen]\n"
    "Shows an installed scanner's property sheet with the settings plug-in's pages,\n"
    "one at a time behind their tabs, and the sheet's OK, Cancel and Apply buttons.\n"
    "It is also worked from standard input, one command a line: apply, ok, cancel,\n"
    "tab N (shows page N), click NAME (clicks a button or check box of the page\n"
    "shown), set NAME VALUE (a spin box, list or text field of the page shown),\n"
    "print (every control of every page with its state and value) and picture FILE\n"
    "(a PNG of the sheet as it stands on the screen); the end of input cancels.\n"
    "--print lists the pages, every control of each with its state and value, and\n"
    "where the sheet and its buttons stand, then cancels. Exits 0 after OK, 1 after\n"
    "Cancel. --scanner takes an installed scanner's friendly name or serial, whole\n"
    "or a part that only one of them has; without it the only installed scanner is\n"
    "shown. The machine root is $PLATFORM_ROOT; its scanner services must run\n"
    "(machine start). Other exit codes: 1 a machine root machine init did not make\n"
    "or services that do not run, 2 a bad option or no scanner of that name, 3 no\n"
    "settings plug-in for this program, 4 no sheet.\n";

int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    if (const int code = cli::own_options("PropSheetHost", argc, argv, kUsage, {"--print"}, {"--scanner"}, &options);
        code >= 0)
        return code;
    // The panel reads the scanner through its service: a stopped machine is
    // told, not started.
    if (!cli::root_is_made("PropSheetHost") || !cli::services_running("PropSheetHost")) return 1;
    const bool print = options.count("--print") > 0;
    InstalledDevice device;
    std::string problem;
    if (!FindInstalledDevice(options["--scanner"], device, &problem)) {
        std::fprintf(stderr, "PropSheetHost: %s\n", problem.c_str());
        return 2;
    }
    UseMachineDataLocation();
    // Before the pages: they find the application and leave it to the host.
    auto app = std::make_unique<QApplication>(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PropertySheet sheet;
    const std::wstring plugInPath = SettingsPlugInPath(device);
    if (!sheet.Load(plugInPath)) {
        if (!sheet.PlugIn()) {
            std::fprintf(stderr, "%s\n", PlugInLoadFailure(plugInPath, GetLastError()).c_str());
            return 3;
        }
        std::fprintf(stderr, "the settings plug-in does not offer the property-page exports\n");
        return 3;
    }
    if (!sheet.Create()) return 4;
    auto view = std::make_unique<SheetView>(
        sheet, QString::fromStdString(device.friendlyName) + QStringLiteral(" Properties"));
    const int pages = sheet.Exports().GetHWPPCount();
    for (int page = 0; page < pages; ++page) {
        const BOOL created = sheet.AddPage(page, device.inprocClsid, device.halClsid);
        const std::wstring name = sheet.PageName(page);
        if (created) view->AddTab(QString::fromStdWString(name));
        // In UTF-8 whatever the C locale: a page name may be in any language.
        std::printf("page %d: %s: %s\n", page, platform::to_utf8(name).c_str(), created ? "shown" : "refused");
    }
    view->Sync();
    std::fflush(stdout);
    const UINT_PTR timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &ProcessQtEvents);
    Host host(sheet, *view);
    if (print) {
        QCoreApplication::processEvents();
        std::printf("scanner: %s\n", device.friendlyName.c_str());
        host.PrintControls();
        PrintRect("sheet", sheet.Sheet());
        PrintRect("tab", sheet.Tab());
        for (size_t n = 0; n < sheet.PageCount(); ++n) PrintRect(("page window " + std::to_string(n)).c_str(), sheet.PageWindow(n));
        for (int id : {IDOK, IDCANCEL, kApplyNow, IDHELP}) PrintRect(("button " + std::to_string(id)).c_str(), sheet.Button(id));
        std::fflush(stdout);
        PostMessageW(sheet.Sheet(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    } else {
        view->show();
        std::thread(ReadCommands, GetCurrentThreadId()).detach();
    }
    MSG message;
    int result = 0;
    while (true) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            result = got == 0 ? int(message.wParam) : 1;
            break;
        }
        if (!message.hwnd && message.message == kCommandLine) {
            std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(message.lParam));
            if (IsWindow(sheet.Sheet())) host.Run(*line);
            continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    KillTimer(nullptr, timer);
    // The sheet closed with its pages; its picture goes, then the
    // application, before the plug-in that drew into it is let go.
    view.reset();
    app.reset();
    // The pages are gone and with them the in-process HAL; its server may go too.
    sheet.Unload();
    CoFreeUnusedLibraries();
    std::printf("closed: %s\n", result == 0 ? "ok" : "cancel");
    std::fflush(stdout);
    CoUninitialize();
    // Lines still queued for a sheet that closed.
    MSG left;
    while (PeekMessageW(&left, nullptr, kCommandLine, kCommandLine, PM_REMOVE))
        delete reinterpret_cast<std::string*>(left.lParam);
    return result;
}
