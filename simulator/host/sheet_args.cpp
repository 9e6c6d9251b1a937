// Parsing of command-line sheet descriptions into sheets.
#include "sheet_args.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace scannersim {
namespace {

// Turns one command-line sheet description into a Sheet, or into a message that quotes the bad
// text. An '@' anywhere sends the description down the image path, where the size is parsed before
// a file is opened; otherwise it is split at colons and its first part picks a built-in pattern.
// Sizes, lengths and angles all end in one number parser that strips a unit and scales the value.
// The helpers only return false, and parse_sheet words the message, with image_error doing so for
// load failures. The caller's sheet is assigned only on success.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A positive number, optionally followed by the unit; inches out.
bool parse_number(std::string text, const char* const units[], const double scales[], int n_units, double* out) {
    // Without a unit the first table entry applies, so a bare number is inches for a length and
    // degrees for an angle.
    double scale = scales[0];
    for (int i = 0; i < n_units; ++i) {
        if (ends_with(text, units[i])) {
            text.resize(text.size() - std::string(units[i]).size());
            scale = scales[i];
            break;
        }
    }
    // A bare unit such as "mm" leaves nothing here. strtod would stop at the terminator at once
    // and the text would pass as 0.
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be used up, so "5cm" fails at the 'c'. strtod also accepts "inf" and
    // "nan", which the finite test refuses.
    if (!end || *end != '\0' || !std::isfinite(v)) return false;
    *out = v * scale;
    return true;
}

bool parse_length(const std::string& text, double* inches) {
    static const char* const units[] = {"in", "mm"};
    static const double scales[] = {1.0, 1.0 / 25.4};
    // The sign is checked here because parse_number lets zero and negatives through. *inches may
    // already be overwritten when this returns false.
    return parse_number(text, units, scales, 2, inches) && *inches > 0;
}

bool parse_angle(const std::string& text, double* degrees) {
    static const char* const units[] = {"deg"};
    static const double scales[] = {1.0};
    // Either sign is allowed, but 90 degrees and beyond is refused in both directions.
    return parse_number(text, units, scales, 1, degrees) && std::fabs(*degrees) < 90;
}

// Tries the exact lower-case names first, then splits at the first 'x'. On failure *w may already
// hold the parsed width, so callers must not use the results.
bool parse_size(const std::string& text, double* w, double* l) {
    struct Named {
        const char* name;
        double w, l;
    };
    static const Named named[] = {{"letter", 8.5, 11.0},
                                  {"legal", 8.5, 14.0},
                                  {"a4", 210 / 25.4, 297 / 25.4},
                                  {"a5", 148 / 25.4, 210 / 25.4}};
    for (const auto& n : named) {
        if (text == n.name) {
            *w = n.w;
            *l = n.l;
            return true;
        }
    }
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    std::string first = text.substr(0, x), second = text.substr(x + 1);
    // A unit given once at the end applies to both numbers.
    for (const char* unit : {"in", "mm"}) {
        // "210x297mm" becomes "210mm" and "297mm", about 8.27 by 11.69 inches. A first number with
        // its own unit keeps it.
        if (ends_with(second, unit) && !ends_with(first, "in") && !ends_with(first, "mm")) first += unit;
    }
    return parse_length(first, w) && parse_length(second, l);
}

std::string image_error(DWORD e, const std::string& path) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
        return "cannot open image file '" + path + "'";
    case ERROR_BAD_FORMAT:
        return "'" + path + "' is not a readable PNG, JPEG or PNM image";
    case ERROR_NOT_SUPPORTED: {
        using L = simulator::ImageLimits;
        char limit[200];
        // The limits come out as 37 x 600 = 22200 pixels a side and 5100 x 22200 = 113220000 in
        // all.
        std::snprintf(limit, sizeof limit,
                      "at most %llu pixels a side and %llu in all (%g x %g in at %d dpi, the largest sheet at the "
                      "finest resolution)",
                      static_cast<unsigned long long>(L::kMaxSide), static_cast<unsigned long long>(L::kMaxPixels),
                      L::kWidestSheetIn, L::kLongestSheetIn, L::kFinestDpi);
        return "'" + path + "' declares an image larger than any sheet: " + limit;
    }
    case ERROR_NOT_ENOUGH_MEMORY:
        return "not enough memory to load image '" + path + "'";
    default:
        return "cannot load image '" + path + "' (error " + std::to_string(e) + ")";
    }
}

}  // namespace

