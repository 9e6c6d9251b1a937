// The printf engine with Windows conversion rules, for narrow and wide text.
// Each conversion is parsed here; numbers are then rendered by the C library
// (so its locale handling applies), text and pointers are rendered here.
#include "strings_format.h"

#include <platform/utf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace platform {
namespace {

// The length prefix as written, not yet a byte count. For integers L stays 32 bits, as `long` is
// on Windows, even where the C library's own `long` has 64. Ptr stands for I, z and t and follows
// the pointer size of the process.
enum class Size { None, HH, H, L, LL, LongDouble, I32, I64, Ptr, W };

// One parsed conversion. The parser keeps `width` at zero or above, with 0 meaning none; a
// negative '*' width is turned into `left` plus its magnitude.
struct Spec {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    int width = 0;
    int precision = -1;  // -1: none
    Size size = Size::None;
};

// Sets the thread's locale for the duration of one formatting call.
class LocaleScope {
public:
    // A null locale leaves the thread's own in force, and `old_` stays null so that the destructor
    // has nothing to put back.
    explicit LocaleScope(locale_t loc) : old_(loc ? uselocale(loc) : nullptr) {}
    ~LocaleScope() {
        if (old_) uselocale(old_);
    }
    // A copy would restore the old locale a second time, possibly in the middle of another call.
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t old_;
};

// This overload and the wide one differ when the text does not fit: snprintf still returns the
// length needed, swprintf only a negative number. render_number has to treat them differently for
// that reason.
template <class T>
int c_render(char* buf, size_t n, const char* spec, T v) {
    return snprintf(buf, n, spec, v);
}
template <class T>
int c_render(wchar_t* buf, size_t n, const wchar_t* spec, T v) {
    return swprintf(buf, n, spec, v);
}

// Renders one number with the C library, conv and lenmod being the C
// spelling of the conversion.
// The common integer forms (no flag but '0', no precision) without the C
// library, whose wide functions cost far more than the digits; false leaves
// the rest to it.
template <class Char, class T>
bool render_plain_integer(std::basic_string<Char>& out, const Spec& s, char conv, T v) {
    if (s.left || s.plus || s.space || s.alt || s.precision >= 0) return false;
    int base = conv == 'x' || conv == 'X' ? 16 : conv == 'o' ? 8 : conv == 'd' || conv == 'u' ? 10 : 0;
    if (!base) return false;
    // Holds digits only, at most 22 of them for a 64-bit value in octal. Padding goes straight to
    // `out`, so the width does not matter here.
    char digits[72];
    char* end = digits + sizeof digits;
    char* p = end;
    bool negative = false;
    if constexpr (std::is_signed_v<T>) negative = v < 0;
    // The magnitude as unsigned, also for the most negative value.
    unsigned long long m = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    const char* set = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits come out lowest first, hence the writing backwards. The test at the end of the loop
    // makes zero print as "0".
    do {
        *--p = set[m % unsigned(base)];
        m /= unsigned(base);
    } while (m);
    const size_t len = size_t(end - p) + (negative ? 1 : 0);
    const size_t width = s.width > 0 ? size_t(s.width) : 0;
    const size_t fill = width > len ? width - len : 0;
    // Blanks go before the sign and zeros after it: -42 gives "   -42" with %6d and "-00042" with
    // %06d.
    if (!s.zero) out.append(fill, Char(' '));
    if (negative) out.push_back(Char('-'));
    if (s.zero) out.append(fill, Char('0'));
    for (; p < end; ++p) out.push_back(Char(*p));
    return true;
}

// Integers try the short way first; floating-point values and integers with other flags or a
// precision are respelled for the C library. For example, %-5d becomes "%-5lld", as the value
// arrives widened to 64 bits.
template <class Char, class T>
void render_number(std::basic_string<Char>& out, const Spec& s, const char* lenmod, char conv, T v) {
    if constexpr (std::is_integral_v<T>) {
        if (render_plain_integer(out, s, conv, v)) return;
    }
    // Large enough for the longest spelling: '%', five flags, a 10-digit width, an 11-character
    // precision, "ll", the letter and the terminator make 31.
    char spec[48];
    char* p = spec;
    *p++ = '%';
    if (s.left) *p++ = '-';
    if (s.plus) *p++ = '+';
    if (s.space) *p++ = ' ';
    if (s.alt) *p++ = '#';
    if (s.zero) *p++ = '0';
    // Written even when it is 0. The C library reads that as the '0' flag, which does nothing
    // without a width.
    p += snprintf(p, 12, "%d", s.width);
    if (s.precision >= 0) p += snprintf(p, 13, ".%d", s.precision);
    while (*lenmod) *p++ = *lenmod++;
    *p++ = conv;
    *p = '\0';
    Char cspec[48];
    for (size_t i = 0; i <= static_cast<size_t>(p - spec); ++i) cspec[i] = static_cast<Char>(spec[i]);

    if constexpr (std::is_same_v<Char, char>) {
        // Measures first, then renders with one extra element for the terminator, which the last
        // resize removes. A length of 0 is legitimate: %.0d of zero prints nothing.
        int n = c_render(static_cast<char*>(nullptr), 0, cspec, v);
        if (n <= 0) return;
        size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) + 1);
        c_render(&out[at], static_cast<size_t>(n) + 1, cspec, v);
        out.resize(at + static_cast<size_t>(n));
    } else {
        // The wide C function cannot measure; grow until the text fits.
        size_t cap = 384 + static_cast<size_t>(s.width) + static_cast<size_t>(s.precision > 0 ? s.precision : 0);
        std::wstring buf;
        for (;;) {
            buf.assign(cap, L'\0');
            int n = c_render(buf.data(), cap, cspec, v);
            if (n >= 0) {
                out.append(buf.data(), static_cast<size_t>(n));
                return;
            }
            // Ends the loop when the C function fails for a reason that more room does not cure;
            // nothing is appended then.
            if (cap > (size_t(1) << 26)) return;
            cap *= 4;
        }
    }
}

