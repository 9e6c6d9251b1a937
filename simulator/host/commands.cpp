// The daemon's command set, each command checked before it touches the
// scanner so that a bad one changes nothing.
#include "commands.h"

#include "sheet_args.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <sstream>

namespace scannersim {
namespace {

using simulator::Scanner;

// Turns one request, a list of words with the command name first, into calls on the simulated
// scanner and a Reply made of a result code and text. run_command picks the handler by name; the
// handler checks its words from index 1 on, acts on the scanner and answers with kOk, with kUsage
// for a badly formed request, or with kFailed when a sheet or the scanner's state does not allow
// it. The faults come from one table that both the fault command and fault_help read, so a new row
// is enough to add one. Nothing is kept here between requests: what lasts is in the scanner.
Reply fail(int code, std::string text) { return Reply{code, std::move(text)}; }
Reply ok(std::string text = {}) { return Reply{kOk, std::move(text)}; }

// Reads a whole number from 0 to 0x7FFFFFFF. Base 0 lets strtol take 0x10 as 16 and 010 as 8. The
// text must be used up to its end, so 12x fails, and the empty string is refused beforehand
// because strtol would read it as 0. On failure *out keeps its value.
bool parse_count(const std::string& s, long* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (*end != '\0' || v < 0 || v > 0x7FFFFFFF) return false;
    *out = v;
    return true;
}

// The same ceiling as in parse_count. It keeps the casts to int and uint32_t in the table from
// changing a value.
constexpr long kAnyCount = 0x7FFFFFFF;

// One row of the fault table. The rows are filled in by position, so the order of the fields
// matters.
struct Fault {
    const char* name;
    const char* argument;  // what N means; null when the fault takes none
    long default_n;
    long most;             // the largest N it takes (the least is 0)
    const char* help;
    // Gets a value already checked against most, or default_n when the request gave none. Faults
    // without an argument ignore it.
    std::function<void(Scanner&, long)> apply;
};

// Built on the first call and then shared by reference. The order of the rows is the order in
// which the help lists them. For hold-mid-page the row turns 0 into -1, so 0 ends a hold instead
// of asking for one after no lines.
const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        {"bad-ack", "N", 1, kAnyCount, "the next N write acknowledges are not 0x55",
         [](Scanner& s, long n) { s.fail_acknowledge(static_cast<int>(n)); }},
        {"bad-check", "N", 1, kAnyCount, "the next N register reads carry a bad check byte",
         [](Scanner& s, long n) { s.fail_check_byte(static_cast<int>(n)); }},
        {"fail-control", "N", 1, kAnyCount, "the next N control requests fail",
         [](Scanner& s, long n) { s.fail_control(static_cast<int>(n)); }},
        {"short-control", "N", 1, kAnyCount, "the next N IN control requests answer one byte short",
         [](Scanner& s, long n) { s.short_control_in(static_cast<int>(n)); }},
        {"fail-bulk", "N", 1, kAnyCount, "the next N bulk transfers fail",
         [](Scanner& s, long n) { s.fail_bulk(static_cast<int>(n)); }},
        {"short-bulk", "N", 1, kAnyCount, "the next N bulk transfers move one byte less",
         [](Scanner& s, long n) { s.short_bulk(static_cast<int>(n)); }},
        {"deny-disconnect", "N", 1, kAnyCount, "the next N post-resume disconnect requests are denied",
         [](Scanner& s, long n) { s.deny_disconnect(static_cast<int>(n)); }},
        {"cover-mid-page", "LINES", 1, kAnyCount, "the cover opens after LINES sensor lines of the page were read",
         [](Scanner& s, long n) { s.open_cover_after_lines(static_cast<uint32_t>(n)); }},
        {"unplug-mid-scan", "LINES", 1, kAnyCount, "the scanner is unplugged after LINES sensor lines were read",
         [](Scanner& s, long n) { s.unplug_after_lines(static_cast<uint32_t>(n)); }},
        {"hold-mid-page", "LINES", 1, kAnyCount,
         "image data stops after LINES sensor lines of the page were read, until 'hold-mid-page 0' (status: held=yes); "
         "in real time the page goes on at the sensor's pace from there",
         [](Scanner& s, long n) { s.hold_after_lines(n > 0 ? n : -1); }},
        {"hold-next-page", nullptr, 0, 0,
         "image data stops at the start of the next page, between sheets, until 'hold-mid-page 0' (status: held=yes)",
         [](Scanner& s, long) { s.hold_next_page(); }},
        {"stuck-sheet", "0|1", 1, 1, "sheets in the path stop moving (0, or taking them out, frees them)",
         [](Scanner& s, long n) { s.set_paper_stuck(n != 0); }},
        {"empty-tray", nullptr, 0, 0, "takes every sheet out of the tray", [](Scanner& s, long) { s.clear_tray(); }},
        {"double-feed", "INCHES", 2, 10, "two letter charts overlapping by INCHES (at most 10) go into the tray as one",
         [](Scanner& s, long n) {
             // The list has one entry: both charts are merged into a single sheet. The overlap is
             // whole inches, 2 when none is given.
             s.load_tray({simulator::double_feed(simulator::chart_sheet(), simulator::chart_sheet(),
                                                 static_cast<double>(n))});
         }},
        {"sheet-in-path", nullptr, 0, 0, "a letter chart lies over the path sensor, as after a jam",
         [](Scanner& s, long) { s.place_sheet_in_path(simulator::chart_sheet()); }},
        {"dram-alias", "BYTES", 0x10000, kAnyCount, "controller memory repeats every BYTES (0: healthy)",
         [](Scanner& s, long n) { s.alias_dram(static_cast<uint32_t>(n)); }},
        {"nvm-checksum", nullptr, 0, 0, "damages the non-volatile memory's edge-data checksum",
         [](Scanner& s, long) { s.damage_nvm_checksum(); }},
        {"thermal", "0|1", 0, 1, "thermal sensor level (0: fault, 1: OK)",
         [](Scanner& s, long n) { s.set_thermal_ok(n != 0); }},
        {"unplug", nullptr, 0, 0, "every later request fails as from an unplugged device",
         [](Scanner& s, long) { s.unplug(); }},
    };
    return table;
}

