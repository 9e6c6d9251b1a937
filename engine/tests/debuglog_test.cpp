// Driver logging: the level and folder from the registry, the log line's
// prefix, the tracer and raw dumps.
#include "engine_test_root.h"

#include "debuglog.h"
#include "error.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {
class DebugLogTest : public EngineRootedTest {
protected:
    // A null argument leaves that value out of the registry, which lets a test check the behaviour
    // for a missing level or folder.
    void SetRegistry(const DWORD* level, const char* savePath) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, LLD_REGISTRY_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        if (level)
            RegSetValueExA(key, LLD_DEBUGLEVEL_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(level), 4);
        if (savePath)
            RegSetValueExA(key, LLD_SAVEPATH_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(savePath),
                           DWORD(strlen(savePath) + 1));
        RegCloseKey(key);
    }
    // The level starts at 0, and the settings are loaded only after the test has written its
    // registry values. Changing the registry later has no effect until this runs again.
    void Load() {
        DWORD level = 0;
        ReadDebugLevel(&level);
        InitDebugSettings(LLD_LOG_FILE_NAME, level);
    }
    std::string DriveC() const { return root() + "/drive_c"; }
    // A missing file gives an empty string, so a log that was never written fails the text
    // comparisons instead of stopping the test.
    static std::string Slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};
}  // namespace

TEST_F(DebugLogTest, WithoutALevelNothingIsWritten) {
    Load();
    EXPECT_EQ(DebugClass::GetLevel(), 0u);
    DebugClass::LogToFile("hello\n");
    { InFunction trace("BOOL Probe()"); }
    // Raw dumps obey the same level as the log, so both files must be absent.
    DumpRawData("abc", 3, "BGRaw", 0);
    EXPECT_FALSE(std::filesystem::exists(DriveC() + "/LLDLog.txt"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() + "/BGRaw00.raw"));
}

TEST_F(DebugLogTest, LevelNineWithoutSavePathLogsToTheRootOfC) {
    DWORD nine = 9;
    SetRegistry(&nine, nullptr);
    Load();
    EXPECT_STREQ(DebugClass::GetLogPath(), "C:\\LLDLog.txt");
    DebugClass::LogToFile("value=%u\n", 42u);
    std::string text = Slurp(DriveC() + "/LLDLog.txt");
    // The prefix is three bracketed fields of eight hex digits, ten characters each, with no space
    // before the message.
    std::regex line(R"(^\[[0-9a-f]{8}\]\[[0-9a-f]{8}\]\[[0-9a-f]{8}\]value=42\n$)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    char pid[16];
    snprintf(pid, sizeof(pid), "[%08x]", unsigned(GetCurrentProcessId()));
    // Skips the first ten-character field, so this is the second one, the process id.
    EXPECT_EQ(text.substr(10, 10), pid);
}

TEST_F(DebugLogTest, TracesErrorsAndDumpsGoUnderTheSavePath) {
    DWORD nine = 9;
    // The folder is made beforehand, so the test does not depend on the logger creating it.
    std::filesystem::create_directories(DriveC() + "/Logs");
    SetRegistry(&nine, "C:\\Logs\\");
    Load();
    {
        // Lives in an inner block so that its destructor has written the closing line before the
        // log is read.
        InFunction trace("BOOL %s(%u)", "ExtStartScan", 1u);
        ErrorContainer e;
        e.SetError(104, 2014, 27, "cover open");
    }
    std::string text = Slurp(DriveC() + "/Logs/LLDLog.txt");
    EXPECT_NE(text.find("]=>BOOL ExtStartScan(1)\n"), std::string::npos);
    EXPECT_NE(text.find("]<=BOOL ExtStartScan(1)\n"), std::string::npos);
    EXPECT_NE(text.find("SetError(\nBYTE byShortErrorCode<104>,\nDWORD dwLongErrorCode<2014>,\n"
                        "DWORD dwInternalErrorCode<27>,\nchar pszErrorDescription[ERROR_DESCRIPTION_MAXLENGTH]"
                        "<cover open>)\n"),
              std::string::npos);

    DeleteRawData("SkewRaw", 0);
    // Two dumps under the same name and number must append, giving "abcd". The delete before them
    // removes any earlier content.
    DumpRawData("ab", 2, "SkewRaw", 0);
    DumpRawData("cd", 2, "SkewRaw", 0);
    EXPECT_EQ(Slurp(DriveC() + "/Logs/SkewRaw00.raw"), "abcd");
    DeleteRawData("SkewRaw", 0);
    EXPECT_FALSE(std::filesystem::exists(DriveC() + "/Logs/SkewRaw00.raw"));
}

// Level 8 is just below the level 9 that the other tests use, so this pins the threshold for
// writing files.
TEST_F(DebugLogTest, LevelEightWritesNoFile) {
    DWORD eight = 8;
    SetRegistry(&eight, "C:\\");
    Load();
    { InFunction trace("BOOL Probe()"); }
    DebugClass::LogToFile("never\n");
    DumpRawData("x", 1, "BGRaw", 0);
    EXPECT_FALSE(std::filesystem::exists(DriveC() + "/LLDLog.txt"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() + "/BGRaw00.raw"));
}

TEST_F(DebugLogTest, LongMessageIsCutToOneLine) {
    DWORD nine = 9;
    SetRegistry(&nine, nullptr);
    Load();
    std::string big(3000, 'z');
    DebugClass::LogToFile("%s", big.c_str());
    std::string text = Slurp(DriveC() + "/LLDLog.txt");
    // The limit covers the whole line. With the 30-character prefix, at most 993 of the 3000
    // letters are left.
    EXPECT_EQ(text.size(), 1023u);
}
