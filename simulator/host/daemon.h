// The device daemon: attaches one simulated scanner to the machine's device
// bus and serves it, and its control socket, until told to stop.
#pragma once
#include <string>
#include <vector>

namespace scannersim {

struct DaemonOptions {
    std::string serial;
    std::vector<std::string> sheets;  // loaded into the tray before attaching
    bool realtime = false;
    bool uncalibrated = false;  // the memory holds no valid calibration, as a new scanner's
};

// Runs in the foreground; returns the process exit code.
int run_daemon(const DaemonOptions& options);

}  // namespace scannersim
