// machine: sets up a machine root, installs the deliverables of a build,
// attaches simulated scanners and starts, stops and signals the machine.
#include "machine.h"
#include "program_convention.h"

#include <platform/windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

using namespace machine;

namespace {

// Takes --root out of the command line, puts it into the environment and hands the remaining words
// to one command from a table. Each table row pairs a name with a function and the Grammar its
// arguments are parsed by. Control runs in a fixed order: help, --root, the command's arguments,
// the check that the root exists, then the command, whose result becomes the exit code. A mistake
// in the command line therefore ends the run before the command has touched the machine.
const char kUsageText[] =
    "usage: machine [--root DIR] COMMAND [options]\n"
    "  init                        make the machine root's folders and registry\n"
    "  install [--build DIR] [--build32 DIR] [--all-64bit] [--manifest FILE] [--strict]\n"
    "                              copy the build's deliverables into their Windows folders\n"
    "                              and register them; where the kernel runs 32-bit programs\n"
    "                              and the 32-bit build (--build32, else build/i386) is\n"
    "                              there, the 32-bit deliverables from it, 32-bit, unless\n"
    "                              --all-64bit\n"
    "  uninstall [--manifest FILE] unregister the installed deliverables and delete them\n"
    "  attach-scanner --serial SN [--friendly-name NAME] [--sheets SHEET...] [--uncalibrated]\n"
    "                              attach a simulated scanner and write its class key;\n"
    "                              --uncalibrated: a new scanner, not calibrated yet\n"
    "  detach-scanner --serial SN  detach it again\n"
    "  start | stop                start or stop the service control manager and the\n"
    "                              auto-start services\n"
    "  session EVENT [--session N] send a session change to the services: console-connect,\n"
    "                              console-disconnect, remote-connect, remote-disconnect,\n"
    "                              logon, logoff, lock, unlock or 1..8\n"
    "  power EVENT                 send a power event: suspend, resume-suspend,\n"
    "                              resume-automatic, power-status-change or a number;\n"
    "                              resume-suspend comes after resume-automatic, as on Windows\n"
    "  region [GEOID]              show or set the machine's region, the geographic id of\n"
    "                              its system locale (244 United States, 39 Canada, ...)\n"
    "  status                      the root, the services and the attached scanners\n"
    "The machine root is --root DIR, else $PLATFORM_ROOT, else the per-user default.\n"
    "Exit codes: 0 done, 1 failed, 2 bad command line or manifest.\n";

// main returns this result directly; kUsage is the 2 that the help text gives for a bad command
// line.
int usage(const std::string& problem) { return cli::bad_usage("machine", problem, kUsage); }

// The table fills this by position, so the order of these fields, and of those in Grammar, must
// stay as it is.
struct Command {
    const char* name;
    int (*run)(const Arguments&);
    Grammar grammar;
};

// Grammar values stand in the order valued, listed, flags, max_words. An empty {} accepts no
// option and no word, so "start now" is refused; the 1 for session, power and region lets their
// single operand through. Whether that operand is present is left to the command. A new command
// needs a row here and a line in the help text.
const Command kCommands[] = {
    {"init", command_init, {}},
    {"install", command_install, {{"--build", "--build32", "--manifest"}, {}, {"--strict", "--all-64bit"}, 0}},
    {"uninstall", command_uninstall, {{"--manifest"}, {}, {}, 0}},
    {"attach-scanner", command_attach_scanner, {{"--serial", "--friendly-name"}, {"--sheets"}, {"--uncalibrated"}, 0}},
    {"detach-scanner", command_detach_scanner, {{"--serial"}, {}, {}, 0}},
    {"start", command_start, {}},
    {"stop", command_stop, {}},
    {"session", command_session, {{"--session"}, {}, {}, 1}},
    {"power", command_power, {{}, {}, {}, 1}},
    {"region", command_region, {{}, {}, {}, 1}},
    {"status", command_status, {}},
};

}  // namespace

int main(int argc, char** argv) {
    // Help for the tool or any of its commands.
    if (cli::wants_help(argc, argv)) return cli::print_help(kUsageText);
    std::vector<std::string> rest;
    std::string root;
    // --root may stand before or after the command, and the last one given wins. It is removed
    // here, so no Grammar has to list it.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--root") == 0) {
            // An empty folder is refused as well; otherwise root would stay empty and the run
            // would quietly fall back to another machine root.
            if (i + 1 >= argc || !*argv[i + 1]) return usage("--root needs a folder");
            root = argv[++i];
        } else {
            rest.emplace_back(argv[i]);
        }
    }
    if (rest.empty()) return usage("name a command");
    const std::string cmd = rest[0];
    // Answered before --root is looked at, so help works with a bad root too.
    if (cmd == "help") return cli::print_help(kUsageText);
    // The layer takes the machine root from the environment, and the daemons
    // this tool starts inherit it from there.
    if (!root.empty()) {
        // A Linux folder, not a Windows path: made absolute here so that
        // children started in another folder find the same root.
        std::error_code ec;
        // Makes the path absolute, then resolves "." and ".." by text alone, without following
        // links: from /srv/a, "../m/" becomes /srv/a/../m/ and then /srv/m/. The loop below trims
        // that to /srv/m but leaves a lone "/" whole.
        std::filesystem::path full = std::filesystem::absolute(root, ec).lexically_normal();
        if (ec) return usage("bad --root '" + root + "'");
        std::string text = full.string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        // Must come before the root check and the command, which are to work on this root. Without
        // --root the variable keeps the value the caller's environment gave it.
        SetEnvironmentVariableW(L"PLATFORM_ROOT", wide(text).c_str());
    }
    for (const Command& c : kCommands) {
        if (cmd != c.name) continue;
        Arguments args;
        std::string problem;
        // The range skips the command word itself. Parsing comes before the root check, so a wrong
        // option is reported as such even when the root is not made.
        if (!parse_arguments({rest.begin() + 1, rest.end()}, c.grammar, &args, &problem))
            return usage(cmd + ": " + problem);
        // Every command but init works on a machine init made: a mistyped
        // root must not become a new, empty machine.
        if (cmd != "init" && !cli::root_is_made("machine")) return kFailed;
        return c.run(args);
    }
    // Reached when no row matched; names are compared whole and with case, so "Start" ends here.
    return usage("unknown command '" + cmd + "'");
}