// The place is the second word and the sheets follow it, hence at least three words. The front
// slot takes one sheet and can refuse it; the path and the tray take a list.
Reply load(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() < 3) return fail(kUsage, "load needs --tray, --front or --path and at least one sheet");
    const std::string& where = args[1];
    if (where != "--tray" && where != "--front" && where != "--path")
        return fail(kUsage, "load: unknown place '" + where + "' (use --tray, --front or --path)");
    // All sheets are parsed before the first is loaded, so a bad third sheet does not leave two in
    // the tray.
    std::vector<simulator::Sheet> sheets;
    for (size_t i = 2; i < args.size(); ++i) {
        simulator::Sheet sheet;
        std::string error;
        if (!parse_sheet(args[i], &sheet, &error)) return fail(kFailed, "load: " + error);
        sheets.push_back(std::move(sheet));
    }
    if (where == "--front") {
        if (sheets.size() != 1) return fail(kUsage, "load --front takes exactly one sheet");
        // The scanner itself decides whether the slot is free, and a refusal counts as a failed
        // command rather than wrong usage.
        if (!s.load_front_slot(sheets[0])) return fail(kFailed, "load: the front slot already holds a sheet");
        return ok("front slot loaded\n");
    }
    if (where == "--path") {
        for (const auto& sh : sheets) s.place_sheet_in_path(sh);
        // Reports what the path holds after the call, not how many sheets this request named. The
        // tray's answer below works the same way.
        return ok(std::to_string(s.sheets_in_path()) + " sheet(s) in the path\n");
    }
    s.load_tray(sheets);
    return ok(std::to_string(s.tray_count()) + " sheet(s) in the tray\n");
}

// The --long flag may stand before or after the button's number. A second word that is not the
// flag is refused, and a missing number leaves which empty, so the check after the loop catches
// it.
Reply button(Scanner& s, const std::vector<std::string>& args) {
    bool long_press = false;
    std::string which;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--long") {
            long_press = true;
        } else if (which.empty()) {
            which = args[i];
        } else {
            return fail(kUsage, "button: unexpected argument '" + args[i] + "'");
        }
    }
    if (which != "0" && which != "1") return fail(kUsage, "button: name button 0 or 1");
    const int b = which[0] - '0';
    // A long press outlasts the panel's one-second threshold in real time.
    if (long_press)
        s.press_button_for(b, std::chrono::milliseconds(1500));
    else
        s.press_button(b);
    return ok();
}

