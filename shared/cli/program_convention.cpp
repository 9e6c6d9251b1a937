// The command-line convention shared by every program: help, bad options,
// the machine root and the machine's services.
#include "program_convention.h"

#include <platform/machine.h>

#include <cstdio>
#include <cstring>

namespace cli {

// Holds the checks a program makes before its real work. own_options returns -1 when the program
// may go on, and otherwise the exit code to leave with: 0 after help, or the one from bad_usage.
// The two machine checks print their own message and return false, leaving the exit code to the
// caller. Help is looked for in every argument, even one standing where an option's value belongs.
bool wants_help(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

int print_help(const char* usage) {
    std::fputs(usage, stdout);
    std::fflush(stdout);
    return 0;
}

int bad_usage(const char* program, const std::string& problem, int code) {
    std::fprintf(stderr, "%s: %s (%s --help shows the options)\n", program, problem.c_str(), program);
    return code;
}

int own_options(const char* program, int argc, const char* const* argv, const char* usage,
                const std::vector<std::string>& flags, const std::vector<std::string>& valued,
                std::map<std::string, std::string>* given) {
    if (wants_help(argc, argv)) return print_help(usage);
    const auto among = [](const std::string& a, const std::vector<std::string>& names) {
        for (const std::string& n : names)
            if (a == n) return true;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Arguments without two leading dashes, a single-dash one included, are passed over
        // without an error.
        if (a.rfind("--", 0) != 0) continue;
        std::string value;
        if (among(a, valued)) {
            if (i + 1 >= argc) return bad_usage(program, a + " needs a value");
            // Taken as it stands, even when it looks like an option, and skipped by the loop.
            value = argv[++i];
        } else if (!among(a, flags)) {
            return bad_usage(program, "unknown option " + a);
        }
        // A flag is stored with an empty value, and a repeated option keeps its last one. Options
        // ahead of a bad one are already stored when the error returns.
        if (given) (*given)[a] = value;
    }
    return -1;
}

bool root_is_made(const char* program) {
    std::string root;
    if (platform::machine_root_made(&root)) return true;
    std::fprintf(stderr,
                 "%s: %s is not a machine root (machine init did not make it; check --root or $PLATFORM_ROOT, or "
                 "make one with: machine --root %s init)\n",
                 program, root.c_str(), root.c_str());
    return false;
}

bool services_running(const char* program) {
    if (platform::machine_running()) return true;
    std::fprintf(stderr, "%s: the scanner services are not running: start them with machine start\n", program);
    return false;
}

}  // namespace cli
