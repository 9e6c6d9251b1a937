// Locale information. Programs include this header themselves; it is not
// part of <platform/windows.h>.
#pragma once
#include <platform/wintypes.h>

extern "C" {

// The machine has one locale, whose region (geographic id) is a setting of
// the machine root: REG_SZ "Nation" (decimal) under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\Geo, which
// `machine region` sets. Without it the region is the United States' (244),
// the default system locale's. Only LOCALE_IGEOID is answered, for the system
// and user default locales; LOCALE_RETURN_NUMBER gives it as a DWORD in the
// buffer (cchData counts WCHARs: sizeof(DWORD) / sizeof(WCHAR) of them, which
// is 1 here where WCHAR has 32 bits).
typedef DWORD LCTYPE;
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_IGEOID 0x0000005B
#define LOCALE_RETURN_NUMBER 0x20000000
#define GEOID_NOT_AVAILABLE (-1)
PLATFORM_API int WINAPI GetLocaleInfoW(LCID Locale, LCTYPE LCType, LPWSTR lpLCData, int cchData);

}  // extern "C"
