// The wide formatting functions: one engine, each function applying its own
// storage rule to the finished text.
#include <platform/strings.h>

#include "strings_format.h"
#include "strings_locale.h"
#include "strings_store.h"

using platform::format_windows;

namespace {
// user32's formatter never writes more than this many characters.
constexpr size_t kWsprintfMax = 1024;

// Null stays null, which the engine takes as the thread's locale.
locale_t crt_locale(_locale_t l) { return platform::locale_of(l); }
}  // namespace

extern "C" {

// count is in wide characters, not bytes. An invalid format leaves "" in a usable buffer and
// answers -1 with EINVAL.
int vswprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    std::wstring text;
    bool ok = format_windows(text, format, args);
    return platform::store_secure(buffer, count, text, ok);
}

int swprintf_s(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vswprintf_s(buffer, count, format, ap);
    va_end(ap);
    return r;
}

// Text of count characters or more is stored without a terminator. At exactly count characters the
// answer is still count, so a non-negative result does not prove that the buffer is terminated.
int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    std::wstring text;
    bool ok = format_windows(text, format, args);
    return platform::store_legacy(buffer, count, text, ok);
}

int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vsnwprintf(buffer, count, format, ap);
    va_end(ap);
    return r;
}

// When count is not _TRUNCATE, it is applied first and the result must still fit. With size 4 and
// count 5, "abcdef" is limited to five characters, which need six places, so the buffer becomes ""
// with ERANGE; _TRUNCATE would store "abc" instead.
int _vsnwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, va_list args) {
    std::wstring text;
    bool ok = format_windows(text, format, args);
    return platform::store_truncating(buffer, sizeOfBuffer, count, text, ok);
}

int _snwprintf_s(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vsnwprintf_s(buffer, sizeOfBuffer, count, format, ap);
    va_end(ap);
    return r;
}

// Unlike vswprintf_s, this keeps the beginning of text that is too long. With count 4, "abcd"
// leaves a terminated "abc" and answers -1, without setting errno for the cut.
int platform_vswprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    std::wstring text;
    bool ok = format_windows(text, format, args);
    return platform::store_standard(buffer, count, text, ok);
}

int platform_swprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = platform_vswprintf(buffer, count, format, ap);
    va_end(ap);
    return r;
}

// Formats the whole text just to measure it, so the arguments must be as valid as for a real call.
// The length leaves out the terminator.
int _vscwprintf(const wchar_t* format, va_list args) {
    std::wstring text;
    if (!format_windows(text, format, args)) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(text.size());
}

int _scwprintf(const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vscwprintf(format, ap);
    va_end(ap);
    return r;
}

// No size is passed, so the caller must provide room for the text and its terminator, at most
// kWsprintfMax wide characters together.
int WINAPI wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args) {
    if (!buffer) return 0;
    std::wstring text;
    // Drops whatever was produced before the format failed, so the buffer becomes "" and the
    // answer is 0, not -1.
    if (!format_windows(text, format, args)) text.clear();
    // One place is kept for the terminator: a text of 1024 characters is cut to 1023. The answer
    // is the stored length, so the cut is not reported.
    size_t n = text.size() < kWsprintfMax ? text.size() : kWsprintfMax - 1;
    platform::copy_text(buffer, text, n, true);
    return static_cast<int>(n);
}

int WINAPIV wsprintfW(LPWSTR buffer, LPCWSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = wvsprintfW(buffer, format, ap);
    va_end(ap);
    return r;
}

// ---- In a given locale ----

int _vswprintf_s_l(wchar_t* buffer, size_t count, const wchar_t* format, _locale_t locale, va_list args) {
    std::wstring text;
    // The locale affects only the formatting; the storage rule is the same as in vswprintf_s.
    bool ok = format_windows(text, format, args, crt_locale(locale));
    return platform::store_secure(buffer, count, text, ok);
}

int _swprintf_s_l(wchar_t* buffer, size_t count, const wchar_t* format, _locale_t locale, ...) {
    va_list ap;
    // va_start must name the last fixed parameter, which is locale here, not format.
    va_start(ap, locale);
    int r = _vswprintf_s_l(buffer, count, format, locale, ap);
    va_end(ap);
    return r;
}

int _vsnwprintf_s_l(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, _locale_t locale,
                    va_list args) {
    std::wstring text;
    bool ok = format_windows(text, format, args, crt_locale(locale));
    // As without a locale, -1 can mean either cut text that is still usable or a failure that left
    // "".
    return platform::store_truncating(buffer, sizeOfBuffer, count, text, ok);
}

int _snwprintf_s_l(wchar_t* buffer, size_t sizeOfBuffer, size_t count, const wchar_t* format, _locale_t locale,
                   ...) {
    va_list ap;
    va_start(ap, locale);
    int r = _vsnwprintf_s_l(buffer, sizeOfBuffer, count, format, locale, ap);
    va_end(ap);
    return r;
}

// Measure with the same locale as the later formatting call, since number text, and so its length,
// can depend on it.
int _vscwprintf_l(const wchar_t* format, _locale_t locale, va_list args) {
    std::wstring text;
    if (!format_windows(text, format, args, crt_locale(locale))) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(text.size());
}

int _scwprintf_l(const wchar_t* format, _locale_t locale, ...) {
    va_list ap;
    va_start(ap, locale);
    int r = _vscwprintf_l(format, locale, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
