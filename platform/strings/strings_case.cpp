// Case-insensitive compares and case mapping: the C runtime's functions fold
// A-Z only (its "C" locale); user32/kernel32 map all of Unicode.
#include <platform/strings.h>

#include <climits>
#include <type_traits>

#include "strings_format.h"

namespace {

// Going through the unsigned type keeps bytes from 0x80 up positive: a char of 0xC3 gives 195, not
// -61, so it sorts after ASCII.
template <class Char>
int ascii_lower(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? int(c) + ('a' - 'A') : int(std::make_unsigned_t<Char>(c));
}

template <class Char>
int icmp(const Char* a, const Char* b, size_t count) {
    // Comes before the count is used, so a null string is an error even with a count of 0.
    if (!a || !b) {
        errno = EINVAL;
        return INT_MAX;  // the runtime's _NLSCMPERROR
    }
    for (size_t i = 0; i < count; ++i) {
        int ca = ascii_lower(a[i]), cb = ascii_lower(b[i]);
        // The sign follows the lower-case letters: "a" against "B" gives 97 - 98 = -1.
        if (ca != cb) return ca - cb;
        // Both strings end here, as the characters are equal. This is what stops the calls that
        // pass SIZE_MAX.
        if (!ca) break;
    }
    return 0;
}

template <bool Upper>
errno_t map_s(wchar_t* str, size_t size) {
    if (!str) {
        errno = EINVAL;
        return EINVAL;
    }
    size_t n = 0;
    while (n < size && str[n]) ++n;
    // No terminator within `size`: the string is emptied rather than left half valid, unless
    // `size` is 0 and there is no element to write.
    if (n == size) {
        if (size) str[0] = L'\0';
        errno = EINVAL;
        return EINVAL;
    }
    for (size_t i = 0; i < n; ++i) {
        wchar_t c = str[i];
        if (Upper && c >= L'a' && c <= L'z') str[i] = c - (L'a' - L'A');
        if (!Upper && c >= L'A' && c <= L'Z') str[i] = c + (L'a' - L'A');
    }
    return 0;
}

// Maps one character to one character, so a string keeps its length and can be changed in place.
wchar_t unicode_upper(wchar_t c) { return static_cast<wchar_t>(towupper_l(c, platform::unicode_locale())); }
wchar_t unicode_lower(wchar_t c) { return static_cast<wchar_t>(towlower_l(c, platform::unicode_locale())); }

template <wchar_t (*Map)(wchar_t)>
LPWSTR map_chars(LPWSTR s) {
    uintptr_t bits = reinterpret_cast<uintptr_t>(s);
    // A value below 0x10000 is a character, not an address: 0x61 ('a') comes back as 0x41 from
    // CharUpperW. Null takes this path too and is never dereferenced.
    if ((bits >> 16) == 0) return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Map(static_cast<wchar_t>(bits))) & 0xFFFF);
    for (wchar_t* p = s; *p; ++p) *p = Map(*p);
    return s;
}

}  // namespace

extern "C" {

int _wcsicmp(const wchar_t* a, const wchar_t* b) { return icmp(a, b, SIZE_MAX); }
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t count) { return icmp(a, b, count); }
int _stricmp(const char* a, const char* b) { return icmp(a, b, SIZE_MAX); }
int _strnicmp(const char* a, const char* b, size_t count) { return icmp(a, b, count); }
errno_t _wcsupr_s(wchar_t* str, size_t numberOfElements) { return map_s<true>(str, numberOfElements); }
errno_t _wcslwr_s(wchar_t* str, size_t numberOfElements) { return map_s<false>(str, numberOfElements); }

LPWSTR WINAPI CharUpperW(LPWSTR lpsz) { return map_chars<unicode_upper>(lpsz); }
LPWSTR WINAPI CharLowerW(LPWSTR lpsz) { return map_chars<unicode_lower>(lpsz); }

int WINAPI lstrlenW(LPCWSTR lpString) { return lpString ? static_cast<int>(wcslen(lpString)) : 0; }

LPWSTR WINAPI lstrcpyW(LPWSTR lpString1, LPCWSTR lpString2) {
    if (!lpString1 || !lpString2) return nullptr;
    return wcscpy(lpString1, lpString2);
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    // A null string sorts before any other, and two nulls are equal.
    if (!lpString1 || !lpString2) return lpString1 ? 1 : lpString2 ? -1 : 0;
    for (;; ++lpString1, ++lpString2) {
        // Compares upper-case forms, unlike _wcsicmp. So "a" comes before "_" here (0x41 < 0x5F)
        // but after it there (0x61 > 0x5F).
        wchar_t a = unicode_upper(*lpString1), b = unicode_upper(*lpString2);
        if (a != b) return a < b ? -1 : 1;
        if (!a) return 0;
    }
}

}  // extern "C"
