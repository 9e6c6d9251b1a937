// scanstack: an imaging front-end over the whole stack. It finds the scanner
// through its device class entry, binds and locks it through the in-process
// HAL, builds the pipeline in-process HAL -> collector -> converter, pulls
// bands from the converter and writes each side of each sheet to a file.
#include "device_entry.h"
#include "documents.h"
#include "options.h"
#include "output_folder.h"
#include "output_watch.h"
#include "pipeline.h"
#include "power_watch.h"
#include "program_convention.h"
#include "service_state.h"
#include "side_writer.h"

#include <KirnHALps.h>
#include <kirnactivity/ActivityStatus.h>
#include <platform/machine.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>

using namespace scanstack;

namespace {

const char kUsage[] =
    "usage: scanstack [--root DIR] [--scanner NAME] [--out DIR] [--source ID] [--duplex]\n"
    "                 [--mode color|gray|lineart] [--dpi N] [--width INCHES] [--length INCHES]\n"
    "                 [--jpeg] [--quality Q] [--on-retry stop|retry] [--on-continue stop|keep|rescan]\n"
    "                 [--lock-timeout MS] [--brightness N] [--contrast N] [--gamma G] [--invert]\n"
    "Scans every sheet in the scanner's tray through the whole driver stack and\n"
    "writes each side as sheet-NNN-front/back.jpg (with --jpeg) or .png into the\n"
    "--out folder (default ./scans). Nothing in it is removed or replaced: a job\n"
    "numbers its sheets on from the highest sheet number already there (after\n"
    "sheet-003, the first sheet is sheet-004), and images from before the job stay\n"
    "as they were (the job says how many).\n"
    "--scanner takes an installed scanner's friendly name or serial, whole or a part\n"
    "that only one of them has; without it the only installed scanner is used.\n"
    "--dpi takes a resolution the scanner offers for the mode (this model: 100, 150,\n"
    "200, 300, 400, 500 or 600); --width 3.5 to 8.5 and --length 2 to 36 (the\n"
    "scanner's smallest frame to its widest and longest; a sheet longer than\n"
    "--length, 14 unless given, stops the scan as a paper jam, as the scanner\n"
    "cannot tell it from one); --quality 1 to 100.\n"
    "--source takes a document source of the scanner (this model: ADF, the\n"
    "feeder, the default; or Tray, the front slot for single sheets, one sheet\n"
    "a job). A sheet waiting in the front slot is scanned first in a feeder job\n"
    "too; duplex, its back comes first, under the same sheet number as its front.\n"
    "--brightness and --contrast take 1 to 255 (128 leaves the image as scanned),\n"
    "--gamma 0.1 to 4.0 (1.0 leaves it); --invert turns black to white and white\n"
    "to black. --jpeg is for colour and gray; line art is written as PNG, without --jpeg.\n"
    "--on-retry answers the stack's retry prompts (jam, cover open, no paper,\n"
    "skew, multi-feed): stop (default) ends the scan, retry scans again.\n"
    "--on-continue answers its continue prompts: stop (default), keep what was\n"
    "collected, or rescan.\n"
    "--lock-timeout is how long the scan waits for the scanner while another\n"
    "client has it, or while it starts up again after the system resumed\n"
    "(default 30000 ms).\n";

// What the consumer asks for per band: more than any side holds, so each
// module hands on whatever unit it has.
constexpr LONGLONG kBandRequest = 256LL << 20;
// The consumer's own band buffer where the converter copies.
constexpr LONGLONG kBandBuffer = 32LL << 20;

enum : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

struct Options {
    std::string root, scanner, out = "scans";
    ScanChoice choice;
    HRESULT on_retry = E_NOTIMPL, on_continue = E_NOTIMPL;
    // The scanner's start-up after the system resumes holds it for about ten
    // seconds, whichever client's call runs it: a scan started then waits it out.
    DWORD lock_timeout = 30000;
};

int usage_error(const std::string& problem) { return cli::bad_usage("scanstack", problem, kExitUsage); }

// 0 when parsed, else the exit code.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string v;
        long n = 0;
        double d = 0;
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return -1;
        } else if (a == "--duplex") {
            o->choice.duplex = true;
        } else if (a == "--jpeg") {
            o->choice.jpeg = true;
        } else if (a == "--invert") {
            o->choice.invert = true;
        } else if ((a == "--brightness" || a == "--contrast") && value(&v)) {
            if (!scancli::parse_whole(v, 1, 255, &n)) return usage_error(a + " takes a whole number 1 to 255");
            (a == "--brightness" ? o->choice.brightness : o->choice.contrast) = int(n);
        } else if (a == "--gamma" && value(&v)) {
            if (!scancli::parse_decimal(v, 0.1, 4.0, &d)) return usage_error("--gamma takes 0.1 to 4.0");
            o->choice.gamma = d;
        } else if (a == "--root" && value(&o->root)) {
        } else if (a == "--scanner" && value(&o->scanner)) {
        } else if (a == "--out" && value(&o->out)) {
        } else if (a == "--source" && value(&v)) {
            o->choice.source = std::wstring(v.begin(), v.end());
        } else if (a == "--mode" && value(&v)) {
            if (v == "color") o->choice.mode = Mode::Color;
            else if (v == "gray") o->choice.mode = Mode::Gray;
            else if (v == "lineart") o->choice.mode = Mode::LineArt;
            else return usage_error("--mode takes color, gray or lineart");
        } else if (a == "--dpi" && value(&v)) {
            if (!scancli::parse_whole(v, 50, 600, &n)) return usage_error("--dpi takes a whole number 50 to 600");
            o->choice.dpi = int(n);
        } else if (a == "--quality" && value(&v)) {
            if (!scancli::parse_whole(v, 1, 100, &n)) return usage_error("--quality takes a whole number 1 to 100");
            o->choice.quality = int(n);
        } else if (a == "--lock-timeout" && value(&v)) {
            if (!scancli::parse_whole(v, 0, 600000, &n)) return usage_error("--lock-timeout takes 0 to 600000 ms");
            o->lock_timeout = DWORD(n);
        } else if ((a == "--width" || a == "--length") && value(&v)) {
            // The scanner's smallest frame and the feeder's width or its
            // longest document (the adapter's long-document limit), in
            // inches: the adapter would quietly widen a smaller frame.
            const bool width = a == "--width";
            if (!scancli::parse_decimal(v, width ? 3.5 : 2.0, width ? 8.5 : 36.0, &d))
                return usage_error(a + " takes inches from " + (width ? "3.5 to 8.5" : "2 to 36"));
            (a == "--width" ? o->choice.width : o->choice.length) = d;
        } else if (a == "--on-retry" && value(&v)) {
            if (v == "stop") o->on_retry = E_NOTIMPL;
            else if (v == "retry") o->on_retry = S_OK;
            else return usage_error("--on-retry takes stop or retry");
        } else if (a == "--on-continue" && value(&v)) {
            if (v == "stop") o->on_continue = E_NOTIMPL;
            else if (v == "keep") o->on_continue = HRESULT(0xA5AA0000);
            else if (v == "rescan") o->on_continue = S_OK;
            else return usage_error("--on-continue takes stop, keep or rescan");
        } else {
            return usage_error("unknown or incomplete option " + a);
        }
    }
    // JPEG has no one-bit form: a line-art job would quietly come out as PNG.
    if (o->choice.jpeg && o->choice.mode == Mode::LineArt)
        return usage_error("--jpeg cannot hold line art (--mode lineart): leave out --jpeg for PNG files");
    return 0;
}

