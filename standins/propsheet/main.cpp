// PropSheetHost: the scanner's property sheet as a native host shows it,
// with the settings plug-in's three pages. The sheet's buttons are worked
// from standard input, one word a line: "apply", "ok" or "cancel" (the end
// of input cancels). --print lists the pages and where the sheet and its
// buttons stand once the pages are in, then cancels. Exits 0 after OK, 1
// after Cancel.
#include "data_location.h"
#include "installed_device.h"
#include "program_convention.h"
#include "property_sheet.h"

#include <platform/objbase.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr int kApplyNow = 12321;

void PrintRect(const char* what, HWND window) {
    RECT rect{};
    if (!window || !GetWindowRect(window, &rect)) return;
    std::printf("%s: %ld,%ld %ldx%ld\n", what, long(rect.left), long(rect.top), long(rect.right - rect.left),
                long(rect.bottom - rect.top));
}

// Turns the lines of standard input into the sheet's button commands.
void ReadCommands(HWND sheet) {
    std::string line;
    while (std::getline(std::cin, line)) {
        int id = 0;
        if (line == "apply") id = kApplyNow;
        else if (line == "ok") id = IDOK;
        else if (line == "cancel") id = IDCANCEL;
        if (id) PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        if (id == IDOK || id == IDCANCEL) return;
    }
    PostMessageW(sheet, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
}

}  // namespace

const char kUsage[] =
    "usage: PropSheetHost [--scanner NAME] [--print]\n"
    "Shows an installed scanner's property sheet with the settings plug-in's pages;\n"
    "its buttons are worked from standard input, one word a line: apply, ok or\n"
    "cancel (the end of input cancels). --print lists the pages and where the sheet\n"
    "and its buttons stand, then cancels. Exits 0 after OK, 1 after Cancel.\n"
    "--scanner takes an installed scanner's friendly name or serial, whole or a part\n"
    "that only one of them has; without it the only installed scanner is shown.\n"
    "The machine root is $PLATFORM_ROOT; its scanner services must run (machine start).\n"
    "Other exit codes: 1 a machine root machine init did not make or services that\n"
    "do not run, 2 a bad option or no scanner of that name, 3 no settings plug-in\n"
    "for this program, 4 no sheet.\n";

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
    const int pages = sheet.Exports().GetHWPPCount();
    for (int page = 0; page < pages; ++page) {
        const BOOL created = sheet.AddPage(page, device.inprocClsid, device.halClsid);
        const std::wstring name = sheet.PageName(page);
        // In UTF-8 whatever the C locale: a page name may be in any language.
        std::printf("page %d: %s: %s\n", page, platform::to_utf8(name).c_str(), created ? "shown" : "refused");
    }
    if (print) {
        std::printf("scanner: %s\n", device.friendlyName.c_str());
        PrintRect("sheet", sheet.Sheet());
        PrintRect("tab", sheet.Tab());
        for (size_t n = 0; n < sheet.PageCount(); ++n) PrintRect(("page window " + std::to_string(n)).c_str(), sheet.PageWindow(n));
        for (int id : {IDOK, IDCANCEL, kApplyNow, IDHELP}) PrintRect(("button " + std::to_string(id)).c_str(), sheet.Button(id));
        std::fflush(stdout);
        PostMessageW(sheet.Sheet(), WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
    } else {
        std::thread(ReadCommands, sheet.Sheet()).detach();
    }
    MSG message;
    int result = 0;
    while (true) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            result = got == 0 ? int(message.wParam) : 1;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The pages are gone and with them the in-process HAL; its server may go too.
    sheet.Unload();
    CoFreeUnusedLibraries();
    std::printf("closed: %s\n", result == 0 ? "ok" : "cancel");
    std::fflush(stdout);
    CoUninitialize();
    return result;
}
