// OneButton: a stand-in for the maker's one-button scanning application. It
// creates the hardware plug-in, lists the scanners, creates the button events
// the HAL server sets and, on each press, scans the pressed function's profile
// into image files.
//
//   OneButton --list
//   OneButton [--out DIR] [--presses N] [--timeout MS]       wait for presses
//   OneButton --scan NAME [--feed WORD] [--function N] [--out DIR]   scan now
//
// NAME is the scanner's friendly name as --list prints it.
// The output folder (default: the current one) is made when it is missing;
// a scan numbers its pages on after the highest page file there, and never
// replaces a file.
// Exit codes: 0 done, 1 bad arguments or an output folder that cannot be
// made or written, 2 the plug-in cannot be created, 3 no scanner or services
// that do not run, 4 a scan failed, 5 no press within the time-out, 128 plus
// the signal's number when SIGINT or SIGTERM stopped it.
#include "button_events.h"
#include "profile_scan.h"
#include "program_convention.h"

#include <platform/utf.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    bool list = false;
    std::wstring scanNow;
    std::wstring feed = L"SIMPLEX";
    int function = 1;
    std::string outDir = ".";
    long presses = -1;  // until stopped
    DWORD timeoutMs = INFINITE;
};

const char kUsage[] =
    "usage: OneButton --list | [--out DIR] [--presses N] [--timeout MS]\n"
    "       | --scan NAME [--feed SIMPLEX|DUPLEX|FRONT_FEED] [--function 1-6] [--out DIR]\n"
    "--list prints the friendly name of each installed scanner, also on a stopped\n"
    "machine; waiting and scanning need the scanner services (machine start).\n"
    "--scan takes one of the names --list prints (for example \"Quorval Paxline\n"
    "4820\", or \"Quorval Paxline 4820 #2\" for a second one) and scans that\n"
    "function's profile at once.\n"
    "The pages are written as page<NNN>_front and page<NNN>_back (PBM, PGM or PPM,\n"
    "which hold no resolution: they are at the profile's), numbered on after the\n"
    "highest page already in the output folder; no file there is replaced.\n"
    "Ctrl-C (SIGINT) or SIGTERM stops the scan and names the sheets not written;\n"
    "a second one ends the program at once.\n"
    "Exit codes: 0 done, 1 bad arguments or an output folder that cannot be made\n"
    "or written, 2 the plug-in cannot be created, 3 no scanner, or the scanner\n"
    "services do not run (machine start starts them), 4 a scan failed, 5 no press\n"
    "within the time-out, 128 plus the signal's number when a signal stopped it.\n";

// The first SIGINT or SIGTERM, 0 until one came.
std::atomic<int> g_stopSignal{0};
HANDLE g_stopEvent = nullptr;
DWORD g_mainThread = 0;

// The stop signals are taken by one thread: it notes the first, wakes the
// wait for buttons and the plug-in's wait for a sheet (a quit message ends
// that), and the scan stops within the image under way. A second signal
// ends the program at once, as a shell reports a program the signal ended.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Blocked before any other thread starts, so that every thread leaves the
// signals to the one that waits for them.
void block_stop_signals() {
    const sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_stop_signals() {
    const sigset_t set = stop_signals();
    std::thread([set] {
        int signo = 0;
        sigwait(&set, &signo);
        g_stopSignal.store(signo);
        const char line[] = "OneButton: stopping...\n";
        (void)!write(2, line, sizeof line - 1);
        if (g_stopEvent) SetEvent(g_stopEvent);
        PostThreadMessageW(g_mainThread, WM_QUIT, 0, 0);
        sigwait(&set, &signo);
        _exit(128 + signo);
    }).detach();
}

bool stop_requested() { return g_stopSignal.load() != 0; }
int stopped_code() { return 128 + g_stopSignal.load(); }

// A whole number lo..hi, nothing else.
bool whole(const char* text, long lo, long hi, long* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Empty when parsed, else what is wrong, naming the option.
std::string parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        long n = 0;
        if (a == "--list") {
            o->list = true;
        } else if (a == "--scan" && hasValue) {
            o->scanNow = platform::from_utf8(argv[++i]);
        } else if (a == "--feed" && hasValue) {
            o->feed = platform::from_utf8(argv[++i]);
            if (o->feed != L"SIMPLEX" && o->feed != L"DUPLEX" && o->feed != L"FRONT_FEED")
                return "--feed takes SIMPLEX, DUPLEX or FRONT_FEED";
        } else if (a == "--function" && hasValue) {
            if (!whole(argv[++i], 1, 6, &n)) return "--function takes 1 to 6";
            o->function = int(n);
        } else if (a == "--out" && hasValue) {
            o->outDir = argv[++i];
        } else if (a == "--presses" && hasValue) {
            if (!whole(argv[++i], 1, 1000000, &o->presses)) return "--presses takes a whole number from 1";
        } else if (a == "--timeout" && hasValue) {
            if (!whole(argv[++i], 0, 0x7FFFFFFF, &n)) return "--timeout takes milliseconds";
            o->timeoutMs = DWORD(n);
        } else {
            return "unknown or incomplete option " + a;
        }
    }
    return {};
}

