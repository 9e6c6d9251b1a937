// Code pages, case and the wide formatters.
#include <cstring>

#include "probe.h"

namespace probe {
namespace {

// Reduces a comparison result to -1, 0 or 1, because lstrcmpiW promises only the sign of its
// answer and not a particular value.
int sign(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// An in_len of -1 means the input ends at its terminator, which is then converted and counted too.
// An out_size of 0 passes a null buffer and asks only for the length needed; other sizes must stay
// within the 32 elements of buf.
void to_wide(const char* key, UINT cp, DWORD flags, const char* in, int in_len, int out_size = 32) {
    WCHAR buf[32];
    SetLastError(0);
    int n = MultiByteToWideChar(cp, flags, in, in_len, out_size ? buf : nullptr, out_size);
    // The error is read before text() and line() run, since calls made while formatting could
    // overwrite it.
    unsigned e = err();
    // A measuring call returns a positive count but writes nothing, so without the out_size test
    // the uninitialised buf would be printed.
    if (n > 0 && out_size)
        line(key, "ret=%d text=%s", n, text(buf, n).c_str());
    else
        line(key, "ret=%d err=%u", n, e);
}

void to_narrow(const char* key, UINT cp, DWORD flags, const wchar_t* in, int in_len, int out_size = 32,
               bool want_default = false) {
    char buf[32];
    // Starts at a value that is neither TRUE nor FALSE, so a call that leaves the flag untouched
    // shows as 7. When no flag is asked for, -1 is printed instead.
    BOOL used = 7;
    SetLastError(0);
    int n = WideCharToMultiByte(cp, flags, in, in_len, out_size ? buf : nullptr, out_size, nullptr,
                                want_default ? &used : nullptr);
    unsigned e = err();
    if (n > 0 && out_size)
        line(key, "ret=%d bytes=%s used_default=%d", n, bytes(buf, n).c_str(), want_default ? used : -1);
    else
        line(key, "ret=%d err=%u", n, e);
}

void code_pages() {
    to_wide("MultiByteToWideChar(utf8,terminated)", CP_UTF8, 0, "h\xC3\xA9llo", -1);
    // The text is 6 bytes but 5 characters, as C3 A9 is one letter. With the terminator the
    // measured length is 6, while the counted call below converts the same 6 bytes without a
    // terminator and gives 5.
    to_wide("MultiByteToWideChar(utf8,measure)", CP_UTF8, 0, "h\xC3\xA9llo", -1, 0);
    to_wide("MultiByteToWideChar(utf8,counted)", CP_UTF8, 0, "h\xC3\xA9llo", 6);
    to_wide("MultiByteToWideChar(utf8,buffer_too_small)", CP_UTF8, 0, "h\xC3\xA9llo", -1, 3);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the b
    // would become part of the escape.
    to_wide("MultiByteToWideChar(utf8,invalid_byte,strict)", CP_UTF8, MB_ERR_INVALID_CHARS,
            "a\xFF"
            "b",
            3);
    to_wide("MultiByteToWideChar(utf8,invalid_byte,lenient)", CP_UTF8, 0,
            "a\xFF"
            "b",
            3);
    to_wide("MultiByteToWideChar(utf8,overlong,strict)", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\x80", 2);
    to_wide("MultiByteToWideChar(utf8,overlong,lenient)", CP_UTF8, 0,
            "\xC0\xAF"
            "x",
            3);
    to_wide("MultiByteToWideChar(utf8,truncated_sequence,lenient)", CP_UTF8, 0, "x\xE2\x82", 3);
    to_wide("MultiByteToWideChar(utf8,truncated_sequence,strict)", CP_UTF8, MB_ERR_INVALID_CHARS, "x\xE2\x82", 3);
    // These three bytes would decode to 0xD800, a lone surrogate, which UTF-8 does not allow.
    to_wide("MultiByteToWideChar(utf8,encoded_surrogate,lenient)", CP_UTF8, 0, "\xED\xA0\x80", 3);
    // One character above U+FFFF becomes a surrogate pair, so 4 bytes give a count of 2.
    to_wide("MultiByteToWideChar(utf8,supplementary)", CP_UTF8, 0, "\xF0\x9F\x98\x80", 4);
    to_wide("MultiByteToWideChar(utf8,length0)", CP_UTF8, 0, "abc", 0);
    to_wide("MultiByteToWideChar(utf8,null_input)", CP_UTF8, 0, nullptr, 3);
    // Byte 0x80 tells the two code pages apart: 1252 maps it to U+20AC, 28591 to U+0080. The other
    // two bytes map alike in both.
    to_wide("MultiByteToWideChar(1252,high_bytes)", 1252, 0, "\x80\xE9\xFF", 3);
    to_wide("MultiByteToWideChar(28591,high_bytes)", 28591, 0, "\x80\xE9\xFF", 3);
    to_wide("MultiByteToWideChar(bad_code_page)", 12345, 0, "abc", 3);

    to_narrow("WideCharToMultiByte(utf8,terminated)", CP_UTF8, 0, L"h\u00E9llo", -1);
    to_narrow("WideCharToMultiByte(utf8,measure)", CP_UTF8, 0, L"h\u00E9llo", -1, 0);
    to_narrow("WideCharToMultiByte(utf8,buffer_too_small)", CP_UTF8, 0, L"h\u00E9llo", -1, 2);
    to_narrow("WideCharToMultiByte(utf8,cjk)", CP_UTF8, 0, L"\u4E2D", 1);
    to_narrow("WideCharToMultiByte(1252,euro_and_accent)", 1252, 0, L"\u20AC\u00E9", 2, 32, true);
    to_narrow("WideCharToMultiByte(1252,unmappable)", 1252, 0, L"a\u4E2Db", 3, 32, true);
    to_narrow("WideCharToMultiByte(28591,unmappable)", 28591, 0, L"a\u4E2Db", 3, 32, true);
    // For CP_UTF8 the API requires a null used-default pointer, so passing one here probes an
    // argument error.
    to_narrow("WideCharToMultiByte(utf8,used_default_given)", CP_UTF8, 0, L"a", 1, 32, true);
    to_narrow("WideCharToMultiByte(1252,err_invalid_chars_flag)", 1252, WC_ERR_INVALID_CHARS, L"a", 1);
    to_narrow("WideCharToMultiByte(utf8,length0)", CP_UTF8, 0, L"a", 0);
}

void case_and_compare() {
    // Case folding decides the "less" row: by raw code, B (0x42) would sort before a (0x61), yet
    // apple comes before Banana.
    const struct {
        const char* key;
        const wchar_t* a;
        const wchar_t* b;
    } cmps[] = {
        {"lstrcmpiW(ascii_case)", L"Hello", L"hELLO"},
        {"lstrcmpiW(accented_case)", L"\u00E4\u00F6\u00FC", L"\u00C4\u00D6\u00DC"},
        {"lstrcmpiW(greek_case)", L"\u03B1\u03B2", L"\u0391\u0392"},
        {"lstrcmpiW(less)", L"apple", L"Banana"},
        {"lstrcmpiW(greater)", L"cherry", L"Banana"},
        {"lstrcmpiW(prefix_shorter)", L"abc", L"ABCD"},
        {"lstrcmpiW(empty_vs_text)", L"", L"a"},
        {"lstrcmpiW(both_empty)", L"", L""},
    };
    for (auto& c : cmps) line(c.key, "sign=%d", sign(lstrcmpiW(c.a, c.b)));

    WCHAR buf[32];
    std::wcscpy(buf, L"h\u00E9llo w\u00F6rld \u03B1 \u00DF 1!");
    LPWSTR r = CharUpperW(buf);
    line("CharUpperW(string)", "same_buffer=%d text=%s", r == buf, text(buf).c_str());
    std::wcscpy(buf, L"H\u00C9LLO \u0391 ABC-1");
    r = CharLowerW(buf);
    line("CharLowerW(string)", "same_buffer=%d text=%s", r == buf, text(buf).c_str());
    // A pointer whose high bits are all zero is taken as a single character, and the result comes
    // back in the return value: q (0x71) gives 0x51.
    ULONG_PTR one = reinterpret_cast<ULONG_PTR>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(L'q'))));
    line("CharUpperW(single_char)", "ret=0x%X", (unsigned)one);
    one = reinterpret_cast<ULONG_PTR>(CharLowerW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(0xC9))));
    line("CharLowerW(single_char)", "ret=0x%X", (unsigned)one);
    line("lstrlenW(text)", "ret=%d", lstrlenW(L"abc\u00E9"));
    line("lstrlenW(null)", "ret=%d", lstrlenW(nullptr));
}

