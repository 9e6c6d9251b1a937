// String functions with Windows semantics: the wide %s rule, storage and
// truncation rules, C-locale formatting, bounded copies, case, code pages
// and system message texts.
#include <platform/utf.h>
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Formats into a fixed buffer of 512 characters. A negative result must not become a string
// length, so it turns into the text "<error>", which then shows up as an ordinary mismatch in the
// calling test.
std::wstring wfmt(const wchar_t* format, ...) {
    wchar_t buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vswprintf_s(buf, 512, format, ap);
    va_end(ap);
    return n < 0 ? L"<error>" : std::wstring(buf, static_cast<size_t>(n));
}

// The narrow twin of wfmt, with the same limit and the same error text.
std::string nfmt(const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsprintf_s(buf, 512, format, ap);
    va_end(ap);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

// The formatting call runs while the table is being built, so a row holds a finished result and
// the loop only compares.
struct FormatCase {
    std::wstring actual;
    const wchar_t* expected;
};

}  // namespace

TEST(WideFormat, PercentSTakesWideStringsAndCapitalSNarrow) {
    // In a wide format %s, %ls and %ws take wide text while %S and %hs take narrow text, read as
    // UTF-8; the %c family splits the same way. Precision counts characters of the result, so %.2S
    // of the German word stops after "gr". A null pointer prints as "(null)" in both widths, and
    // the 0 flag pads strings with zeros.
    const FormatCase cases[] = {
        {wfmt(L"Global\\{%s}!%s!%s:F%d!%d", L"6BDD1FC6-810F-11D0-BEC7-08002BE2092F", L"Scanner0", L"Scan", 3, 1),
         L"Global\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}!Scanner0!Scan:F3!1"},
        {wfmt(L"<Parameters><MMFName>%s</MMFName>", L"Raster_01"), L"<Parameters><MMFName>Raster_01</MMFName>"},
        {wfmt(L"%S|%hs|%ls|%ws", "narrow", "hs", L"ls", L"ws"), L"narrow|hs|ls|ws"},
        {wfmt(L"%c%C%hc%lc%wc", L'w', 'n', 'h', L'l', L'x'), L"wnhlx"},
        {wfmt(L"%S", "gr\xc3\xbc\xc3\x9f"), L"gr\u00fc\u00df"},
        {wfmt(L"[%.2S][%.3s]", "gr\xc3\xbc\xc3\x9f", L"abcdef"), L"[gr][abc]"},
        {wfmt(L"[%s][%S]", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
         L"[(null)][(null)]"},
        {wfmt(L"[%6s][%-6s][%06s]", L"ab", L"ab", L"ab"), L"[    ab][ab    ][0000ab]"},
        {wfmt(L"100%%"), L"100%"},
    };
    // The left side is a std::wstring, so this compares characters and not pointers.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(WideFormat, SizesAndFlagsFollowTheMicrosoftRuntime) {
    const LONG neg = -5;
    const DWORD all = 0xFFFFFFFFu;
    // Narrow sizes wrap: 70000 as %hd is 70000 - 65536 = 4464, and 0x1FF as %hhu keeps its low
    // byte, 255. A negative width taken from an argument means left alignment, so -3 with "a"
    // gives "a" and two spaces. Zero padding goes after the sign, hence -0042. Pointers print as
    // 16 upper-case digits without a 0x prefix.
    const FormatCase cases[] = {
        {wfmt(L"%I64d|%I64u|%I64x", INT64_MIN, UINT64_MAX, 0x1234567890ABCDEFull),
         L"-9223372036854775808|18446744073709551615|1234567890abcdef"},
        {wfmt(L"%Id|%Iu|%zu|%I32d", static_cast<intptr_t>(-7), static_cast<uintptr_t>(1) << 40,
              static_cast<size_t>(99), -3),
         L"-7|1099511627776|99|-3"},
        // l is 32 bits, as LONG and DWORD are.
        {wfmt(L"%ld|%lu|%lx|%hd|%hhu", neg, all, all, 70000, 0x1FF), L"-5|4294967295|ffffffff|4464|255"},
        {wfmt(L"[%-5d][%05d][%+d][% d][%#x][%.3d][%08X]", 42, 42, 42, 42, 255, 7, 0xBEEFu),
         L"[42   ][00042][+42][ 42][0xff][007][0000BEEF]"},
        {wfmt(L"[%*d][%-*d][%.*s][%*s]", 4, 1, 4, 2, 2, L"xyz", -3, L"a"), L"[   1][2   ][xy][a  ]"},
        {wfmt(L"[%05d][%6d][%o][%3x][%u][%d]", -42, -42, 8, 0, 0u, INT_MIN),
         L"[-0042][   -42][10][  0][0][-2147483648]"},
        {wfmt(L"%5.2f|%e|%g", 3.14159, 1.5, 0.0001), L" 3.14|1.500000e+00|0.0001"},
        {wfmt(L"%p", reinterpret_cast<void*>(0x12AB)), L"00000000000012AB"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(WideFormat, InvalidConversionsFailAndEmptyTheBuffer) {
    // Passed to each bad format so that %n would have somewhere to write. It must still be 0 at
    // the end, which shows that %n is refused and not carried out.
    int dummy = 0;
    // The four ways to fail: a forbidden conversion after literal text, an unknown letter, a
    // percent sign at the very end, and a size prefix with no conversion after it.
    for (const wchar_t* bad : {L"abc%n", L"%k", L"trailing %", L"%I64"}) {
        // The buffer starts non-empty so that an empty one afterwards proves the failure cleared
        // it, including the "abc" that precedes %n.
        wchar_t buf[32] = L"untouched";
        errno = 0;
        EXPECT_EQ(swprintf_s(buf, 32, bad, &dummy), -1) << bad;
        EXPECT_EQ(buf[0], L'\0') << bad;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(_scwprintf(L"%n", &dummy), -1);
    EXPECT_EQ(dummy, 0);
}

// vswprintf takes a va_list, which only a variadic function can make, so the test reaches it
// through this wrapper.
static int format_through_vswprintf(wchar_t* buf, size_t count, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vswprintf(buf, count, format, ap);
    va_end(ap);
    return n;
}

TEST(WideFormat, StandardNamesTakeTheWindowsRule) {
    wchar_t buf[32];
    // Standard C reads %s in a wide format as narrow text. Here the plain names take a wide
    // string, as the Microsoft functions do.
    EXPECT_EQ(swprintf(buf, 32, L"%s-%d", L"wide", 5), 6);
    EXPECT_STREQ(buf, L"wide-5");
    EXPECT_EQ(format_through_vswprintf(buf, 32, L"%s", L"va"), 2);
    EXPECT_STREQ(buf, L"va");
    // Cut text is terminated and answers -1.
    EXPECT_EQ(swprintf(buf, 4, L"%s", L"toolong"), -1);
    EXPECT_STREQ(buf, L"too");
    // Only measures: "key=" is 4 characters and the number has 13 digits, 17 in all, with the
    // terminator left out.
    EXPECT_EQ(_scwprintf(L"%s=%I64d", L"key", 1234567890123ll), 17);
}

// Storage rules: what each function leaves in a buffer of 6 characters
// (pre-filled with '#', so a missing terminator shows) and what it answers.
TEST(WideFormat, TruncationAndReturnValuesPerFunction) {
    // One call and what it must leave behind. The lambdas capture nothing, so they convert to the
    // plain function pointer, and each one fixes its own function and count.
    struct Case {
        const char* what;
        int (*call)(wchar_t* buf, const wchar_t* text);
        const wchar_t* text;
        int result;
        std::wstring stored;  // buffer contents up to and including any terminator
    };
    using std::wstring;
    // A string made of one null character. Appended to an expected text it makes the terminator
    // part of the comparison, which a literal could not do, as its own null ends it on conversion.
    const wstring T(1, L'\0');
    // Three outcomes for text that does not fit in 6: swprintf_s empties the buffer, _snwprintf
    // fills all 6 places and adds no terminator, and _TRUNCATE or swprintf keep 5 characters and
    // terminate. All of them answer -1. A text of exactly 6 is a success for _snwprintf, still
    // without a terminator. An explicit count of 2 cuts to "ab", but a count of 10, larger than
    // the buffer, empties it when the text is too long.
    const Case cases[] = {
        {"swprintf_s fits", [](wchar_t* b, const wchar_t* t) { return swprintf_s(b, 6, L"%s", t); }, L"abcde", 5,
         L"abcde" + T},
        {"swprintf_s too long", [](wchar_t* b, const wchar_t* t) { return swprintf_s(b, 6, L"%s", t); }, L"abcdef",
         -1, T},
        {"_snwprintf shorter", [](wchar_t* b, const wchar_t* t) { return _snwprintf(b, 6, L"%s", t); }, L"abc", 3,
         L"abc" + T},
        {"_snwprintf exactly full", [](wchar_t* b, const wchar_t* t) { return _snwprintf(b, 6, L"%s", t); },
         L"abcdef", 6, L"abcdef"},
        {"_snwprintf too long", [](wchar_t* b, const wchar_t* t) { return _snwprintf(b, 6, L"%s", t); },
         L"abcdefgh", -1, L"abcdef"},
        {"_snwprintf_s _TRUNCATE fits",
         [](wchar_t* b, const wchar_t* t) { return _snwprintf_s(b, 6, _TRUNCATE, L"%s", t); }, L"abcde", 5,
         L"abcde" + T},
        {"_snwprintf_s _TRUNCATE cut",
         [](wchar_t* b, const wchar_t* t) { return _snwprintf_s(b, 6, _TRUNCATE, L"%s", t); }, L"abcdefgh", -1,
         L"abcde" + T},
        {"_snwprintf_s count cuts", [](wchar_t* b, const wchar_t* t) { return _snwprintf_s(b, 6, 2, L"%s", t); },
         L"abcdefgh", -1, L"ab" + T},
        {"_snwprintf_s count too big",
         [](wchar_t* b, const wchar_t* t) { return _snwprintf_s(b, 6, 10, L"%s", t); }, L"abcdefgh", -1, T},
        {"swprintf cut", [](wchar_t* b, const wchar_t* t) { return swprintf(b, 6, L"%s", t); }, L"abcdefgh", -1,
         L"abcde" + T},
    };
    for (const auto& c : cases) {
        // Two places more than the calls are told about, so a write beyond the sixth character
        // changes a '#' that can be checked.
        wchar_t buf[8];
        std::fill(std::begin(buf), std::end(buf), L'#');
        EXPECT_EQ(c.call(buf, c.text), c.result) << c.what;
        // Built with an explicit length because some results have no terminator to stop at.
        EXPECT_EQ(wstring(buf, c.stored.size()), c.stored) << c.what;
        // Looks at the first place after the expected text. For "ab" with its terminator that is
        // index 3, which catches padding inside the buffer as well as writes beyond it.
        if (c.stored.size() < 8) {
            EXPECT_EQ(buf[c.stored.size()], L'#') << c.what << ": wrote past the text";
        }
    }
}

TEST(WideFormat, BadBuffersAreInvalidParameters) {
    wchar_t buf[4];
    EXPECT_EQ(swprintf_s(nullptr, 4, L"x"), -1);
    EXPECT_EQ(swprintf_s(buf, 0, L"x"), -1);
    EXPECT_EQ(swprintf_s(buf, 4, nullptr), -1);
    // A null buffer is accepted only together with a count of 0; the next line shows the same null
    // refused with a count of 3.
    EXPECT_EQ(_snwprintf(nullptr, 0, L"%d", 12345), 5);  // measures
    EXPECT_EQ(_snwprintf(nullptr, 3, L"x"), -1);
    EXPECT_EQ(_snwprintf_s(nullptr, 4, _TRUNCATE, L"x"), -1);
}

TEST(WideFormat, WsprintfStopsAt1024Characters) {
    // Longer than the limit, while the target below has room for 1100, so it is wsprintfW's own
    // limit that cuts: 1023 characters and a terminator at index 1023.
    std::wstring big(2000, L'x');
    std::vector<wchar_t> buf(1100, L'#');
    EXPECT_EQ(wsprintfW(buf.data(), L"%s", big.c_str()), 1023);
    EXPECT_EQ(buf[1023], L'\0');
    EXPECT_EQ(wsprintfW(buf.data(), L"%d-%s", 7, L"ok"), 4);
    EXPECT_STREQ(buf.data(), L"7-ok");
}

TEST(NarrowFormat, KeepsTheCRuleForPercentS) {
    // The reverse of the wide rule: %s is narrow here and %S is wide. Wide text comes out as
    // UTF-8, so each of the two German letters becomes two bytes.
    EXPECT_EQ(nfmt("%s|%hs|%ls|%S", "narrow", "hs", L"wide", L"gr\u00fc\u00df"), "narrow|hs|wide|gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(nfmt("%I64d|%lu|%p", -1ll, 0xFFFFFFFFu, reinterpret_cast<void*>(0xAB)),
              "-1|4294967295|00000000000000AB");
    // Precision counts bytes and never splits a character.
    EXPECT_EQ(nfmt("[%.3ls]", L"\u00fc\u00fc"), "[\xc3\xbc]");
}

TEST(NarrowFormat, TruncationAndReturnValues) {
    // Exactly as long as "abcdef", which therefore leaves no room for a terminator. That is why
    // the content is read back with an explicit length.
    char buf[6];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(_snprintf(buf, 6, "%s", "abcdef"), 6);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(_snprintf(buf, 6, "%s", "abcdefg"), -1);
    char va[6];
    // Six bytes hold five digits and the terminator. The text is kept but the answer is still -1,
    // whereas sprintf_s below throws the text away.
    EXPECT_EQ(_snprintf_s(va, 6, _TRUNCATE, "%d", 1234567), -1);
    EXPECT_STREQ(va, "12345");
    EXPECT_EQ(sprintf_s(va, 6, "%s", "123456"), -1);
    EXPECT_STREQ(va, "");
    // 2.25 is exact in binary, so one decimal is a tie and rounds to the even digit, 2.2. The
    // width of 5 then adds two zeros in front.
    EXPECT_EQ(sprintf_s(va, 6, "%05.1f", 2.25), 5);
    EXPECT_STREQ(va, "002.2");
    EXPECT_EQ(_scprintf("%I64u", 10ull), 2);
}

// A locale whose decimal separator is a comma: installed, or compiled for
// the test from the system's locale sources when those are present.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // An installed locale needs no directory, so dir_ stays empty and TearDown has nothing to
        // delete.
        if (setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
        if (!std::filesystem::exists("/usr/share/i18n/locales/de_DE")) {
            GTEST_SKIP() << "no de_DE locale installed and no locale sources to build one";
        }
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/platform-locale-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string cmd = "localedef -i de_DE -f UTF-8 " + dir_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        // A non-zero exit alone does not skip the test: localedef can report warnings and still
        // write the locale. Only a missing result counts as failure.
        if (system(cmd.c_str()) != 0 && !std::filesystem::exists(dir_ + "/de_DE.UTF-8")) {
            GTEST_SKIP() << "localedef could not build de_DE.UTF-8";
        }
        // The C library looks for locales in this directory, so it must be set before the second
        // setlocale call.
        setenv("LOCPATH", dir_.c_str(), 1);
        if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "built de_DE.UTF-8 does not load";
    }
    // GoogleTest runs this after a skip in SetUp too, so a directory made before the skip is still
    // removed. The error code version of remove_all keeps a failed removal from throwing.
    void TearDown() override {
        setlocale(LC_NUMERIC, "C");
        unsetenv("LOCPATH");
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

private:
    // Directory of the locale built for this test; empty if none was made.
    std::string dir_;
};

TEST_F(CommaLocale, CLocaleFunctionsIgnoreTheProcessLocale) {
    // The process locale is really in effect for the plain functions...
    EXPECT_EQ(wfmt(L"%.1f", 1.5), L"1,5");
    // In the "C" locale parsing would stop at the comma and give 1, so 1.5 proves that the comma
    // is the active separator.
    EXPECT_DOUBLE_EQ(wcstod(L"1,5", nullptr), 1.5);

    // ...and the "C" locale object overrides it.
    _locale_t c = _create_locale(LC_ALL, "C");
    ASSERT_NE(c, nullptr);
    wchar_t buf[32];
    // The locale object comes after the format and before the values. With the process locale the
    // text would read 2,25.
    EXPECT_EQ(_swprintf_s_l(buf, 32, L"%.2f|%d", c, 2.25, 1000), 9);
    EXPECT_STREQ(buf, L"2.25|1000");
    EXPECT_EQ(_snwprintf_s_l(buf, 32, _TRUNCATE, L"%g", c, 0.5), 3);
    EXPECT_STREQ(buf, L"0.5");
    EXPECT_EQ(_scwprintf_l(L"%.3f", c, 1.0), 5);
    wchar_t* end = nullptr;
    // Leading spaces are skipped and the end pointer is left on the first character that is not
    // part of the number.
    EXPECT_DOUBLE_EQ(_wcstod_l(L"  1.5xyz", &end, c), 1.5);
    EXPECT_STREQ(end, L"xyz");
    EXPECT_DOUBLE_EQ(_strtod_l("-2.75", nullptr, c), -2.75);
    char nbuf[16];
    // 0.25 is another exact tie and rounds to the even digit, 0.2.
    EXPECT_EQ(_snprintf_s_l(nbuf, 16, _TRUNCATE, "%.1f", c, 0.25), 3);
    EXPECT_STREQ(nbuf, "0.2");
    _free_locale(c);
    // The thread's locale is back to the process's after the call.
    EXPECT_EQ(wfmt(L"%.1f", 1.5), L"1,5");
}

TEST(LocaleObjects, UnknownNamesAndCategoriesGiveNull) {
    EXPECT_EQ(_create_locale(LC_ALL, "No_Such_Locale.0"), nullptr);
    // The name is valid here, so it is the category number alone that is refused.
    EXPECT_EQ(_create_locale(12345, "C"), nullptr);
    EXPECT_EQ(_create_locale(LC_ALL, nullptr), nullptr);
    _free_locale(nullptr);
}

TEST(SafeStrings, CopyAndConcatenateResults) {
    // Room for five characters and the terminator, which makes "abcde" the longest text that fits.
    wchar_t w[6];
    EXPECT_EQ(wcscpy_s(w, 6, L"abcde"), 0);
    EXPECT_STREQ(w, L"abcde");
    // Text that is too long is not cut: the call reports ERANGE and leaves an empty string.
    EXPECT_EQ(wcscpy_s(w, 6, L"abcdef"), ERANGE);
    EXPECT_STREQ(w, L"");
    EXPECT_EQ(wcscpy_s(w, 6, nullptr), EINVAL);
    EXPECT_EQ(wcscpy_s(nullptr, 6, L"a"), EINVAL);
    EXPECT_EQ(wcsncpy_s(w, 6, L"abcdefgh", 3), 0);
    EXPECT_STREQ(w, L"abc");
    // _TRUNCATE asks for cutting, and STRUNCATE tells the caller that text was lost. The explicit
    // count of 7 below asks for more than fits, so it fails with ERANGE and empties the buffer.
    EXPECT_EQ(wcsncpy_s(w, 6, L"abcdefgh", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(w, L"abcde");
    EXPECT_EQ(wcsncpy_s(w, 6, L"abcdefgh", 7), ERANGE);
    EXPECT_STREQ(w, L"");
    EXPECT_EQ(wcscpy_s(w, 6, L"ab"), 0);
    EXPECT_EQ(wcscat_s(w, 6, L"cde"), 0);
    EXPECT_STREQ(w, L"abcde");
    // The buffer already holds five characters, so one more cannot fit. The old content is lost as
    // well, not just the addition.
    EXPECT_EQ(wcscat_s(w, 6, L"f"), ERANGE);
    EXPECT_STREQ(w, L"");

    char n[4];
    EXPECT_EQ(strcpy_s(n, 4, "abc"), 0);
    EXPECT_EQ(strcat_s(n, 4, "d"), ERANGE);
    EXPECT_EQ(strncpy_s(n, 4, "xyz123", _TRUNCATE), STRUNCATE);
    EXPECT_STREQ(n, "xyz");
    // No null within the three bytes, so there is no end to append to. That is EINVAL, unlike
    // ERANGE for lack of room.
    char unterminated[3] = {'a', 'b', 'c'};
    EXPECT_EQ(strcat_s(unterminated, 3, "d"), EINVAL);
}

TEST(SafeStrings, TokensAndDuplicates) {
    // An array and not a pointer to a literal, because the tokenizer writes terminators into the
    // text.
    wchar_t text[] = L"  one, two,,three ";
    wchar_t* ctx = nullptr;
    std::vector<std::wstring> tokens;
    // The first call passes the text, later ones pass null and continue from ctx. A run of
    // delimiters counts as one, so the double comma gives no empty token.
    for (wchar_t* t = wcstok_s(text, L" ,", &ctx); t; t = wcstok_s(nullptr, L" ,", &ctx)) tokens.push_back(t);
    EXPECT_EQ(tokens, (std::vector<std::wstring>{L"one", L"two", L"three"}));
    EXPECT_EQ(wcstok_s(nullptr, L",", nullptr), nullptr);

    wchar_t* dup = _wcsdup(L"copy");
    ASSERT_NE(dup, nullptr);
    EXPECT_STREQ(dup, L"copy");
    // The copy comes from the C heap and belongs to the caller.
    free(dup);
    EXPECT_EQ(_wcsdup(nullptr), nullptr);
}

TEST(CaseFolding, RuntimeComparesFoldAsciiToLowerCase) {
    EXPECT_EQ(_wcsicmp(L"Global\\ABC", L"global\\abc"), 0);
    EXPECT_LT(_wcsicmp(L"_", L"a"), 0);  // '_' sorts before letters once they are lower case
    // '_' is 0x5F, between 'A' at 0x41 and 'a' at 0x61. The result is negative only because 'A' is
    // folded to lower case first; folding to upper case would reverse it.
    EXPECT_LT(_stricmp("_", "A"), 0);
    EXPECT_GT(_wcsicmp(L"abd", L"ABC"), 0);
    // The first eight characters, "USB#VID_", match without regard to case. The ninth is '0'
    // against '9', so a count of 9 finds a difference.
    EXPECT_EQ(_wcsnicmp(L"USB#VID_0F3C", L"usb#vid_9999", 8), 0);
    EXPECT_NE(_wcsnicmp(L"USB#VID_0F3C", L"usb#vid_9999", 9), 0);
    EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);

    wchar_t s[] = L"vid_0f3c\u00e4";
    EXPECT_EQ(_wcsupr_s(s, _countof(s)), 0);
    EXPECT_STREQ(s, L"VID_0F3C\u00e4");  // the runtime's "C" locale maps A-Z only
    EXPECT_EQ(_wcslwr_s(s, _countof(s)), 0);
    EXPECT_STREQ(s, L"vid_0f3c\u00e4");
    // Without a terminator inside the given size the call answers EINVAL.
    wchar_t unterminated[2] = {L'a', L'b'};
    EXPECT_EQ(_wcsupr_s(unterminated, 2), EINVAL);
}

TEST(CaseFolding, User32MapsAllOfUnicode) {
    // Converted in place, and the same pointer comes back. The sharp s keeps its form because its
    // upper case would be two letters and the length must not change.
    wchar_t s[] = L"stra\u00dfe \u00e4\u00f6\u00fc abc";
    EXPECT_EQ(CharUpperW(s), s);
    EXPECT_STREQ(s, L"STRA\u00dfE \u00c4\u00d6\u00dc ABC");
    EXPECT_EQ(CharLowerW(s), s);
    EXPECT_STREQ(s, L"stra\u00dfe \u00e4\u00f6\u00fc abc");
    // A single character travels in the pointer's low word.
    LPWSTR one = CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(L'\u00e9')));
    // The mapped character is returned in the pointer value itself; there is no string to read
    // behind it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one), static_cast<uintptr_t>(L'\u00c9'));

    EXPECT_EQ(lstrcmpiW(L"\u00c4bc", L"\u00e4BC"), 0);
    EXPECT_LT(lstrcmpiW(L"abc", L"ABD"), 0);
    // A null string sorts before any other, and below it has length 0.
    EXPECT_GT(lstrcmpiW(L"abc", nullptr), 0);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrlenW(L"four"), 4);
    wchar_t dst[8];
    EXPECT_EQ(lstrcpyW(dst, L"copy"), dst);
    EXPECT_STREQ(dst, L"copy");
}

TEST(NumberText, ParsingSaturatesAndFormattingChecksTheBuffer) {
    EXPECT_EQ(_wtoi(L"  -42xyz"), -42);
    // Values out of range stop at the nearest limit and do not wrap. The long version has the same
    // 32-bit limit, so 3000000000 gives 2147483647.
    EXPECT_EQ(_wtoi(L"99999999999"), INT32_MAX);
    EXPECT_EQ(_wtoi(L"-99999999999"), INT32_MIN);
    EXPECT_EQ(_wtol(L"3000000000"), INT32_MAX);
    EXPECT_EQ(_wtoi(L"abc"), 0);
    EXPECT_EQ(_wtoi(nullptr), 0);

    wchar_t buf[12];
    EXPECT_EQ(_itow_s(-1, buf, 12, 10), 0);
    EXPECT_STREQ(buf, L"-1");
    EXPECT_EQ(_itow_s(-1, buf, 12, 16), 0);  // other radices show the bits
    EXPECT_STREQ(buf, L"ffffffff");
    // 0xABCD has its top bit set, so base 2 needs all 16 digits and a terminator, 17 places
    // against 12.
    EXPECT_EQ(_ultow_s(0xABCDu, buf, 12, 2), ERANGE);  // 16 digits do not fit
    EXPECT_STREQ(buf, L"");
    EXPECT_EQ(_itow_s(5, buf, 12, 1), EINVAL);
    // Five digits and the terminator need six places, one more than the size given.
    EXPECT_EQ(_itow_s(12345, buf, 5, 10), ERANGE);
    wchar_t big[24];
    EXPECT_EQ(_i64tow_s(INT64_MIN, big, 24, 10), 0);
    EXPECT_STREQ(big, L"-9223372036854775808");
    // Base 36 is the largest radix the digits and the letters a to z can express.
    EXPECT_EQ(_ui64tow_s(UINT64_MAX, big, 24, 36), 0);
    EXPECT_STREQ(big, L"3w5e11264sgsf");
}

TEST(WideScan, NumericConversionsReadDwords) {
    // The C library's swscanf serves numeric formats as Windows code writes them.
    DWORD a = 0, b = 0, c = 0;
    // The format's own "0x" consumes the prefix, and %08X reads at most eight digits into a 32-bit
    // value. The result counts converted values, not characters.
    EXPECT_EQ(swscanf(L"0x0000BEEF 0x00000001 0xFFFFFFFF ", L"0x%08X 0x%08X 0x%08X ", &a, &b, &c), 3);
    EXPECT_EQ(a, 0xBEEFu);
    EXPECT_EQ(b, 1u);
    EXPECT_EQ(c, 0xFFFFFFFFu);
}

TEST(CodePages, Utf8RoundTrips) {
    const char* texts[] = {"plain ascii", "gr\xc3\xbc\xc3\x9f", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x93\xa0 fax"};
    for (const char* t : texts) {
        // The ANSI code page must behave as UTF-8 here, so both run the same round trip.
        for (UINT cp : {UINT(CP_UTF8), UINT(CP_ACP)}) {
            // A size of 0 writes nothing and answers the length needed. The second call, with a
            // buffer of that length, must return the same number.
            int wide = MultiByteToWideChar(cp, 0, t, -1, nullptr, 0);
            ASSERT_GT(wide, 0) << t;
            std::vector<wchar_t> w(static_cast<size_t>(wide));
            ASSERT_EQ(MultiByteToWideChar(cp, 0, t, -1, w.data(), wide), wide);
            EXPECT_EQ(w.back(), L'\0');  // -1 counts and writes the terminator
            int narrow = WideCharToMultiByte(cp, 0, w.data(), -1, nullptr, 0, nullptr, nullptr);
            ASSERT_EQ(narrow, static_cast<int>(strlen(t)) + 1);
            std::vector<char> n(static_cast<size_t>(narrow));
            ASSERT_EQ(WideCharToMultiByte(cp, 0, w.data(), -1, n.data(), narrow, nullptr, nullptr), narrow);
            EXPECT_STREQ(n.data(), t);
        }
    }
    // An explicit length converts exactly that much, with no terminator.
    wchar_t w[4];
    // Four bytes become one element, because wchar_t holds a whole code point here and no
    // surrogate pair is needed.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xf0\x9f\x93\xa0", 4, w, 4), 1);
    EXPECT_EQ(w[0], 0x1F4E0);
}

TEST(CodePages, ErrorsAndInvalidInput) {
    wchar_t w[3];
    SetLastError(0);
    // Four characters and the terminator need five places, and the buffer has three.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // A length of 0 is an error and not an empty conversion.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));
    EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // The literal is split because a hexadecimal escape takes every digit that follows, and 'b'
    // would be read as one.
    const char bad[] = "a\xff" "b";
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, 3, w, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    // The same bytes as above: without the strict flag the bad one becomes U+FFFD and the call
    // succeeds.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, bad, 3, w, 3), 3);
    EXPECT_EQ(w[1], 0xFFFD);

    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    char n[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, n, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
    // One byte for 'a', three for the replacement character and one for the terminator make 5.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, n, 8, nullptr, nullptr), 5);
    EXPECT_STREQ(n, "a\xef\xbf\xbd");
    BOOL used = FALSE;
    // UTF-8 can express every character, so asking whether a default was used is refused, even for
    // plain "a".
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, n, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"abc", -1, n, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// The layer's own conversions and the UTF-8 code page replace malformed
// input alike: one U+FFFD for each maximal invalid subsequence.
TEST(CodePages, MalformedUtf8IsReplacedAlikeEverywhere) {
    struct Case {
        const char* bytes;
        std::wstring expected;
    };
    // A sequence is given up at its first impossible byte, and decoding resumes at that byte. E0
    // needs a second byte from A0 to BF, so in E0 80 80 the lead is replaced alone and then each
    // 80 by itself, three in all. In E2 82 x the first two bytes are a good beginning, so they
    // share one replacement and the x survives.
    const Case cases[] = {
        {"a\xff" "b", L"a\xFFFD" L"b"},                  // a byte that never starts a sequence
        {"\xc0\x80", L"\xFFFD\xFFFD"},                  // overlong NUL: two bad lead bytes
        {"\xe0\x80\x80", L"\xFFFD\xFFFD\xFFFD"},          // overlong three-byte form
        {"\xed\xa0\x80", L"\xFFFD\xFFFD\xFFFD"},          // an encoded surrogate
        {"\xf4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},  // above U+10FFFF
        {"\xe2\x82" "x", L"\xFFFD" L"x"},              // a cut sequence is one replacement
        {"\xe2\x82\xac", L"\x20AC"},                     // and a whole one decodes
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(strlen(c.bytes));
        wchar_t w[8];
        const int got = MultiByteToWideChar(CP_UTF8, 0, c.bytes, n, w, 8);
        // The explicit length passed in means no terminator is written, so the returned count
        // gives the extent of the text.
        EXPECT_EQ(std::wstring(w, static_cast<size_t>(got)), c.expected) << c.bytes;
        EXPECT_EQ(platform::from_utf8(c.bytes), c.expected) << c.bytes;
    }
}

// Runs of ASCII between other characters, at either end and alone, come
// out byte for byte both ways.
TEST(CodePages, AsciiRunsAroundOtherCharactersConvertBothWays) {
    struct Case {
        std::wstring wide;
        std::string bytes;
    };
    // The rows place the switch between runs and single characters at each position: none, start,
    // middle, both ends. The text with a null inside needs explicit lengths, since a literal would
    // end there, and the run of 300 outgrows small inline string storage.
    const Case cases[] = {
        {L"", ""},
        {L"a", "a"},
        {L"<Result><Page>1</Page></Result>", "<Result><Page>1</Page></Result>"},
        {L"\x20AC", "\xe2\x82\xac"},
        {L"ab\x20AC" L"cd", "ab\xe2\x82\xac" "cd"},
        {L"\x00E4" L"xyz\x00F6", "\xc3\xa4" "xyz" "\xc3\xb6"},
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
        {L"x" + std::wstring(1, static_cast<wchar_t>(0x1F600)) + L"yz", "x\xf0\x9f\x98\x80" "yz"},
        {std::wstring(300, L'q') + L"\x20AC" + std::wstring(5, L'r'),
         std::string(300, 'q') + "\xe2\x82\xac" + std::string(5, 'r')},
    };
    for (const Case& c : cases) {
        // The view carries its length, so the embedded null is converted; a plain pointer would
        // stop at it.
        EXPECT_EQ(platform::to_utf8(std::wstring_view(c.wide)), c.bytes);
        EXPECT_EQ(platform::from_utf8(c.bytes), c.wide);
    }
    // A lone surrogate between ASCII runs is replaced, the runs kept.
    const std::wstring lone = L"ab" + std::wstring(1, static_cast<wchar_t>(0xDC00)) + L"cd";
    EXPECT_EQ(platform::to_utf8(std::wstring_view(lone)), "ab\xef\xbf\xbd" "cd");
}

TEST(CodePages, Windows1252) {
    wchar_t w[4];
    // 0x80 and 0x9F lie in the range where this code page differs from Latin-1, so they map to
    // U+20AC and U+0178, while 0xE4 keeps its value.
    ASSERT_EQ(MultiByteToWideChar(1252, 0, "\x80\xe4\x9f", 3, w, 4), 3);
    EXPECT_EQ(w[0], 0x20AC);
    EXPECT_EQ(w[1], 0x00E4);
    EXPECT_EQ(w[2], 0x0178);
    char n[4];
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(1252, 0, L"\u20ac\u00e4", 2, n, 4, nullptr, &used), 2);
    EXPECT_EQ(std::string(n, 2), "\x80\xe4");
    EXPECT_FALSE(used);
    // The Japanese character has no place in this code page and becomes the given '*'; the 'x'
    // after it is unaffected.
    ASSERT_EQ(WideCharToMultiByte(1252, 0, L"\u65e5x", 2, n, 4, "*", &used), 2);
    EXPECT_EQ(std::string(n, 2), "*x");
    EXPECT_TRUE(used);
}

namespace {
// FormatMessageW wants the address of a va_list, which this variadic wrapper provides. It adds the
// flag for string sources, so callers pass only the other flags.
DWORD format_with_list(DWORD flags, const wchar_t* source, wchar_t* buf, DWORD size, ...) {
    va_list ap;
    va_start(ap, size);
    DWORD n = FormatMessageW(flags | FORMAT_MESSAGE_FROM_STRING, source, 0, 0, buf, size, &ap);
    va_end(ap);
    return n;
}
}  // namespace

TEST(FormatMessage, SystemTextsOfCommonCodes) {
    const struct {
        DWORD code;
        const wchar_t* text;
    } cases[] = {
        {0, L"The operation completed successfully.\r\n"},
        {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.\r\n"},
        {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified.\r\n"},
        {ERROR_ACCESS_DENIED, L"Access is denied.\r\n"},
        {ERROR_INVALID_HANDLE, L"The handle is invalid.\r\n"},
        {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command.\r\n"},
        {ERROR_INVALID_PARAMETER, L"The parameter is incorrect.\r\n"},
        {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small.\r\n"},
        {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists.\r\n"},
        {WAIT_TIMEOUT, L"The wait operation timed out.\r\n"},
        {ERROR_NO_MORE_ITEMS, L"No more data is available.\r\n"},
        {ERROR_TIMEOUT, L"This operation returned because the timeout period expired.\r\n"},
        {0x80070005u, L"Access is denied.\r\n"},
        {static_cast<DWORD>(E_FAIL), L"Unspecified error\r\n"},
    };
    for (const auto& c : cases) {
        wchar_t buf[256];
        DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code,
                                 MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, 256, nullptr);
        // The returned length leaves out the terminator.
        EXPECT_EQ(n, wcslen(c.text)) << c.code;
        EXPECT_STREQ(buf, c.text) << c.code;
    }
}

TEST(FormatMessage, AllocatedBufferAndFailures) {
    LPWSTR text = nullptr;
    // With this flag the buffer argument is really the address of a pointer that receives the
    // allocation, hence the cast. The caller releases it with LocalFree, which answers null on
    // success.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_BAD_EXE_FORMAT, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(n, wcslen(text));
    EXPECT_STREQ(text, L"%1 is not a valid Win32 application.\r\n");  // inserts left as they are
    EXPECT_EQ(LocalFree(text), nullptr);

    wchar_t small[8];
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x1234567, 0, small, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MR_MID_NOT_FOUND));
    // The message exists, but not in the language asked for, which has an error code of its own.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, MAKELANGID(0x07, 0x01), small, 8, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));

    // A width in the low byte joins the text's lines.
    wchar_t buf[128];
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, ERROR_ACCESS_DENIED, 0,
                       buf, 128, nullptr);
    EXPECT_STREQ(buf, L"Access is denied. ");
    // The line break became one space, which is still counted: 17 characters and 1.
    EXPECT_EQ(n, 18u);
}

TEST(FormatMessage, InsertsFromStringsArraysAndLists) {
    wchar_t buf[128];
    // Each argument takes one pointer-sized slot, whether it is a string or a number.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(L"CreateEventW"), 5,
                        reinterpret_cast<DWORD_PTR>(L"Access is denied.")};
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             L"%1 failed with error %2!d!: %3%n100%% [%2!04x!]%0 ignored", 0, 0, buf, 128,
                             reinterpret_cast<va_list*>(args));
    // Argument 2 is used twice, as "5" and as "0005". %n gives a line break, %% a percent sign,
    // and %0 ends the message, so " ignored" never appears.
    EXPECT_STREQ(buf, L"CreateEventW failed with error 5: Access is denied.\r\n100% [0005]");
    EXPECT_EQ(n, wcslen(buf));

    // The numbers choose the arguments, so a text may use them in another order than they are
    // passed.
    EXPECT_GT(format_with_list(0, L"%2 then %1", buf, 128, L"first", L"second"), 0u);
    EXPECT_STREQ(buf, L"second then first");
    // No arguments are passed here: with inserts ignored, none may be read.
    EXPECT_GT(format_with_list(FORMAT_MESSAGE_IGNORE_INSERTS, L"keep %1 and %2!d!", buf, 128), 0u);
    EXPECT_STREQ(buf, L"keep %1 and %2!d!");

    SetLastError(0);
    // The text needs an argument and there is no list, so the call fails and does not print an
    // empty insert.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"needs %1", 0, 0, buf, 128, nullptr), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(FormatMessage, NarrowVersion) {
    char buf[128];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_FILE_NOT_FOUND, 0, buf, 128, nullptr);
    EXPECT_STREQ(buf, "The system cannot find the file specified.\r\n");
    EXPECT_EQ(n, strlen(buf));
    // In the narrow version a plain %1 takes a narrow string.
    DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>("narrow"), 42};
    FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1=%2!u!", 0, 0, buf, 128,
                   reinterpret_cast<va_list*>(args));
    EXPECT_STREQ(buf, "narrow=42");
}
