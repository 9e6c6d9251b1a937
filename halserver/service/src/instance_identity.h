// Who this copy of the HAL server is: everything follows from the file name
// the installer gave the copy (instance key and class digit) and from the
// device class key that the instance key names.
#pragma once
#include <platform/windows.h>

#include <string>

namespace kirnhal {

inline constexpr wchar_t kShortName[] = L"PX4820";
inline constexpr wchar_t kAdapterFileName[] = L"PX4820Ad.dll";
inline constexpr wchar_t kTypeLibId[] = L"{44FB781B-A26C-40B6-84BB-A50022C5E4F8}";
inline constexpr wchar_t kHalCategoryId[] = L"{011892E1-ADAA-4936-865A-2DBDE9AB0CFC}";
inline constexpr wchar_t kDeviceClassRoot[] =
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";

struct CInstanceIdentity {
    std::wstring halName;         // file name without folder and extension; the service name
    std::wstring instanceKey;     // four characters after the second-last underscore
    std::wstring deviceClassKey;  // under HKEY_LOCAL_MACHINE
    std::wstring instanceNumber;  // the digit after the last underscore
    std::wstring modulePath;
    int digit = -1;
    CLSID halClsid{};           // of the ten HAL classes, the one the digit picks
    std::wstring halClsidText;  // upper-case braced form
    std::wstring appId;
    std::wstring symbolicName;
    std::wstring friendlyName;

    // False when the path lacks two underscores or the last is not followed
    // by a digit: such a copy serves no instance.
    bool Derive(const std::wstring& fullModulePath);
    // SymbolicName and FriendlyName from the device class key; a missing
    // value leaves its item empty.
    void ReadDeviceValues();
    // FriendlyName again, for a device whose installer had not written it yet.
    bool ReadFriendlyName();
};

// A string value of a key under HKEY_LOCAL_MACHINE as the device class key
// holds it: REG_SZ or REG_EXPAND_SZ, at most 260 characters with its
// terminator; a value without terminator counts as missing.
bool ReadDeviceString(const std::wstring& key, const wchar_t* value, std::wstring* out);

}  // namespace kirnhal
