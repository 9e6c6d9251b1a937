// The installed scanner a host shows, and where its settings plug-in lives.
#include "installed_device.h"

#include "program_convention.h"

#include <platform/files.h>
#include <platform/utf.h>
#include <platform/windows.h>

// An attached scanner counts only when all three class values are there. The device is filled in
// before that check, so its contents mean something only when the result is true. The problem
// pointer must not be null, as the last failure writes through it.
bool FindInstalledDevice(const std::string& wanted, InstalledDevice& device, std::string* problem) {
    const std::vector<cli::InstalledScanner> scanners = cli::installed_scanners();
    const int picked = cli::pick_scanner(scanners, wanted, problem);
    if (picked < 0) return false;
    const cli::InstalledScanner& scanner = scanners[size_t(picked)];
    device = {cli::class_value(scanner.key, L"CONFIG_UI"), cli::class_value(scanner.key, L"INPROC_CLSID"),
              cli::class_value(scanner.key, L"HAL_CLSID"), scanner.friendly_name};
    if (!device.configUi.empty() && !device.inprocClsid.empty() && !device.halClsid.empty()) return true;
    *problem = "the scanner \"" + scanner.friendly_name +
               "\" is attached but its driver and settings plug-in are not installed: run machine install";
    return false;
}

// The class entry holds only the part of the path below the common program files folder.
std::wstring SettingsPlugInPath(const InstalledDevice& device) {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder);
    return std::wstring(folder) + L"\\Lumeran\\" + device.configUi;
}

// The error is the code of the failed load, which the caller must fetch before another call
// replaces it.
std::string PlugInLoadFailure(const std::wstring& path, DWORD error) {
    const std::string file = platform::to_utf8(path);
    // Pointers of 8 bytes give "64-bit", of 4 bytes "32-bit".
    const std::string bits = std::to_string(sizeof(void*) * 8) + "-bit";
    switch (error) {
        case ERROR_MOD_NOT_FOUND:
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "the settings plug-in is not installed for " + bits + " programs: " + file + " is missing";
        case ERROR_BAD_EXE_FORMAT:
            return "the settings plug-in " + file + " cannot be loaded into a " + bits + " program";
        default:
            return "the settings plug-in " + file + " cannot be loaded (error " + std::to_string(error) + ")";
    }
}
