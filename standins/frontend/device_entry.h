// The scanner's device class entry: where a front-end learns which classes
// to create for the scanner it was asked for.
#pragma once
#include <string>
#include <vector>

namespace scanstack {

struct DeviceEntry {
    std::wstring key;            // the instance key under the class key
    std::wstring friendly_name;
    std::wstring symbolic_name;  // the device interface path
    std::wstring inproc_clsid;   // the in-process HAL class
    std::wstring hal_clsid;      // the HAL server class bound to this scanner
};

// Every still-image device entry that names both classes.
std::vector<DeviceEntry> device_entries();

// The entry of the scanner `wanted` names (its friendly name, serial or
// symbolic name, whole or in part; a whole name wins), or the only one when
// `wanted` is empty. False with the reason, naming the scanners there are.
bool find_device_entry(const std::string& wanted, DeviceEntry* entry, std::string* problem);

}  // namespace scanstack