// The friendly names of every scanner of the model, as the plug-in lists them.
std::vector<std::wstring> list_scanners(IHardwareInterface* hw) {
    _TFSCANINFO info{};
    _TFSTATUS status = TFHARDWARE_STATUS_OK;
    hw->ScanCommand(TFSCAN_PUT_LIST_IN_FRIENDLY_NAME, &info, &status);
    BSTR list = nullptr;
    std::vector<std::wstring> names;
    if (FAILED(hw->FriendlyName(&list)) || !list) return names;
    std::wstring text = list;
    SysFreeString(list);
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(L':', start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// What a failed scan means to the user. The plug-in ends a transfer that
// found no sheet as a cancel (its prompt for paper has no one to answer it),
// so the paper status read after the failure tells that case.
std::string failure_words(const onebutton::ScanResult& r) {
    const unsigned code = unsigned(r.hr);
    if (r.failedStep == L"select") return "no scanner has that name (give a friendly name as --list prints it)";
    if (code == unsigned(HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED)))
        return "the scanner is not attached or not switched on";
    if (code == unsigned(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT)))
        return r.writeProblem.empty() ? "an image file could not be written" : r.writeProblem;
    if (code == TFHARDWARE_STATUS_USERCANCEL && unsigned(r.paperStatus) == TFHARDWARE_STATUS_ADF_EMPTY)
        return "no paper: the tray is empty or the scanner's cover is open; load the sheets, close the cover and "
               "scan again";
    switch (code) {
        case TFHARDWARE_STATUS_ADF_EMPTY:
        case TFHARDWARE_STATUS_NODOCPRESENT:
            return "no paper: the feeder is empty, no sheet was fed; load the sheets and scan again";
        case TFHARDWARE_STATUS_PAPERJAM: return "paper jam: open the cover, take the paper out of the path, close it";
        case TFHARDWARE_STATUS_LIDOPEN: return "the scanner's cover is open: close it";
        case TFHARDWARE_STATUS_DOUBLE_FEED: return "several sheets went in at once";
        case TFHARDWARE_STATUS_DOCSKEW: return "a sheet went in skewed: straighten it";
        case TFHARDWARE_STATUS_NOTFOUND: return "the scanner is not attached or not switched on";
        case TFHARDWARE_STATUS_DRIVERBUSY:
        case TFHARDWARE_STATUS_VRS_BUSY: return "the scanner is busy with another program: try again later";
        case TFHARDWARE_STATUS_OUT_OF_MEMORY: return "out of memory";
        case TFHARDWARE_STATUS_LOWDISKSPACE: return "the disk is full";
        case TFHARDWARE_STATUS_HWBROKEN:
        case TFHARDWARE_STATUS_INTERNALFAULT: return "the scanner reports a fault: switch it off and on";
        case TFHARDWARE_STATUS_TIMEOUT: return "the scanner did not answer in time";
        case TFHARDWARE_STATUS_USERCANCEL: return "the scan was cancelled";
        default: return "the scan failed";
    }
}

int scan(IHardwareInterface* hw, const std::wstring& name, const std::wstring& feed, int function,
         const std::string& outDir) {
    const onebutton::ScanProfile profile = onebutton::ReadProfile(onebutton::ProfilePath(name), function);
    std::printf("scan: %s %s F%d\n", platform::to_utf8(name).c_str(), platform::to_utf8(feed).c_str(), function);
    std::fflush(stdout);
    // The folder is looked at anew for each scan: a page it holds now, of
    // an earlier press or another program, keeps its number.
    onebutton::PageFolder folder;
    std::string problem;
    if (!folder.Prepare(outDir, &problem)) {
        std::fprintf(stderr, "scan failed before any sheet was fed: %s\n", problem.c_str());
        return 1;
    }
    if (stop_requested()) {
        std::fprintf(stderr, "scan stopped before any sheet was fed\n");
        return stopped_code();
    }
    const onebutton::ScanResult r = onebutton::ScanToFiles(
        hw, name, feed, profile, folder, [](const std::string& path) { std::printf("image: %s\n", path.c_str()); },
        stop_requested);
    std::fflush(stdout);
    if (folder.NumberedBefore() > 0 && r.images > 0)
        std::printf("the pages up to page%03d in %s are from before this scan, kept as they were\n",
                    folder.NumberedBefore(), folder.Path().c_str());
    if (r.stopped && r.failedStep.empty()) {
        std::fprintf(stderr, "scan stopped: %d image%s written%s\n", r.images, r.images == 1 ? "" : "s",
                     r.images == 0 && r.sheetsNotWritten.empty() ? ", no sheet was fed" : "");
        for (const std::string& line : r.sheetsNotWritten) std::fprintf(stderr, "%s\n", line.c_str());
        return stopped_code();
    }
    if (!r.failedStep.empty()) {
        std::fprintf(stderr, "scan failed at %s: %s (0x%08X)\n", platform::to_utf8(r.failedStep).c_str(),
                     failure_words(r).c_str(), unsigned(r.hr));
        for (const std::string& line : r.sheetsNotWritten) std::fprintf(stderr, "%s\n", line.c_str());
        if (r.images > 0)
            std::fprintf(stderr, "%d image%s written before it failed\n", r.images, r.images == 1 ? " was" : "s were");
        if (stop_requested()) return stopped_code();
        return 4;
    }
    std::printf("done: %d images\n", r.images);
    std::fflush(stdout);
    return 0;
}