Reply cover(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[1] != "open" && args[1] != "close"))
        return fail(kUsage, "cover: say open or close");
    // The check above let only two words through, so anything but open means close here. The
    // commands host and realtime rely on the same pattern.
    s.set_cover_open(args[1] == "open");
    return ok();
}

// The host's sleep as its bus carries it to the device (`machine power`
// sends it along with the system's power broadcast).
Reply host(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[1] != "suspend" && args[1] != "resume"))
        return fail(kUsage, "host: say suspend or resume");
    if (args[1] == "suspend")
        s.host_suspend();
    else
        s.host_resume();
    return ok();
}

// The order matters: with the cover closed the clear command is refused, so the cover has to be
// opened first. The serial is put into each command so that the steps can be run as they stand.
std::string clear_steps(const std::string& serial) {
    return "open the cover (scannersim cover --serial " + serial + " open), take the sheets out (scannersim clear --serial " +
           serial + ") and close the cover (scannersim cover --serial " + serial + " close)";
}

Reply clear(Scanner& s, const DaemonInfo& info, const std::vector<std::string>& args) {
    // Since run_command turns away an empty request, any size but 1 means that args[1] exists and
    // can be quoted.
    if (args.size() != 1) return fail(kUsage, "clear: unexpected argument '" + args[1] + "'");
    size_t taken = 0;
    // The closed cover is found by the call itself, and the count is used only after it has
    // succeeded.
    if (!s.take_out_sheets(&taken))
        return fail(kFailed, "clear: the cover is closed, so the paper path cannot be reached; open it first "
                             "(scannersim cover --serial " + info.serial + " open)");
    return ok("took " + std::to_string(taken) + " sheet(s) out of the paper path; close the cover to go on\n");
}

Reply fault(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3) return fail(kUsage, "fault: name a fault\n" + fault_help());
    for (const auto& f : faults()) {
        if (args[1] != f.name) continue;
        // Applies when N is left out: fail-bulk alone makes one transfer fail, while thermal alone
        // means 0, the fault.
        long n = f.default_n;
        if (args.size() == 3) {
            if (!f.argument) return fail(kUsage, "fault " + args[1] + " takes no argument");
            // Two limits apply, the general one in parse_count and the fault's own. For example,
            // stuck-sheet 2 parses but exceeds 1 and is answered with \"0 or 1\", and double-feed
            // 11 with \"0 to 10\".
            if (!parse_count(args[2], &n) || n > f.most)
                return fail(kUsage, "fault " + args[1] + ": bad " + f.argument + " '" + args[2] + "' (" +
                                        (f.most == 1 ? std::string("0 or 1") : "0 to " + std::to_string(f.most)) +
                                        ")");
        }
        f.apply(s, n);
        return ok();
    }
    // Reached only when no row has the name, since a match returns from inside the loop.
    return fail(kUsage, "unknown fault '" + args[1] + "'; the faults are:\n" + fault_help());
}

Reply realtime(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) return fail(kUsage, "realtime: say on or off");
    s.set_realtime(args[1] == "on");
    return ok();
}

Reply trace(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() == 2 && args[1] == "--clear") {
        s.clear_trace();
        return ok();
    }
    if (args.size() == 2 && (args[1] == "--off" || args[1] == "--on")) {
        s.set_trace_enabled(args[1] == "--on");
        return ok();
    }
    // Catches an unknown flag as well as extra words; the valid flags have returned by now. What
    // is left is the bare command, which prints the trace without clearing it.
    if (args.size() != 1) return fail(kUsage, "trace: unexpected argument '" + args[1] + "'");
    return ok(simulator::format_trace(s.trace()));
}

