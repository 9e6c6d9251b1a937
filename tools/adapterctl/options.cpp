/*
 * Turns the command line into an Options value: flags and settings, plus the commands as a list of
 * steps in the order typed. ParseOptions walks the arguments once, asking IsCommand whether a word
 * is a command and whether it takes the next word as its argument. Options may stand before,
 * between or after commands and apply to the whole run. Parsing stops at the first mistake with a
 * message and false, leaving what was already parsed in the output.
 */
#include "options.h"

#include <platform/utf.h>

#include <cerrno>
#include <cstdlib>

namespace adapterctl {

// Plain text that nothing ties to the code: a new command has to be added here, in the table of
// IsCommand and in Run::perform, and a changed default or exit status has to be edited here by
// hand.
const char kUsageText[] =
    "usage: adapterctl [OPTION]... COMMAND [ARGUMENT] [COMMAND [ARGUMENT]]...\n"
    "Drives the scanner's device adapter (PX4820Ad) through its Control and Read\n"
    "exports as the HAL server does. The commands run in the order given, on one\n"
    "device that stays open (and locked, once locked) until the last command ends.\n"
    "Commands:\n"
    "  list                    the adapter's device list\n"
    "  open                    open the device (--device, else the first listed)\n"
    "  lock                    reserve the scanner for this process\n"
    "  status                  the device's state\n"
    "  info                    print the scanner information document\n"
    "  current-settings        print the current settings document\n"
    "  supported-settings      print the supported settings document\n"
    "  set-settings FILE       send the settings document in FILE (UTF-8 or UTF-16)\n"
    "                          and print the adapter's result\n"
    "  read-job FOLDER         read one scan job: a PNG file for each image and each\n"
    "                          read's metadata document as XML beside it; SIGINT\n"
    "                          or SIGTERM stops the page and ends the job\n"
    "  unlock                  give up the reservation\n"
    "  close                   close the device\n"
    "Commands on a device open it first; read-job also locks it first.\n"
    "Options:\n"
    "  --device PATH           the device's symbolic name, as the device list gives it\n"
    "  --adapter FILE          the adapter library (default PX4820Ad.dll, found as\n"
    "                          LoadLibraryW finds it: beside this program first)\n"
    "  --lock-wait MS          how long a lock waits for another holder (default 5000)\n"
    "  --keep-going            run the remaining commands after one fails\n"
    "  --help                  this text\n"
    "The machine root is $PLATFORM_ROOT.\n"
    "Exit status: 0 every command done, 1 a command failed, 2 bad command line,\n"
    "130 stopped by SIGINT, 143 stopped by SIGTERM.\n";

// Looks for an exact, case-sensitive match. *takesArgument is written only when the name is found.
bool IsCommand(const std::string& name, bool* takesArgument) {
    struct Shape {
        const char* name;
        bool takesArgument;
    };
    static const Shape kCommands[] = {
        {"list", false},   {"open", false},         {"lock", false},           {"status", false},
        {"info", false},   {"current-settings", false}, {"supported-settings", false}, {"set-settings", true},
        {"read-job", true}, {"unlock", false},       {"close", false},
    };
    for (const Shape& c : kCommands) {
        if (name != c.name) continue;
        *takesArgument = c.takesArgument;
        return true;
    }
    return false;
}

bool ParseOptions(const std::vector<std::string>& args, Options* o, std::string* problem) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tells whether args[i + 1] exists; each look at the next word depends on it.
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--keep-going") {
            o->keepGoing = true;
        } else if (a == "--device" || a == "--adapter" || a == "--lock-wait") {
            // The next word is taken as the value whatever it looks like, even with a leading
            // dash. An empty one is refused, which also makes value[0] below a real character.
            if (!hasValue || args[i + 1].empty()) {
                *problem = a + " needs a value";
                return false;
            }
            // Stepping the index here consumes the value, so the loop does not read it again as a
            // command.
            const std::string& value = args[++i];
            if (a == "--device") {
                o->device = platform::from_utf8(value);
            } else if (a == "--adapter") {
                o->adapter = platform::from_utf8(value);
            } else {
                char* end = nullptr;
                errno = 0;
                const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
                // Each test stops a different input: errno a number too big for unsigned long,
                // *end trailing text as in "50ms", and the dash a negative number, which strtoul
                // would wrap to a large positive one. The upper bound of 4294967294 keeps the cast
                // to DWORD from cutting the value; 0 is accepted.
                if (errno || !end || *end || value[0] == '-' || ms > 0xFFFFFFFEul) {
                    *problem = "--lock-wait needs milliseconds, not '" + value + "'";
                    return false;
                }
                o->lockWaitMs = DWORD(ms);
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *problem = "unknown option '" + a + "'";
            return false;
        } else {
            // A lone "-" or an empty word also lands here, since the option test above needs more
            // than one character, and is refused as an unknown command.
            bool takesArgument = false;
            if (!IsCommand(a, &takesArgument)) {
                *problem = "unknown command '" + a + "'";
                return false;
            }
            Step step{a, ""};
            if (takesArgument) {
                if (!hasValue || args[i + 1].empty()) {
                    *problem = a + " needs " + (a == "read-job" ? "a folder" : "a file");
                    return false;
                }
                // The argument is consumed like an option's value: "read-job out status" becomes
                // two steps, read-job with "out" and then status.
                step.argument = args[++i];
            }
            o->steps.push_back(step);
        }
    }
    // Help alone is a complete command line; anything else needs at least one step, so options
    // without a command are refused.
    if (!o->help && o->steps.empty()) {
        *problem = "name a command";
        return false;
    }
    return true;
}

}  // namespace adapterctl
