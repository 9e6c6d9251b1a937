// Reads the still-image class entries the installer writes for each scanner.
#include "device_entry.h"

#include "program_convention.h"

#include <platform/registry.h>
#include <platform/utf.h>

namespace scanstack {
namespace {

const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::wstring class_value(const std::wstring& key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t);
    const std::wstring path = std::wstring(kClassKey) + L"\\" + key;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return L"";
    return value;
}

}  // namespace

std::vector<DeviceEntry> device_entries() {
    std::vector<DeviceEntry> entries;
    for (const cli::InstalledScanner& s : cli::installed_scanners()) {
        const std::wstring key = platform::from_utf8(s.key);
        DeviceEntry e{key, platform::from_utf8(s.friendly_name), platform::from_utf8(s.symbolic_name),
                      class_value(key, L"INPROC_CLSID"), class_value(key, L"HAL_CLSID")};
        if (!e.inproc_clsid.empty() && !e.hal_clsid.empty()) entries.push_back(e);
    }
    return entries;
}

bool find_device_entry(const std::string& wanted, DeviceEntry* entry, std::string* problem) {
    const std::vector<cli::InstalledScanner> scanners = cli::installed_scanners();
    const int picked = cli::pick_scanner(scanners, wanted, problem);
    if (picked < 0) return false;
    const std::wstring key = platform::from_utf8(scanners[size_t(picked)].key);
    for (const DeviceEntry& e : device_entries()) {
        if (e.key != key) continue;
        *entry = e;
        return true;
    }
    *problem = "the scanner \"" + scanners[size_t(picked)].friendly_name +
               "\" is attached but its driver is not installed: run machine install";
    return false;
}

}  // namespace scanstack