// Answers with one line that starts with the bare serial and interface path and goes on in
// key=value pairs, plus an indented second line when paper lies in the path.
Reply status(Scanner& s, const DaemonInfo& info) {
    std::ostringstream o;
    o << info.serial << " " << info.interface_path << " tray=" << s.tray_count()
      << " front=" << (s.front_slot_loaded() ? 1 : 0) << " path=" << s.sheets_in_path()
      << " output=" << s.output_count() << " cover=" << (s.cover_open() ? "open" : "closed")
      << " connected=" << (s.connected() ? "yes" : "no") << " realtime=" << (s.realtime() ? "yes" : "no")
      << " stuck=" << (s.paper_stuck() ? "yes" : "no")
      << " calibrated=" << (s.nvm()[simulator::NvmAddr::kCalibrationValid] ? "yes" : "no");
    // The last scan's mechanics at the line period its timing registers set.
    const simulator::ScanTiming t = s.scan_timing();
    // The one-decimal format stays set on the stream and so also applies to pages_ms below. A
    // period of 250500 ns prints as 250.5.
    o << std::fixed << std::setprecision(1) << " scan_lines=" << t.cis_lines
      << " line_period_us=" << t.line_period_ns / 1000.0 << " scan_ms=" << t.mechanical_ms();
    // And every page since the daemon started, for runs of several sheets.
    const simulator::ScanTotals totals = s.scan_totals();
    o << " pages=" << totals.pages << " pages_ms=" << totals.mechanical_ms
      << " page_lines=" << s.page_lines_started() << " scanning=" << (s.scan_engine_on() ? "yes" : "no")
      << " held=" << (s.holding() ? "yes" : "no") << " host=" << (s.host_asleep() ? "asleep" : "awake") << "\n";
    // Paper left in the path keeps a scanner that reported a jam in it
    // until someone takes it out.
    const size_t in_path = s.sheets_in_path();
    if (in_path)
        o << "  " << in_path << " sheet(s) in the paper path" << (s.paper_stuck() ? ", stuck" : "")
          << "; after a jam, " << clear_steps(info.serial) << "\n";
    return ok(o.str());
}

}  // namespace

// The memory loses its calibration, as a scanner whose memory was replaced:
// the driver finds it uncalibrated the next time it asks.
Reply uncalibrate(Scanner& s, const std::vector<std::string>& args) {
    if (args.size() != 1) return fail(kUsage, "uncalibrate: unexpected argument '" + args[1] + "'");
    // Works on a copy of the whole memory image, changes one entry and writes the image back,
    // which leaves the other entries as they were. The status command then shows calibrated=no.
    simulator::NvmImage image = s.nvm();
    image[simulator::NvmAddr::kCalibrationValid] = 0;
    s.set_nvm(image);
    return ok("the scanner's memory holds no valid calibration now\n");
}

std::string fault_help() {
    std::string out;
    for (const auto& f : faults()) {
        std::string head = std::string("  ") + f.name + (f.argument ? std::string(" [") + f.argument + "]" : "");
        // Pads the name column to 28 characters. The longest head now, unplug-mid-scan with
        // [LINES], has 25; the test keeps resize from cutting off a longer one.
        if (head.size() < 28) head.resize(28, ' ');
        out += head + f.help + "\n";
    }
    return out;
}

// Names are compared exactly, and each handler gets the full request with the name still in front.
// *detach is written only for the detach command, so the caller must set it to false beforehand.
Reply run_command(Scanner& scanner, const DaemonInfo& info, const std::vector<std::string>& request, bool* detach) {
    // Also guards the handlers, which read request[0] as given and count their words from there.
    if (request.empty()) return fail(kUsage, "empty request");
    const std::string& cmd = request[0];
    if (cmd == "load") return load(scanner, request);
    if (cmd == "button") return button(scanner, request);
    if (cmd == "cover") return cover(scanner, request);
    if (cmd == "host") return host(scanner, request);
    if (cmd == "clear") return clear(scanner, info, request);
    if (cmd == "uncalibrate") return uncalibrate(scanner, request);
    if (cmd == "fault") return fault(scanner, request);
    if (cmd == "realtime") return realtime(scanner, request);
    if (cmd == "trace") return trace(scanner, request);
    // The request is not passed on, so extra words after status are ignored rather than refused.
    if (cmd == "status") return status(scanner, info);
    // Nothing is detached here: the flag only tells the caller, which also gets a normal reply.
    if (cmd == "detach") {
        *detach = true;
        return ok();
    }
    return fail(kUsage, "unknown command '" + cmd + "'");
}

}  // namespace scannersim
