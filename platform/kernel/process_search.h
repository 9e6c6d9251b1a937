// Finding the program CreateProcessW starts.
#pragma once
#include <string>
#include <string_view>

namespace platform {

// "NAME.exe" is the executable NAME. With search, a bare name is looked for
// in the program's folder, the current folder, the system folder, the
// Windows folder and Path; without, only in the current folder. A name with
// a folder part is taken as it stands.
bool resolve_program(std::wstring_view name, bool search, std::string* path);

}  // namespace platform
