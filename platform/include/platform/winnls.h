// Locale identifiers and information of the National Language Support: the
// system's and the user's default locale, the calling thread's locale (which
// code sets for the duration of steps whose results must not depend on the
// user who runs them, such as registration) and the machine's region.
// Programs include this header themselves; it is not part of
// <platform/windows.h>.
#pragma once
#include <platform/base.h>
#include <platform/strings.h>  // language ids

#define MAKELCID(lgid, srtid) (DWORD((DWORD(WORD(srtid)) << 16) | DWORD(WORD(lgid))))
#define LANGIDFROMLCID(lcid) (WORD(lcid))
#define SORT_DEFAULT 0x0
#define SUBLANG_SYS_DEFAULT 0x02
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_INVARIANT 0x007F
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_IGEOID 0x0000005B
#define LOCALE_RETURN_NUMBER 0x20000000
#define GEOID_NOT_AVAILABLE (-1)

typedef DWORD LCTYPE;

extern "C" {

// The machine's locale: HKLM\SYSTEM\CurrentControlSet\Control\Nls\Language
// value Default (four hex digits, as Windows keeps it), else en-US (0x0409).
PLATFORM_API LCID WINAPI GetSystemDefaultLCID(void);
// The user's locale: HKCU\Control Panel\International value Locale (eight
// hex digits), else the system's.
PLATFORM_API LCID WINAPI GetUserDefaultLCID(void);
// The calling thread's locale: the user's until the thread sets another.
PLATFORM_API LCID WINAPI GetThreadLocale(void);
// LOCALE_SYSTEM_DEFAULT and LOCALE_USER_DEFAULT stand for the locales they
// name. FALSE with ERROR_INVALID_PARAMETER for a neutral or malformed one.
PLATFORM_API BOOL WINAPI SetThreadLocale(LCID Locale);

// The machine has one locale, whose region (geographic id) is a setting of
// the machine root: REG_SZ "Nation" (decimal) under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\Geo, which
// `machine region` sets. Without it the region is the United States' (244),
// the default system locale's. Only LOCALE_IGEOID is answered, for the system
// and user default locales; LOCALE_RETURN_NUMBER gives it as a DWORD in the
// buffer (cchData counts WCHARs: sizeof(DWORD) / sizeof(WCHAR) of them, which
// is 1 here where WCHAR has 32 bits).
PLATFORM_API int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);

}  // extern "C"

namespace platform {

// Sets the calling thread's locale to the system's for its lifetime, and
// gives the thread its locale back after.
class SystemLocaleScope {
public:
    SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(GetSystemDefaultLCID()); }
    ~SystemLocaleScope() { SetThreadLocale(saved_); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    LCID saved_;
};

}  // namespace platform
