// What the device daemon does with one control request: paper, panel, cover,
// fault and trace commands on its simulated scanner.
#pragma once
#include "control.h"

#include <simulator/scanner.h>

#include <string>
#include <vector>

namespace scannersim {

// Exit codes of the command line.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kNoDaemon = 3 };

struct DaemonInfo {
    std::string serial;
    std::string interface_path;  // UTF-8
};

// Runs one request (the command and its arguments, without --serial) on the
// scanner. Bad input yields a reply with a message and a non-zero code; the
// scanner is left as it was. *detach is set by the detach command.
Reply run_command(simulator::Scanner& scanner, const DaemonInfo& info, const std::vector<std::string>& request,
                  bool* detach);

// One line per fault hook: "NAME [N]  what it does".
std::string fault_help();

}  // namespace scannersim
