// Processes: command-line splitting, CreateProcessW's program search and
// arguments, waitable process handles, exit codes, OpenProcess and
// TerminateProcess for children and for processes that are not ours.
#include <platform/utf.h>
#include <platform/windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_root.h"

namespace fs = std::filesystem;

namespace {

// The macro is used here as UTF-8 text and in install_helper as a path for the host file system.
// Callers put the result in quotes, so a blank in the build path cannot split the program name.
std::wstring helper_path() { return platform::from_utf8(PLATFORM_TEST_HELPER); }

// Reads in binary so every byte is kept, including the NUL separators of /proc/self/cmdline. A
// file that cannot be opened gives an empty string, so a child that wrote nothing shows up as a
// mismatch in the caller.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Copies the result into owned strings before LocalFree releases the array. A failed split gives
// an empty vector, which differs from a line holding one empty argument.
std::vector<std::wstring> argv_of(const wchar_t* line) {
    int argc = -1;
    LPWSTR* argv = CommandLineToArgvW(line, &argc);
    std::vector<std::wstring> out;
    if (!argv) return out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    LocalFree(argv);
    return out;
}

// Holds one child at a time in pi_. A test calls start, then usually finish. A test that closes
// the handles itself must clear pi_ or call start again, or TearDown would close them a second
// time.
class ProcessTest : public RootedTest {
protected:
    // Starts a process; the handles are closed by the fixture.
    bool start(const wchar_t* app, std::wstring line, const wchar_t* cwd = nullptr, DWORD flags = 0) {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // Cleared before the call, so after a failed start TearDown finds null handles rather than
        // those of an earlier child.
        pi_ = PROCESS_INFORMATION{};
        // CreateProcessW takes a writable command line, so the by-value parameter serves as a
        // private buffer. An empty line is passed as null, which is how the failure table gets a
        // call with neither program nor command line.
        return CreateProcessW(app, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                              cwd, &si, &pi_) != FALSE;
    }
    // Waits up to 60 seconds and then reads the exit code. It uses EXPECT because ASSERT needs a
    // function returning void. The handles stay open, so a test can go on examining the ended
    // process.
    DWORD finish() {
        EXPECT_EQ(WaitForSingleObject(pi_.hProcess, 60000), WAIT_OBJECT_0);
        // A starting value no test expects, so a failed query cannot pass for a real exit code.
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(pi_.hProcess, &code));
        return code;
    }
    void TearDown() override {
        if (pi_.hProcess) CloseHandle(pi_.hProcess);
        if (pi_.hThread) CloseHandle(pi_.hThread);
        RootedTest::TearDown();
    }
    // Copies the helper into the machine root under a Windows folder.
    std::string install_helper(const std::string& folder_under_c, const std::string& name) {
        // C: maps to drive_c under the test root, so the folder "Tools" here is C:\Tools to the
        // Windows calls.
        std::string dir = root() + "/drive_c/" + folder_under_c;
        fs::create_directories(dir);
        std::string target = dir + "/" + name;
        fs::copy_file(PLATFORM_TEST_HELPER, target, fs::copy_options::overwrite_existing);
        return target;
    }
    PROCESS_INFORMATION pi_{};
};

TEST(CommandLineToArgv, SplitsByTheWindowsRules) {
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"prog a b c", {L"prog", L"a", L"b", L"c"}},
        {L"\"C:\\Program Files\\x.exe\" arg", {L"C:\\Program Files\\x.exe", L"arg"}},
        {L"prog \"a b\" c", {L"prog", L"a b", L"c"}},
        {L"prog a\\\\\\\"b", {L"prog", L"a\\\"b"}},          // 2n+1 backslashes: n and a literal quote
        {L"prog a\\\\\\\\\"b c\"", {L"prog", L"a\\\\b c"}},  // 2n backslashes: n and a delimiter
        {L"prog a\\b\\c", {L"prog", L"a\\b\\c"}},            // backslashes alone are literal
        {L"prog \"a\\\\\" b", {L"prog", L"a\\", L"b"}},
        {L"prog \"\"", {L"prog", L""}},
        {L"prog a\"b c\"d", {L"prog", L"ab cd"}},
        {L"prog\ttab", {L"prog", L"tab"}},
        {L"prog  a   b  ", {L"prog", L"a", L"b"}},
        {L"  leading", {L"", L"leading"}},                  // leading blanks: an empty program name
        {L"C:\\dir\\prog.exe \\\"x\\\"", {L"C:\\dir\\prog.exe", L"\"x\""}},
    };
    for (const Case& c : cases) EXPECT_EQ(argv_of(c.line), c.args) << c.line;
}

