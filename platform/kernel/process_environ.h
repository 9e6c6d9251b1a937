// Access to the real process environment for the layer's own code: every
// read and write of environ by the layer goes through here, under one lock.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Looks a variable up with the Windows rule (name compared without case).
bool env_lookup(std::wstring_view name, std::wstring* value);
// A copy of the whole environment as "NAME=value" UTF-8 strings.
std::vector<std::string> env_snapshot();
// Windows name comparison: case-insensitive.
bool env_name_equal(std::wstring_view a, std::wstring_view b);

}  // namespace platform
