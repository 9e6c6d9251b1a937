// Private-profile (INI) files: lookup, listing, truncation, numbers,
// rewriting in the file's own encoding.
#include <platform/windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_root.h"

namespace fs = std::filesystem;

namespace {

// Checks the private-profile calls from both sides of one file. put and get handle its raw bytes
// through the host path under root(), while read, list and the direct API calls reach it as
// C:\Cfg\test.ini, so a test can seed bytes and query them, or write through the API and compare
// the exact bytes. Tests that write without calling put first rely on the file not existing when
// they start.
class ProfileTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // The folder has to exist beforehand: an ofstream creates no folders, and the API refuses
        // a path whose folder is missing.
        fs::create_directories(root() + "/drive_c/Cfg");
    }
    std::string file(const std::string& name = "test.ini") const { return root() + "/drive_c/Cfg/" + name; }
    void put(const std::string& bytes, const std::string& name = "test.ini") {
        // Binary mode keeps line ends and embedded NULs as given. The temporary stream closes at
        // the end of the statement, so the bytes are in the file before the next API call.
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string get(const std::string& name = "test.ini") {
        std::ifstream in(file(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Builds the result from the returned count, not from the terminator, so a wrong count shows
    // up as a wrong string.
    static std::wstring read(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"<none>",
                             DWORD size = 256, DWORD* result = nullptr) {
        std::vector<wchar_t> buf(size + 1, L'#');
        DWORD n = GetPrivateProfileStringW(section, key, def, buf.data(), size, kPath);
        if (result) *result = n;
        return std::wstring(buf.data(), n);
    }
    // The raw buffer of a list answer, NULs included.
    static std::wstring list(const wchar_t* section, DWORD size, DWORD* result) {
        // The # fill makes places the call left untouched differ from the NULs it wrote.
        std::vector<wchar_t> buf(size, L'#');
        *result = GetPrivateProfileStringW(section, nullptr, L"", buf.data(), size, kPath);
        return std::wstring(buf.data(), size);
    }
    static constexpr const wchar_t* kPath = L"C:\\Cfg\\test.ini";
};

const char kSample[] =
    "; settings\r\n"
    "[General]\r\n"
    "Name = Scanner One  \r\n"
    "Quoted=\"  spaced value  \"\r\n"
    "Single='x'\r\n"
    "Count=42\r\n"
    "Negative=-17\r\n"
    "Digits=12abc\r\n"
    "Empty=\r\n"
    "Word=abc\r\n"
    "\r\n"
    "[Paths]\r\n"
    "Data=C:\\ProgramData\r\n";

TEST_F(ProfileTest, LooksUpValuesWithoutRegardToCase) {
    put(kSample);
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* expected;
    } cases[] = {
        {L"General", L"Name", L"Scanner One"},
        {L"GENERAL", L"name", L"Scanner One"},
        {L"general", L"Quoted", L"  spaced value  "},
        {L"General", L"Single", L"x"},
        {L"General", L"Empty", L""},
        {L"Paths", L"DATA", L"C:\\ProgramData"},
        {L"General", L"Missing", L"<none>"},
        {L"NoSection", L"Name", L"<none>"},
        {L"Paths", L"Name", L"<none>"},
    };
    // An empty value is still a value, so Empty gives "" and not the default. Name under Paths
    // gives the default because a key is sought only in its own section.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.section) + L"/" + c.key));
        EXPECT_EQ(read(c.section, c.key), c.expected);
    }
    // The default loses its trailing blanks; a missing default is empty.
    EXPECT_EQ(read(L"General", L"Missing", L"dflt   "), L"dflt");
    EXPECT_EQ(read(L"General", L"Missing", nullptr), L"");
    // A missing file gives the default and says so.
    wchar_t buf[16];
    EXPECT_EQ(GetPrivateProfileStringW(L"a", L"b", L"def", buf, 16, L"C:\\Cfg\\none.ini"), 3u);
    EXPECT_STREQ(buf, L"def");
    // The returned 3 is just the length of "def", so only the last error tells a missing file from
    // a missing key.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(ProfileTest, TruncationFollowsTheWindowsCounts) {
    put(kSample);
    DWORD n = 0;
    EXPECT_EQ(read(L"General", L"Name", L"", 6, &n), L"Scann");
    EXPECT_EQ(n, 5u);  // size - 1
    // Size 12 holds the 11 characters and the NUL exactly. The count is again size - 1, so by
    // itself it cannot tell a full fit from a cut.
    EXPECT_EQ(read(L"General", L"Name", L"", 12, &n), L"Scanner One");
    EXPECT_EQ(n, 11u);

    // Section names: each NUL-terminated, one more NUL at the end.
    std::wstring all = list(nullptr, 32, &n);
    // General and its NUL take 8, Paths and its NUL take 6, which makes 14; the closing NUL is not
    // counted.
    EXPECT_EQ(n, 14u);
    EXPECT_EQ(all.substr(0, 15), std::wstring(L"General\0Paths\0\0", 15));
    // Too small: the last string is cut, two NULs end it, and size - 2 comes back.
    all = list(nullptr, 10, &n);
    EXPECT_EQ(n, 8u);
    // Of 10 places, 8 go to General and its NUL and 2 to the ending, so nothing of Paths remains.
    EXPECT_EQ(all, std::wstring(L"General\0\0\0", 10));

    std::wstring keys = list(L"general", 128, &n);
    // The length is given because construction from the bare literal would stop at the first NUL.
    // The eight names with their NULs make 52, and the closing NUL is the 53rd.
    std::wstring expected(L"Name\0Quoted\0Single\0Count\0Negative\0Digits\0Empty\0Word\0\0", 53);
    EXPECT_EQ(n, 52u);
    EXPECT_EQ(keys.substr(0, 53), expected);
    keys = list(L"NoSection", 8, &n);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(keys.substr(0, 2), std::wstring(L"\0\0", 2));

    wchar_t section[64];
    n = GetPrivateProfileSectionW(L"paths", section, 64, kPath);
    // The line has 19 characters, so n is 20 with its NUL, and n + 1 takes in the closing one.
    EXPECT_EQ(std::wstring(section, n + 1), std::wstring(L"Data=C:\\ProgramData\0\0", 21));
}

TEST_F(ProfileTest, IntegersReadLeadingDigits) {
    put(kSample);
    // A 0x, 0o or 0b prefix names the base.
    ASSERT_TRUE(WritePrivateProfileStringW(L"General", L"Hex", L"0x1fz", kPath));
    ASSERT_TRUE(WritePrivateProfileStringW(L"General", L"Octal", L"-0o17", kPath));
    ASSERT_TRUE(WritePrivateProfileStringW(L"General", L"Binary", L"0b101", kPath));
    struct Case {
        const wchar_t* key;
        INT def;
        INT expected;
    } cases[] = {
        {L"Count", 0, 42}, {L"Negative", 0, -17}, {L"Digits", 0, 12}, {L"Word", 9, 0},
        {L"Empty", 7, 7},  {L"Missing", -5, -5},  {L"Single", 3, 0},
        {L"Hex", 0, 31},   {L"Octal", 0, -15},    {L"Binary", 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        // The cast brings negative results back from the unsigned return type.
        EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(L"General", c.key, c.def, kPath)), c.expected);
    }
}

