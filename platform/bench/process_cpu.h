// What the benchmarks read to tell CPU time beside wall time.
#pragma once

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// CPU time of a whole process in seconds: the sum of its threads' run time
// in nanoseconds from /proc/PID/task/*/schedstat where the kernel keeps it,
// else user plus system time from /proc/PID/stat (in clock ticks).
inline double process_cpu(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    double ns = 0;
    bool any = false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(base + "/task", ec)) {
        std::ifstream f(task.path() / "schedstat");
        double run = 0;
        if (f >> run) {
            ns += run;
            any = true;
        }
    }
    if (any) return ns / 1e9;
    std::ifstream f(base + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline double own_cpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

inline double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The median of a series, and it with its range as text ("m (min-max)"),
// with `decimals` places.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

inline std::string spread(const std::vector<double>& v, int decimals = 2) {
    if (v.empty()) return "n/a";
    char text[96];
    snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, median(v), decimals,
             *std::min_element(v.begin(), v.end()), decimals, *std::max_element(v.begin(), v.end()));
    return text;
}

}  // namespace bench
