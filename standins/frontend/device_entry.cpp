// Reads the still-image class entries the installer writes for each scanner.
#include "device_entry.h"

#include <platform/registry.h>
#include <platform/utf.h>

#include <algorithm>
#include <cwctype>

namespace scanstack {
namespace {

const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::wstring read_string(HKEY key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return L"";
    return value;
}

std::wstring lower(std::wstring s) {
    std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return s;
}

}  // namespace

std::vector<DeviceEntry> device_entries() {
    std::vector<DeviceEntry> entries;
    HKEY cls = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &cls) != ERROR_SUCCESS) return entries;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(cls, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY instance = nullptr;
        if (RegOpenKeyExW(cls, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
        DeviceEntry e{name, read_string(instance, L"FriendlyName"), read_string(instance, L"SymbolicName"),
                      read_string(instance, L"INPROC_CLSID"), read_string(instance, L"HAL_CLSID")};
        RegCloseKey(instance);
        if (!e.inproc_clsid.empty() && !e.hal_clsid.empty()) entries.push_back(e);
    }
    RegCloseKey(cls);
    return entries;
}

bool find_device_entry(const std::string& wanted, DeviceEntry* entry, std::string* problem) {
    const std::vector<DeviceEntry> entries = device_entries();
    const std::wstring w = lower(platform::from_utf8(wanted));
    std::vector<DeviceEntry> matches;
    for (const DeviceEntry& e : entries) {
        if (w.empty() || lower(e.friendly_name).find(w) != std::wstring::npos ||
            lower(e.symbolic_name).find(w) != std::wstring::npos)
            matches.push_back(e);
    }
    if (matches.empty()) {
        *problem = entries.empty() ? "no scanner is installed on this machine (no still-image device entry)"
                                   : "no installed scanner matches \"" + wanted + "\"";
        return false;
    }
    if (matches.size() > 1) {
        *problem = "several scanners are installed; name one with --scanner";
        return false;
    }
    *entry = matches.front();
    return true;
}

}  // namespace scanstack