// Device errors of the stack come back as 0xA5AA0000 plus the device code.
std::string device_error_words(unsigned code) {
    switch (code) {
        case 2:
            return "paper jam: open the scanner and clear the paper path (a sheet longer than the scan length, "
                   "--length, 14 in unless given, also stops as a jam)";
        case 3: return "the paper path is blocked";
        case 4: return "the scanner's cover is open: close it";
        case 6: return "the sheet is too long for the scanner";
        case 7: return "no paper: put the sheets in the tray";
        case 8: return "the scanner reports a paper path fault";
        case 10: return "multi-feed: several sheets were fed at once";
        case 31: return "the scan was cancelled";
        case 67: return "a sheet went in skewed (fed at too great an angle): straighten it";
        case 69: return "the scanner ended the session without data";
        case 70:
        case 72: return "the scanner asks whether to go on";
        case 73:
        case 74: return "the scanner reports a feed problem";
        case 1:
            return "the scanner reports a fault it does not name (it may have overheated): let it rest, switch it off "
                   "and on, and scan again";
        case 15: return "the scanner refused a setting of this scan";
        case 26:
        case 0x8009: return "out of memory: close other programs or scan fewer sheets at a time";
        case 35: return "the scanner's memory cannot be written: it needs service";
        case 36: return "the scanner's memory failed a check: switch it off and on; if it stays, it needs service";
        case 40: return "the scanner's lamp does not light: switch it off and on";
        case 50:
        case 0x8008: return "the scanner is busy with another program: try again when it has finished";
        case 61: return "the long document could not be scanned whole";
        // The scanner's answer to a lost connection, and also to one that
        // another program keeps busy.
        case 0x8000:
            return "the scanner cannot be reached (unplugged, switched off, or busy with another program): check it "
                   "and scan again";
        case 0x8001:
        case 0x8002: return "the scanner stopped answering: switch it off and on and scan again";
        default: return "the scanner reports device error " + std::to_string(code);
    }
}

