// Reads the still-image class entries the installer writes for each scanner.
#include "device_entry.h"

#include "program_convention.h"

#include <platform/utf.h>

namespace scanstack {

// Combines what the scanner list knows (key and names, converted from UTF-8) with the two class
// IDs read from the values under the same key.
std::vector<DeviceEntry> device_entries() {
    std::vector<DeviceEntry> entries;
    for (const cli::InstalledScanner& s : cli::installed_scanners()) {
        DeviceEntry e{platform::from_utf8(s.key), platform::from_utf8(s.friendly_name),
                      platform::from_utf8(s.symbolic_name), cli::class_value(s.key, L"INPROC_CLSID"),
                      cli::class_value(s.key, L"HAL_CLSID")};
        // A scanner that lacks either class ID is skipped; find_device_entry relies on this to
        // notice a missing driver.
        if (!e.inproc_clsid.empty() && !e.hal_clsid.empty()) entries.push_back(e);
    }
    return entries;
}

bool find_device_entry(const std::string& wanted, DeviceEntry* entry, std::string* problem) {
    const std::vector<cli::InstalledScanner> scanners = cli::installed_scanners();
    // A negative index means no scanner was picked; the reason is then left to pick_scanner.
    const int picked = cli::pick_scanner(scanners, wanted, problem);
    if (picked < 0) return false;
    // The picked scanner is matched by its key, since friendly names may repeat.
    const std::wstring key = platform::from_utf8(scanners[size_t(picked)].key);
    for (const DeviceEntry& e : device_entries()) {
        if (e.key != key) continue;
        *entry = e;
        return true;
    }
    *problem = "the scanner \"" + scanners[size_t(picked)].friendly_name +
               "\" is attached but its driver is not installed: run machine install";
    // Reached when a scanner was picked but has no entry naming both classes; *entry is left
    // untouched.
    return false;
}

}  // namespace scanstack
