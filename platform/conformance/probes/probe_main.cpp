// Prints what a set of Win32 calls observably do, one line per observation,
// so that the platform layer's answers can be compared with another
// implementation's. Nothing printed depends on addresses, handles, time or
// the machine.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace probe {

// Adds the space after the key and the newline itself, so a format should contain neither a
// leading space nor a line break; text from a probe goes through the quoting functions first.
void line(const char* key, const char* format, ...) {
    std::fputs(key, stdout);
    std::fputc(' ', stdout);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Each line reaches the output before the next call, so a crash shows where it happened.
    std::fflush(stdout);
}

namespace {
// Appends one code point, as an escape or as UTF-8. Quotes and backslashes are escaped so that the
// quoted result stays unambiguous.
void put_code_point(std::string& out, unsigned long c) {
    char buf[24];
    if (c == '\\' || c == '"') {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c == '\r') {
        out += "\\r";
    } else if (c == '\n') {
        out += "\\n";
    } else if (c == '\t') {
        out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\x%02lX", c);
        out += buf;
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        std::snprintf(buf, sizeof buf, "\\u%04lX", c);
        out += buf;
    } else if (c < 0x800) {
        // For example 0xE9 splits into 3 and 0x29, giving the bytes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string text(const wchar_t* s, long count) {
    if (!s) return "null";
    if (count < 0) count = static_cast<long>(std::wcslen(s));
    std::string out = "\"";
    for (long i = 0; i < count; ++i) {
        unsigned long c = static_cast<unsigned long>(s[i]);
        // Only 16-bit wide characters need pairs joined. A high surrogate without a low one inside
        // count is passed on alone and gets escaped.
        if (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
                unsigned long low = static_cast<unsigned long>(s[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For example D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        put_code_point(out, c);
    }
    return out + "\"";
}

// Unlike text(), this writes quotes and backslashes as hex too, so a quote becomes \x22. Zero
// bytes are kept, as count alone sets the end.
std::string bytes(const char* s, long count) {
    if (!s) return "null";
    std::string out = "\"";
    char buf[8];
    for (long i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out + "\"";
}

// Stops at the first empty string or at max_chars, whichever comes first, so a list without its
// final terminator is not read past the limit. The characters a, 0, b, 0, 0 give ["a","b"], and an
// empty list gives [].
std::string multi(const wchar_t* s, long max_chars) {
    std::string out = "[";
    long i = 0;
    while (i < max_chars && s[i]) {
        long n = 0;
        while (i + n < max_chars && s[i + n]) ++n;
        if (out.size() > 1) out += ',';
        out += text(s + i, n);
        i += n + 1;
    }
    return out + "]";
}

}  // namespace probe

int main() {
    // Must come before any output. With full buffering the pieces of a line gather in memory until
    // line() flushes them together.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    probe::sync_objects();
    probe::registry();
    probe::registry_views();
    probe::profiles();
    probe::files();
    probe::strings();
    probe::oleauto();
    probe::guids();
    probe::messages();
    // Its absence from the output shows that a run ended early.
    probe::line("probe.end", "complete");
    std::fflush(stdout);
    return 0;
}
