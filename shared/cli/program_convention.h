// What every program of the project does alike on its command line: help on
// stdout, one line for a bad option, a refusal of a machine root the machine
// tool did not make, and words that name the scanners there are.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace cli {

// Whether the command line asks for help (--help or -h anywhere).
bool wants_help(int argc, const char* const* argv);
// Prints the usage text on stdout; the exit code of a help request (0).
int print_help(const char* usage);
// "PROGRAM: PROBLEM (PROGRAM --help shows the options)" on stderr, one line;
// returns code.
int bad_usage(const char* program, const std::string& problem, int code = 2);

// For a program whose own options are the flags FLAGS and the options
// VALUED that take a value (single-dash options and their values are left to
// Qt): -1 to go on, with *given (when asked for) holding each own option
// given and its value ("" for a flag); else the exit code of a help request
// (usage on stdout, 0) or of a bad option or a missing value (one line, 2).
int own_options(const char* program, int argc, const char* const* argv, const char* usage,
                const std::vector<std::string>& flags, const std::vector<std::string>& valued = {},
                std::map<std::string, std::string>* given = nullptr);

// Whether the machine root (--root, else $PLATFORM_ROOT, else the default) is
// one `machine init` made; when not, says so on stderr and what makes one.
bool root_is_made(const char* program);
// Whether the machine's services run; when not, says so on stderr with how
// to start them. Starts nothing.
bool services_running(const char* program);

// A scanner installed on the machine, as its still-image class entry names it.
struct InstalledScanner {
    std::string key;            // the class entry's key, "0000"
    std::string friendly_name;  // "Quorval Paxline 4820", "... #2"
    std::string symbolic_name;  // the device interface path
    std::string serial;         // from the interface path, when it holds one
};
std::vector<InstalledScanner> installed_scanners();
// The value NAME ("CONFIG_UI", "HAL_CLSID", ...) of the still-image class
// entry KEY; empty when the entry has none.
std::wstring class_value(const std::string& key, const wchar_t* name);
// The serial in a scanner's device interface path (\\?\usb#VID&PID#SERIAL#{class}).
std::string serial_of_path(const std::string& path);
// "\"NAME\" (serial S), ..." for a message.
std::string scanner_list(const std::vector<InstalledScanner>& scanners);

// Picks the scanner WANTED names among SCANNERS: a friendly name, serial,
// key or symbolic name equal to it (letter case aside) wins; else the one
// whose names contain it. Empty WANTED picks the only scanner. -1 with
// *problem naming the scanners there are when none or several match.
int pick_scanner(const std::vector<InstalledScanner>& scanners, const std::string& wanted, std::string* problem);

}  // namespace cli
