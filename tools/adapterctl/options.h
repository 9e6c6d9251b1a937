// adapterctl's command line: options, then a sequence of commands that run
// in order in one process, since the adapter's open handle and lock live
// only as long as the process that holds them.
#pragma once
#include <platform/windows.h>

#include <string>
#include <vector>

namespace adapterctl {

struct Step {
    std::string command;
    std::string argument;  // the file or folder of commands that take one
};

struct Options {
    std::wstring adapter = L"PX4820Ad.dll";
    std::wstring device;    // empty: the first listed
    DWORD lockWaitMs = 5000;
    bool keepGoing = false;
    bool help = false;
    std::vector<Step> steps;
};

// Whether a command takes an argument; false for a name that is no command.
bool IsCommand(const std::string& name, bool* takesArgument);

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* problem);

extern const char kUsageText[];

}  // namespace adapterctl
