// The device class walk the hosts share.
#include "installed_device.h"

#include <platform/files.h>
#include <platform/registry.h>
#include <platform/utf.h>
#include <platform/windows.h>

namespace {

const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::wstring ReadString(HKEY key, const wchar_t* name) {
    wchar_t buffer[512] = {};
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return std::wstring();
    return buffer;
}

}  // namespace

bool FindInstalledDevice(InstalledDevice& device) {
    HKEY classKey = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &classKey) != ERROR_SUCCESS) return false;
    bool found = false;
    for (DWORD index = 0; !found; ++index) {
        wchar_t name[255];
        DWORD length = 255;
        if (RegEnumKeyExW(classKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY instance = nullptr;
        if (RegOpenKeyExW(classKey, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
        device = {ReadString(instance, L"CONFIG_UI"), ReadString(instance, L"INPROC_CLSID"),
                  ReadString(instance, L"HAL_CLSID")};
        found = !device.configUi.empty() && !device.halClsid.empty();
        RegCloseKey(instance);
    }
    RegCloseKey(classKey);
    return found;
}

std::wstring SettingsPlugInPath(const InstalledDevice& device) {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, folder);
    return std::wstring(folder) + L"\\Lumeran\\" + device.configUi;
}

std::string PlugInLoadFailure(const std::wstring& path, DWORD error) {
    const std::string file = platform::to_utf8(path);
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