TEST(CommandLineToArgv, EmptyLineGivesTheProgramAndBadArgumentsFail) {
    auto args = argv_of(L"");
    ASSERT_EQ(args.size(), 1u);
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    // The returned length n excludes the terminator, so exactly the path's characters are
    // compared.
    EXPECT_EQ(args[0], std::wstring(self, n));
    SetLastError(0);
    EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CommandLine, OwnCommandLineSplitsBackIntoOurArguments) {
    std::string raw = read_file("/proc/self/cmdline");
    std::vector<std::wstring> expected;
    // Every argument in this file ends with a NUL. Stepping from one NUL to the next keeps empty
    // arguments, and the loop stops after the last terminator without adding an extra one.
    for (size_t pos = 0; pos < raw.size();) {
        size_t end = raw.find('\0', pos);
        expected.push_back(platform::from_utf8(raw.substr(pos, end - pos)));
        pos = end + 1;
    }
    EXPECT_EQ(argv_of(GetCommandLineW()), expected);
    // Decoding the narrow form as UTF-8 must give the wide form back, so both calls describe the
    // same line.
    EXPECT_EQ(platform::from_utf8(GetCommandLineA()), std::wstring(GetCommandLineW()));
}

TEST_F(ProcessTest, ExitCodeReachesBothHandles) {
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" exit 7")) << GetLastError();
    EXPECT_NE(pi_.dwProcessId, 0u);
    EXPECT_EQ(GetProcessId(pi_.hProcess), pi_.dwProcessId);
    EXPECT_EQ(finish(), 7u);
    // The thread handle must become signalled too, since callers may wait on either one.
    EXPECT_EQ(WaitForSingleObject(pi_.hThread, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pi_.hProcess, 0), WAIT_OBJECT_0) << "an ended process stays signalled";
}

// Compares the child's own view of its arguments with the Windows rules. The output has one
// argument per line, so the empty "" argument appears as a blank line, and "trailing\\" arrives
// with a single backslash.
TEST_F(ProcessTest, ArgumentsArriveAsTheCommandLineSplitsThem) {
    std::string out = root() + "/args.txt";
    std::wstring line = L"\"" + helper_path() + L"\" writeargs " + platform::from_utf8(out) +
                        L" plain \"with space\" quote\\\"inside \"trailing\\\\\" \"\" C:\\dir\\file";
    ASSERT_TRUE(start(nullptr, line)) << GetLastError();
    ASSERT_EQ(finish(), 0u);
    EXPECT_EQ(read_file(out), "plain\nwith space\nquote\"inside\ntrailing\\\n\nC:\\dir\\file\n");
}

TEST_F(ProcessTest, ProgramIsFoundByItsExeNameInTheProgramFolder) {
    // The helper sits beside the test program, the first folder searched.
    ASSERT_TRUE(start(nullptr, L"PLATFORM_TEST_HELPER.EXE exit 4")) << GetLastError();
    EXPECT_EQ(finish(), 4u);
}

