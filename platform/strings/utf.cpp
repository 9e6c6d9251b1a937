// UTF-8 / UTF-16 / wide conversions shared by the whole layer.
#include <platform/utf.h>

#include "utf_codec.h"

namespace platform {
namespace {
// Put in place of whatever is not a Unicode scalar value.
constexpr char32_t kReplacement = 0xFFFD;

// Surrogates are excluded because they have meaning only in UTF-16 pairs. The type is unsigned, so
// a negative wchar_t arrives as a huge value and fails the first test.
bool valid_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

template <class Unit>
void append_utf16(std::basic_string<Unit>& out, char32_t c) {
    if (!valid_scalar(c)) c = kReplacement;
    if (c < 0x10000) {
        out.push_back(static_cast<Unit>(c));
    } else {
        // Twenty bits remain, ten for each half. U+1F600 leaves 0xF600, whose upper part 0x3D
        // gives D83D and lower part 0x200 gives DE00.
        c -= 0x10000;
        out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
        out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
    }
}
}  // namespace

// Appends to out without clearing it. A bad character is replaced and conversion goes on, so false
// means that the output is complete but something was lost.
bool encode_utf8(const wchar_t* w, size_t n, std::string& out) {
    bool valid = true;
    for (size_t i = 0; i < n; ++i) {
        // A run of ASCII, most of any text here, goes in one piece.
        size_t run = i;
        while (run < n && static_cast<char32_t>(w[run]) < 0x80) ++run;
        if (run != i) {
            const size_t at = out.size();
            out.resize(at + (run - i));
            char* to = out.data() + at;
            for (size_t k = i; k < run; ++k) *to++ = static_cast<char>(w[k]);
            // The text ended with this run, so there is no element left to read at that index.
            if (run == n) break;
            i = run;
        }
        char32_t c = static_cast<char32_t>(w[i]);
        if (!valid_scalar(c)) {
            c = kReplacement;
            valid = false;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+20AC as an example: the top four bits give E2, the next six give 82 and the last
            // six give AC.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return valid;
}

// Appends to out like encode_utf8, and also returns false when it had to replace something.
bool decode_utf8(std::string_view s, std::wstring& out) {
    bool valid = true;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            size_t run = i + 1;
            while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
            const size_t at = out.size();
            out.resize(at + (run - i));
            wchar_t* to = out.data() + at;
            for (size_t k = i; k < run; ++k) *to++ = static_cast<unsigned char>(s[k]);
            i = run;
            continue;
        }
        // The second byte's range excludes overlong forms, surrogates and
        // values above U+10FFFF, so a sequence that passes is a scalar value.
        size_t extra;
        char32_t c;
        // Bounds for the next byte. A few lead bytes narrow them for the second byte only: after
        // E0 anything below A0 would be overlong, and after ED anything above 9F would be a
        // surrogate.
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // Continuation bytes without a lead, C0 and C1, and F5 upwards cannot start a
            // sequence, so each is replaced by itself.
            out.push_back(static_cast<wchar_t>(kReplacement));
            valid = false;
            ++i;
            continue;
        }
        // Counts the accepted bytes, lead included. A rejected byte is not counted, so the outer
        // loop looks at it again as a possible start. For E2 82 x the count stops at 2.
        size_t k = 1;
        for (; k <= extra && i + k < s.size(); ++k) {
            unsigned char t = static_cast<unsigned char>(s[i + k]);
            if (t < lo || t > hi) break;
            // From the third byte on the full continuation range applies again.
            lo = 0x80;
            hi = 0xBF;
            c = (c << 6) | (t & 0x3F);
        }
        // Stopped early, by a wrong byte or by the end of the input.
        if (k <= extra) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            valid = false;
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
        i += k;
    }
    return valid;
}

std::string to_utf8(std::wstring_view w) {
    std::string out;
    // One byte for each character is exact for ASCII; other text makes the string grow.
    out.reserve(w.size());
    encode_utf8(w.data(), w.size(), out);
    return out;
}

// A null pointer gives an empty string.
std::string to_utf8(const wchar_t* w) { return w ? to_utf8(std::wstring_view(w)) : std::string(); }

std::wstring from_utf8(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    decode_utf8(s, out);
    return out;
}

std::u16string to_utf16(std::wstring_view w) {
    std::u16string out;
    out.reserve(w.size());
    // Each element is taken as a whole code point, so even a matching surrogate pair in the input
    // becomes two replacements.
    for (wchar_t ch : w) append_utf16(out, static_cast<char32_t>(ch));
    return out;
}

std::wstring from_utf16(std::u16string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // The reverse of append_utf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A
            // surrogate without its partner is replaced below.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

std::vector<uint8_t> to_utf16le_bytes(std::wstring_view w) {
    std::u16string u = to_utf16(w);
    std::vector<uint8_t> out(u.size() * 2);
    for (size_t i = 0; i < u.size(); ++i) {
        // Low byte first whatever the machine's own order: U+20AC is stored as AC 20.
        out[2 * i] = static_cast<uint8_t>(u[i] & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(u[i] >> 8);
    }
    return out;
}

std::wstring from_utf16le_bytes(const void* bytes, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    // count is in bytes; an odd last byte is dropped.
    std::u16string u(count / 2, u'\0');
    // Joins the units byte by byte, so the source needs no alignment.
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
    return from_utf16(u);
}

}  // namespace platform
