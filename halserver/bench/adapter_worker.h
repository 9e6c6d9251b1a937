// The device adapter's read path as the HAL server has it: the installed
// adapter loaded once in a process of its own, which stays warm from job to
// job and reads each job the parent asks for.
#pragma once

#include "bench_machine.h"

#include <sys/types.h>

#include <cstdio>
#include <string>

namespace halbench {

// The process's side: answers "job DPI CHUNK SHEET..." lines on its input
// with "SECONDS CPU-SECONDS BYTES" or "error TEXT" until its input ends.
// The machine root is PLATFORM_ROOT's, the scanner `serial`'s.
int ServeAdapterJobs(const char* serial);

// The parent's side: the process started with `flag` on this program.
class AdapterWorker {
public:
    bool Start(const std::string& root, const char* flag, std::string* problem);
    // One job of `sheets` at `dpi` read `chunk` bytes at a time.
    bool Job(int dpi, size_t chunk, const std::string& sheets, JobFigures* figures, std::string* problem);
    ~AdapterWorker();

private:
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// One job in a process started for it and ended after it, cold: what the
// baseline used to be.
bool ColdAdapterJob(const std::string& root, const char* flag, int dpi, size_t chunk, const std::string& sheets,
                    JobFigures* figures, std::string* problem);

}  // namespace halbench
