// Conversions between numbers and wide text of the C runtime (_wtoi,
// _itow_s and relatives), with its saturation and buffer rules.
#include <platform/strings.h>

#include <climits>
#include <limits>
#include <type_traits>

namespace {

long long parse_saturated(const wchar_t* str) {
    if (!str) {
        errno = EINVAL;
        return 0;
    }
    return wcstoll(str, nullptr, 10);  // saturates at the 64-bit range
}

template <class T>
T clamp_to(long long v) {
    if (v < static_cast<long long>(std::numeric_limits<T>::min())) {
        errno = ERANGE;
        return std::numeric_limits<T>::min();
    }
    if (v > static_cast<long long>(std::numeric_limits<T>::max())) {
        errno = ERANGE;
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(v);
}

// Writes magnitude in the radix, with a minus sign when negative is set.
errno_t to_text(unsigned long long magnitude, bool negative, wchar_t* buffer, size_t size, int radix) {
    if (!buffer || size == 0) {
        errno = EINVAL;
        return EINVAL;
    }
    buffer[0] = L'\0';
    if (radix < 2 || radix > 36) {
        errno = EINVAL;
        return EINVAL;
    }
    wchar_t digits[66];
    size_t n = 0;
    do {
        unsigned d = static_cast<unsigned>(magnitude % static_cast<unsigned>(radix));
        digits[n++] = static_cast<wchar_t>(d < 10 ? L'0' + d : L'a' + (d - 10));
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude);
    size_t needed = n + (negative ? 1 : 0) + 1;
    if (needed > size) {
        errno = ERANGE;
        return ERANGE;
    }
    size_t at = 0;
    if (negative) buffer[at++] = L'-';
    while (n) buffer[at++] = digits[--n];
    buffer[at] = L'\0';
    return 0;
}

// Signed values carry a sign in radix 10 only; other radices show the bits.
template <class Signed>
errno_t signed_to_text(Signed value, wchar_t* buffer, size_t size, int radix) {
    using Unsigned = std::make_unsigned_t<Signed>;
    bool negative = radix == 10 && value < 0;
    Unsigned bits = static_cast<Unsigned>(value);
    unsigned long long magnitude = negative ? static_cast<Unsigned>(Unsigned(0) - bits) : bits;
    return to_text(magnitude, negative, buffer, size, radix);
}

}  // namespace

extern "C" {

int _wtoi(const wchar_t* str) { return clamp_to<int>(parse_saturated(str)); }
LONG _wtol(const wchar_t* str) { return clamp_to<LONG>(parse_saturated(str)); }

errno_t _itow_s(int value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
    return signed_to_text(value, buffer, sizeInCharacters, radix);
}
errno_t _i64tow_s(LONGLONG value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
    return signed_to_text(value, buffer, sizeInCharacters, radix);
}
errno_t _ultow_s(ULONG value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
    return to_text(value, false, buffer, sizeInCharacters, radix);
}
errno_t _ui64tow_s(ULONGLONG value, wchar_t* buffer, size_t sizeInCharacters, int radix) {
    return to_text(value, false, buffer, sizeInCharacters, radix);
}

}  // extern "C"
