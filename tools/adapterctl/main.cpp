// adapterctl: drives the scanner's device adapter from the command line
// through its two exports, as the HAL server drives it, and shows what the
// adapter answers.
#include "adapter_link.h"
#include "command_codes.h"
#include "device_session.h"
#include "job_reader.h"
#include "lld_error.h"
#include "options.h"
#include "program_convention.h"
#include "result_words.h"

#include <platform/utf.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace adapterctl;

namespace {

// The exit statuses listed at the end of the usage text; a stopped job adds 128 plus the signal's
// number.
constexpr int kOk = 0, kFailed = 1, kUsage = 2;

// SIGINT and SIGTERM stop a job between two reads; a second one ends the
// program at once (the default action is back). A stopped job ends the
// program with 128 plus the signal's number, as a shell reports a program
// the signal ended.
std::atomic<int> g_stop_signal{0};
// Does nothing but store the number, since little else may be done inside a signal handler.
// ReadJob asks for it through StopSignal before each read.
extern "C" void OnStopSignal(int signo) { g_stop_signal.store(signo); }
int StopSignal() { return g_stop_signal.load(); }
void WatchStopSignals() {
    for (int s : {SIGINT, SIGTERM}) {
        // SA_RESETHAND restores the default action of the signal that arrived, and SA_RESTART lets
        // interrupted system calls resume, so the stop is noticed at the next check and not as a
        // failed call.
        struct sigaction sa = {};
        sa.sa_handler = OnStopSignal;
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(s, &sa, nullptr);
    }
}

const char* StateName(DWORD state) {
    switch (state) {
        case LLD_STATE_CLOSED: return "closed";
        case LLD_STATE_OPEN: return "open";
        case LLD_STATE_LOCKED: return "locked";
        case LLD_STATE_WARMING_UP: return "lamp warming up";
        case LLD_STATE_SCANNING: return "scanning";
        case LLD_STATE_CALIBRATING: return "calibrating";
        default: return "unknown";
    }
}

void PrintDocument(const std::wstring& document) { std::printf("%s\n", platform::to_utf8(document).c_str()); }

// A settings file as text: UTF-16LE with its byte-order mark, else UTF-8
// (with or without one).
bool ReadSettingsFile(const std::string& path, std::wstring* text, std::string* problem) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (!in) {
        *problem = "cannot read " + path;
        return false;
    }
    const std::string data = bytes.str();
    // The casts matter: where char is signed, 0xFF reads as -1 and would not match. The size test
    // keeps an empty or one-byte file from being indexed past its end. Each branch drops its mark,
    // so the adapter is sent text without one.
    if (data.size() >= 2 && uint8_t(data[0]) == 0xFF && uint8_t(data[1]) == 0xFE)
        *text = platform::from_utf16le_bytes(data.data() + 2, data.size() - 2);
    else if (data.compare(0, 3, "\xEF\xBB\xBF") == 0)
        *text = platform::from_utf8(std::string_view(data).substr(3));
    else
        *text = platform::from_utf8(data);
    return true;
}

// Carries out the parsed steps in order on one link and one device session. perform() returns an
// exit status for each step and start() combines them. The Options object is held by reference and
// must outlive the run.
class Run {
public:
    explicit Run(const Options& o) : options_(o), device_(link_) {}

    int start() {
        std::string problem;
        if (!link_.load(options_.adapter, &problem)) return fail("", problem);
        // Stays kOk only if each step succeeds. With --keep-going the last failure decides: a
        // failed step followed by good ones still ends with 1.
        int status = kOk;
        for (const Step& step : options_.steps) {
            const int result = perform(step);
            if (result == kOk) continue;
            status = result;
            // A stop signal ends the run after a failed step even with --keep-going, so a stopped
            // job is not followed by further commands.
            if (!options_.keepGoing || StopSignal()) break;
        }
        // Closing here rather than at unload lets a refusal be reported.
        if (device_.isOpen() && !device_.close(&problem)) status = fail("close", problem);
        return status;
    }

private:
    // Prints one line to stderr and returns kFailed, so callers can report and return in one
    // statement. An empty command leaves out the prefix, as for a library that does not load.
    static int fail(const std::string& command, const std::string& problem) {
        std::fprintf(stderr, "adapterctl: %s%s%s\n", command.c_str(), command.empty() ? "" : ": ", problem.c_str());
        return kFailed;
    }