TEST_F(ProfileTest, WritingCreatesReplacesAndDeletes) {
    EXPECT_TRUE(WritePrivateProfileStringW(L"Device", L"Skew", L"1", kPath));
    EXPECT_EQ(get(), "[Device]\r\nSkew=1\r\n");
    EXPECT_TRUE(WritePrivateProfileStringW(L"DEVICE", L"Eject", L"-3", kPath));
    EXPECT_TRUE(WritePrivateProfileStringW(L"device", L"skew", L"0", kPath));
    EXPECT_TRUE(WritePrivateProfileStringW(L"Other", L"Key", L"v w", kPath));
    // Replacing skew keeps the key's first spelling and its place before Eject; a new key goes to
    // the end of its section.
    EXPECT_EQ(get(), "[Device]\r\nSkew=0\r\nEject=-3\r\n[Other]\r\nKey=v w\r\n");
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(L"Device", L"Eject", 0, kPath)), -3);

    EXPECT_TRUE(WritePrivateProfileStringW(L"Device", L"Skew", nullptr, kPath));
    EXPECT_EQ(get(), "[Device]\r\nEject=-3\r\n[Other]\r\nKey=v w\r\n");
    // A null value deletes one key; a null key deletes the section with its header.
    EXPECT_TRUE(WritePrivateProfileStringW(L"device", nullptr, nullptr, kPath));
    EXPECT_EQ(get(), "[Other]\r\nKey=v w\r\n");
    // Deleting what is not there changes nothing and succeeds.
    EXPECT_TRUE(WritePrivateProfileStringW(L"Gone", L"Key", nullptr, kPath));
    EXPECT_TRUE(WritePrivateProfileStringW(L"Gone", nullptr, nullptr, kPath));
    EXPECT_EQ(get(), "[Other]\r\nKey=v w\r\n");

    // Replaces the whole body but keeps the header's spelling. The ninth character is the
    // literal's own NUL, which ends the list.
    EXPECT_TRUE(WritePrivateProfileSectionW(L"other", std::wstring(L"A=1\0B=2\0", 9).c_str(), kPath));
    EXPECT_EQ(get(), "[Other]\r\nA=1\r\nB=2\r\n");

    EXPECT_FALSE(WritePrivateProfileStringW(L"S", L"K", L"V", L"C:\\NoFolder\\x.ini"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(WritePrivateProfileStringW(nullptr, L"K", L"V", kPath));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // No temporary files are left beside the file.
    size_t entries = 0;
    for (auto& e : fs::directory_iterator(root() + "/drive_c/Cfg")) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u);
}

