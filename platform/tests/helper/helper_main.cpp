// Entry point of the test helper: runs the subcommand named by argv[1].
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "helper.h"

namespace helper {
// Static Registration objects fill this map before main looks a command up. Initialisation order
// across source files is unspecified, so the map is built on first use, whichever registration
// comes first.
static std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> m;
    return m;
}
Registration::Registration(const char* name, Command fn) { commands()[name] = fn; }
Command find_command(const char* name) {
    auto it = commands().find(name);
    return it == commands().end() ? nullptr : it->second;
}
}  // namespace helper

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: platform_test_helper COMMAND [ARGS...]\n");
        return 2;
    }
    helper::Command command = helper::find_command(argv[1]);
    if (!command) {
        fprintf(stderr, "platform_test_helper: unknown command '%s'\n", argv[1]);
        return 2;
    }
    // With "exit 5" after the program name, argc 3 becomes 2 and argv[1] is "5".
    return command(argc - 1, argv + 1);
}
