// The machine roots the HAL read benchmark scans on, made and taken down
// with the `machine` tool as a user makes them, and the CPU time of the
// processes it measures.
#pragma once

#include <platform/windows.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace halbench {

// The CPU seconds (user and system) a process has used, its ended threads
// included; -1 when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields follow its closing parenthesis.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// A machine root with a simulated scanner daemon and the services installed
// and started.
class Machine {
public:
    explicit Machine(const char* serial) : serial_(serial) {}
    bool Up(std::string* problem) {
        char pattern[] = "/tmp/bench-hal-XXXXXX";
        if (!mkdtemp(pattern)) {
            *problem = "no temporary folder";
            return false;
        }
        root_ = pattern;
        const std::string attach = std::string("attach-scanner --serial ") + serial_;
        const std::string install =
            "install --build " + std::filesystem::path(MACHINE_PROGRAM).parent_path().string();
        made_ = Run("init") && Run(attach) && Run(install) && Run("start");
        if (!made_) *problem = "the machine could not be set up (see " + root_ + "/bench.log)";
        return made_;
    }
    // In a process the parent started: the machine its parent made.
    void Adopt(const char* root) { root_ = root ? root : ""; }
    const std::string& root() const { return root_; }
    const char* serial() const { return serial_; }
    bool LoadTray(const std::string& sheets) const {
        return Sim("load --tray " + sheets + " --serial " + serial_);
    }
    ~Machine() {
        if (!made_) return;
        Run("stop");
        Run(std::string("detach-scanner --serial ") + serial_);
        std::error_code ec;
        if (!getenv("BENCH_KEEP_ROOT")) std::filesystem::remove_all(root_, ec);
    }

private:
    bool Run(const std::string& args) const {
        const std::string command =
            std::string(MACHINE_PROGRAM) + " --root " + root_ + " " + args + " >>" + root_ + "/bench.log 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool Sim(const std::string& args) const {
        const std::string command = "PLATFORM_ROOT=" + root_ + " " + SCANNERSIM_PROGRAM + " " + args + " >>" +
                                    root_ + "/bench.log 2>&1";
        return std::system(command.c_str()) == 0;
    }
    const char* serial_;
    std::string root_;
    bool made_ = false;
};

// What one job's reads cost, first read to last.
struct JobFigures {
    double seconds = 0, cpu = 0;
    unsigned long long bytes = 0;
};

}  // namespace halbench
