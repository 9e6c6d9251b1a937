// Still-image devices as SetupAPI lists them, and the values the scanner's
// installer writes into a device's class key.
#pragma once
#include <string>
#include <vector>

namespace machine {

struct PresentScanner {
    std::wstring interface_path;
    std::wstring class_key;  // relative to HKLM; empty when the bus has none
};

// The still-image device interfaces present now.
std::vector<PresentScanner> present_scanners();
// The interface path of the present device with that serial, or empty.
std::wstring find_scanner(const std::string& serial);

// A string value of a class key; empty when missing.
std::wstring read_class_value(const std::wstring& class_key, const wchar_t* name);

// Writes the installer's values (HAL_MODEL, Vendor, TWAIN_DS_PATH,
// TWAIN_64_PATH, Uninstalled and FriendlyName) into the device's class key.
// FriendlyName is friendly_name when given; otherwise a key the installer
// wrote before keeps its name, and a new one gets the model name, numbered
// "NAME #2", "NAME #3", ... when another device of the model holds it.
// The values the HAL server's registration writes are left alone.
bool write_installer_values(const std::wstring& class_key, const std::wstring& interface_path,
                            const std::wstring& friendly_name, std::wstring* written_name, std::string* problem);

}  // namespace machine