TEST_F(ProfileTest, RewritesKeepTheFileEncoding) {
    // Strings with embedded NULs need explicit lengths: the added UTF-16 line is five units, or 10
    // bytes, which takes 22 to 32.
    struct Case {
        std::string before;
        std::string after;
    } cases[] = {
        // UTF-16LE with a byte-order mark.
        {std::string("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\xE9\0\r\0\n\0", 22),
         std::string("\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0\xE9\0\r\0\n\0N\0=\0\x3A\x04\r\0\n\0", 32)},
        // UTF-8 with a byte-order mark.
        {"\xEF\xBB\xBF[S]\r\nK=\xC3\xA9\r\n", "\xEF\xBB\xBF[S]\r\nK=\xC3\xA9\r\nN=\xD0\xBA\r\n"},
        // Plain text with Linux line ends stays so.
        {"[S]\nK=\xC3\xA9\n", "[S]\nK=\xC3\xA9\nN=\xD0\xBA\n"},
        // Not UTF-8: read and written back as Latin-1.
        {"[S]\r\nK=\xE9\r\n", "[S]\r\nK=\xE9\r\nN=?\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.before));
        put(c.before);
        // Each input spells the same character in its own encoding, so this shows that the
        // encoding was recognised before the rewrite.
        EXPECT_EQ(read(L"S", L"K"), L"\u00e9");
        EXPECT_TRUE(WritePrivateProfileStringW(L"S", L"N", L"\u043a", kPath));
        // The added line takes the file's encoding and line ends. Latin-1 has no U+043A, so a
        // question mark is stored.
        EXPECT_EQ(get(), c.after);
    }
}

// If two writers started from the same old contents, the later one would drop the other's key; all
// 100 distinct keys must survive.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKeys) {
    constexpr int kThreads = 4, kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kKeys; ++i) {
                std::wstring key = L"K" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                WritePrivateProfileStringW(L"Shared", key.c_str(), std::to_wstring(i).c_str(), kPath);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            std::wstring key = L"K" + std::to_wstring(t) + L"_" + std::to_wstring(i);
            // The default -1 lies outside the written values 0 to 24, so a lost key cannot pass
            // for a stored one.
            EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(L"Shared", key.c_str(), -1, kPath)), i);
        }
    }
}

TEST_F(ProfileTest, BareFileNamesLiveInTheWindowsFolder) {
    EXPECT_TRUE(WritePrivateProfileStringW(L"S", L"K", L"V", L"bare.ini"));
    EXPECT_TRUE(fs::exists(root() + "/drive_c/Windows/bare.ini"));
    wchar_t buf[8];
    // The other spelling must find the same file, even where the host's file names are
    // case-sensitive.
    EXPECT_EQ(GetPrivateProfileStringW(L"S", L"K", L"", buf, 8, L"BARE.INI"), 1u);
    EXPECT_STREQ(buf, L"V");
}

}  // namespace
