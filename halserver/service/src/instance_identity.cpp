/*
 * Splits the module's path at its last two underscores to get the instance key and the class
 * digit, then uses the key to find the device's registry values. Derive has to run first, because
 * the two Read methods look under the deviceClassKey it fills. With that key empty they fail and
 * leave their strings empty.
 */
#include "instance_identity.h"

#include <KirnHALClasses.h>

#include <cwctype>

namespace kirnhal {

bool CInstanceIdentity::Derive(const std::wstring& fullModulePath) {
    // The path as Windows would cap it: a longer one was never the module's.
    const std::wstring path = fullModulePath.substr(0, MAX_PATH - 1);
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind(L'.');
    if (dot != std::wstring::npos) file.resize(dot);
    halName = file.substr(0, 255);

    // For a path ending in "Ab_0001_3.exe", last is the underscore before 3 and second the one
    // before 0001, giving key "0001" and digit 3.
    const size_t last = path.rfind(L'_');
    if (last == std::wstring::npos || last == 0) return false;
    const size_t second = path.rfind(L'_', last - 1);
    if (second == std::wstring::npos) return false;
    if (path.size() - (second + 1) >= 4) {
        instanceKey = path.substr(second + 1, 4);
        deviceClassKey = kDeviceClassRoot + instanceKey;
        modulePath = path;
    }
    // iswdigit may accept digits of other scripts, so the upper bound keeps the table index within
    // 0 to 9.
    if (last + 1 >= path.size() || !iswdigit(path[last + 1]) || path[last + 1] > L'9') return false;
    digit = path[last + 1] - L'0';
    instanceNumber.assign(1, path[last + 1]);
    halClsidText = kKirnHALClasses[digit].clsid;
    appId = kKirnHALClasses[digit].appid;
    CLSIDFromString(halClsidText.c_str(), &halClsid);
    return true;
}

bool ReadDeviceString(const std::wstring& key, const wchar_t* value, std::wstring* out) {
    out->clear();
    if (key.empty()) return false;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS) return false;
    wchar_t buffer[MAX_PATH] = {};
    DWORD type = 0, size = sizeof buffer;
    const LSTATUS rc = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    // A value too long for the buffer fails the query and so also counts as missing.
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    const size_t chars = size / sizeof(wchar_t);
    if (chars == 0 || buffer[chars - 1] != L'\0') return false;
    out->assign(buffer, chars - 1);
    // Text ends at the first null: "ab", null, "cd", null is returned as "ab".
    out->resize(wcsnlen(out->c_str(), out->size()));
    return true;
}

void CInstanceIdentity::ReadDeviceValues() {
    ReadDeviceString(deviceClassKey, L"SymbolicName", &symbolicName);
    ReadFriendlyName();
}

bool CInstanceIdentity::ReadFriendlyName() { return ReadDeviceString(deviceClassKey, L"FriendlyName", &friendlyName); }

}  // namespace kirnhal
