// Locale objects of the C runtime (_create_locale) and number parsing in a
// given locale, so that callers can read and write "C" text whatever the
// process locale is.
#include "strings_locale.h"

#include <cwchar>
#include <new>

#include "strings_format.h"

namespace platform {

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

locale_t unicode_locale() {
    static locale_t loc = [] {
        locale_t l = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr);
        return l ? l : newlocale(LC_ALL_MASK, "C", nullptr);
    }();
    return loc;
}

}  // namespace platform

extern "C" {

_locale_t _create_locale(int category, const char* locale) {
    if (!locale) return nullptr;
    int mask;
    switch (category) {
    case LC_ALL: mask = LC_ALL_MASK; break;
    case LC_COLLATE: mask = LC_COLLATE_MASK; break;
    case LC_CTYPE: mask = LC_CTYPE_MASK; break;
    case LC_MONETARY: mask = LC_MONETARY_MASK; break;
    case LC_NUMERIC: mask = LC_NUMERIC_MASK; break;
    case LC_TIME: mask = LC_TIME_MASK; break;
    default: return nullptr;
    }
    // Categories not named come from "C", as a fresh runtime locale has them.
    locale_t loc = newlocale(mask, locale, nullptr);
    if (!loc) return nullptr;
    auto* l = new (std::nothrow) platform_crt_locale{loc};
    if (!l) freelocale(loc);
    return l;
}

void _free_locale(_locale_t locale) {
    if (!locale) return;
    freelocale(locale->loc);
    delete locale;
}

double _wcstod_l(const wchar_t* str, wchar_t** endptr, _locale_t locale) {
    if (!str) {
        errno = EINVAL;
        if (endptr) *endptr = nullptr;
        return 0.0;
    }
    locale_t loc = platform::locale_of(locale);
    return loc ? wcstod_l(str, endptr, loc) : wcstod(str, endptr);
}

double _strtod_l(const char* str, char** endptr, _locale_t locale) {
    if (!str) {
        errno = EINVAL;
        if (endptr) *endptr = nullptr;
        return 0.0;
    }
    locale_t loc = platform::locale_of(locale);
    return loc ? strtod_l(str, endptr, loc) : strtod(str, endptr);
}

}  // extern "C"
