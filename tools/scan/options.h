// scancli's command line.
#pragma once
#include <string>

namespace scancli {

struct Options {
    std::string root, serial, out = "scans", library = "PX4820.dll";
    bool color = true, duplex = false;
    int dpi = 300;
    double width = 8.5, length = 14.0;
};

extern const char kUsage[];

// Exit codes.
enum : int { kExitDone = 0, kExitFailed = 1, kExitUsage = 2 };

struct ParseResult {
    int code = kExitDone;  // kExitUsage with a problem, else kExitDone
    bool help = false;     // --help: print the usage and stop
    std::string problem;
};

ParseResult parse_options(int argc, const char* const* argv, Options* o);

// Strict number forms: digits only ("300"), and digits with an optional
// fraction ("8.5"). No sign, exponent, hexadecimal, blanks or trailing text.
bool parse_whole(const std::string& s, long lo, long hi, long* out);
bool parse_decimal(const std::string& s, double lo, double hi, double* out);

}  // namespace scancli
