// The firmware updater's "do not ask again" flag, kept per scanner model in
// the user's hive where the updater reads it too.
#include "JqScannerQTModuleBase.h"

#include <platform/registry.h>

#include <cwchar>

namespace {

const wchar_t kUpdaterKey[] = L"Software\\Lumeran\\FWUpdater\\";
const wchar_t kNotAsking[] = L"NotAsking";

}  // namespace

std::wstring CJqScannerQTModuleBase::FirmwareUpdaterKey() {
    std::wstring name = ReadDeviceKeyString(L"FriendlyName");
    // A second scanner of a model is installed as "<model> #2"; the updater
    // keeps one answer per model.
    size_t hash = name.find(L'#');
    if (hash != std::wstring::npos && hash >= 2) name.resize(hash - 1);
    return kUpdaterKey + name;
}

bool CJqScannerQTModuleBase::getNotAsking() {
    int value = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, FirmwareUpdaterKey().c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        BYTE data[64] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, kNotAsking, nullptr, &type, data, &size) == ERROR_SUCCESS) {
            if (type == REG_DWORD && size == sizeof(DWORD))
                value = static_cast<int>(*reinterpret_cast<DWORD*>(data));
            else if (type == REG_SZ)
                value = static_cast<int>(wcstol(reinterpret_cast<wchar_t*>(data), nullptr, 10));
        }
        RegCloseKey(key);
    }
    return value != 2;
}

void CJqScannerQTModuleBase::setNotAsking(int value) {
    CFuncTraceHolder trace;
    trace.Reset(_getLogMethods().NewFuncTrace(L"kirnfwupdater::setNotAsking"));
    if (trace) trace->LogParams(L"Value: %d", value);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FirmwareUpdaterKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    DWORD data = static_cast<DWORD>(value);
    RegSetValueExW(key, kNotAsking, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
    RegCloseKey(key);
}
