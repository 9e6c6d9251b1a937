// The narrow formatting functions. They keep the C rule (%s narrow, %S and
// %ls wide) but share the Windows sizes (%I64d, 32-bit %ld) and storage rules.
#include <platform/strings.h>

#include "strings_format.h"
#include "strings_locale.h"
#include "strings_store.h"

using platform::format_windows;

extern "C" {

// The text is built completely in a local string before the buffer is touched, so store_secure can
// compare its real length with count. With count 4, "abc" is stored and 3 returned; "abcd" needs
// five places, so the buffer becomes "" and the answer is -1 with ERANGE.
int vsprintf_s(char* buffer, size_t count, const char* format, va_list args) {
    std::string text;
    bool ok = format_windows(text, format, args);
    return platform::store_secure(buffer, count, text, ok);
}

int sprintf_s(char* buffer, size_t count, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    // The call uses up ap, so afterwards it may only be ended, not read again.
    int r = vsprintf_s(buffer, count, format, ap);
    va_end(ap);
    return r;
}

// With count 3, "ab" is terminated and answers 2, "abc" fills the buffer without a terminator and
// answers 3, and "abcd" leaves an unterminated "abc" and answers -1. Callers must not rely on a
// terminator.
int _vsnprintf(char* buffer, size_t count, const char* format, va_list args) {
    std::string text;
    bool ok = format_windows(text, format, args);
    return platform::store_legacy(buffer, count, text, ok);
}

int _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vsnprintf(buffer, count, format, ap);
    va_end(ap);
    return r;
}

// sizeOfBuffer includes the terminator, count does not. With size 4 and count 2, "abc" is cut to
// "ab" and answers -1.
int _vsnprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, va_list args) {
    std::string text;
    bool ok = format_windows(text, format, args);
    return platform::store_truncating(buffer, sizeOfBuffer, count, text, ok);
}

int _snprintf_s(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vsnprintf_s(buffer, sizeOfBuffer, count, format, ap);
    va_end(ap);
    return r;
}

int _vscprintf(const char* format, va_list args) {
    std::string text;
    if (!format_windows(text, format, args)) {
        errno = EINVAL;
        return -1;
    }
    // The terminator is not counted, so a buffer for this text needs one character more.
    return static_cast<int>(text.size());
}

int _scprintf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vscprintf(format, ap);
    va_end(ap);
    return r;
}

int _vsnprintf_s_l(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, _locale_t locale,
                   va_list args) {
    std::string text;
    // A null locale becomes a null locale_t, which leaves the thread's locale in force.
    bool ok = format_windows(text, format, args, platform::locale_of(locale));
    return platform::store_truncating(buffer, sizeOfBuffer, count, text, ok);
}

int _snprintf_s_l(char* buffer, size_t sizeOfBuffer, size_t count, const char* format, _locale_t locale, ...) {
    va_list ap;
    va_start(ap, locale);
    int r = _vsnprintf_s_l(buffer, sizeOfBuffer, count, format, locale, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
