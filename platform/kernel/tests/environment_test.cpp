// Environment variables: Windows name and return-value rules over the real
// process environment, expansion, and inheritance by child processes.
#include <platform/utf.h>
#include <platform/windows.h>

#include <cstdlib>
#include <string>

#include "test_root.h"

namespace {

// The tests change the real environment of the test process, and several leave their variables
// set. A new test should use names that no other test depends on.
class EnvironmentTest : public RootedTest {};

// A missing variable and an empty one both come back as an empty string here. Tests that must tell
// them apart call GetEnvironmentVariableW directly and look at the last error.
std::wstring get(const wchar_t* name) {
    wchar_t buf[512];
    DWORD n = GetEnvironmentVariableW(name, buf, 512);
    return n ? std::wstring(buf, n) : std::wstring();
}

// Returns the helper's exit code, or 1000 when it could not be started and 1001 when no exit code
// was obtained within 60 seconds. A null env lets the child inherit this process's environment.
DWORD run_helper(const std::wstring& args, LPVOID env = nullptr, DWORD flags = 0) {
    // The quotes keep a helper path with spaces in one argument. The string is not const because
    // CreateProcessW takes a writable command line.
    std::wstring line = L"\"" + platform::from_utf8(PLATFORM_TEST_HELPER) + L"\" " + args;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, env, nullptr, &si, &pi)) return 1000;
    DWORD code = 1001;
    // The code is read only once the process has ended; for a running process GetExitCodeProcess
    // would report STILL_ACTIVE instead.
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

