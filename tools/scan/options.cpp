/*
 * Turns the command line into an Options record in one pass from left to right, stopping at the
 * first argument it cannot accept. Numbers go through strict parsers that check the form of the
 * text before converting it, then the range. Options not named keep the defaults they came with,
 * and a repeated option takes its last value.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>

namespace scancli {

// The limits and the default folder are written out here as text, so they must be changed together
// with the constants below and the defaults in Options.
const char kUsage[] =
    "usage: scancli [--root DIR] [--serial SN] [--mode color|gray] [--duplex] [--dpi N]\n"
    "               [--width INCHES] [--length INCHES] [--out DIR] [--library PATH]\n"
    "Scans every sheet in the scanner's tray and writes sheet-NNN-front.png (and\n"
    "sheet-NNN-back.png with --duplex) into DIR (default ./scans).\n"
    "Nothing in DIR is removed or replaced: a run numbers its sheets on from the\n"
    "highest sheet number already there (after sheet-003, the first sheet is\n"
    "sheet-004), and images from before the run stay as they were (the run says\n"
    "how many).\n"
    "--dpi takes a whole number 50 to 600; --width 1 to 8.5 and --length 1 to 14\n"
    "inches. The device is opened when another process registered it, else\n"
    "created for this run. SIGINT or SIGTERM stops the page and ejects the sheet.\n"
    "Exit codes: 0 done, 1 failed (also: no paper, nothing scanned), 2 bad command\n"
    "line, 130 stopped by SIGINT, 143 stopped by SIGTERM.\n";

namespace {
constexpr long kMinDpi = 50, kMaxDpi = 600;
// The largest window, 14 inches at 600 dpi, is 8400 lines, which still fits the 16-bit sizes of
// the scan window.
constexpr double kMinInches = 1.0, kMaxWidth = 8.5, kMaxLength = 14.0;

std::string inches_range(double hi) {
    char text[64];
    snprintf(text, sizeof text, "inches from %g to %g", kMinInches, hi);
    return text;
}

// Checks the half-open range from..to. An empty range fails, which is what makes parse_decimal
// refuse ".5" and "5.".
bool all_digits(const std::string& s, size_t from, size_t to) {
    if (from >= to) return false;
    for (size_t i = from; i < to; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
}  // namespace

bool parse_whole(const std::string& s, long lo, long hi, long* out) {
    // Nine digits stay below the limit of a 32-bit long, so strtol cannot overflow.
    if (s.size() > 9 || !all_digits(s, 0, s.size())) return false;
    const long v = strtol(s.c_str(), nullptr, 10);
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

bool parse_decimal(const std::string& s, double lo, double hi, double* out) {
    const size_t dot = s.find('.');
    const size_t int_end = dot == std::string::npos ? s.size() : dot;
    // For "8.5" the dot is at 1, so "8" and "5" are checked apart; in "8.5.1" the second part is
    // "5.1" and fails on its dot.
    if (s.size() > 16 || !all_digits(s, 0, int_end)) return false;
    if (dot != std::string::npos && !all_digits(s, dot + 1, s.size())) return false;
    const double v = strtod(s.c_str(), nullptr);
    if (!(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// On a problem, the values accepted before it are already in *o.
ParseResult parse_options(int argc, const char* const* argv, Options* o) {
    ParseResult r;
    auto bad = [&r](std::string problem) {
        r.code = kExitUsage;
        r.problem = std::move(problem);
        return r;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        // Takes the next argument whatever it looks like and moves i past it. The name is compared
        // first in each branch below, so nothing is consumed for an option that does not match.
        auto value = [&] {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return !v.empty();
        };
        if (a == "--duplex") {
            o->duplex = true;
        } else if (a == "--help" || a == "-h") {
            // Later arguments are not looked at, but a bad one before this has already ended the
            // parse.
            r.help = true;
            return r;
        } else if (a == "--root" && value()) {
            o->root = v;
        } else if (a == "--serial" && value()) {
            o->serial = v;
        } else if (a == "--out" && value()) {
            o->out = v;
        } else if (a == "--library" && value()) {
            o->library = v;
        } else if (a == "--mode" && value()) {
            if (v != "color" && v != "gray") return bad("--mode takes color or gray");
            o->color = v == "color";
        } else if (a == "--dpi" && value()) {
            long dpi = 0;
            if (!parse_whole(v, kMinDpi, kMaxDpi, &dpi))
                return bad("--dpi takes a whole number " + std::to_string(kMinDpi) + " to " + std::to_string(kMaxDpi) +
                           ", not '" + v + "'");
            o->dpi = int(dpi);
        } else if ((a == "--width" || a == "--length") && value()) {
            const bool width = a == "--width";
            const double hi = width ? kMaxWidth : kMaxLength;
            double d = 0;
            if (!parse_decimal(v, kMinInches, hi, &d)) return bad(a + " takes " + inches_range(hi) + ", not '" + v + "'");
            (width ? o->width : o->length) = d;
        } else {
            // An option whose value is missing or empty also lands here, reported by its own name.
            return bad("bad argument '" + a + "'");
        }
    }
    return r;
}

}  // namespace scancli
