// The adapter's read path in a process of its own: the process's command
// loop and the parent's handle on it.
#include "adapter_worker.h"

#include "colour_duplex_job.h"
#include "device_entry.h"
#include "presence_event.h"

#include <KirnHAL.h>
#include <KirnRaster.h>
#include <command_codes.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace halbench {
namespace {

using ControlFn = BOOL (*)(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);
using ReadFn = BOOL (*)(void*, BYTE*, size_t*, BSTR*, DWORD*);

// Measures the adapter's read throughput in a separate process, so that its CPU time can be told
// apart from the caller's. The parent's AdapterWorker starts this same executable again with a
// flag, joined by two pipes, and the child runs ServeAdapterJobs on its standard input and output.
// Each request line, "job dpi chunk sheets", gets exactly one answer line: seconds, CPU seconds
// and bytes, or an error text. The protocol is strictly alternating, so both ends must flush after
// each line. Closing the request pipe ends the child.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
// Counts CPU time of all threads in this process, which includes the adapter's because it is
// loaded here, but not work done in other processes.
double OwnCpu() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Adapter {
    ControlFn control = nullptr;
    ReadFn read = nullptr;
    std::string lastResult;

    // Both entry points must be found. The module is not unloaded, as the stored pointers lead
    // into it.
    bool Load(std::string* problem) {
        HMODULE module = LoadLibraryW(L"C:\\Program Files\\Common Files\\Lumeran\\PX4820Ad.so");
        if (module) {
            control = reinterpret_cast<ControlFn>(GetProcAddress(module, "Control"));
            read = reinterpret_cast<ReadFn>(GetProcAddress(module, "Read"));
        }
        if (!control || !read) *problem = "the installed adapter does not load";
        return control && read;
    }
    // The call's result document, when it fails, is kept in lastResult.
    BOOL Call(void* handle, DWORD code, const wchar_t* in = nullptr, void* pIn = nullptr, size_t sizeIn = 0,
              void* pOut = nullptr, size_t* outSize = nullptr) {
        BSTR result = nullptr;
        const BOOL ok = control(handle, code, in, nullptr, pIn, sizeIn, pOut, outSize, &result);
        // The text is copied before the BSTR is freed. Each call overwrites lastResult, so a
        // caller has to use it before calling again.
        lastResult = result ? platform::to_utf8(result) : std::string();
        SysFreeString(result);
        return ok;
    }
};

// One job: the device opened, set and locked, the tray loaded, every side
// read to its session's end; the reads are timed, first to last.
bool AdapterJob(Adapter& adapter, const Machine& machine, const scanstack::DeviceEntry& entry, int dpi, size_t chunk,
                const std::string& sheets, JobFigures* f, std::string* problem) {
    void* handle = nullptr;
    // The size goes in as the room available for the handle.
    size_t size = sizeof handle;
    if (!adapter.Call(nullptr, ccOpenDevice, entry.symbolic_name.c_str(), nullptr, 0, &handle, &size)) {
        *problem = "the adapter does not open the scanner: " + adapter.lastResult;
        return false;
    }
    DWORD wait = 5000;
    const std::wstring job = ColourDuplexJob(dpi);
    // The settings must be accepted before the lock is tried; if they are refused, the lock call
    // is skipped and lastResult still explains the refusal.
    bool ok = adapter.Call(handle, ccSetScannerCurrentString, job.c_str()) &&
              adapter.Call(handle, ccLockScanner, nullptr, &wait, sizeof wait);
    if (!ok) *problem = "the adapter refuses the settings or the lock: " + adapter.lastResult;
    if (ok && !machine.LoadTray(sheets)) {
        ok = false;
        *problem = "the tray could not be loaded";
    }
    // Relies on names joined by single spaces with none at the ends, as ServeAdapterJobs builds
    // them: "a b c" has two spaces, so three sheets.
    const int count = int(std::count(sheets.begin(), sheets.end(), ' ')) + 1;
    std::vector<BYTE> buffer(chunk);
    // The clocks start only after opening, locking and loading the tray, so the figures cover the
    // reads alone.
    const double start = Now(), cpuStart = OwnCpu();
    for (int sheet = 0; ok && sheet < count; ++sheet) {
        for (;;) {
            // Carries the buffer's capacity in and the byte count out, so it must be reset before
            // each read or a short read would shrink the next one.
            size_t got = buffer.size();
            BSTR meta = nullptr;
            DWORD boundary = 0;
            ok = adapter.read(handle, buffer.data(), &got, &meta, &boundary);
            SysFreeString(meta);
            if (!ok) {
                *problem = "an adapter read failed";
                break;
            }
            f->bytes += got;
            // A session boundary ends this sheet's reads; the outer loop then expects one more
            // session for each remaining sheet.
            if (boundary == KIRN_BOUNDARY_SESSION) break;
        }
    }
    // Figures are added to, not set, so the caller supplies a zeroed or running total.
    f->cpu += OwnCpu() - cpuStart;
    f->seconds += Now() - start;
    // Reached after any failure past the opening too, so the device is closed whatever happened.
    // These calls overwrite lastResult, which is why problem was composed earlier.
    adapter.Call(handle, ccUnlockScanner);
    adapter.Call(handle, ccCloseDevice);
    return ok;
}

}  // namespace