TEST_F(ProcessTest, ProgramIsFoundThroughAPathPrefix) {
    // The file is installed as mytool but asked for as MyTool.exe, so the lookup has to bridge
    // both the letter case and the missing extension.
    install_helper("Tools", "mytool");
    SetLastError(0);
    // Must fail while C:\Tools is not yet on Path. This shows that the later success comes from
    // the Path entry and not from another searched folder.
    EXPECT_FALSE(start(nullptr, L"MyTool.exe exit 5"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    wchar_t old_path[8192];
    DWORD n = GetEnvironmentVariableW(L"Path", old_path, 8192);
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(SetEnvironmentVariableW(L"Path", (L"C:\\Tools;" + std::wstring(old_path, n)).c_str()));
    bool started = start(nullptr, L"MyTool.exe exit 5");
    // Path is restored before the assertion, because a failing ASSERT leaves the test at once and
    // would leak the changed value into later tests.
    SetEnvironmentVariableW(L"Path", old_path);
    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(finish(), 5u);
}

TEST_F(ProcessTest, ApplicationNameAndQuotedWindowsPathsWithBlanks) {
    install_helper("Program Files/Tool Dir", "helper");
    // With an application name given, the first word of the command line is only the child's
    // argument zero; the program comes from the full path.
    ASSERT_TRUE(start(L"C:\\Program Files\\Tool Dir\\helper.exe", L"helper exit 6")) << GetLastError();
    EXPECT_EQ(finish(), 6u);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    // The quotes keep the blanks inside the program path, and the different case must still reach
    // the same file. start overwrites pi_, which is why the first child's handles were closed
    // above.
    ASSERT_TRUE(start(nullptr, L"\"c:\\program files\\tool dir\\HELPER.exe\" exit 8")) << GetLastError();
    EXPECT_EQ(finish(), 8u);
}

TEST_F(ProcessTest, CurrentFolderIsAWindowsPath) {
    fs::create_directories(root() + "/drive_c/Work Dir");
    std::string out = root() + "/cwd.txt";
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" writecwd " + platform::from_utf8(out), L"C:\\work dir"))
        << GetLastError();
    ASSERT_EQ(finish(), 0u);
    // Both sides are resolved to real paths, since the folder was requested as "work dir" but
    // created as "Work Dir", and the root may itself contain links.
    EXPECT_EQ(fs::canonical(read_file(out)), fs::canonical(root() + "/drive_c/Work Dir"));
}

// Each row fails for one reason: program not found by search, program not found by full path,
// missing working folder, unsupported flag, nothing to run. The middle rows use a valid helper so
// that only the folder or the flag can be at fault.
TEST_F(ProcessTest, StartFailuresGiveWindowsErrors) {
    struct Case {
        const wchar_t* app;
        std::wstring line;
        const wchar_t* cwd;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {nullptr, L"no_such_program.exe", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {L"C:\\Missing\\x.exe", L"x", nullptr, 0, ERROR_FILE_NOT_FOUND},
        {nullptr, L"\"" + helper_path() + L"\" exit 0", L"C:\\No Such Folder", 0, ERROR_DIRECTORY},
        {nullptr, L"\"" + helper_path() + L"\" exit 0", nullptr, CREATE_SUSPENDED, ERROR_NOT_SUPPORTED},
        {nullptr, L"", nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_FALSE(start(c.app, c.line, c.cwd, c.flags)) << c.line;
        EXPECT_EQ(GetLastError(), c.error) << c.line;
    }
}

TEST_F(ProcessTest, RunningProcessIsStillActiveUntilTerminated) {
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" sleep 120000")) << GetLastError();
    // Starts at zero so that STILL_ACTIVE can only have come from the call.
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(pi_.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(pi_.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(WaitForSingleObject(pi_.hThread, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(TerminateProcess(pi_.hProcess, 42));
    // Termination may complete after the call returns, so finish waits for the process before
    // reading the code.
    EXPECT_EQ(finish(), 42u);
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(pi_.hProcess, 1)) << "an ended process cannot be terminated";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(ProcessTest, OpenProcessSharesTheChildAndChecksAccess) {
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" sleep 120000")) << GetLastError();
    // This handle carries the right to wait and nothing else, so reading the exit code and
    // terminating must both be refused while the child runs on.
    HANDLE sync_only = OpenProcess(SYNCHRONIZE, FALSE, pi_.dwProcessId);
    ASSERT_NE(sync_only, nullptr) << GetLastError();
    DWORD code = 0;
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeProcess(sync_only, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(TerminateProcess(sync_only, 1));

    HANDLE query = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pi_.dwProcessId);
    ASSERT_NE(query, nullptr);
    // The child is ended through its original handle, and the separately opened ones must see both
    // the signal and the code 9.
    ASSERT_TRUE(TerminateProcess(pi_.hProcess, 9));
    EXPECT_EQ(WaitForSingleObject(sync_only, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(query, &code));
    EXPECT_EQ(code, 9u);
    CloseHandle(sync_only);
    CloseHandle(query);
}

TEST_F(ProcessTest, OpenProcessOfMissingProcessesFails) {
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" exit 0")) << GetLastError();
    DWORD pid = pi_.dwProcessId;
    finish();
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    // Cleared because the handles were closed by hand and TearDown would close them again.
    pi_ = PROCESS_INFORMATION{};
    // With every handle closed the ended child is gone, as on Windows.
    for (DWORD id : {pid, 0u}) {
        // Reset for each id, so the error checked belongs to this call. Id 0 is never a process
        // that can be opened.
        SetLastError(0);
        EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, id), nullptr) << id;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << id;
    }
}

