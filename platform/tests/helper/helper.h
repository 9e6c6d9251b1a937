// Subcommands of the helper program that multi-process tests spawn. Each test
// file registers its own; argv[0] of the subcommand is its name.
#pragma once

namespace helper {
using Command = int (*)(int argc, char** argv);
struct Registration {
    Registration(const char* name, Command fn);
};
// The subcommand of that name, or nullptr.
Command find_command(const char* name);
}  // namespace helper

#define HELPER_COMMAND(name)                                                  \
    static int helper_cmd_##name(int argc, char** argv);                      \
    static ::helper::Registration helper_reg_##name(#name, helper_cmd_##name); \
    static int helper_cmd_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)
