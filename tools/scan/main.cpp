// scancli: scans every sheet in the simulated scanner's tray through the
// engine library's exports, as an imaging front-end would, and writes each
// side as a PNG file.
#include "engine_binding.h"
#include "error_words.h"
#include "options.h"
#include "program_convention.h"
#include "output_folder.h"
#include "page_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace scancli;

namespace {

// Set by SIGINT and SIGTERM; the scanning loop looks at it between reads.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void on_stop_signal(int signo) { g_stop_signal.store(signo, std::memory_order_relaxed); }

// A second signal ends the program at once (the default action is back).
void install_stop_handlers() {
    for (int s : {SIGINT, SIGTERM}) {
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(s, &sa, nullptr);
    }
}

int stop_signal() { return g_stop_signal.load(std::memory_order_relaxed); }

const char* signal_name(int s) { return s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "a signal"; }

// Each read asks for whole lines, at most 1 MiB and at most a quarter inch of
// paper: the scanner delivers lines no faster than the sheet moves, and a
// stop request is looked at between reads, so a read must not wait for much
// of the page; a few dozen reads a page cost little.
constexpr DWORD kReadChunkBytes = 1u << 20;
constexpr int kReadsPerInch = 4;
// Pages waiting for the writer while the next side is read.
constexpr size_t kWriterQueue = 2;

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Whole pixels of `inches` at `dpi`: a size given in decimals (8.3 x 300 is
// 2489.9999... in binary) still counts its last whole pixel.
WORD whole_pixels(double inches, int dpi) { return WORD(std::floor(inches * dpi + 1e-6)); }

// The feeder's guides centre the paper, so a sheet narrower than the feeder
// lies in its middle: the window starts there, at the left edge the device
// adapter gives a frame of the same width (whole thousandths of an inch, then
// whole 1/300 inch, the unit of the frame's edge, at every resolution), so
// that both scan the same part of the sheet. Rounding the edge to whole
// pixels of a coarse resolution first would start the window up to a pixel
// of that resolution early, on the backing beside the sheet.
WORD centred_frame_left(WORD feeder_300, double width_in) {
    const int feeder = feeder_300 * 1000 / 300;
    const int width = int(std::floor(width_in * 1000 + 0.5));
    const int left = std::max(0, (feeder - width) / 2);
    return WORD(left * 300 / 1000);
}

SCANPARAMETER scan_window(const Options& o, WORD feeder_300) {
    SCANPARAMETER w{};
    w.FrameLeft = centred_frame_left(feeder_300, o.width);
    // Gray and colour lines are whole bytes at any pixel count.
    w.PixelsPerLine = whole_pixels(o.width, o.dpi);
    w.ScanLines = whole_pixels(o.length, o.dpi);
    w.ScanMode = o.color ? 4 : 2;
    w.ScanMethod = o.duplex ? 4 : 1;
    w.BitsPerPixel = o.color ? 24 : 8;
    w.HalftonePattern = 1;
    w.Highlight = 255;
    w.ScanOptions = 0x9000;
    w.XResolution = w.YResolution = WORD(o.dpi);
    w.Sides = o.duplex ? 2 : 1;
    return w;
}

struct RunResult {
    int sheets = 0;
    bool no_paper = false;
    int stopped_by = 0;
    bool sheet_in_path = false;  // a sheet's page was started and not finished
    bool paper_stopped = false;  // the error stopped a sheet in the paper path
    std::string problem;
};

// The engine's long codes of a jam, an opened cover, a multi-feed and a
// skewed sheet: each leaves a sheet in the paper path for the user.
bool stops_paper(DWORD long_code) {
    switch (long_code) {
        case 2013: case 2029: case 2014: case 2026: case 2028: case 2030: case 2027: case 3101: case 2033: return true;
        default: return false;
    }
}

class Scan {
public:
    Scan(const Options& o, Engine& engine, OutputFolder& out, PageWriter& writer)
        : o_(o), engine_(engine), out_(out), writer_(writer) {}

    RunResult run() {
        WORD feeder = 0;
        if (!engine_.feeder_width(&feeder)) {
            failed("reading the scanner's abilities");
            return r_;
        }
        window_ = scan_window(o_, feeder);
        if (!engine_.start_job()) {
            failed("starting the scan job");
            return r_;
        }
        while (r_.problem.empty() && !stopping()) {
            // The last sheet's sides must be in their files before the next
            // sheet moves: a folder that cannot take them ends the run with
            // the rest of the paper still in the tray.
            if (r_.sheets > 0 && !writer_.drain()) {
                output_failed();
                break;
            }
            bool present = false;
            if (!engine_.paper_present(&present)) {
                failed("asking for paper");
                break;
            }
            if (!present) {
                r_.no_paper = r_.sheets == 0;
                break;
            }
            if (!engine_.set_scan_parameter(&window_)) {
                failed("setting up sheet " + std::to_string(r_.sheets + 1));
                break;
            }
            bool whole = true;
            for (int side = 0; side < (o_.duplex ? 2 : 1) && whole; ++side) whole = scan_side(r_.sheets + 1, side == 1);
            if (!whole) break;
            ++r_.sheets;
            r_.sheet_in_path = false;
        }
        if (stopping()) {
            // The engine's cancel: the page stops and the stop ejects the sheet
            // (taking the next one from the tray to the paper sensor, as every
            // eject of the feeder does).
            engine_.cancel();
            engine_.stop_side();
            r_.stopped_by = stop_signal();
        }
        if (!engine_.end_job() && r_.problem.empty() && !r_.stopped_by) failed("ending the scan job");
        return r_;
    }

private:
    bool stopping() const { return stop_signal() != 0; }

    void output_failed() { r_.problem = writer_.problem() + "; no further sheet was fed"; }

    void failed(const std::string& what) {
        const EnginePair p = engine_.last_pair();
        r_.problem = describe_error(p.short_code, p.long_code) + " (while " + what + ")";
        r_.paper_stopped = stops_paper(p.long_code);
    }

    // One side: started, read into a buffer sized for the whole window,
    // stopped, and handed to the writer. False when the run must end.
    bool scan_side(int sheet, bool back) {
        const char* face = back ? "back" : "front";
        const std::string where = "sheet " + std::to_string(sheet) + " " + face;
        const auto t0 = std::chrono::steady_clock::now();
        if (!engine_.start_side()) {
            failed("starting " + where);
            return false;
        }
        r_.sheet_in_path = true;
        const double start_seconds = seconds_since(t0);
        const auto t1 = std::chrono::steady_clock::now();
        const size_t line_bytes = size_t(window_.BitsPerPixel) * window_.PixelsPerLine / 8;
        const size_t total = line_bytes * window_.ScanLines;
        const size_t lines = std::max<size_t>(1, std::min<size_t>(kReadChunkBytes / line_bytes, o_.dpi / kReadsPerInch));
        const size_t chunk = lines * line_bytes;
        PageImage page;
        page.pixels = writer_.take_buffer(total);
        size_t got = 0;
        while (got < total) {
            if (stopping()) return false;  // run() cancels the page
            const DWORD want = DWORD(std::min(chunk, total - got));
            DWORD returned = 0;
            if (!engine_.read(page.pixels.data() + got, want, &returned)) {
                failed("reading " + where);
                return false;
            }
            got += returned;
            if (returned < want) break;  // the sheet ended
        }
        const double read_seconds = seconds_since(t1);
        if (!engine_.stop_side()) {
            failed("finishing " + where);
            return false;
        }
        page.width = window_.PixelsPerLine;
        page.lines = uint32_t(got / line_bytes);
        page.dpi = o_.dpi;
        page.color = o_.color;
        page.path = out_.image_path(sheet, back);
        printf("sheet %d %s: %ux%u pixels read in %.2f s (page start %.2f s)\n", sheet, face, unsigned(page.width),
               unsigned(page.lines), read_seconds, start_seconds);
        fflush(stdout);
        writer_.submit(std::move(page));
        if (writer_.failed()) {
            output_failed();
            return false;
        }
        return true;
    }

    const Options& o_;
    Engine& engine_;
    OutputFolder& out_;
    PageWriter& writer_;
    SCANPARAMETER window_{};
    RunResult r_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const ParseResult parsed = parse_options(argc, argv, &o);
    if (parsed.help) {
        printf("%s", kUsage);
        return kExitDone;
    }
    if (parsed.code != kExitDone) return cli::bad_usage("scancli", parsed.problem, parsed.code);
    if (!o.root.empty()) setenv("PLATFORM_ROOT", std::filesystem::absolute(o.root).c_str(), 1);
    if (!cli::root_is_made("scancli")) return kExitFailed;
    install_stop_handlers();

    // Nothing moves paper before the output folder is known to take files.
    OutputFolder out;
    std::string problem;
    if (!out.prepare(o.out, &problem)) {
        fprintf(stderr, "scancli: %s\n", problem.c_str());
        return kExitFailed;
    }
    Engine engine;
    if (!engine.load(o.library, &problem) || !engine.open(o.serial, &problem)) {
        fprintf(stderr, "scancli: %s\n", problem.c_str());
        out.remove_if_created_and_empty();
        return kExitFailed;
    }

    std::atomic<int> written{0};
    PageWriter writer(kWriterQueue, kPngFast, [&](const PageImage& p) {
        printf("%s  %ux%u pixels, %d dpi, %s\n", p.path.c_str(), unsigned(p.width), unsigned(p.lines), o.dpi,
               p.color ? "colour" : "gray");
        fflush(stdout);
        written.fetch_add(1);
    });
    RunResult r = Scan(o, engine, out, writer).run();
    if (!writer.finish() && r.problem.empty()) r.problem = writer.problem();
    std::string release_problem;
    if (!engine.release(&release_problem)) fprintf(stderr, "scancli: %s\n", release_problem.c_str());
    if (written.load() == 0) out.remove_if_created_and_empty();
    const std::string note = out.earlier_images_note();
    if (!note.empty()) printf("%s\n", note.c_str());

    const std::string done = std::to_string(r.sheets) + " sheet" + (r.sheets == 1 ? "" : "s");
    if (r.stopped_by) {
        fprintf(stderr, "scancli: stopped by %s: %s; %s scanned\n", signal_name(r.stopped_by),
                r.sheet_in_path ? "the page was stopped and its sheet ejected" : "no page was being scanned",
                done.c_str());
        return 128 + r.stopped_by;
    }
    if (!r.problem.empty()) {
        // Sheets went through, but a failed write can leave none of their sides.
        const char* kept = r.sheets > 0 && written.load() == 0 ? ", but no side of it was kept" : "";
        fprintf(stderr, "scancli: %s; %s scanned%s\n", r.problem.c_str(), done.c_str(),
                r.sheets == 1 ? kept : (*kept ? ", but no side of them was kept" : ""));
        if (r.paper_stopped)
            fprintf(stderr, "scancli: a sheet is left in the paper path, and the sheet after it may have been fed too "
                            "(each is written only if its sides are listed above): open the cover and take them out; "
                            "the sheets not yet fed are still in the tray\n");
        return kExitFailed;
    }
    if (r.no_paper) {
        fprintf(stderr, "scancli: no paper: the scanner fed no sheet (its tray is empty, or the sheet did not reach "
                        "the paper sensor); nothing was scanned\n");
        return kExitFailed;
    }
    printf("scanned %s into %s\n", done.c_str(), out.path().c_str());
    return kExitDone;
}
