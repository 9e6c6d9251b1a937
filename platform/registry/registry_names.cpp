// Case folding and path splitting for registry names.
#include "registry_names.h"

#include <platform/utf.h>
#include <platform/winerror.h>

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace platform::reg {
namespace {
// Windows upper-cases names with one fixed table, independent of the
// caller's locale; the C.UTF-8 locale gives the same kind of fixed,
// full-Unicode mapping here. Without it only ASCII folds.
locale_t fold_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

wchar_t upcase(wchar_t c) {
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    locale_t loc = fold_locale();
    return loc ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
}
}  // namespace

std::string fold_name(std::wstring_view w) {
    std::wstring up(w);
    for (auto& c : up) c = upcase(c);
    return to_utf8(up);
}

Name make_name(std::wstring_view w) { return Name{to_utf8(w), fold_name(w)}; }

LONG split_path(const wchar_t* path, std::vector<Name>* out) {
    out->clear();
    if (!path) return ERROR_SUCCESS;
    std::wstring_view p(path);
    while (!p.empty() && p.back() == L'\\') p.remove_suffix(1);
    if (p.empty()) return *path ? ERROR_BAD_PATHNAME : ERROR_SUCCESS;
    if (p.front() == L'\\') return ERROR_BAD_PATHNAME;
    size_t start = 0;
    for (;;) {
        size_t end = p.find(L'\\', start);
        std::wstring_view part = p.substr(start, end == std::wstring_view::npos ? p.npos : end - start);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (part.size() > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
        out->push_back(make_name(part));
        if (end == std::wstring_view::npos) break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG check_value_name(const wchar_t* name) {
    if (name && wcslen(name) > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

}  // namespace platform::reg
