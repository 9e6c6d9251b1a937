#include "instance_identity.h"

#include <cwctype>

namespace kirnhal {

const HalClassEntry kHalClasses[10] = {
    {{0x933EF573, 0x62D0, 0x436F, {0x85, 0x7C, 0x22, 0x8A, 0x70, 0xD3, 0xBA, 0xAE}},
     L"{5F3CE4D3-0237-4653-B167-87D2E89CDF92}"},
    {{0x20593993, 0xD3AA, 0x4348, {0xAD, 0x3B, 0x55, 0x15, 0x2F, 0x19, 0x13, 0x72}},
     L"{935D043D-BED1-4282-9155-F7C4FED5961E}"},
    {{0x4F97919D, 0x63CA, 0x4246, {0xAC, 0xB3, 0xC1, 0xFF, 0x74, 0xF0, 0x43, 0xEF}},
     L"{5D9D33AC-8E77-4457-980A-7673C9E19237}"},
    {{0x3DFAB920, 0x8991, 0x4189, {0x95, 0xE1, 0xCE, 0x41, 0x6B, 0x06, 0xE2, 0x9E}},
     L"{6E72D172-9017-47D6-827A-9836AAB533F8}"},
    {{0x2E09938E, 0x84DC, 0x4960, {0x91, 0x4A, 0x96, 0x8A, 0x86, 0xB4, 0x2E, 0xA0}},
     L"{68F00FCC-45ED-4827-A74E-A948E55DF539}"},
    {{0x247A1332, 0x3E8B, 0x4541, {0xB5, 0xF2, 0x8D, 0x02, 0x4D, 0x20, 0x52, 0xF7}},
     L"{10670814-E60B-4471-8E2F-0E51D4015A6A}"},
    {{0x3BCC49F7, 0xA258, 0x48F9, {0x9F, 0xF2, 0x00, 0xC4, 0xA1, 0xAB, 0x4A, 0x6E}},
     L"{C7A7805F-2E85-4281-A412-9DEC072FE804}"},
    {{0x08EF9D3A, 0xB597, 0x48D9, {0x89, 0x08, 0x54, 0xFB, 0x80, 0xD7, 0xB6, 0x33}},
     L"{67FF2218-8159-4936-ADE4-FFEDB43A1FF7}"},
    {{0x2BD5CEC2, 0x3711, 0x4706, {0x89, 0xCD, 0xA7, 0x9E, 0x19, 0xE5, 0x93, 0x5C}},
     L"{59238082-DF6D-4445-AE61-03AC2C775E62}"},
    {{0xD062919D, 0x8622, 0x4D56, {0xAA, 0x26, 0x72, 0xE8, 0xFB, 0xA3, 0x19, 0x9B}},
     L"{1B7BF88E-526E-4927-ADE1-9C1AC8EFFB72}"},
};

bool CInstanceIdentity::Derive(const std::wstring& fullModulePath) {
    // The path as Windows would cap it: a longer one was never the module's.
    const std::wstring path = fullModulePath.substr(0, MAX_PATH - 1);
    const size_t slash = path.find_last_of(L"\\/");
    std::wstring file = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind(L'.');
    if (dot != std::wstring::npos) file.resize(dot);
    halName = file.substr(0, 255);

    const size_t last = path.rfind(L'_');
    if (last == std::wstring::npos || last == 0) return false;
    const size_t second = path.rfind(L'_', last - 1);
    if (second == std::wstring::npos) return false;
    if (path.size() - (second + 1) >= 4) {
        instanceKey = path.substr(second + 1, 4);
        deviceClassKey = kDeviceClassRoot + instanceKey;
        modulePath = path;
    }
    if (last + 1 >= path.size() || !iswdigit(path[last + 1]) || path[last + 1] > L'9') return false;
    digit = path[last + 1] - L'0';
    instanceNumber.assign(1, path[last + 1]);
    halClsid = kHalClasses[digit].clsid;
    appId = kHalClasses[digit].appId;
    wchar_t text[40];
    StringFromGUID2(halClsid, text, 40);
    halClsidText = text;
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
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    const size_t chars = size / sizeof(wchar_t);
    if (chars == 0 || buffer[chars - 1] != L'\0') return false;
    out->assign(buffer, chars - 1);
    out->resize(wcsnlen(out->c_str(), out->size()));
    return true;
}

void CInstanceIdentity::ReadDeviceValues() {
    ReadDeviceString(deviceClassKey, L"SymbolicName", &symbolicName);
    ReadFriendlyName();
}

bool CInstanceIdentity::ReadFriendlyName() { return ReadDeviceString(deviceClassKey, L"FriendlyName", &friendlyName); }

}  // namespace kirnhal
