// The machine tool's commands and the small pieces they share: exit codes,
// messages, the parsed command line and the folder the tool runs from.
#pragma once
#include <platform/wintypes.h>

#include <map>
#include <string>
#include <vector>

namespace machine {

// Exit codes of the command line.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

// A command's arguments after the command word: options by name (an option
// given twice keeps the last value; a list option keeps all), flags, and the
// remaining words in order.
struct Arguments {
    std::map<std::string, std::string> values;
    std::map<std::string, std::vector<std::string>> lists;
    std::vector<std::string> flags;
    std::vector<std::string> words;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    bool flag(const std::string& name) const;
    std::string value(const std::string& name, const std::string& fallback = {}) const;
};

// What a command accepts: options that take one value, options that take
// every following word up to the next option, and plain flags.
struct Grammar {
    std::vector<std::string> valued;
    std::vector<std::string> listed;
    std::vector<std::string> flags;
    size_t max_words = 0;
};

// False (and *problem) on an unknown option, a missing value or too many words.
bool parse_arguments(const std::vector<std::string>& argv, const Grammar& grammar, Arguments* out,
                     std::string* problem);

// Messages: "machine: ..." on stderr for problems, plain lines on stdout.
int fail(int code, const std::string& text);
void say(const std::string& text);
// The Windows text of an error code, e.g. "The system cannot find the file specified. (error 2)".
std::string error_text(DWORD error);

// The folder of this program (Linux path, no trailing slash); its siblings
// (scannersim, the manifest) are found there.
std::string program_dir();
// A Linux path as the layer's wide-path APIs take it.
std::wstring wide(const std::string& s);
std::string narrow(const std::wstring& s);

// Runs a program with a command line (Windows quoting rules) and waits up to
// timeout_ms for it to end. False with the last error when it cannot start
// or does not end in time (it is then ended); *exit_code otherwise.
bool run_and_wait(const std::wstring& command_line, DWORD timeout_ms, DWORD* exit_code);
// Quotes one argument so that the Windows command-line rules give it back.
std::wstring quote_argument(const std::wstring& arg);

// The commands; each returns an exit code.
int command_init(const Arguments& args);
int command_install(const Arguments& args);
int command_uninstall(const Arguments& args);
int command_attach_scanner(const Arguments& args);
int command_detach_scanner(const Arguments& args);
int command_start(const Arguments& args);
int command_stop(const Arguments& args);
int command_session(const Arguments& args);
int command_power(const Arguments& args);
int command_region(const Arguments& args);
int command_status(const Arguments& args);

// What `status` shows of the installed deliverables: one line each with its
// bitness and its Windows path.
void print_installed_deliverables();

// Makes the machine root's standard folders and registry; used by init and by
// the commands that write into the root. False after printing the problem.
bool prepare_root(bool verbose);

}  // namespace machine
