// Locale-independent number reading for settings values.
#include <module_utils/string_to_double.h>

#include <clocale>
#include <cwchar>
#include <locale.h>

double StringToDouble(const wchar_t* text) {
    if (!text) return 0.0;
    // A locale object of our own for the call: the process's current locale
    // may use a comma as the decimal separator, and changing the global one
    // would disturb every other thread.
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (c == static_cast<locale_t>(0)) return 0.0;
    double value = wcstod_l(text, nullptr, c);
    freelocale(c);
    return value;
}