int ServeAdapterJobs(const char* serial) {
    Machine machine(serial);
    machine.Adopt(getenv("PLATFORM_ROOT"));
    scanstack::DeviceEntry entry;
    Adapter adapter;
    std::string problem;
    HANDLE presence = nullptr;
    bool ready = scanstack::find_device_entry(serial, &entry, &problem);
    // The adapter opens only a scanner whose presence the HAL service has
    // announced; here this process stands in for that service.
    if (ready) {
        presence = adaptertest::MakeHalPresenceEvent(entry.symbolic_name);
        // Signalled before any job can open the device, and the handle is held until the loop
        // ends.
        if (presence) SetEvent(presence);
        ready = presence && adapter.Load(&problem);
        if (!presence) problem = "the presence event cannot be made";
    }
    char line[1024];
    while (std::fgets(line, sizeof line, stdin)) {
        std::istringstream words(line);
        std::string verb, sheets, sheet;
        int dpi = 0;
        size_t chunk = 0;
        words >> verb >> dpi >> chunk;
        while (words >> sheet) sheets += (sheets.empty() ? "" : " ") + sheet;
        JobFigures f;
        // When setup failed, the loop still runs and answers each request with the setup's error,
        // so the parent learns the reason instead of finding a closed pipe.
        if (!ready || verb != "job" || sheets.empty() || !AdapterJob(adapter, machine, entry, dpi, chunk, sheets, &f,
                                                                       &problem)) {
            std::printf("error %s\n", problem.empty() ? "a bad request" : problem.c_str());
        } else {
            std::printf("%.9f %.9f %llu\n", f.seconds, f.cpu, f.bytes);
        }
        // Standard output is a pipe here and therefore fully buffered; without the flush the
        // parent would wait for an answer that never leaves this process.
        std::fflush(stdout);
    }
    if (presence) CloseHandle(presence);
    return 0;
}

bool AdapterWorker::Start(const std::string& root, const char* flag, std::string* problem) {
    int down[2], up[2];
    // Close-on-exec keeps the original pipe ends out of the new program. If it inherited the write
    // end of its own input, it would never see that input end, and the destructor would wait
    // forever. The dup2 copies do not carry the flag and stay open.
    if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0) {
        *problem = "no pipes for the adapter's process";
        return false;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    pid_ = fork();
    if (pid_ == 0) {
        dup2(down[0], 0);
        dup2(up[1], 1);
        setenv("PLATFORM_ROOT", root.c_str(), 1);
        execl(self.c_str(), self.c_str(), flag, static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit skips flushing the stdio buffers copied from the
        // parent. Start still returns true then, and the failure appears in the first Job as a
        // missing answer.
        _exit(127);
    }
    close(down[0]);
    // If the parent kept this write end, reading from a dead child would block instead of reaching
    // end of file.
    close(up[1]);
    to_ = fdopen(down[1], "w");
    from_ = fdopen(up[0], "r");
    if (pid_ < 0 || !to_ || !from_) {
        *problem = "the adapter's process does not start";
        return false;
    }
    return true;
}

bool AdapterWorker::Job(int dpi, size_t chunk, const std::string& sheets, JobFigures* figures,
                        std::string* problem) {
    if (!to_ || !from_) return false;
    std::fprintf(to_, "job %d %zu %s\n", dpi, chunk, sheets.c_str());
    std::fflush(to_);
    char line[512] = {};
    double s = 0, cpu = 0;
    unsigned long long b = 0;
    // An "error ..." line yields no numbers and so counts as a failure, as does end of file, where
    // the zeroed line adds nothing to the message.
    if (!std::fgets(line, sizeof line, from_) || std::sscanf(line, "%lf %lf %llu", &s, &cpu, &b) != 3) {
        *problem = std::string("the adapter job failed: ") + line;
        return false;
    }
    // Totals grow across jobs and stay untouched when a job fails.
    figures->seconds += s;
    figures->cpu += cpu;
    figures->bytes += b;
    return true;
}

AdapterWorker::~AdapterWorker() {
    // Its input ending ends the process.
    if (to_) std::fclose(to_);
    if (from_) std::fclose(from_);
    // Must follow the closing of to_, because the child leaves its loop only at end of input. The
    // check also keeps a failed fork's -1 from waiting for an arbitrary child.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

bool ColdAdapterJob(const std::string& root, const char* flag, int dpi, size_t chunk, const std::string& sheets,
                    JobFigures* figures, std::string* problem) {
    AdapterWorker once;
    // A new process serves this one job and is waited for on return. Its start and the loading of
    // the adapter are not in the figures, which the child times around its reads.
    return once.Start(root, flag, problem) && once.Job(dpi, chunk, sheets, figures, problem);
}

}  // namespace halbench
