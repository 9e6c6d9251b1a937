// The program's switches: only the first argument counts, in any letter
// case, with a '-' or a '/'.
#pragma once
#include <string>

namespace multiscanner {

enum class Switch { kRunService, kService, kRegServer, kUnregServer, kStart, kStop };

Switch ParseSwitch(int argc, const wchar_t* const* argv);

}  // namespace multiscanner