TEST_F(EnvironmentTest, NamesAreCaseInsensitiveAndTheExistingSpellingIsKept) {
    // Set through the C library, so the upper-case spelling is certain to be the one in the
    // process environment before the Windows calls use others.
    setenv("MODTEST_CASE_VAR", "first", 1);
    EXPECT_EQ(get(L"modtest_case_var"), L"first");
    EXPECT_EQ(get(L"ModTest_Case_Var"), L"first");

    ASSERT_TRUE(SetEnvironmentVariableW(L"modtest_Case_var", L"second"));
    // The variable keeps its own spelling; no second one appears.
    ASSERT_NE(getenv("MODTEST_CASE_VAR"), nullptr);
    EXPECT_STREQ(getenv("MODTEST_CASE_VAR"), "second");
    // getenv is case-sensitive, so this would find a second variable created under the caller's
    // spelling.
    EXPECT_EQ(getenv("modtest_Case_var"), nullptr);

    // A null value deletes the variable, again found under a different spelling.
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_case_VAR", nullptr));
    EXPECT_EQ(getenv("MODTEST_CASE_VAR"), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(L"MODTEST_CASE_VAR", nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(EnvironmentTest, PathIsFoundUnderItsWindowsSpelling) {
    const char* path = getenv("PATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(platform::to_utf8(get(L"Path")), path);
}

TEST_F(EnvironmentTest, GetReturnsLengthOrRequiredSize) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_SIZE", L"abcde"));
    struct Case {
        DWORD size;
        DWORD expected;
        bool copied;
    } cases[] = {
        {0, 6, false},   // too small: the size needed with the terminator
        {5, 6, false},   // one short of the terminator
        {6, 5, true},    // exact fit: the length without the terminator
        {64, 5, true},
    };
    for (const Case& c : cases) {
        wchar_t buf[64];
        // The filler shows whether a call wrote to the buffer: a first character still '#' means
        // it was left alone.
        wmemset(buf, L'#', 64);
        EXPECT_EQ(GetEnvironmentVariableW(L"MODTEST_SIZE", buf, c.size), c.expected) << c.size;
        if (c.copied)
            EXPECT_STREQ(buf, L"abcde");
        else
            EXPECT_EQ(buf[0], L'#') << "a short buffer is left alone";
    }
    char narrow[8];
    EXPECT_EQ(GetEnvironmentVariableA("modtest_size", narrow, sizeof narrow), 5u);
    EXPECT_STREQ(narrow, "abcde");
    // Three bytes cannot hold "abcde", so the result is 5 characters plus the terminator, 6.
    EXPECT_EQ(GetEnvironmentVariableA("modtest_size", narrow, 3), 6u);
}

TEST_F(EnvironmentTest, EmptyValueAndBadNames) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_EMPTY", L""));
    wchar_t buf[8] = L"x";
    // An empty value returns 0, just as a missing variable does, so only the last error separates
    // them. Starting from 1234 proves the call itself sets ERROR_SUCCESS.
    SetLastError(1234);
    EXPECT_EQ(GetEnvironmentVariableW(L"MODTEST_EMPTY", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_STREQ(buf, L"");

    for (const wchar_t* bad : {L"", L"A=B"}) {
        SetLastError(0);
        EXPECT_FALSE(SetEnvironmentVariableW(bad, L"v")) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // Reading a name with '=' in it reports a variable that is not found, while setting one
    // reports an invalid parameter.
    EXPECT_EQ(GetEnvironmentVariableW(L"A=B", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST_F(EnvironmentTest, UnicodeValuesRoundTripThroughNarrowAndWide) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_UNICODE", L"Gr\u00fc\u00dfe \u6f22"));
    EXPECT_EQ(get(L"MODTEST_UNICODE"), L"Gr\u00fc\u00dfe \u6f22");
    char narrow[64];
    DWORD n = GetEnvironmentVariableA("MODTEST_UNICODE", narrow, sizeof narrow);
    // The narrow length counts UTF-8 bytes: 11 here for 7 wide characters. The literal is split
    // before the "e" because \x9f would otherwise take it in as another hex digit.
    EXPECT_EQ(std::string(narrow, n), "Gr\xc3\xbc\xc3\x9f" "e \xe6\xbc\xa2");
    ASSERT_TRUE(SetEnvironmentVariableA("MODTEST_NARROW", "\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(get(L"MODTEST_NARROW"), L"\u00e9t\u00e9");
}

TEST_F(EnvironmentTest, ExpandReplacesDefinedVariablesOnly) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_A", L"alpha"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_B", L"beta"));
    // Removes any value inherited from outside, so the undefined case below really is undefined.
    SetEnvironmentVariableW(L"MODTEST_UNDEFINED", nullptr);
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"plain", L"plain"},
        {L"%MODTEST_A%", L"alpha"},
        {L"x%modtest_a%y%MODTEST_B%z", L"xalphaybetaz"},
        {L"%MODTEST_UNDEFINED%", L"%MODTEST_UNDEFINED%"},
        {L"100% sure", L"100% sure"},
        {L"%%", L"%%"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        wchar_t buf[128];
        DWORD n = ExpandEnvironmentStringsW(c.in, buf, 128);
        // Unlike GetEnvironmentVariableW, a successful expansion counts the terminator: "plain"
        // gives 6 and an empty input gives 1.
        EXPECT_EQ(n, wcslen(c.out) + 1) << c.in;
        EXPECT_STREQ(buf, c.out) << c.in;
    }
    wchar_t small[3];
    EXPECT_EQ(ExpandEnvironmentStringsW(L"%MODTEST_A%", small, 3), 6u) << "the size needed";
    char narrow[32];
    // "[beta]" is 6 characters, and the terminator makes 7.
    EXPECT_EQ(ExpandEnvironmentStringsA("[%MODTEST_B%]", narrow, sizeof narrow), 7u);
    EXPECT_STREQ(narrow, "[beta]");
}

TEST_F(EnvironmentTest, EnvironmentStringsListEveryVariable) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_BLOCK", L"in the block"));
    LPWSTR block = GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    bool found = false;
    size_t count = 0;
    // The block is a run of terminated strings closed by an empty one. Adding 1 to the length
    // steps over each terminator, and the loop stops where the next string is empty.
    for (LPWSTR p = block; *p; p += wcslen(p) + 1, ++count)
        if (std::wstring(p) == L"MODTEST_BLOCK=in the block") found = true;
    EXPECT_TRUE(found);
    EXPECT_GT(count, 1u);
    EXPECT_TRUE(FreeEnvironmentStringsW(block));
}

TEST_F(EnvironmentTest, ChildrenInheritTheEnvironment) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_INHERITED", L"from the parent"));
    EXPECT_EQ(run_helper(L"envcheck MODTEST_INHERITED \"from the parent\""), 0u);
    // The child looks the name up without case too.
    EXPECT_EQ(run_helper(L"envcheck modtest_inherited \"from the parent\""), 0u);
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_INHERITED", nullptr));
    // The helper is expected to exit with 2 when the variable is not there, so this shows the
    // deletion reached the child too.
    EXPECT_EQ(run_helper(L"envcheck MODTEST_INHERITED x"), 2u);
}

TEST_F(EnvironmentTest, AnExplicitBlockReplacesTheEnvironment) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"MODTEST_NOT_PASSED", L"1"));
    std::wstring block = L"MODTEST_ONLY=given";
    block += L'\0';
    // An explicit block replaces the whole environment, so the test's root has to be passed along
    // by hand.
    block += L"PLATFORM_ROOT=" + platform::from_utf8(root());
    block += L'\0';
    // The first terminator ended the last entry; this second one ends the block.
    block += L'\0';
    EXPECT_EQ(run_helper(L"envcheck MODTEST_ONLY given", block.data(), CREATE_UNICODE_ENVIRONMENT), 0u);
    EXPECT_EQ(run_helper(L"envcheck MODTEST_NOT_PASSED 1", block.data(), CREATE_UNICODE_ENVIRONMENT), 2u);

    // The length is given because construction from a plain C string would stop at the first
    // terminator. "MODTEST_ONLY=narrow" is 19 bytes, and the two terminators make 21. Without
    // CREATE_UNICODE_ENVIRONMENT the block is read as narrow text.
    std::string narrow("MODTEST_ONLY=narrow\0\0", 21);
    EXPECT_EQ(run_helper(L"envcheck MODTEST_ONLY narrow", narrow.data()), 0u);
}

}  // namespace

