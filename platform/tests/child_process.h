// Starting the test helper program and collecting its exit code.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Starts platform_test_helper with the given arguments; returns its pid.
inline pid_t spawn_helper(const std::vector<std::string>& args) {
    std::vector<std::string> all{PLATFORM_TEST_HELPER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, PLATFORM_TEST_HELPER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits for the child; returns its exit code, or 128 + signal.
inline int wait_child(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

inline int run_helper(const std::vector<std::string>& args) { return wait_child(spawn_helper(args)); }

inline void kill_child(pid_t pid) {
    kill(pid, SIGKILL);
    wait_child(pid);
}
