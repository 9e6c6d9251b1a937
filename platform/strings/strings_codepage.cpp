// MultiByteToWideChar / WideCharToMultiByte. The system code page here is
// UTF-8; Windows-1252 and Latin-1 are kept for data that names them.
#include <platform/base.h>
#include <platform/strings.h>

#include "utf_codec.h"

#include <string>

namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the page is Latin-1. The five
// unassigned bytes map to the C1 control of the same value, as Windows does.
constexpr wchar_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The conversion rules the functions below choose between. Unknown is not converted: both callers
// turn it into ERROR_INVALID_PARAMETER.
enum class Page { Utf8, W1252, Latin1, Unknown };

// The symbolic pages (ANSI, OEM, thread) all resolve to UTF-8, so they also take its stricter flag
// and default-character rules.
Page page_of(UINT cp) {
    switch (cp) {
    case CP_ACP: case CP_OEMCP: case CP_THREAD_ACP: case CP_UTF8: return Page::Utf8;
    case 1252: return Page::W1252;
    case 28591: return Page::Latin1;
    default: return Page::Unknown;
    }
}

// Maps a character to a byte of a single-byte page; false when it has none.
bool to_single_byte(Page page, wchar_t c, char& b) {
    auto u = static_cast<char32_t>(c);
    // Characters whose code equals their byte. For Windows-1252 the range 0x80 to 0x9F is left
    // out, because there the byte has to come from the table.
    if (u < 0x80 || (u < 0x100 && (page == Page::Latin1 || u >= 0xA0))) {
        b = static_cast<char>(u);
        return true;
    }
    if (page == Page::W1252) {
        for (int i = 0; i < 32; ++i)
            if (k1252High[i] == c) {
                // The position in the table gives the byte: U+20AC is entry 0 and becomes 0x80,
                // U+2122 is entry 25 and becomes 0x99.
                b = static_cast<char>(0x80 + i);
                return true;
            }
    }
    return false;
}

// Lets a check set the last error and leave with the failure result 0 in one statement.
int fail(DWORD error) {
    SetLastError(error);
    return 0;
}

}  // namespace

extern "C" {

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
    // -1 is the one negative length with a meaning (terminated input). An output pointer may be
    // null only in a sizing call, and converting a buffer onto itself is refused.
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar && !lpWideCharStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);
    Page page = page_of(CodePage);
    if (page == Page::Unknown) return fail(ERROR_INVALID_PARAMETER);
    DWORD allowed = page == Page::Utf8 ? MB_ERR_INVALID_CHARS : (MB_ERR_INVALID_CHARS | MB_PRECOMPOSED);
    if (dwFlags & ~allowed) return fail(ERROR_INVALID_FLAGS);

    const auto* bytes = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    // With -1 the terminator is converted and counted: "abc" gives 4, but 3 with an explicit
    // length of 3, and then the output has no terminator.
    size_t n = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    std::wstring wide;
    wide.reserve(n);
    if (page == Page::Utf8) {
        // The decoder's verdict matters only with MB_ERR_INVALID_CHARS. Without the flag, whatever
        // it put into `wide` is the result.
        if (!platform::decode_utf8(std::string_view(lpMultiByteStr, n), wide) && (dwFlags & MB_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        for (size_t i = 0; i < n; ++i) {
            unsigned char b = bytes[i];
            wide.push_back(page == Page::W1252 && b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : wchar_t(b));
        }
    }
    if (wide.size() > static_cast<size_t>(INT32_MAX)) return fail(ERROR_INVALID_PARAMETER);
    // A sizing call. The whole conversion has already run, so this count is the one that a second
    // call with a buffer will need.
    if (cchWideChar == 0) return static_cast<int>(wide.size());
    // Checked before copying, so a short buffer is left as it was instead of being partly filled.
    if (wide.size() > static_cast<size_t>(cchWideChar)) return fail(ERROR_INSUFFICIENT_BUFFER);
    wmemcpy(lpWideCharStr, wide.data(), wide.size());
    return static_cast<int>(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar) {
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte && !lpMultiByteStr) ||
        static_cast<const void*>(lpMultiByteStr) == static_cast<const void*>(lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);
    Page page = page_of(CodePage);
    if (page == Page::Unknown) return fail(ERROR_INVALID_PARAMETER);
    if (page == Page::Utf8) {
        // The default character serves the single-byte pages only. This test precedes the one for
        // flags, so a call wrong in both ways reports ERROR_INVALID_PARAMETER.
        if (lpDefaultChar || lpUsedDefaultChar) return fail(ERROR_INVALID_PARAMETER);
        if (dwFlags & ~DWORD(WC_ERR_INVALID_CHARS)) return fail(ERROR_INVALID_FLAGS);
    } else if (dwFlags & ~DWORD(WC_NO_BEST_FIT_CHARS)) {
        return fail(ERROR_INVALID_FLAGS);
    }

    // As in the other direction, -1 takes the terminator along, and an explicit length adds none.
    size_t n = cchWideChar == -1 ? wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string bytes;
    bytes.reserve(n);
    if (page == Page::Utf8) {
        if (!platform::encode_utf8(lpWideCharStr, n, bytes) && (dwFlags & WC_ERR_INVALID_CHARS))
            return fail(ERROR_NO_UNICODE_TRANSLATION);
    } else {
        // Just the first byte of the caller's default is used; '?' stands in when there is none.
        char fallback = lpDefaultChar ? *lpDefaultChar : '?';
        bool used = false;
        for (size_t i = 0; i < n; ++i) {
            char b;
            // For example, U+20AC has no byte in Latin-1, so the fallback goes out and `used` is
            // reported.
            if (!to_single_byte(page, lpWideCharStr[i], b)) {
                b = fallback;
                used = true;
            }
            bytes.push_back(b);
        }
        // Set before the size checks below, so the caller learns of a substitution from a sizing
        // call or a failed one too.
        if (lpUsedDefaultChar) *lpUsedDefaultChar = used ? TRUE : FALSE;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) return fail(ERROR_INVALID_PARAMETER);
    if (cbMultiByte == 0) return static_cast<int>(bytes.size());
    // Both sizes are in bytes here, not characters, and again nothing is written on failure.
    if (bytes.size() > static_cast<size_t>(cbMultiByte)) return fail(ERROR_INSUFFICIENT_BUFFER);
    memcpy(lpMultiByteStr, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

}  // extern "C"
