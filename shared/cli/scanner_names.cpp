// The scanners installed on the machine, read from their still-image class
// entries, and picking one by a name a user gives.
#include "program_convention.h"

#include <platform/registry.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <algorithm>
#include <cctype>

namespace cli {
namespace {

// Turns the subkeys of one registry device class into InstalledScanner records and resolves a
// user's words to an index in such a list. installed_scanners fills each record through
// read_string and serial_of_path. pick_scanner touches no registry: it works on the list it is
// handed and uses scanner_list to word its refusals. class_value goes back to the registry with a
// record's key. Nothing is kept between calls, so each one sees the registry as it is at that
// moment.
const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::string read_string(HKEY key, const wchar_t* name) {
    wchar_t value[1024] = {};
    // The size offered leaves out the last character of the zeroed buffer, since RegQueryValueExW
    // does not promise a terminator. Up to 1023 characters fit and still end in a null; a longer
    // value fails the call and reads as empty.
    DWORD bytes = sizeof value - sizeof(wchar_t), type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return platform::to_utf8(value);
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which UTF-8 bytes above 0x7F would be where
    // char is signed, hence the unsigned char parameter.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::vector<std::string> names_of(const InstalledScanner& s) {
    return {s.friendly_name, s.serial, s.key, s.symbolic_name};
}

}  // namespace

std::wstring class_value(const std::string& key, const wchar_t* name) {
    wchar_t value[1024] = {};
    DWORD bytes = sizeof value - sizeof(wchar_t);
    const std::wstring path = std::wstring(kClassKey) + L"\\" + platform::from_utf8(key);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) != ERROR_SUCCESS)
        return L"";
    return value;
}

std::string serial_of_path(const std::string& path) {
    const size_t a = path.find('#');
    // A missing '#' carries npos through to c, which gives an empty serial. In "x#y#S1#{c}" the
    // marks are at 1, 3 and 6, so substr(4, 2) returns "S1".
    const size_t b = a == std::string::npos ? a : path.find('#', a + 1);
    const size_t c = b == std::string::npos ? b : path.find('#', b + 1);
    return c == std::string::npos ? std::string() : path.substr(b + 1, c - b - 1);
}

std::vector<InstalledScanner> installed_scanners() {
    std::vector<InstalledScanner> out;
    HKEY cls = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_READ, &cls) != ERROR_SUCCESS) return out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Reset on every round, because RegEnumKeyExW takes the buffer size here and overwrites it
        // with the length of the name.
        DWORD length = 256;
        if (RegEnumKeyExW(cls, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY instance = nullptr;
        // An entry that cannot be opened is passed over, while a failed enumeration ends the loop.
        if (RegOpenKeyExW(cls, name, 0, KEY_READ, &instance) != ERROR_SUCCESS) continue;
        InstalledScanner s{platform::to_utf8(std::wstring(name, length)), read_string(instance, L"FriendlyName"),
                           read_string(instance, L"SymbolicName"), {}};
        RegCloseKey(instance);
        s.serial = serial_of_path(s.symbolic_name);
        // A class entry without a friendly name is not a scanner the installer set up.
        if (!s.friendly_name.empty()) out.push_back(std::move(s));
    }
    RegCloseKey(cls);
    return out;
}

std::string scanner_list(const std::vector<InstalledScanner>& scanners) {
    std::string out;
    for (const InstalledScanner& s : scanners) {
        out += (out.empty() ? "\"" : ", \"") + s.friendly_name + "\"";
        if (!s.serial.empty()) out += " (serial " + s.serial + ")";
    }
    return out;
}

int pick_scanner(const std::vector<InstalledScanner>& scanners, const std::string& wanted, std::string* problem) {
    if (scanners.empty()) {
        *problem = "no scanner is installed on this machine: attach one (machine attach-scanner) and run machine "
                   "install";
        return -1;
    }
    const std::string w = lower(wanted);
    std::vector<int> equal, containing;
    for (int i = 0; i < int(scanners.size()); ++i) {
        // An empty wanted makes every scanner count as containing it, so a lone scanner is picked
        // and two or more are reported as several.
        bool is = false, has = w.empty();
        for (const std::string& n : names_of(scanners[i])) {
            // Without this skip, an empty wanted would equal the missing serial of a scanner and
            // pick that one over the others.
            if (n.empty()) continue;
            is = is || lower(n) == w;
            has = has || lower(n).find(w) != std::string::npos;
        }
        if (is) equal.push_back(i);
        if (has) containing.push_back(i);
    }
    // With "Paxline" and "Paxline #2" installed, "paxline" is contained in both but equals only
    // the first, so index 0 is returned instead of a refusal.
    const std::vector<int>& matches = equal.empty() ? containing : equal;
    if (matches.size() == 1) return matches.front();
    if (matches.empty()) {
        *problem = "no installed scanner matches \"" + wanted + "\"; installed: " + scanner_list(scanners) +
                   " (a scanner attached since the last machine install needs machine install)";
    } else {
        std::vector<InstalledScanner> named;
        for (int i : matches) named.push_back(scanners[size_t(i)]);
        *problem = (wanted.empty() ? std::string("several scanners are installed")
                                   : "\"" + wanted + "\" matches several scanners") +
                   ": " + scanner_list(named) + "; name one with its full name or serial";
    }
    return -1;
}

}  // namespace cli
