// The one printf engine behind every formatting function of the layer, with
// the Windows conversion rules; the exported functions only differ in how
// they store the text and what they answer when it does not fit.
#pragma once
#include <cstdarg>
#include <locale.h>
#include <string>

namespace platform {

// Formats into out with Windows rules in the character type's own
// convention (wide: %s is wide; narrow: %s is narrow). loc, when not null,
// is the locale for numbers; otherwise the thread's locale applies. Returns
// false for an invalid format (NULL, %n, unknown or incomplete conversion).
bool format_windows(std::wstring& out, const wchar_t* format, va_list args, locale_t loc = nullptr);
bool format_windows(std::string& out, const char* format, va_list args, locale_t loc = nullptr);

// The fixed "C" locale, created once.
locale_t c_locale();
// The "C.UTF-8" locale for Unicode case mapping (falls back to "C").
locale_t unicode_locale();

}  // namespace platform