// Appends text padded to the field width; '0' pads with zeros as the
// Microsoft runtime does for strings and characters too.
template <class Char>
void pad_text(std::basic_string<Char>& out, const Spec& s, const Char* text, size_t len) {
    size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
    size_t fill = width > len ? width - len : 0;
    // '-' wins over '0': "ab" gives "000ab" with %05s, but "ab" and three blanks with %-05s.
    Char padc = (s.zero && !s.left) ? Char('0') : Char(' ');
    if (!s.left) out.append(fill, padc);
    out.append(text, len);
    if (s.left) out.append(fill, Char(' '));
}

// Decodes at most max_chars characters of UTF-8 text, reading no byte past
// the terminator or past the last character taken.
std::wstring widen_bounded(const char* s, size_t max_chars) {
    std::wstring w;
    const auto* b = reinterpret_cast<const unsigned char*>(s);
    while (*b && w.size() < max_chars) {
        // The lead byte says how many bytes should follow, and the loop below takes only those
        // really present. The terminator ends it, so a sequence cut short by the end of the string
        // is not read beyond it.
        size_t extra = *b >= 0xF0 ? 3 : *b >= 0xE0 ? 2 : *b >= 0xC0 ? 1 : 0;
        size_t n = 1;
        while (n <= extra && b[n] && (b[n] & 0xC0) == 0x80) ++n;
        w += from_utf8(std::string_view(reinterpret_cast<const char*>(b), n));
        b += n;
    }
    // A sequence may add more than one element, so the limit is enforced once more.
    if (w.size() > max_chars) w.resize(max_chars);
    return w;
}

// Encodes wide text as UTF-8, stopping before a character that would take
// the output past max_bytes.
std::string narrow_bounded(const wchar_t* w, size_t max_bytes) {
    std::string s;
    for (; *w; ++w) {
        std::string one = to_utf8(std::wstring_view(w, 1));
        // The limit is in bytes and a character is never split: U+20AC takes 3 bytes, so "a"
        // followed by it gives just "a" under a limit of 3.
        if (s.size() + one.size() > max_bytes) break;
        s += one;
    }
    return s;
}

template <class Char>
bool is_digit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

