// Windows paths on the machine root: drives, case-insensitive names, "..",
// long and invalid names, network and device paths, known folders.
#include <platform/windows.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "test_root.h"

namespace fs = std::filesystem;

namespace {

// Saves the working directory before a test and puts it back afterwards. That directory belongs to
// the whole process, so a test that moves it would otherwise change how relative paths resolve in
// the tests that run later in the same process.
class PathsTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        saved_cwd_ = buf;
    }
    void TearDown() override {
        // Step out of the test's folders before the base class does its own teardown.
        ASSERT_EQ(chdir(saved_cwd_.c_str()), 0);
        RootedTest::TearDown();
    }
    // Gives the host path of a name below the root, spelled exactly as passed. Checks made through
    // it use std::filesystem, so they do not depend on the path translation being tested.
    std::string under(const std::string& rel) const { return root() + "/" + rel; }
    // Creates a file through the API and reports where it landed.
    bool create(const std::wstring& path) {
        // CREATE_ALWAYS also succeeds on a file that already exists, so a true result alone does
        // not prove the file is new. On failure nothing else is called before the return, which
        // leaves the last error for the caller to read.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }
    // Returns the normalised path as text. On success the API's count leaves out the terminator,
    // so it is the string's length; zero means failure and becomes "<error>", which cannot be
    // mistaken for a path because '<' is not valid in a name.
    std::wstring full(const std::wstring& path) {
        wchar_t buf[MAX_PATH * 2];
        DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buf, nullptr);
        return n ? std::wstring(buf, n) : L"<error>";
    }

private:
    std::string saved_cwd_;
};

TEST_F(PathsTest, WindowsPathsLandUnderTheDriveFolder) {
    // CreateFileW does not make parent folders, so these must exist first. Their mixed case
    // matters too: the differently cased spellings in the table have to find these folders on a
    // case-sensitive host.
    fs::create_directories(under("drive_c/Program Files/Common Files/Vendor"));
    fs::create_directories(under("drive_d"));
    struct Case {
        const wchar_t* windows;
        const char* linux_rel;
    } cases[] = {
        {L"C:\\x.txt", "drive_c/x.txt"},
        {L"c:/x.txt", "drive_c/x.txt"},
        {L"C:\\\\x.txt", "drive_c/x.txt"},
        {L"\\\\?\\C:\\x.txt", "drive_c/x.txt"},
        {L"C:\\PROGRAM FILES\\common files\\VENDOR\\a.ini", "drive_c/Program Files/Common Files/Vendor/a.ini"},
        {L"C:\\program files/Common Files\\vendor/b.ini", "drive_c/Program Files/Common Files/Vendor/b.ini"},
        {L"C:\\a\\..\\x.txt", "drive_c/x.txt"},
        {L"C:\\.\\x.txt", "drive_c/x.txt"},
        {L"C:\\Program Files.\\Common Files\\Vendor\\c.ini", "drive_c/Program Files/Common Files/Vendor/c.ini"},
        {L"C:\\name. . ", "drive_c/name"},
        {L"D:\\y.bin", "drive_d/y.bin"},
        {L"\\rooted.txt", "drive_c/rooted.txt"},
    };
    // Some cases are less plain than they look. "C:\a\..\x.txt" works although "a" does not exist,
    // because ".." is resolved on the text. "C:\name. . " loses its trailing dots and spaces and
    // becomes "name". "\rooted.txt" names no drive and takes the current one, expected to be C.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linux_rel);
        ASSERT_TRUE(create(c.windows)) << GetLastError();
        EXPECT_TRUE(fs::is_regular_file(under(c.linux_rel)));
        // Several cases share drive_c/x.txt, so a leftover file would let a later case pass
        // without landing there itself.
        fs::remove(under(c.linux_rel));
    }
}

