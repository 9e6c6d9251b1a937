// Running the scannersim program from tests and benchmarks: one-shot
// commands with their output, and a daemon child with a private machine root.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace simtest {

struct Run {
    int code = -1;  // exit code, or 128 + signal
    std::string out, err;
};

inline int wait_exit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Starts a program; its output goes to the given files (or is dropped).
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& out_file = "/dev/null", const std::string& err_file = "/dev/null") {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// scannersim works only on a root `machine init` made, which its system
// folder marks: the test's root ($PLATFORM_ROOT) gets that folder.
inline void mark_root_made() {
    const char* root = getenv("PLATFORM_ROOT");
    std::error_code ec;
    if (root && *root) std::filesystem::create_directories(std::string(root) + "/drive_c/Windows/System32", ec);
}

// A private machine root for the life of the object (PLATFORM_ROOT points at it).
class PrivateRoot {
public:
    PrivateRoot() {
        char tmpl[] = "/tmp/simhost-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir) root_ = dir;
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
        mark_root_made();
    }
    ~PrivateRoot() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    const std::string& path() const { return root_; }

private:
    std::string root_;
};

// Runs scannersim to completion.
inline Run run_scannersim(const std::string& program, const std::string& scratch, const std::vector<std::string>& args) {
    static int n = 0;
    const std::string out = scratch + "/out" + std::to_string(++n), err = scratch + "/err" + std::to_string(n);
    Run r;
    const pid_t pid = spawn_program(program, args, out, err);
    if (pid < 0) return r;
    r.code = wait_exit(pid);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// A scannersim daemon child serving one serial.
class DaemonChild {
public:
    DaemonChild(std::string program, std::string scratch, std::string serial, std::vector<std::string> extra = {})
        : program_(std::move(program)), scratch_(std::move(scratch)), serial_(std::move(serial)) {
        mark_root_made();
        std::vector<std::string> args{"attach", "--serial", serial_};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = spawn_program(program_, args, scratch_ + "/daemon-" + serial_ + ".out",
                             scratch_ + "/daemon-" + serial_ + ".err");
    }
    ~DaemonChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_exit(pid_);
        }
    }
    // Waits (generously) until the daemon answers on its control socket.
    bool ready() {
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            if (run({"status", "--serial", serial_}).code == 0) return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    Run run(const std::vector<std::string>& args) { return run_scannersim(program_, scratch_, args); }
    // Detaches through the command line and collects the daemon's exit code.
    int detach() {
        if (pid_ <= 0) return -1;
        run({"detach", "--serial", serial_});
        const int code = wait_exit(pid_);
        pid_ = -1;
        return code;
    }
    // Sends the daemon `signal` (none with 0) and collects its exit code.
    int end(int signal) {
        if (pid_ <= 0) return -1;
        if (signal) kill(pid_, signal);
        const int code = wait_exit(pid_);
        pid_ = -1;
        return code;
    }
    pid_t pid() const { return pid_; }
    std::string log() const { return slurp(scratch_ + "/daemon-" + serial_ + ".err"); }

private:
    std::string program_, scratch_, serial_;
    pid_t pid_ = -1;
};

}  // namespace simtest
