// Key paths and names as the registry compares them: split into components,
// checked against the Windows limits, and folded for case-insensitive lookup.
#pragma once
#include <platform/wintypes.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::reg {

constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;

// One component of a key path, or a value name: as written (kept for
// enumeration) and folded (UTF-8 of the upper-cased text, used for lookup).
struct Name {
    std::string text;
    std::string fold;
};

Name make_name(std::wstring_view w);
std::string fold_name(std::wstring_view w);

// Splits a relative key path. NULL and "" give no components. Returns
// ERROR_BAD_PATHNAME for a leading separator or an empty inner component and
// ERROR_INVALID_PARAMETER for a component over the length limit.
LONG split_path(const wchar_t* path, std::vector<Name>* out);

// Checks a value name (NULL stands for the default value, "").
LONG check_value_name(const wchar_t* name);

}  // namespace platform::reg
