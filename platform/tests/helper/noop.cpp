// Trivial subcommands used by the process tests.
#include <cstdlib>

#include "helper.h"

// exit CODE: ends at once with the given exit code.
HELPER_COMMAND(exit) { return argc > 1 ? atoi(argv[1]) : 0; }