namespace {

// The program folder variables each bitness has on 64-bit Windows, matching
// the known folders the process is given.
TEST_F(EnvironmentTest, ProgramFolderVariablesAreTheProcesssOwnBitness) {
    // Four-byte pointers mean this test is built as a 32-bit process, which decides the expected
    // folders.
    const bool is32 = sizeof(void*) == 4;
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
        int csidl;  // the known folder it names, or -1
    } cases[] = {
        {L"ProgramFiles", is32 ? L"C:\\Program Files (x86)" : L"C:\\Program Files", CSIDL_PROGRAM_FILES},
        {L"CommonProgramFiles", is32 ? L"C:\\Program Files (x86)\\Common Files" : L"C:\\Program Files\\Common Files",
         CSIDL_PROGRAM_FILES_COMMON},
        {L"ProgramFiles(x86)", L"C:\\Program Files (x86)", CSIDL_PROGRAM_FILESX86},
        {L"CommonProgramFiles(x86)", L"C:\\Program Files (x86)\\Common Files", CSIDL_PROGRAM_FILES_COMMONX86},
        {L"ProgramW6432", L"C:\\Program Files", -1},
        {L"CommonProgramW6432", L"C:\\Program Files\\Common Files", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get(c.name), c.value) << platform::to_utf8(c.name);
        // The two W6432 variables have no known folder to compare with, so only their values are
        // checked.
        if (c.csidl < 0) continue;
        wchar_t folder[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
        EXPECT_STREQ(folder, c.value);
    }
    wchar_t expanded[MAX_PATH];
    // The parentheses belong to the variable's name, so expansion must take everything between the
    // percent signs.
    ExpandEnvironmentStringsW(L"%CommonProgramFiles(x86)%\\Maker", expanded, MAX_PATH);
    EXPECT_STREQ(expanded, L"C:\\Program Files (x86)\\Common Files\\Maker");
}

// A child takes its own bitness's folders whatever a parent of the other
// bitness passed on, and keeps a folder set to something else on purpose.
TEST_F(EnvironmentTest, AChildTakesItsOwnProgramFolders) {
    const bool is32 = sizeof(void*) == 4;
    // The folder a parent of the opposite bitness would have passed on.
    const std::wstring other = is32 ? L"C:\\Program Files" : L"C:\\Program Files (x86)";
    const std::wstring own = is32 ? L"C:\\Program Files (x86)" : L"C:\\Program Files";
    auto block_with = [&](const std::wstring& program_files) {
        std::wstring block = L"ProgramFiles=" + program_files;
        block += L'\0';
        block += L"PLATFORM_ROOT=" + platform::from_utf8(root());
        block += L'\0';
        block += L'\0';
        return block;
    };
    std::wstring passed = block_with(other);
    EXPECT_EQ(run_helper(L"envcheck ProgramFiles \"" + own + L"\"", passed.data(), CREATE_UNICODE_ENVIRONMENT), 0u);
    // The block holds no ProgramW6432, so the child can only have the value if it was filled in
    // for it.
    EXPECT_EQ(run_helper(L"envcheck ProgramW6432 \"C:\\Program Files\"", passed.data(), CREATE_UNICODE_ENVIRONMENT),
              0u);
    // D:\Apps is neither of the two standard folders, so it must reach the child unchanged.
    std::wstring chosen = block_with(L"D:\\Apps");
    EXPECT_EQ(run_helper(L"envcheck ProgramFiles D:\\Apps", chosen.data(), CREATE_UNICODE_ENVIRONMENT), 0u);
}

}  // namespace