    // Opens on first need; later steps reuse the handle, and a step after "close" opens the device
    // again.
    bool opened(std::string* problem) { return device_.isOpen() || device_.open(options_.device, problem); }

    int perform(const Step& step) {
        const std::string& c = step.command;
        const std::string named = step.argument.empty() ? c : c + " " + step.argument;
        std::string problem;
        // "list" and "close" come before the opening below: listing needs no handle, and closing
        // must not open a device just to close it.
        if (c == "list") return list();
        if (c == "close") return device_.close(&problem) ? kOk : fail(named, problem);
        if (!opened(&problem)) return fail(named, problem);
        // The device is already open by now, so "open" only reports which path was chosen.
        if (c == "open") {
            std::printf("opened %s\n", platform::to_utf8(device_.path()).c_str());
            return kOk;
        }
        if (c == "lock") return device_.lock(options_.lockWaitMs, &problem) ? kOk : fail(named, problem);
        if (c == "unlock") return device_.unlock(&problem) ? kOk : fail(named, problem);
        if (c == "status") {
            DWORD state = 0;
            if (!device_.status(&state, &problem)) return fail(named, problem);
            std::printf("status: %lu (%s)\n", static_cast<unsigned long>(state), StateName(state));
            return kOk;
        }
        if (c == "info" || c == "current-settings" || c == "supported-settings") {
            std::wstring document;
            const DWORD code = c == "info"               ? ccGetScannerInfoString
                               : c == "current-settings" ? ccGetScannerCurrentString
                                                         : ccGetScannerSupportedString;
            if (!device_.document(code, &document, &problem)) return fail(named, problem);
            PrintDocument(document);
            return kOk;
        }
        if (c == "set-settings") return setSettings(named, step.argument);
        if (c == "read-job") {
            // Skips the lock when an earlier step took it; a second "read-job" in the same run
            // therefore reuses the first one's lock.
            if (!device_.isLocked() && !device_.lock(options_.lockWaitMs, &problem)) return fail(named, problem);
            int stoppedBy = 0;
            if (ReadJob(device_, step.argument, StopSignal, &stoppedBy, &problem)) return kOk;
            // Zero means the job failed by itself and gives status 1. Otherwise a signal stopped
            // it: SIGINT is 2, so the status is 130.
            if (stoppedBy == 0) return fail(named, problem);
            fail(named, std::string("stopped by ") + (stoppedBy == SIGINT ? "SIGINT" : "SIGTERM") + ": " + problem);
            return 128 + stoppedBy;
        }
        // ParseOptions refuses unknown names, so this is reached only if its command table gains a
        // name that this chain does not handle.
        return fail(named, "not a command");
    }

    int list() {
        std::vector<std::wstring> paths;
        std::string problem;
        if (!device_.list(&paths, &problem)) return fail("list", problem);
        if (paths.empty()) std::printf("no scanner is attached\n");
        for (size_t i = 0; i < paths.size(); ++i) std::printf("%zu\t%s\n", i, platform::to_utf8(paths[i]).c_str());
        return kOk;
    }

    int setSettings(const std::string& named, const std::string& file) {
        std::wstring request;
        std::string problem;
        if (!ReadSettingsFile(file, &request, &problem)) return fail(named, problem);
        const Answer a = device_.setSettings(request);
        // Printed before the outcome is judged, so a refused request shows the adapter's result
        // document as well.
        PrintDocument(a.result);
        if (a.ok) {
            std::printf("set-settings: %s\n", ResultInWords(a).c_str());
            return kOk;
        }
        // The settings were taken, with some values moved to allowed ones.
        if (a.code == LLD_ERR_VALUE_ADJUSTED) {
            std::printf("set-settings: taken with adjusted values: %s\n", ResultInWords(a).c_str());
            return kOk;
        }
        return fail(named, "refused: " + Refusal(a));
    }

    const Options& options_;
    // The order of these two matters: members are destroyed in reverse, so the session closes its
    // device through the link before the link frees the library.
    AdapterLink link_;
    DeviceSession device_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string problem;
    // Parsing comes first, so a bad command line gives 2 even beside --help. Help is answered
    // before the root check and works without a machine root.
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &problem))
        return cli::bad_usage("adapterctl", problem, kUsage);
    if (options.help) return cli::print_help(kUsageText);
    if (!cli::root_is_made("adapterctl")) return kFailed;
    WatchStopSignals();
    // The temporary Run is destroyed before main returns, while the options it refers to still
    // exist.
    return Run(options).start();
}