bool parse_sheet(const std::string& spec, simulator::Sheet* out, std::string* error) {
    // The last '@' separates the size, so file names may contain '@' themselves. Testing this
    // before the colon split also keeps a colon in a path from being taken as a separator.
    const size_t at = spec.rfind('@');
    if (at != std::string::npos) {
        double w = 0, l = 0;
        const std::string size = spec.substr(at + 1);
        if (!parse_size(size, &w, &l)) {
            *error = "bad sheet size '" + size + "' in '" + spec + "' (use e.g. 8.5x11in, 210x297mm or letter)";
            return false;
        }
        const std::string files = spec.substr(0, at);
        const size_t plus = files.find('+');
        const std::string front = files.substr(0, plus);
        // Only the first '+' separates the sides: "a+b+c" gives front "a" and back "b+c".
        const std::string back = plus == std::string::npos ? std::string() : files.substr(plus + 1);
        // A '+' with nothing after it is an error, while no '+' at all means a blank back.
        if (front.empty() || (plus != std::string::npos && back.empty())) {
            *error = "missing image file name in '" + spec + "'";
            return false;
        }
        std::shared_ptr<const simulator::Face> face;
        DWORD e = simulator::load_image_face(front, w, l, &face);
        if (e != ERROR_SUCCESS) {
            *error = image_error(e, front);
            return false;
        }
        simulator::Sheet sheet;
        sheet.width_in = w;
        sheet.length_in = l;
        // The sheet now shares ownership of the front, so face can be reused for the back.
        sheet.front = face;
        if (!back.empty()) {
            e = simulator::load_image_face(back, w, l, &face);
            if (e != ERROR_SUCCESS) {
                *error = image_error(e, back);
                return false;
            }
            sheet.back = face;
        }
        *out = sheet;
        return true;
    }

    const auto parts = split(spec, ':');
    // split returns at least one part even for an empty description, so parts[0] exists.
    const std::string& kind = parts[0];
    double w = 8.5, l = 11.0;
    if (kind == "chart" || kind == "blank" || kind == "photo") {
        // "chart:" splits into two parts, the second empty, and is refused as a bad size instead
        // of falling back to letter.
        if (parts.size() > 2 || (parts.size() == 2 && !parse_size(parts[1], &w, &l))) {
            *error = "bad size in '" + spec + "' (use e.g. " + kind + ":letter or " + kind + ":6x11in)";
            return false;
        }
        *out = kind == "chart"   ? simulator::chart_sheet(w, l)
               : kind == "photo" ? simulator::photo_sheet(w, l)
                                 : simulator::blank_sheet(w, l);
        return true;
    }
    if (kind == "skew") {
        double angle = 0;
        w = 4.0;
        l = 6.0;
        // The count is tested first, so parts[1] is read only when it exists. Without a third part
        // the 4 x 6 inch size set above stays.
        if (parts.size() < 2 || parts.size() > 3 || !parse_angle(parts[1], &angle) ||
            (parts.size() == 3 && !parse_size(parts[2], &w, &l))) {
            *error = "bad skewed sheet '" + spec + "' (use e.g. skew:5deg or skew:-3deg:4x6in)";
            return false;
        }
        *out = simulator::skewed_sheet(angle, w, l);
        return true;
    }
    if (kind == "long") {
        if (parts.size() != 2 || !parse_length(parts[1], &l)) {
            *error = "bad long sheet '" + spec + "' (use e.g. long:30in)";
            return false;
        }
        *out = simulator::long_sheet(l);
        return true;
    }
    *error = "unknown sheet '" + spec + "' (patterns: chart, blank, photo, skew:ANGLE, long:LENGTH; images: FILE[+BACK]@SIZE)";
    return false;
}

}  // namespace scannersim