TEST_F(ProcessTest, ChildIsReapedWhenItsHandlesCloseFirst) {
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" sleep 200")) << GetLastError();
    // A zombie still has its /proc entry, so the entry disappearing proves the child was reaped
    // and not merely ended. The loop below polls for up to 600 times 100 ms, about a minute.
    std::string proc = "/proc/" + std::to_string(pi_.dwProcessId);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
    pi_ = PROCESS_INFORMATION{};
    // Gone altogether once it ends: no zombie is left behind.
    for (int i = 0; i < 600 && fs::exists(proc); ++i) Sleep(100);
    EXPECT_FALSE(fs::exists(proc));
}

TEST_F(ProcessTest, ProcessesThatAreNotOurChildrenAreWaitable) {
    std::string out = root() + "/orphan.txt";
    ASSERT_TRUE(start(nullptr, L"\"" + helper_path() + L"\" orphan " + platform::from_utf8(out))) << GetLastError();
    ASSERT_EQ(finish(), 0u);
    // The id is read only after the helper has exited, when its output file is complete. The
    // process it names is the one left running.
    DWORD pid = static_cast<DWORD>(std::stoul(read_file(out)));

    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(h, nullptr) << GetLastError();
    // Opened before the termination and never used for it, so it shows what a handle knows when it
    // did not ask for the exit code itself.
    HANDLE other = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(other, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetProcessId(h), pid);
    EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(TerminateProcess(h, 77));
    EXPECT_EQ(WaitForSingleObject(h, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(other, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(h, &code));
    EXPECT_EQ(code, 77u) << "the code asked for through this handle";
    ASSERT_TRUE(GetExitCodeProcess(other, &code));
    EXPECT_EQ(code, 0u) << "the status of a process that is not our child is unknown";
    CloseHandle(h);
    CloseHandle(other);
}

TEST(CurrentProcess, PseudoHandleAnswersForThisProcess) {
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
    // The machine stands for 64-bit Windows: a 32-bit process runs under WOW64.
    const BOOL expected = sizeof(void*) == 4 ? TRUE : FALSE;
    // Set to the opposite of the expected answer, so a call that succeeds without writing the
    // result is caught.
    BOOL wow = !expected;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_EQ(wow, expected);
    // The same answer through a real handle, read from the program's image.
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    wow = !expected;
    ASSERT_TRUE(IsWow64Process(self, &wow));
    EXPECT_EQ(wow, expected);
    CloseHandle(self);
    SetLastError(0);
    // A value this test never obtained from any call stands in for a bad handle.
    EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(0x7ffc), &wow));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
