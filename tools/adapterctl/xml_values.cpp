/*
 * Looks up single values by path in one loaded document, each time from the root, so the order of
 * lookups does not matter; before a successful load they find nothing.
 */
#include "xml_values.h"

#include <cwchar>

namespace adapterctl {

bool XmlValues::load(const std::wstring& document) {
    loaded_ = store_.LoadXML(document.c_str());
    return loaded_;
}

bool XmlValues::has(const wchar_t* xpath) {
    std::wstring ignored;
    return loaded_ && store_.MoveToRoot() && store_.GetValue(xpath, ignored);
}

std::wstring XmlValues::text(const wchar_t* xpath) {
    std::wstring value;
    if (!loaded_ || !store_.MoveToRoot() || !store_.GetValue(xpath, value)) value.clear();
    return value;
}

long XmlValues::number(const wchar_t* xpath, long fallback) {
    const std::wstring value = text(xpath);
    if (value.empty()) return fallback;
    wchar_t* end = nullptr;
    const long n = std::wcstol(value.c_str(), &end, 10);
    // Digits with anything after them, such as "12a", give the fallback, not 12.
    return end && *end == L'\0' ? n : fallback;
}

}  // namespace adapterctl