// A device error that stops a sheet in the paper path (a jam, a blocked
// path, an opened cover, a multi-feed): the user is told where the paper is,
// so that the next job's words match what the scanner holds. A skewed sheet
// is carried out and the sheet behind it goes back to the tray.
const char kSkewedSheetCarriedOut[] =
    "the skewed sheet went on to the output tray without its image; no sheet was fed after it, and the sheets "
    "not yet fed are still in the tray";

bool paper_left_in_path(HRESULT hr) {
    const unsigned u = unsigned(hr);
    if ((u & 0xFFFF0000u) != 0xA5AA0000u) return false;
    switch (u & 0xFFFF) {
        case 2: case 3: case 4: case 8: case 10: return true;
        default: return false;
    }
}

// Failures whose words already say where the sheet under way is: left in the
// paper path, carried out skewed, or never fed (an empty tray).
bool says_where_the_sheet_is(HRESULT hr) {
    const unsigned u = unsigned(hr);
    return paper_left_in_path(hr) || u == 0xA5AA0043u || u == 0xA5AA0045u || u == 0xA5AA0007u;
}

// A scan that fails for any other reason in the middle of a sheet leaves that
// sheet unwritten somewhere the user cannot tell from here: the stack may
// have carried it on to the output tray or stopped it in the paper path.
std::string unwritten_sheet_words(int sheet) {
    return "sheet " + std::to_string(sheet) +
           " was being scanned and is not written: look for it in the output tray, or open the cover and take it "
           "out of the paper path, and scan it again";
}

// A sheet the scanner may have fed before a stop or a failure reached it, of
// which the stack has handed out nothing. The scanner pulls the next sheet
// as soon as it has read the last one out, ahead of what the stack hands on,
// so the sheets behind it may have gone the same way: the words cover them.
std::string maybe_fed_sheet_words(int sheet) {
    return "sheet " + std::to_string(sheet) +
           " may have been fed before the scan stopped, and so may the sheets after it; each that is no longer in "
           "the tray is not written: look for it in the output tray, or open the cover and take it out of the paper "
           "path, and scan it again";
}

// The adapter's texts are written for a dialog with a Retry button, which a
// terminal does not have: that sentence is told in this program's words.
std::string scanner_text(std::string text) {
    const size_t at = text.find("Click on Retry");
    if (at == std::string::npos) return text;
    const size_t end = text.find('.', at);
    text.replace(at, end == std::string::npos ? std::string::npos : end + 1 - at,
                 "Then run the scan again.");
    return text;
}

// The multi-scanner service's process when the job started: the stack
// answers the same device error for an unplugged scanner as for scanner
// services that ended under the scan, which the service control manager
// tells apart.
uint32_t g_services_at_start = 0;

// The services stopped for good (machine stop) rather than ended alone: a
// service that ended alone starts again for the next client, the machine's
// services stay stopped until machine start.
const char kMachineStoppedWords[] =
    "the scanner services were stopped during the scan (machine stop): they stay stopped until you start them with "
    "machine start; then scan again";

