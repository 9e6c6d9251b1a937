// The plug-in's Win32 helpers: the command line and results of a started
// program, waiting with and without a limit, WOW64 and the maker's folders.
#include "win32_utils.h"

#include <platform/files.h>

#include "../../platform/tests/test_root.h"

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

class Win32Utils : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        std::filesystem::create_directories(drive_c() + "/Tools");
        // Copied without an extension, although the tests start it as C:\Tools\prog.exe.
        std::filesystem::copy_file(CHILD_PROGRAM, drive_c() + "/Tools/prog");
    }
    // A missing file reads as an empty string, so a child that never ran cannot match an expected
    // line.
    std::wstring CommandLineSeen() {
        std::wifstream in(drive_c() + "/Tools/cmdline.txt");
        std::wstringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Win32Utils, RunProcessAndWaitBuildsTheCommandLineFromTheFileNameAndReturnsTheExitCode) {
    struct Case {
        const wchar_t* arguments;
        const wchar_t* commandLine;
        DWORD exitCode;
    };
    // The program name and the arguments end up with exactly one blank between them, whether or
    // not the caller brings one, and empty arguments leave no trailing blank.
    const Case cases[] = {
        {L"7", L"prog.exe 7", 7},
        {L" 9", L"prog.exe 9", 9},
        {L"", L"prog.exe", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "arguments '" << c.arguments << "'");
        EXPECT_EQ(RunProcessAndWait(L"C:\\Tools\\prog.exe", L"C:\\Tools", c.arguments, 0, -1), c.exitCode);
        EXPECT_EQ(CommandLineSeen(), c.commandLine);
    }
}

TEST_F(Win32Utils, RunProcessAndWaitGivesTheStartErrorForAMissingProgram) {
    // The start error comes back in the same DWORD as an exit code, so 2 can mean either this
    // error or a program that exited with 2.
    EXPECT_EQ(RunProcessAndWait(L"C:\\Tools\\missing.exe", L"C:\\Tools", L"1", 0, -1), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_FALSE(std::filesystem::exists(drive_c() + "/Tools/cmdline.txt"));
}

TEST_F(Win32Utils, RunProcessAndWaitLeavesAProgramRunningPastItsTimeOutAndSaysSo) {
    const std::string hold = drive_c() + "/Tools/hold";
    // The child keeps running while this file exists, so a limit of 0 is sure to run out before it
    // can exit with 3.
    std::ofstream(hold).close();
    EXPECT_EQ(RunProcessAndWait(L"C:\\Tools\\prog.exe", L"C:\\Tools", L"3", 0, 0), DWORD{STILL_ACTIVE});
    // The program goes on: it is waited for again, now without a limit, by
    // name through a second start once the first is released.
    std::filesystem::remove(hold);
    EXPECT_EQ(RunProcessAndWait(L"C:\\Tools\\prog.exe", L"C:\\Tools", L"4", 0, -1), 4u);
}

TEST_F(Win32Utils, MakerFoldersSitUnderTheKnownFoldersAndEndInABackslash) {
    wchar_t common[MAX_PATH] = {};
    wchar_t program[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, 0, common), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, program), S_OK);
    struct Case {
        bool commonFiles;
        const wchar_t* sub;
        std::wstring expected;
    };
    // An empty subfolder still gets its own backslash, hence the two at the end of the last row.
    const Case cases[] = {
        {true, nullptr, std::wstring(common) + L"\\Lumeran\\"},
        {false, L"PX4820", std::wstring(program) + L"\\Lumeran\\PX4820\\"},
        {false, L"", std::wstring(program) + L"\\Lumeran\\\\"},
    };
    for (const Case& c : cases) {
        // Starts as a text no helper produces, so one that returns true without writing the path
        // is caught.
        std::wstring path = L"unchanged";
        bool built = c.commonFiles ? GetCommonFilesPath(path) : GetProgramFilesPath(c.sub, path);
        EXPECT_TRUE(built);
        EXPECT_EQ(path, c.expected);
    }
    EXPECT_EQ(std::wstring(program), L"C:\\Program Files");
}

// Follows the system call's two ways of counting: the folder has 19 characters, so a short buffer
// gets 20, with the terminator, and success gets 19, without it.
UINT WINAPI Wow64FolderFound(LPWSTR buffer, UINT size) {
    const wchar_t folder[] = L"C:\\Windows\\SysWOW64";
    if (size < std::size(folder)) return UINT(std::size(folder));
    std::copy(std::begin(folder), std::end(folder), buffer);
    return UINT(std::size(folder) - 1);
}
UINT WINAPI Wow64FolderNotImplemented(LPWSTR, UINT) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}
UINT WINAPI Wow64FolderAccessDenied(LPWSTR, UINT) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

TEST_F(Win32Utils, IsWow64FollowsTheSystemsWow64FolderQuery) {
    struct Case {
        const char* name;
        Wow64DirectoryQuery query;
        bool wow64;
    };
    // Only a missing export or ERROR_CALL_NOT_IMPLEMENTED means no WOW64; another error still
    // shows that the query exists.
    const Case cases[] = {
        {"no such export", nullptr, false},
        {"a system without the 32-bit subsystem", Wow64FolderNotImplemented, false},
        {"the folder is there", Wow64FolderFound, true},
        {"any other failure", Wow64FolderAccessDenied, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverrideWow64DirectoryQuery(true, c.query);
        EXPECT_EQ(IsWow64(), c.wow64);
    }
    // The override outlives the test unless it is taken back here.
    OverrideWow64DirectoryQuery(false, nullptr);
}

}  // namespace