int run(const Options& o) {
    platform::ComPtr<IHardwareInterface> hw;
    HRESULT hr = CoCreateInstance(CLSID_Scanner_PX4820, nullptr, CLSCTX_INPROC_SERVER, IID_IHardwareInterface,
                                  &hw);
    if (FAILED(hr)) {
        // A program of one bitness finds no class the system installed only
        // in the other's view.
        const int bits = static_cast<int>(sizeof(void*) * 8);
        if (hr == REGDB_E_CLASSNOTREG)
            std::fprintf(stderr, "the one-button plug-in is not installed for %d-bit programs (0x%08X)\n", bits,
                         unsigned(hr));
        else if (hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL || hr == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) ||
                 hr == HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT))
            std::fprintf(stderr, "the one-button plug-in's library is missing or not a %d-bit library (0x%08X)\n",
                         bits, unsigned(hr));
        else
            std::fprintf(stderr, "cannot create the one-button plug-in (0x%08X)\n", unsigned(hr));
        return 2;
    }
    const std::vector<std::wstring> names = list_scanners(hw.Get());
    if (!o.scanNow.empty()) {
        bool known = false;
        std::string there;
        for (const auto& n : names) {
            known = known || n == o.scanNow;
            there += (there.empty() ? "\"" : ", \"") + platform::to_utf8(n) + "\"";
        }
        if (!known) {
            std::fprintf(stderr, "scan failed at select: no scanner has that name (\"%s\"); installed: %s\n",
                         platform::to_utf8(o.scanNow).c_str(),
                         there.empty() ? "none (attach one and run machine install)" : there.c_str());
            return 4;
        }
        return scan(hw.Get(), o.scanNow, o.feed, o.function, o.outDir);
    }
    for (const auto& n : names) std::printf("scanner: %s\n", platform::to_utf8(n).c_str());
    std::fflush(stdout);
    if (o.list) return 0;
    if (names.empty()) {
        std::fprintf(stderr, "no scanner of the model is installed\n");
        return 3;
    }
    onebutton::ButtonEvents events;
    events.SetStopEvent(g_stopEvent);
    for (const auto& n : names) {
        DWORD error = 0;
        if (!events.Add(n, &error))
            std::fprintf(stderr, "cannot wait for %s: error %u\n", platform::to_utf8(n).c_str(), unsigned(error));
    }
    std::printf("waiting for buttons\n");
    std::fflush(stdout);
    int rc = 0;
    for (long done = 0; o.presses < 0 || done < o.presses; ++done) {
        onebutton::ButtonPress press;
        const bool pressed = events.Wait(o.timeoutMs, &press);
        if (stop_requested()) {
            std::fprintf(stderr, "stopped while waiting for buttons: no sheet was fed\n");
            return stopped_code();
        }
        if (!pressed) {
            std::fprintf(stderr, "no button pressed\n");
            return 5;
        }
        if (press.feed.empty()) {
            std::printf("configure: %s\n", platform::to_utf8(press.scanner).c_str());
            std::fflush(stdout);
            continue;
        }
        if (int r = scan(hw.Get(), press.scanner, press.feed, press.function, o.outDir)) rc = r;
        if (stop_requested()) return stopped_code();
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (cli::wants_help(argc, argv)) return cli::print_help(kUsage);
    const std::string problem = parse(argc, argv, &options);
    if (!problem.empty()) return cli::bad_usage("OneButton", problem, 1);
    if (!options.list) block_stop_signals();
    if (!cli::root_is_made("OneButton")) return 1;
    // A folder that cannot take the pages is told now, not after a sheet
    // has gone through the scanner.
    if (!options.list) {
        onebutton::PageFolder folder;
        std::string problem;
        if (!folder.Prepare(options.outDir, &problem)) {
            std::fprintf(stderr, "%s\n", problem.c_str());
            return 1;
        }
    }
    // A scan goes through the scanner's services, and creating their classes
    // would start a stopped machine; buttons are pressed only while they run.
    // The list reads the installed scanners alone and starts nothing.
    if (!options.list && !cli::services_running("OneButton")) return 3;
    g_mainThread = GetCurrentThreadId();
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!options.list) watch_stop_signals();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    const int rc = run(options);
    CoUninitialize();
    return rc;
}