std::string lost_scanner_words(HRESULT hr) {
    const unsigned u = unsigned(hr);
    if (u != 0xA5AA8000u && u != 0xA5AA8001u && u != 0xA5AA8002u) return {};
    if (!scanner_services_stopped_since(g_services_at_start)) return {};
    if (platform::machine_stopping()) return kMachineStoppedWords;
    char code[16];
    snprintf(code, sizeof code, "0x%X", u & 0xFFFF);
    return std::string("the scanner services stopped during the scan (device error ") + code +
           ": the multi-scanner service ended): scan again; if they stop again, restart them with machine stop "
           "and machine start";
}

std::string result_words(HRESULT hr) {
    const unsigned u = unsigned(hr);
    const std::string lost = lost_scanner_words(hr);
    if (!lost.empty()) return lost;
    if ((u & 0xFFFF0000u) == 0xA5AA0000u) return device_error_words(u & 0xFFFF);
    char text[96];
    if (hr == E_ABORT) return "the scan was stopped";
    if (u == 0xE0010001u) return "the scanner was taken by another client (it is not locked to this one)";
    // The scanner's service went away under the scan (it ended, or the
    // machine's services were stopped); COM restarts it for the next client.
    if (hr == RPC_E_DISCONNECTED || hr == CO_E_SERVER_STOPPING || hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE))
        return platform::machine_stopping()
                   ? kMachineStoppedWords
                   : "the scanner's service ended during the scan: scan again (the service starts again), and if it "
                     "keeps ending, restart the services with machine stop and machine start";
    if (hr == E_OUTOFMEMORY) return "out of memory: close other programs or scan fewer sheets at a time";
    snprintf(text, sizeof text, "the scan failed (0x%08X)", u);
    return text;
}

// SIGINT and SIGTERM are taken by one thread that raises the activity
// status's cancel flag; the modules see it at their next look and stop the
// scanner. A second signal ends the program at once, and so does the end of
// a minute in which the scan did not stop. A cancelled scan ends
// with 128 plus the signal's number, as a shell reports a program the signal
// ended. The thread holds its own reference to the activity status, so a
// signal that comes while the program is ending still finds it.
constexpr time_t kStopGraceSeconds = 60;
void watch_stop_signals(platform::ComPtr<kirnactivity::ActivityStatus> activity, std::atomic<int>* stopped) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, activity, stopped] {
        int signo = 0;
        sigwait(&set, &signo);
        stopped->store(signo);
        activity->set_cancelled(true);
        fprintf(stderr, "scanstack: stopping the scan...\n");
        // A stop the services never carry out (one that hangs) must not
        // keep the program from ending: it ends on its own after a while.
        // The wait is taken up again when it is cut short: a program held
        // with SIGSTOP comes back from it with EINTR at SIGCONT, long
        // before the services had their minute.
        const int first = signo;
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += kStopGraceSeconds;
        for (;;) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_nsec += 1000000000L;
                --left.tv_sec;
            }
            if (left.tv_sec < 0) {
                signo = -1;
                break;
            }
            signo = sigtimedwait(&set, nullptr, &left);
            if (signo >= 0 || errno != EINTR) break;
        }
        if (signo < 0) {
            fprintf(stderr,
                    "scanstack: the scanner services did not stop the scan within %d s: scanstack ends; a sheet may "
                    "be left in the paper path: open the cover, take it out and close the cover\n",
                    int(kStopGraceSeconds));
            signo = first;
        }
        _exit(128 + signo);
    }).detach();
}

// Which side a file holds, for the line told once it is written.
struct SideLabel {
    int sheet;
    bool back;
    int dpi;
};

std::string side_line(const WrittenSide& w, const void* context) {
    const SideLabel& l = *static_cast<const SideLabel*>(context);
    // A compressed side's length is in its file; its bands need not tell it.
    const std::string size = std::to_string(w.width) + (w.lines ? " x " + std::to_string(w.lines) : " wide");
    char text[160];
    snprintf(text, sizeof text, "sheet %d %s: %s %s, %d dpi -> ", l.sheet, l.back ? "back" : "front", size.c_str(),
             w.color ? "colour" : "gray", l.dpi);
    return text + w.path;
}