// Arguments are taken strictly in order: a '*' width, a '*' precision, then the value. Each must
// be fetched with its right size, or every later one is misread. On false, `out` keeps the text
// made up to that point.
template <class Char>
bool format_impl(std::basic_string<Char>& out, const Char* f, va_list ap) {
    constexpr bool wide = std::is_same_v<Char, wchar_t>;
    if (!f) return false;
    while (*f) {
        if (*f != Char('%')) {
            out.push_back(*f++);
            continue;
        }
        ++f;
        Spec s;
        for (;; ++f) {
            if (*f == Char('-')) s.left = true;
            else if (*f == Char('+')) s.plus = true;
            else if (*f == Char(' ')) s.space = true;
            else if (*f == Char('#')) s.alt = true;
            else if (*f == Char('0')) s.zero = true;
            else break;
        }
        if (*f == Char('*')) {
            int w = va_arg(ap, int);
            if (w < 0) {
                s.left = true;
                // INT32_MIN has no positive counterpart, so negating it would overflow.
                w = w == INT32_MIN ? INT32_MAX : -w;
            }
            s.width = w;
            ++f;
        } else {
            long w = 0;
            while (is_digit(*f)) {
                w = w * 10 + (*f++ - Char('0'));
                // Tested after each digit, so the accumulator cannot overflow even where `long`
                // has 32 bits: the largest accepted value, 134217727, times 10 plus 9 is still
                // below INT32_MAX.
                if (w > INT32_MAX / 16) return false;
            }
            s.width = static_cast<int>(w);
        }
        if (*f == Char('.')) {
            ++f;
            if (*f == Char('*')) {
                int p = va_arg(ap, int);
                s.precision = p < 0 ? -1 : p;
                ++f;
            } else {
                // A point without digits means precision 0, not none, so "%.s" prints no
                // characters.
                long p = 0;
                while (is_digit(*f)) {
                    p = p * 10 + (*f++ - Char('0'));
                    if (p > INT32_MAX / 16) return false;
                }
                s.precision = static_cast<int>(p);
            }
        }
        switch (*f) {
        case Char('h'):
            ++f;
            if (*f == Char('h')) { s.size = Size::HH; ++f; } else s.size = Size::H;
            break;
        case Char('l'):
            ++f;
            if (*f == Char('l')) { s.size = Size::LL; ++f; } else s.size = Size::L;
            break;
        case Char('L'): s.size = Size::LongDouble; ++f; break;
        case Char('w'): s.size = Size::W; ++f; break;
        case Char('z'): case Char('t'): s.size = Size::Ptr; ++f; break;
        case Char('j'): s.size = Size::LL; ++f; break;
        case Char('I'):
            ++f;
            // The second character is looked at only when the first matched, so a format that ends
            // after "%I" is not read past its terminator.
            if (f[0] == Char('6') && f[1] == Char('4')) { s.size = Size::I64; f += 2; }
            else if (f[0] == Char('3') && f[1] == Char('2')) { s.size = Size::I32; f += 2; }
            else s.size = Size::Ptr;
            break;
        default: break;
        }
        const Char conv = *f;
        // The format ended inside a conversion; this must be caught before `f` moves on.
        if (!conv) return false;
        ++f;
        // %I, %z and %t are pointer-sized: 32-bit in a 32-bit process.
        const bool big = s.size == Size::LL || s.size == Size::I64 || s.size == Size::LongDouble ||
                         (s.size == Size::Ptr && sizeof(void*) == 8);
        switch (conv) {
        case Char('%'):
            out.push_back(Char('%'));
            break;
        case Char('d'): case Char('i'): {
            long long v;
            if (big) v = va_arg(ap, long long);
            else {
                int i = va_arg(ap, int);
                // Variadic calls pass small types as int, so the narrowing happens here: 200
                // prints as -56 with %hhd, and 40000 as -25536 with %hd.
                v = s.size == Size::HH ? static_cast<signed char>(i) : s.size == Size::H ? static_cast<short>(i) : i;
            }
            render_number(out, s, "ll", 'd', v);
            break;
        }
        case Char('u'): case Char('o'): case Char('x'): case Char('X'): {
            unsigned long long v;
            if (big) v = va_arg(ap, unsigned long long);
            else {
                // Read as unsigned so that widening adds zeros: -1 with %x gives ffffffff, not
                // sixteen digits.
                unsigned u = va_arg(ap, unsigned);
                v = s.size == Size::HH ? static_cast<unsigned char>(u)
                    : s.size == Size::H ? static_cast<unsigned short>(u) : u;
            }
            render_number(out, s, "ll", static_cast<char>(conv), v);
            break;
        }
        case Char('e'): case Char('E'): case Char('f'): case Char('F'):
        case Char('g'): case Char('G'): case Char('a'): case Char('A'):
            if (s.size == Size::LongDouble) render_number(out, s, "L", static_cast<char>(conv), va_arg(ap, long double));
            else render_number(out, s, "", static_cast<char>(conv), va_arg(ap, double));
            break;
        case Char('p'): {
            char hex[24];
            // As many digits as a pointer of the process has.
            int n = snprintf(hex, sizeof hex, sizeof(void*) == 8 ? "%016llX" : "%08llX",
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(ap, void*))));
            Char text[24];
            for (int i = 0; i < n; ++i) text[i] = static_cast<Char>(hex[i]);
            // The digits already fill the pointer's full size, so extra width is made of blanks
            // even if '0' was given.
            Spec ps = s;
            ps.zero = false;
            pad_text(out, ps, text, static_cast<size_t>(n));
            break;
        }
        case Char('c'): case Char('C'): {
            // Which width the argument has: the format's own width for the
            // lower-case letter, the other one for the upper-case letter.
            bool arg_wide = s.size == Size::L || s.size == Size::W ? true
                            : s.size == Size::H || s.size == Size::HH ? false
                            : (conv == Char('c')) == wide;
            int c = va_arg(ap, int);
            std::basic_string<Char> text;
            if constexpr (wide) {
                // The cast through unsigned char keeps a byte such as 0xE9 at 0xE9 instead of a
                // negative value.
                text.push_back(arg_wide ? static_cast<wchar_t>(c) : static_cast<wchar_t>(static_cast<unsigned char>(c)));
            } else {
                const wchar_t wc = static_cast<wchar_t>(c);
                if (arg_wide) text = to_utf8(std::wstring_view(&wc, 1));
                else text.push_back(static_cast<char>(c));
            }
            // The length is passed along, so a character of value 0 is put out as well.
            pad_text(out, s, text.data(), text.size());
            break;
        }
        case Char('s'): case Char('S'): {
            bool arg_wide = s.size == Size::L || s.size == Size::W ? true
                            : s.size == Size::H || s.size == Size::HH ? false
                            : (conv == Char('s')) == wide;
            const void* p = va_arg(ap, const void*);
            // Precision counts elements of the output text, meaning bytes in the narrow version.
            size_t limit = s.precision >= 0 ? static_cast<size_t>(s.precision) : SIZE_MAX;
            std::basic_string<Char> text;
            if (!p) {
                static constexpr char kNull[] = "(null)";
                for (const char* n = kNull; *n && text.size() < limit; ++n) text.push_back(static_cast<Char>(*n));
            } else if (arg_wide) {
                const auto* w = static_cast<const wchar_t*>(p);
                // The bounded length lets a caller print a buffer without a terminator, provided
                // the precision stays within it.
                if constexpr (wide) text.assign(w, wcsnlen(w, limit));
                else text = narrow_bounded(w, limit);
            } else {
                const auto* n = static_cast<const char*>(p);
                if constexpr (wide) text = widen_bounded(n, limit);
                else text.assign(n, strnlen(n, limit));
            }
            pad_text(out, s, text.data(), text.size());
            break;
        }
        default:
            // %n is refused as the Microsoft runtime refuses it by default;
            // anything else is not a conversion.
            return false;
        }
    }
    return true;
}

}  // namespace

bool format_windows(std::wstring& out, const wchar_t* format, va_list args, locale_t loc) {
    // Must be in place before rendering, because the C library takes the decimal point from the
    // thread's locale.
    LocaleScope scope(loc);
    // Replaces the old contents, so `format` must not point into `out`.
    out.clear();
    va_list ap;
    // Works on a copy, so the caller's list is not advanced and remains the caller's to end.
    va_copy(ap, args);
    bool ok = format_impl(out, format, ap);
    va_end(ap);
    return ok;
}

// The narrow twin: here plain %s and %c take narrow arguments, and %S and %C wide ones that are
// written as UTF-8.
bool format_windows(std::string& out, const char* format, va_list args, locale_t loc) {
    LocaleScope scope(loc);
    out.clear();
    va_list ap;
    va_copy(ap, args);
    bool ok = format_impl(out, format, ap);
    va_end(ap);
    return ok;
}

}  // namespace platform
