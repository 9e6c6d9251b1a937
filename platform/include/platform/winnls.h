// Locale identifiers of the National Language Support: the system's and the
// user's default locale and the calling thread's locale, which code sets
// for the duration of steps whose results must not depend on the user who
// runs them (registration).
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