void formatting() {
    WCHAR buf[1100];
    int n = wsprintfW(buf, L"%s|%d|%u|%x|%X|%05d|%-4d|%c", L"wide", -12, 7u, 255u, 255u, 42, 3, L'Z');
    line("wsprintfW(basic)", "ret=%d text=%s", n, text(buf).c_str());
    n = wsprintfW(buf, L"%S|%hs|%ls", "narrow", "half", L"long");
    line("wsprintfW(narrow_and_explicit)", "ret=%d text=%s", n, text(buf).c_str());
    n = wsprintfW(buf, L"[%10s][%-6s][%.2s]", L"right", L"left", L"cut");
    line("wsprintfW(width_precision)", "ret=%d text=%s", n, text(buf).c_str());
    n = wsprintfW(buf, L"%lu %ld %08lX %%", 4000000000u, -5, 0xBEEFu);
    line("wsprintfW(long_sizes)", "ret=%d text=%s", n, text(buf).c_str());
    // At 1199 characters the argument is longer than buf itself. The call stays inside buf's 1100
    // elements only because wsprintfW stops at 1024 characters, terminator included.
    wchar_t big[1200];
    for (int i = 0; i < 1199; ++i) big[i] = L'x';
    big[1199] = 0;
    n = wsprintfW(buf, L"%s", big);
    line("wsprintfW(over_1024)", "ret=%d len=%d", n, (int)std::wcslen(buf));

    n = swprintf_s(buf, 64, L"%s=%d (%S) %c", L"key", 9, "narrow", L'w');
    line("swprintf_s(wide_s)", "ret=%d text=%s", n, text(buf).c_str());
    n = swprintf_s(buf, 64, L"%5.1f|%e|%g", 3.14159, 1234.5, 0.0001);
    line("swprintf_s(floats)", "ret=%d text=%s", n, text(buf).c_str());
    n = swprintf_s(buf, 64, L"%I64d|%I64X|%lld", (LONGLONG)-1234567890123LL, (ULONGLONG)0xABCDEF0123ULL,
                   (long long)77);
    line("swprintf_s(64bit)", "ret=%d text=%s", n, text(buf).c_str());
    // The filler shows which elements a call wrote. An exact fit of 4 leaves no room for a
    // terminator, so the fifth element is still # and text() needs an explicit length.
    for (auto& c : buf) c = L'#';
    n = _snwprintf(buf, 4, L"%s", L"abcd");
    line("_snwprintf(exact_fit)", "ret=%d text=%s", n, text(buf, 5).c_str());
    // The buffer is not refilled: only abc is written, and the fourth element printed is the d
    // left by the call before.
    n = _snwprintf(buf, 3, L"%s", L"abcd");
    line("_snwprintf(too_long)", "ret=%d text=%s", n, text(buf, 4).c_str());
    n = _scwprintf(L"%s-%d", L"abc", 12345);
    line("_scwprintf", "ret=%d", n);
}

}  // namespace

void strings() {
    code_pages();
    case_and_compare();
    formatting();
}

}  // namespace probe
