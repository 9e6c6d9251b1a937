// Finding attached scanners through SetupAPI and writing the installer's
// values into their still-image class keys.
#include "scanner_keys.h"

#include "interface_enum.h"
#include "machine.h"

#include <platform/devicebus.h>
#include <platform/setupapi.h>
#include <platform/windows.h>

#include <set>

namespace machine {
namespace {

// Finds the still-image devices present now and reads and writes the values in their class keys.
// present_scanners pairs each interface path with its class key, find_scanner searches that list
// by serial, and write_installer_values fills one key, first settling on a friendly name that no
// other device of the model holds. Key paths are relative to HKEY_LOCAL_MACHINE. Nothing is
// cached, so each call sees the registry and the device list as they are at that moment.
const wchar_t kClassRoot[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

// What the scanner's installer knows about the model it installs.
const wchar_t kModelName[] = L"Quorval Paxline 4820";
// Written into the key and also read back as a mark: names_in_use counts only keys holding exactly
// this text, so changing it hides the names of devices set up under the old one.
const wchar_t kHalModel[] = L"PX4820";
const wchar_t kVendor[] = L"Quorval Incorporated";
const wchar_t kTwainDs32[] = L"C:\\Windows\\twain_32\\Lumeran\\PX4820.ds";
const wchar_t kTwainDs64[] = L"C:\\Windows\\twain_64\\Lumeran\\PX4820.ds";

bool iequal(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// The registry wants the size in bytes with the terminator: "PX4820" gives (6 + 1) *
// sizeof(wchar_t), which is 14 where wchar_t has two bytes.
LSTATUS set_string(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Friendly names that other installed devices of this model hold.
std::set<std::wstring> names_in_use(const std::wstring& own_path) {
    std::set<std::wstring> names;
    HKEY root = nullptr;
    // Without a readable class root no name counts as taken, and numbered_name falls back to the
    // plain model name.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassRoot, 0, KEY_READ, &root) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t sub[256];
        // Set anew on each pass, because RegEnumKeyExW replaces it with the length of the name it
        // returned.
        DWORD len = 256;
        if (RegEnumKeyExW(root, i, sub, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::wstring key = std::wstring(kClassRoot) + L"\\" + std::wstring(sub, len);
        // The device's own key is passed over, so its name never counts as taken by another.
        if (iequal(read_class_value(key, L"SymbolicName"), own_path)) continue;
        if (read_class_value(key, L"HAL_MODEL") != kHalModel) continue;
        // A key without a friendly name adds an empty string, which is harmless since
        // numbered_name never looks for one.
        names.insert(read_class_value(key, L"FriendlyName"));
    }
    RegCloseKey(root);
    return names;
}

// Takes the lowest free number: with the plain name and "#3" in use, the result ends in "#2".
std::wstring numbered_name(const std::wstring& own_path) {
    const auto used = names_in_use(own_path);
    if (!used.count(kModelName)) return kModelName;
    for (int n = 2;; ++n) {
        std::wstring name = std::wstring(kModelName) + L" #" + std::to_wstring(n);
        if (!used.count(name)) return name;
    }
}

}  // namespace

std::vector<PresentScanner> present_scanners() {
    std::vector<PresentScanner> out;
    for (std::wstring& path : multiscanner::PresentStillImageInterfaces()) {
        PresentScanner s;
        // Must precede the move below, which leaves path without a dependable value.
        s.class_key = platform::device_class_key_path(path);
        s.interface_path = std::move(path);
        out.push_back(std::move(s));
    }
    return out;
}

std::wstring find_scanner(const std::string& serial) {
    // The separators on both sides force a whole match: serial S1 looks for "#S1#" and does not
    // hit "#S10#".
    const std::wstring part = L"#" + wide(serial) + L"#";
    for (const auto& s : present_scanners()) {
        std::wstring lower = s.interface_path, want = part;
        for (auto& c : lower) c = towlower(c);
        for (auto& c : want) c = towlower(c);
        if (lower.find(want) != std::wstring::npos) return s.interface_path;
    }
    return {};
}

// A value that is missing, of another type or too long for the buffer reads as empty, so callers
// cannot tell these cases apart.
std::wstring read_class_value(const std::wstring& class_key, const wchar_t* name) {
    wchar_t buf[1024];
    DWORD size = sizeof buf;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, class_key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buf,
                     &size) != ERROR_SUCCESS)
        return {};
    return buf;
}

bool write_installer_values(const std::wstring& class_key, const std::wstring& interface_path,
                            const std::wstring& friendly_name, std::wstring* written_name, std::string* problem) {
    std::wstring name = friendly_name;
    if (name.empty()) {
        // HAL_MODEL marks a key the installer has written. A friendly name found without it came
        // from elsewhere and is not kept.
        const bool installed_before = !read_class_value(class_key, L"HAL_MODEL").empty();
        name = installed_before ? read_class_value(class_key, L"FriendlyName") : std::wstring();
        if (name.empty()) name = numbered_name(interface_path);
    }
    HKEY key = nullptr;
    // Opens without creating, so a wrong or vanished class key is an error instead of a new, stray
    // key.
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, class_key.c_str(), 0, KEY_SET_VALUE | KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        *problem = "cannot open the class key HKLM\\" + narrow(class_key) + ": " + error_text(static_cast<DWORD>(rc));
        return false;
    }
    const DWORD uninstalled = 0;
    // The first failing write ends the chain and leaves its code in rc. Values written before it
    // stay in the key; Uninstalled is set to 0 only after all five strings are in.
    if ((rc = set_string(key, L"FriendlyName", name)) == ERROR_SUCCESS &&
        (rc = set_string(key, L"HAL_MODEL", kHalModel)) == ERROR_SUCCESS &&
        (rc = set_string(key, L"Vendor", kVendor)) == ERROR_SUCCESS &&
        (rc = set_string(key, L"TWAIN_DS_PATH", kTwainDs32)) == ERROR_SUCCESS &&
        (rc = set_string(key, L"TWAIN_64_PATH", kTwainDs64)) == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, L"Uninstalled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&uninstalled),
                            sizeof uninstalled);
    }
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        *problem = "cannot write the class key HKLM\\" + narrow(class_key) + ": " + error_text(static_cast<DWORD>(rc));
        return false;
    }
    *written_name = name;
    return true;
}

}  // namespace machine
