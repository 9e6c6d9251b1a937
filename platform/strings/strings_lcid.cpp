// Locale identifiers: the machine's and the user's default locale as the
// registry keeps them, and the per-thread locale.
#include <platform/registry.h>
#include <platform/winnls.h>

#include <cwchar>

namespace {

constexpr LCID kEnglishUs = 0x0409;

// A hexadecimal locale id stored as text; 0 when absent or malformed.
LCID stored_lcid(HKEY root, const wchar_t* key, const wchar_t* value) {
    wchar_t text[16] = {};
    DWORD size = sizeof text - sizeof(wchar_t);
    if (RegGetValueW(root, key, value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return 0;
    wchar_t* end = nullptr;
    const unsigned long id = wcstoul(text, &end, 16);
    if (end == text || *end != 0 || id > 0xFFFFFFFFul) return 0;
    return LCID(id);
}

bool usable(LCID id) { return PRIMARYLANGID(LANGIDFROMLCID(id)) != LANG_NEUTRAL && (id >> 20) == 0; }

thread_local LCID t_locale = 0;  // 0: not set, the user's

}  // namespace

extern "C" {

LCID WINAPI GetSystemDefaultLCID(void) {
    const LCID id =
        stored_lcid(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", L"Default");
    return usable(id) ? id : kEnglishUs;
}

LCID WINAPI GetUserDefaultLCID(void) {
    const LCID id = stored_lcid(HKEY_CURRENT_USER, L"Control Panel\\International", L"Locale");
    return usable(id) ? id : GetSystemDefaultLCID();
}

LCID WINAPI GetThreadLocale(void) { return t_locale ? t_locale : GetUserDefaultLCID(); }

BOOL WINAPI SetThreadLocale(LCID Locale) {
    if (Locale == LOCALE_SYSTEM_DEFAULT) Locale = GetSystemDefaultLCID();
    else if (Locale == LOCALE_USER_DEFAULT) Locale = GetUserDefaultLCID();
    if (!usable(Locale)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    t_locale = Locale;
    return TRUE;
}

}  // extern "C"