TEST_F(PathsTest, ExistingNamesMatchWithoutRegardToCase) {
    fs::create_directories(under("drive_c/Data"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back.
    std::ofstream(under("drive_c/Data/Config.INI")) << "payload";
    HANDLE h = CreateFileW(L"c:\\DATA\\config.ini", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buf[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &got, nullptr));
    // ReadFile adds no terminator, so the string is built from the byte count, 7 for "payload".
    EXPECT_EQ(std::string(buf, got), "payload");
    CloseHandle(h);
    // A new name is created as spelled, inside the existing folder.
    ASSERT_TRUE(create(L"C:\\DATA\\New.Txt"));
    EXPECT_TRUE(fs::exists(under("drive_c/Data/New.Txt")));
    // Linux would allow DATA beside Data, so this shows that no second folder was made.
    EXPECT_FALSE(fs::exists(under("drive_c/DATA")));
}

TEST_F(PathsTest, WindowsPathsNeverLeaveTheMachineRoot) {
    // A ".." at the drive root is dropped. In the third path the first ".." cancels "a", the next
    // two are dropped, then "b" is cancelled and the last ".." is dropped, leaving C:\escaped.txt.
    const wchar_t* escapes[] = {L"C:\\..\\..\\..\\escaped.txt", L"C:/../escaped.txt",
                                L"C:\\a\\..\\..\\..\\b\\..\\..\\escaped.txt", L"\\..\\..\\escaped.txt",
                                L"\\\\?\\C:\\..\\..\\escaped.txt"};
    for (const wchar_t* p : escapes) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p)));
        EXPECT_EQ(full(p), L"C:\\escaped.txt");
        ASSERT_TRUE(create(p));
        EXPECT_TRUE(fs::exists(under("drive_c/escaped.txt")));
        // The root itself is one level above drive_c, which is where the file would land if a
        // single surplus ".." were honoured.
        EXPECT_FALSE(fs::exists(under("escaped.txt")));
        fs::remove(under("drive_c/escaped.txt"));
    }
    // The real /etc/passwd is never reached through a drive path.
    HANDLE h = CreateFileW(L"C:\\..\\..\\etc\\passwd", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    // The path shrinks to C:\etc\passwd. The folder "etc" is missing from the drive, hence the
    // path error and not the file error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathsTest, BadPathsFailWithTheWindowsError) {
    std::wstring too_long = L"C:\\";
    for (int i = 0; i < 30; ++i) too_long += L"folder-name\\";
    // The length is 3 + 30 * 12 + 5 = 368 characters, beyond MAX_PATH, while each single name
    // stays short.
    too_long += L"f.txt";
    // The 256-character name is one over the limit of 255 for a component, yet its whole path is
    // 259 characters and fits MAX_PATH with the terminator, so that case tests the name limit
    // alone. The "\x01" literal is kept apart from "b" because a hex escape would otherwise take
    // in the "b" as another digit.
    struct Case {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {L"", ERROR_PATH_NOT_FOUND},
        {L"C:\\a<b", ERROR_INVALID_NAME},
        {L"C:\\a>b", ERROR_INVALID_NAME},
        {L"C:\\a|b", ERROR_INVALID_NAME},
        {L"C:\\a\"b", ERROR_INVALID_NAME},
        {L"C:\\a*b", ERROR_INVALID_NAME},
        {L"C:\\a?b", ERROR_INVALID_NAME},
        {L"C:\\dir:stream", ERROR_INVALID_NAME},
        {std::wstring(L"C:\\a\x01") + L"b", ERROR_INVALID_NAME},
        {L"C:\\" + std::wstring(256, L'n'), ERROR_FILENAME_EXCED_RANGE},
        {too_long, ERROR_FILENAME_EXCED_RANGE},
        {L"\\\\server\\share\\file.txt", ERROR_BAD_PATHNAME},
        {L"//server/share/file.txt", ERROR_BAD_PATHNAME},
        {L"\\\\?\\UNC\\server\\share\\file.txt", ERROR_BAD_PATHNAME},
        {L"C:\\missing\\file.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        // Clears the value left by the previous case, which may be the very error expected here.
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(create(c.path));
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    // A null path is a bad parameter, unlike the empty string above, which is reported as a path
    // not found.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(PathsTest, LongPrefixLiftsTheLengthLimit) {
    std::wstring folder = L"C:\\";
    for (int i = 0; i < 30; ++i) folder += L"folder-name\\";
    std::wstring file = folder + L"f.txt";
    EXPECT_FALSE(create(file));
    // The folders do not exist yet either, so the length error must win over the missing path.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILENAME_EXCED_RANGE));
    // Makes the whole chain of folders, which CreateFileW would not do. It returns an error code,
    // not a BOOL, so success is ERROR_SUCCESS.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, (L"\\\\?\\" + folder).c_str(), nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(create(L"\\\\?\\" + file));
    EXPECT_NE(GetFileAttributesW((L"\\\\?\\" + file).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(PathsTest, DevicePathsAreNotFiles) {
    // The "\\?\" prefix is shared with long drive paths, so what follows it decides: a drive and a
    // backslash mean a file path, while the usb name here is a device. "\\.\C:" likewise names the
    // volume and not the folder drive_c.
    for (const wchar_t* p : {L"\\\\.\\usbscan0", L"\\\\?\\usb#vid_1234&pid_5678#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                             L"\\\\.\\C:"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(p)));
        // No device of that name exists on this machine.
        EXPECT_EQ(CreateFileW(p, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(GetFileAttributesW(p), INVALID_FILE_ATTRIBUTES);
        // The two calls differ on purpose: opening reports a missing device as a file not found,
        // while asking for attributes reports a path not found.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    }
}

TEST_F(PathsTest, LinuxAbsolutePathsPassThrough) {
    std::string linux_path = root() + "/outside-drive.txt";
    // Widens byte by byte, which is right as long as the root path is ASCII.
    std::wstring wide(linux_path.begin(), linux_path.end());
    ASSERT_TRUE(create(wide));
    EXPECT_TRUE(fs::exists(linux_path));
    // A leading "/" marks a host path, so no drive is added and the slashes stay; a leading
    // backslash would mean the root of the current drive.
    EXPECT_EQ(full(wide), wide);
}

TEST_F(PathsTest, RelativePathsFollowTheCurrentFolder) {
    fs::create_directories(under("drive_c/Work/Sub"));
    ASSERT_TRUE(SetCurrentDirectoryW(L"c:\\work\\SUB"));
    wchar_t buf[MAX_PATH];
    DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    // The folder is reported with the case it has on disk, not the case passed in.
    EXPECT_EQ(std::wstring(buf, n), L"C:\\Work\\Sub");
    // On success the count leaves out the terminator, but the size needed includes it: 11
    // characters for C:\Work\Sub, so 12.
    EXPECT_EQ(GetCurrentDirectoryW(3, buf), n + 1);  // too small: the size needed

    ASSERT_TRUE(create(L"rel.txt"));
    EXPECT_TRUE(fs::exists(under("drive_c/Work/Sub/rel.txt")));
    ASSERT_TRUE(create(L"..\\up.txt"));
    EXPECT_TRUE(fs::exists(under("drive_c/Work/up.txt")));
    ASSERT_TRUE(create(L"\\top.txt"));
    EXPECT_TRUE(fs::exists(under("drive_c/top.txt")));
    // With no separator after the colon, the name is relative to the current folder on C and not
    // to the root of the drive.
    ASSERT_TRUE(create(L"C:drive-relative.txt"));
    EXPECT_TRUE(fs::exists(under("drive_c/Work/Sub/drive-relative.txt")));

    // The current folder is two levels deep, so two of the four ".." are used and the other two
    // are dropped.
    EXPECT_EQ(full(L"..\\..\\..\\..\\a.txt"), L"C:\\a.txt");
    LPWSTR part = nullptr;
    n = GetFullPathNameW(L"x\\name.ini", MAX_PATH, buf, &part);
    ASSERT_EQ(std::wstring(buf, n), L"C:\\Work\\Sub\\x\\name.ini");
    ASSERT_NE(part, nullptr);
    // The pointer refers into buf, so it is good only until buf is written again. The folder "x"
    // does not exist; the call works on the text alone.
    EXPECT_STREQ(part, L"name.ini");
    n = GetFullPathNameW(L"folder\\", MAX_PATH, buf, &part);
    EXPECT_EQ(std::wstring(buf, n), L"C:\\Work\\Sub\\folder\\");
    // A path ending in a backslash has no file part. The pointer was set by the call before, so
    // null here proves it was cleared.
    EXPECT_EQ(part, nullptr);

    EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\NoSuchFolder"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\Work\\Sub\\rel.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
}

TEST_F(PathsTest, KnownFoldersAreFixedFoldersUnderTheRoot) {
    struct Case {
        int csidl;
        const KNOWNFOLDERID* id;
        const wchar_t* path;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, &FOLDERID_ProgramData, L"C:\\ProgramData"},
        // A 32-bit process is given the (x86) program folders, as under WOW64.
        {CSIDL_PROGRAM_FILES_COMMON, &FOLDERID_ProgramFilesCommon,
         sizeof(void*) == 4 ? L"C:\\Program Files (x86)\\Common Files" : L"C:\\Program Files\\Common Files"},
        {CSIDL_PROGRAM_FILES_COMMONX86, &FOLDERID_ProgramFilesCommonX86, L"C:\\Program Files (x86)\\Common Files"},
        {CSIDL_COMMON_DOCUMENTS, &FOLDERID_PublicDocuments, L"C:\\Users\\Public\\Documents"},
        {CSIDL_SYSTEM, &FOLDERID_System, L"C:\\Windows\\System32"},
        {CSIDL_SYSTEMX86, &FOLDERID_SystemX86, L"C:\\Windows\\SysWOW64"},
        {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles,
         sizeof(void*) == 4 ? L"C:\\Program Files (x86)" : L"C:\\Program Files"},
        {CSIDL_PROGRAM_FILESX86, &FOLDERID_ProgramFilesX86, L"C:\\Program Files (x86)"},
        {CSIDL_WINDOWS, &FOLDERID_Windows, L"C:\\Windows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        wchar_t buf[MAX_PATH] = {};
        // The create flag is combined with the folder number, so the folder must exist on return
        // even on a fresh root.
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
        EXPECT_STREQ(buf, c.path);
        DWORD attributes = GetFileAttributesW(buf);
        ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
        std::string rel;
        // Skips "C:\" and turns the rest into a host path: C:\Windows\System32 becomes
        // Windows/System32. Narrowing by cast is fine because the table's paths are ASCII.
        for (const wchar_t* p = c.path + 3; *p; ++p) rel.push_back(*p == L'\\' ? '/' : static_cast<char>(*p));
        EXPECT_TRUE(fs::is_directory(under("drive_c/" + rel)));

        PWSTR known = nullptr;
        ASSERT_EQ(SHGetKnownFolderPath(*c.id, KF_FLAG_DEFAULT, nullptr, &known), S_OK);
        EXPECT_STREQ(known, c.path);
        // The API allocates this string and the caller must release it with this function.
        CoTaskMemFree(known);

        wchar_t special[MAX_PATH] = {};
        EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, special, c.csidl, TRUE));
        EXPECT_STREQ(special, c.path);
    }
    for (int csidl : {CSIDL_APPDATA, CSIDL_LOCAL_APPDATA}) {
        wchar_t buf[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
        // The user's folder name can vary, so just the start is compared; rfind at position 0 acts
        // as a "starts with" test.
        EXPECT_EQ(std::wstring(buf).rfind(L"C:\\Users\\", 0), 0u);
        EXPECT_NE(GetFileAttributesW(buf), INVALID_FILE_ATTRIBUTES);
    }
    wchar_t buf[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7f, nullptr, 0, buf), E_INVALIDARG);
    // Starts as a non-null value so that the null check below proves the call clears the pointer
    // when it fails.
    PWSTR known = reinterpret_cast<PWSTR>(1);
    GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(SHGetKnownFolderPath(unknown, 0, nullptr, &known), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(known, nullptr);

    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    EXPECT_EQ(std::wstring(buf, n), L"C:\\Windows\\System32");
    // Five characters are too few, so the result is the size needed with the terminator: 19 + 1 =
    // 20.
    EXPECT_EQ(GetSystemDirectoryW(buf, 5), n + 1);
    n = GetWindowsDirectoryW(buf, MAX_PATH);
    EXPECT_EQ(std::wstring(buf, n), L"C:\\Windows");
}

TEST_F(PathsTest, TheMachineIs64BitWindowsWithAWow64FolderAndSystemFolderRedirection) {
    wchar_t buf[MAX_PATH];
    const UINT n = GetSystemWow64DirectoryW(buf, MAX_PATH);
    EXPECT_EQ(std::wstring(buf, n), L"C:\\Windows\\SysWOW64");
    EXPECT_EQ(GetSystemWow64DirectoryW(buf, 5), n + 1);

    fs::create_directories(under("drive_c/Windows/System32"));
    fs::create_directories(under("drive_c/Windows/SysWOW64"));
    auto make = [](const wchar_t* path) {
        // A failed ASSERT inside the lambda leaves the lambda and not the test, so the checks
        // after a call still run.
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
        CloseHandle(h);
    };
    // System32 is the folder of the process's own bitness.
    const bool wow64 = sizeof(void*) == 4;
    // The lower-case "system32" shows that redirection ignores case as well.
    make(L"C:\\Windows\\system32\\seen.txt");
    EXPECT_EQ(fs::exists(under("drive_c/Windows/SysWOW64/seen.txt")), wow64);
    EXPECT_EQ(fs::exists(under("drive_c/Windows/System32/seen.txt")), !wow64);
    // With redirection off, this thread reaches the real System32; nested
    // pairs give back the state before them.
    PVOID outer = nullptr, inner = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&outer));
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&inner));
    // The inner call found redirection already off, so reverting it must leave it off. The next
    // file therefore still goes to the real System32.
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(inner));
    make(L"C:\\Windows\\System32\\native.txt");
    EXPECT_TRUE(fs::exists(under("drive_c/Windows/System32/native.txt")));
    ASSERT_TRUE(Wow64RevertWow64FsRedirection(outer));
    make(L"C:\\Windows\\System32\\again.txt");
    // Reverting the outer call brings redirection back: a 32-bit process lands in SysWOW64 again,
    // while a 64-bit one stays in System32 throughout.
    EXPECT_EQ(fs::exists(under("drive_c/Windows/SysWOW64/again.txt")), wow64);
    SetLastError(0);
    // The old state has to be stored somewhere for the later revert, so a null pointer is refused.
    EXPECT_FALSE(Wow64DisableWow64FsRedirection(nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

}  // namespace