// Tells, however the job ends, which images in the folder it did not write.
struct EarlierImagesNote {
    const scancli::OutputFolder& folder;
    ~EarlierImagesNote() {
        const std::string note = folder.earlier_images_note();
        if (!note.empty()) printf("%s\n", note.c_str());
    }
};

int scan(const Options& o) {
    std::string problem;
    scancli::OutputFolder folder;
    if (!folder.prepare(o.out, &problem)) {
        fprintf(stderr, "scanstack: %s\n", problem.c_str());
        return kExitFailed;
    }
    const EarlierImagesNote note{folder};
    DeviceEntry entry;
    if (!find_device_entry(o.scanner, &entry, &problem)) {
        fprintf(stderr, "scanstack: no scanner: %s\n", problem.c_str());
        return kExitFailed;
    }
    auto activity = kirnactivity::ActivityStatus::make();
    activity->set_answer(kirnactivity::CallKind::PromptRetry, o.on_retry);
    activity->set_answer(kirnactivity::CallKind::PromptContinue, o.on_continue);
    activity->set_answer(kirnactivity::CallKind::ReportError, E_NOTIMPL);
    static std::atomic<int> stopped{0};
    watch_stop_signals(activity, &stopped);

    // A stop that comes while the scanner is being reached ends the job
    // after the step under way, before a sheet is fed.
    ScanSession session;
    if (!session.bind(entry, &problem) || stopped || !session.lock(o.lock_timeout, &problem) || stopped ||
        !session.calibrated(entry, &problem) || stopped ||
        !session.configure(o.choice, activity.Get(), &problem, collector_configuration(o.choice)) || stopped) {
        fprintf(stderr, "scanstack: %s\n", stopped ? "the scan was cancelled" : problem.c_str());
        return stopped ? 128 + stopped.load() : kExitFailed;
    }
    g_services_at_start = multi_scanner_process();

    platform::ComPtr<IKirnRasterBand> band;
    if (FAILED(band.CoCreateInstance(CLSID_KirnRasterBand))) {
        fprintf(stderr, "scanstack: the raster payload classes are not installed\n");
        return kExitFailed;
    }
    // A converter that changes the pixels (compressing, realigning) copies
    // them into the consumer's own buffer; one that does not re-points the
    // band at the collector's buffer.
    if (o.choice.jpeg && FAILED(band->Allocate(kBandBuffer))) {
        fprintf(stderr, "scanstack: no memory for a band of %lld bytes\n", (long long)kBandBuffer);
        return kExitFailed;
    }
    // A system suspend stops the scanner under the scan; the failure the
    // scanner then reports says nothing of why.
    std::atomic<bool> suspended{false};
    scancli::PowerWatch power([&suspended](unsigned event) {
        if (event == PBT_APMSUSPEND) suspended = true;
    });
    // Stops the sheet under way at once, as a stop request does, and drops
    // what the stack still hands out of it.
    auto stop_scanner = [&] {
        activity->set_cancelled(true);
        for (int i = 0; i < 100000; ++i) {
            band->put_BytesToRead(o.choice.jpeg ? kBandBuffer : kBandRequest);
            BandInfo ignored;
            const HRESULT hr = session.last()->Produce(band.Get());
            if (FAILED(hr) || (describe_band(band.Get(), &ignored) && ignored.boundary >= 6)) break;
            band->ReleaseData();
        }
    };
    // A folder that goes or fills while a sheet is read stops the scanner
    // before it feeds another one.
    OutputWatch watch(folder, [&activity](const std::string& why) {
        fprintf(stderr, "scanstack: %s; stopping the scan...\n", why.c_str());
        activity->set_cancelled(true);
    });
    SideWriter side;
    // A side that cannot be written ends the job: the scanner is stopped and
    // what the stack still hands out of the sheet is dropped.
    int sheet = 0, sides = 0;
    bool current_back = false, in_side = false;
    // Both sides of a sheet carry its page number. A sheet from the front
    // slot read duplex comes back first, so a side starts a new sheet by its
    // page number, not by being a front; and the sheet is whole after its
    // second side, whichever that is.
    LONG sheet_page = 0;
    int sides_of_sheet = 0;
    const auto sheet_done = [&] { return !o.choice.duplex || sides_of_sheet >= 2; };
    auto output_failed = [&](int boundary) {
        if (boundary < 6) stop_scanner();
        side.finish(&problem);
        fprintf(stderr, "scanstack: %s; the scan was stopped: sheet %d is not written\n", problem.c_str(), sheet);
        fprintf(stderr, "scanstack: %d side(s) written before the scan ended\n", side.sides_written());
        // A side comes once the scanner has read it whole (in duplex, both
        // sides of the sheet); a continuous batch may have fed the next sheet
        // by then.
        if (boundary < 6) fprintf(stderr, "scanstack: %s\n", maybe_fed_sheet_words(sheet + 1).c_str());
        return kExitFailed;
    };
    // Whether a sheet was under way when the scan failed: one with a side
    // written and the other not, or one the stack had begun to read (its
    // progress reports come before a whole side reaches this loop).
    bool sheet_open = false;
    size_t progress_at_sheet_end = 0;
    const auto progress_reports = [&] { return activity->calls(kirnactivity::CallKind::Progress).size(); };
    for (;;) {
        // A band that asks for nothing is only a probe; the modules hand out
        // up to what the band asks for.
        band->put_BytesToRead(o.choice.jpeg ? kBandBuffer : kBandRequest);
        const HRESULT hr = session.last()->Produce(band.Get());
        BandInfo info;
        describe_band(band.Get(), &info);
        if (FAILED(hr)) {
            const std::string output_problem = stopped ? std::string() : watch.problem();
            // The tray is empty: done.
            const bool no_paper = unsigned(hr) == 0xA5AA0045u || unsigned(hr) == 0xA5AA0007u;
            if (unsigned(hr) == 0xA5AA0045u && sides > 0 && !stopped && output_problem.empty()) break;
            // Whatever was gathered of an unfinished side is dropped: no
            // partial image is presented as a finished one.
            for (const auto& call : activity->calls()) {
                if (call.kind != kirnactivity::CallKind::Progress && call.text)
                    fprintf(stderr, "scanstack: the scanner said: %s\n",
                            scanner_text(platform::to_utf8(*call.text)).c_str());
            }
            if (!output_problem.empty()) {
                fprintf(stderr, "scanstack: %s; the scan was stopped\n", output_problem.c_str());
            } else if (suspended && !stopped) {
                // Not a fault of the scanner, whatever it reports.
                fprintf(stderr, "scanstack: a suspend of the system interrupted the scan; the sheet being scanned may "
                                "be left in the paper path: open the cover, take it out, close the cover and scan "
                                "again\n");
            } else if (!stopped && no_paper) {
                fprintf(stderr, "scanstack: %s\n", device_error_words(7).c_str());
            } else {
                fprintf(stderr, "scanstack: %s\n", stopped ? "the scan was cancelled" : result_words(hr).c_str());
            }
            side.finish(&problem);
            fprintf(stderr, "scanstack: %d side(s) written before the scan ended\n", side.sides_written());
            // Where the paper is, whatever ended the job (a stop that came
            // with a jam included).
            if (paper_left_in_path(hr))
                fprintf(stderr, "scanstack: a sheet is left in the paper path, and the sheet after it may have been fed "
                                "too (each is written only if its sides are listed above): open the cover and take "
                                "them out; the sheets not yet fed are still in the tray\n");
            if (unsigned(hr) == 0xA5AA0043u) fprintf(stderr, "scanstack: %s\n", kSkewedSheetCarriedOut);
            // Every other end (a stop, the user's or ours, a failure of the
            // scanner's, of the output or of the services) carries the sheet
            // under way out unwritten or leaves it in the path, and the
            // scanner feeds ahead of what the stack hands out: the sheet
            // under way is named, and the one behind it, which the scanner
            // may have pulled as the end reached it.
            if (!says_where_the_sheet_is(hr)) {
                int next = sheet + 1;
                if (in_side || sheet_open || progress_reports() > progress_at_sheet_end) {
                    const int unwritten = in_side || sheet_open ? sheet : sheet + 1;
                    fprintf(stderr, "scanstack: %s\n", unwritten_sheet_words(unwritten).c_str());
                    next = unwritten + 1;
                }
                fprintf(stderr, "scanstack: %s\n", maybe_fed_sheet_words(next).c_str());
            }
            return stopped ? 128 + stopped.load() : kExitFailed;
        }
        if (!in_side) {
            current_back = info.side == 1;
            const bool new_sheet = info.page > 0 ? sheet == 0 || info.page != sheet_page || sheet_done()
                                                 : !current_back || sheet == 0;
            if (new_sheet) {
                ++sheet;
                sides_of_sheet = 0;
            }
            sheet_page = info.page;
            in_side = true;
        }
        // The side goes into its file as it comes, under its final name once whole.
        std::string base = folder.image_path(sheet, current_back);
        base.resize(base.size() - 4);  // the writer adds the extension its format needs
        if (!side.add(band.Get(), info, base, &problem)) {
            // A band that cannot be read ends the job as a side that cannot
            // be written does: the scanner stopped, the sheets named.
            fprintf(stderr, "scanstack: %s\n", problem.c_str());
            if (info.boundary < 6) stop_scanner();
            side.finish(&problem);
            fprintf(stderr, "scanstack: %d side(s) written before the scan ended\n", side.sides_written());
            fprintf(stderr, "scanstack: %s\n", unwritten_sheet_words(sheet).c_str());
            if (info.boundary < 6) fprintf(stderr, "scanstack: %s\n", maybe_fed_sheet_words(sheet + 1).c_str());
            return kExitFailed;
        }
        // A side that can no longer be written (its folder went, the disk
        // filled) ends the job at once rather than at the side's end.
        if (side.failing(&problem)) return output_failed(info.boundary);
        if (info.boundary >= 2 && !side.empty()) {
            WrittenSide w;
            const SideLabel label{sheet, current_back, int(info.x_resolution)};
            // The sheet's sides must be in their files before the next sheet
            // moves: a folder that cannot take them ends the job with the
            // rest of the paper still in the tray.
            ++sides_of_sheet;
            if (!side.write(base, &w, &problem, side_line, &label) || (sheet_done() && !side.settle(&problem)))
                return output_failed(info.boundary);
            ++sides;
            in_side = false;
            sheet_open = !sheet_done();
            if (!sheet_open) progress_at_sheet_end = progress_reports();
        }
        // The job ends once the last sheet of the tray is read.
        if (info.boundary >= 6) break;
    }
    // The last sides may still be on their way into their files.
    const std::string output_problem = stopped ? std::string() : watch.problem();
    if (!output_problem.empty()) problem = output_problem;
    if (!side.finish(&problem) || !output_problem.empty()) {
        fprintf(stderr, "scanstack: %s\n", problem.c_str());
        fprintf(stderr, "scanstack: %d side(s) written before the scan ended\n", side.sides_written());
        return kExitFailed;
    }
    // A stop that came as the job ended: what was read is written, and the
    // scan still ends as stopped.
    if (stopped) {
        fprintf(stderr, "scanstack: the scan was cancelled\n");
        fprintf(stderr, "scanstack: %d side(s) written before the scan ended\n", side.sides_written());
        return 128 + stopped.load();
    }
    printf("%d side(s) of %d sheet(s) written to %s\n", side.sides_written(), sheet, folder.path().c_str());
    return sides > 0 ? kExitDone : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int parsed = parse(argc, argv, &o);
    if (parsed < 0) return kExitDone;
    if (parsed != 0) return parsed;
    if (!o.root.empty()) setenv("PLATFORM_ROOT", std::filesystem::absolute(o.root).c_str(), 1);
    // Looking for the scanner must neither make a machine nor start one.
    if (!cli::root_is_made("scanstack") || !cli::services_running("scanstack")) return kExitFailed;
    o.out = std::filesystem::absolute(o.out).string();
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) || FAILED(KirnHALRegisterProxyStub())) {
        fprintf(stderr, "scanstack: the COM runtime cannot start\n");
        return kExitFailed;
    }
    int code = scan(o);
    fflush(stdout);
    // As the COM runtime does before a process ends: the module libraries
    // that hold no objects stop their diagnostics and are unloaded while the
    // diagnostics server they talk to is still there.
    CoFreeUnusedLibraries();
    CoUninitialize();
    return code;
}
