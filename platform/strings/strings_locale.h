// The C runtime's locale objects as the formatting and parsing functions see
// them: a wrapper around a POSIX locale.
#pragma once
#include <platform/strings.h>

#include <locale.h>

struct platform_crt_locale {
    locale_t loc;
};

namespace platform {
// The POSIX locale of a C runtime locale object; NULL means "the thread's".
inline locale_t locale_of(_locale_t l) { return l ? l->loc : nullptr; }
}  // namespace platform
