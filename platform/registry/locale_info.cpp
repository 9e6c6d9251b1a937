// The machine's locale information: its region is kept in the registry of the
// machine root, so every process of the machine sees the same one.
#include <platform/winnls.h>
#include <platform/registry.h>
#include <platform/base.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kUnitedStates = 244;
const wchar_t kGeoKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Geo";

// The stored region; a value that is missing or not a positive decimal
// number leaves the default in place.
DWORD MachineGeoId() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kGeoKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return kUnitedStates;
    wchar_t text[32] = {};
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExW(key, L"Nation", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return kUnitedStates;
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (end == text || *end != L'\0' || value == 0 || value > 0x7FFFFFFFul) return kUnitedStates;
    return DWORD(value);
}

}  // namespace

extern "C" int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData) {
    if (cchData < 0 || (cchData > 0 && !lpLCData)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (Locale != LOCALE_SYSTEM_DEFAULT && Locale != LOCALE_USER_DEFAULT) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const bool number = (LCType & LOCALE_RETURN_NUMBER) != 0;
    if ((LCType & ~LCTYPE(LOCALE_RETURN_NUMBER)) != LOCALE_IGEOID) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const DWORD geoId = MachineGeoId();
    if (number) {
        constexpr int kNeeded = int((sizeof(DWORD) + sizeof(WCHAR) - 1) / sizeof(WCHAR));
        if (cchData == 0) return kNeeded;
        if (cchData < kNeeded) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpLCData, &geoId, sizeof geoId);
        return kNeeded;
    }
    const std::wstring text = std::to_wstring(geoId);
    const int needed = int(text.size()) + 1;
    if (cchData == 0) return needed;
    if (cchData < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(lpLCData, text.c_str(), size_t(needed));
    return needed;
}
