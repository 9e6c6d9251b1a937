// Splitting and joining Windows command lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The CommandLineToArgvW rules: the program name ends at the first blank or
// is quoted without escapes; later arguments honour quotes and the
// backslash-before-quote escapes. An empty line gives no arguments here.
std::vector<std::wstring> split_command_line(std::wstring_view line);
// The inverse for arguments after the program name: quotes an argument only
// when it needs it, so split_command_line gives it back unchanged.
std::wstring quote_argument(std::wstring_view arg);

}  // namespace platform
