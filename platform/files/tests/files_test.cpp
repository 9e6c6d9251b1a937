// File handles and names: dispositions, I/O and positioning, share modes,
// folders, enumeration, temporary files and the C runtime's wide calls.
#include <platform/windows.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "child_process.h"
#include "test_root.h"

namespace fs = std::filesystem;

namespace {

// Exercises the Win32 file calls and the C runtime's wide file calls, with results checked from
// the host side. Most tests prepare files through put, call the API with Windows paths, and then
// look at the same files through std::filesystem or get, so an error in path mapping cannot hide
// behind itself. Last-error values are checked right after the failing call, before another API
// call can change them. Within one test the steps often build on each other: later expectations
// rely on the file contents, names and handle positions that earlier ones left.
class FilesTest : public RootedTest {
protected:
    // Gives the host path of a file on drive C. The name is used with its exact case here, whereas
    // the API calls under test match without regard to case.
    std::string drive(const std::string& rel) const { return root() + "/drive_c/" + rel; }
    // Creates missing parent folders and replaces existing content. The temporary stream closes at
    // the end of the statement, so the bytes are in the file before the test goes on.
    void put(const std::string& rel, const std::string& bytes) {
        fs::create_directories(fs::path(drive(rel)).parent_path());
        std::ofstream(drive(rel), std::ios::binary) << bytes;
    }
    // Reads raw bytes without line-end conversion. A missing file also gives an empty string, so
    // absence has to be tested with fs::exists.
    std::string get(const std::string& rel) {
        std::ifstream in(drive(rel), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static HANDLE open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
        return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
    }
};

// Runs each disposition against a missing and an existing file. A null content_after means that no
// file may exist afterwards. The two ERROR_ALREADY_EXISTS rows are successful opens, where the
// error code merely reports that the file was there before.
TEST_F(FilesTest, CreateDispositionsFollowWindows) {
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        const char* content_after;
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        fs::remove(drive("f.txt"));
        if (c.exists) put("f.txt", "old");
        // A marker value shows that a successful open really sets the last error to ERROR_SUCCESS
        // and does not just leave the old one.
        SetLastError(12345);
        HANDLE h = open(L"C:\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        if (c.content_after) EXPECT_EQ(get("f.txt"), c.content_after);
        else EXPECT_FALSE(fs::exists(drive("f.txt")));
    }
}

// Each row breaks one rule: a missing parent folder, dispositions 0 and 6 outside the range 1 to
// 5, truncation without write access, a folder opened without backup semantics, and creating over
// a folder.
TEST_F(FilesTest, CreateRejectsBadRequests) {
    put("dir/inside.txt", "x");
    struct Case {
        const wchar_t* path;
        DWORD access;
        DWORD disposition;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {L"C:\\nofolder\\f.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
        {L"C:\\f.txt", GENERIC_WRITE, 0, 0, ERROR_INVALID_PARAMETER},
        {L"C:\\f.txt", GENERIC_WRITE, 6, 0, ERROR_INVALID_PARAMETER},
        {L"C:\\dir\\inside.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
        {L"C:\\dir", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
        {L"C:\\dir", GENERIC_WRITE, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, ERROR_ACCESS_DENIED},
        {L"C:\\dir", GENERIC_READ, CREATE_NEW, FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_EXISTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(open(c.path, c.access, 0, c.disposition, c.flags), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A folder opens for its attributes when asked for with backup semantics.
    HANDLE h = open(L"C:\\DIR", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char b;
    DWORD got;
    // The folder handle is valid, so the read fails as an unsupported function and not as an
    // invalid handle.
    EXPECT_FALSE(ReadFile(h, &b, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CloseHandle(h);
}

// Follows a single handle through writes, reads and seeks; every expected offset depends on the
// position that the previous step left.
TEST_F(FilesTest, ReadWriteSeekAndSize) {
    HANDLE h = open(L"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 11);

    // Offset 6 skips "hello ", so the read returns the remaining five bytes although the buffer is
    // larger.
    EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
    char buf[32] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "world");
    // At the end a read succeeds with nothing.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);

    // Both moves are relative: 11 - 5 = 6 from the end, then 6 - 1 = 5 from the current position.
    EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
    EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_CURRENT), 5u);
    LARGE_INTEGER to, now;
    to.QuadPart = 2;
    ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 2);
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h, 3, &high, FILE_BEGIN), 3u);
    EXPECT_EQ(high, 0);
    // With a high part in play, 0xFFFFFFFF can be a valid low half of a position, so callers tell
    // success from failure by the last error. A good seek must therefore reset it.
    EXPECT_EQ(GetLastError(), DWORD(NO_ERROR));

    // The pointer stands at 3, so moving by -20 would reach -17. The next call uses 7, which is
    // not a valid move method.
    EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Positioned I/O on a synchronous handle also moves the file pointer.
    OVERLAPPED ov = {};
    ov.Offset = 0;
    ASSERT_TRUE(WriteFile(h, "J", 1, &n, &ov));
    // One byte written at offset 0 leaves the pointer at 1, although it stood at 3 before the
    // call.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 1u);
    ov.Offset = 100;
    // With an OVERLAPPED, reading past the end fails with ERROR_HANDLE_EOF; the plain read at the
    // end above succeeded with zero bytes.
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, &ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_HANDLE_EOF));

    EXPECT_EQ(SetFilePointer(h, 5, nullptr, FILE_BEGIN), 5u);
    // The file holds "Jello world" by now, and cutting it at the pointer, offset 5, leaves
    // "Jello".
    ASSERT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(get("data.bin"), "Jello");
}

// Expects an overlapped read to finish within the call: a FALSE result with a pending error would
// fail the assertion.
TEST_F(FilesTest, OverlappedHandlesCompleteAtOnceAndSignalTheEvent) {
    put("ov.bin", "0123456789");
    HANDLE h = open(L"C:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    OVERLAPPED ov = {};
    // Three bytes from offset 4 of "0123456789" are "456".
    ov.Offset = 4;
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    char buf[3];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(h, buf, 3, &n, &ov));
    EXPECT_EQ(std::string(buf, 3), "456");
    EXPECT_EQ(ov.InternalHigh, 3u);
    // The event starts unsignalled, and a timeout of 0 does not wait, so this passes just when
    // ReadFile has already set it.
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), DWORD(WAIT_OBJECT_0));
    // An overlapped handle needs the OVERLAPPED.
    EXPECT_FALSE(ReadFile(h, buf, 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(ov.hEvent);
    CloseHandle(h);
}

// Both opens share reading and writing, so neither blocks the other, and the failures below come
// from the access each handle was given.
TEST_F(FilesTest, AccessIsCheckedPerHandle) {
    put("acc.txt", "abc");
    HANDLE r = open(L"C:\\acc.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    HANDLE w = open(L"C:\\acc.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(r, INVALID_HANDLE_VALUE);
    ASSERT_NE(w, INVALID_HANDLE_VALUE);
    char buf[4];
    DWORD n;
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(ReadFile(w, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(SetEndOfFile(r));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(r);
    CloseHandle(w);
}

// Covers null, INVALID_HANDLE_VALUE, an arbitrary number, a live handle of another kind, and a
// handle that has been closed. The plain file is opened after the loop, so it cannot be given the
// closed handle's value while that is being tested.
TEST_F(FilesTest, HandlesThatAreNotFilesAreInvalid) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE closed = open(L"C:\\closed.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    CloseHandle(closed);
    for (HANDLE h : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(reinterpret_cast<HANDLE>(0x7777)), event, closed}) {
        char buf[4];
        // Starts at a value other than zero to show that ReadFile clears the count even when it
        // fails.
        DWORD n = 99;
        EXPECT_FALSE(ReadFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(WriteFile(h, buf, 4, &n, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(GetFileSize(h, nullptr), INVALID_FILE_SIZE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(FlushFileBuffers(h));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(DeviceIoControl(h, 0x220000, nullptr, 0, nullptr, 0, &n, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        WIN32_FIND_DATAW fd;
        EXPECT_FALSE(FindNextFileW(h, &fd));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
    // Plain files answer no control codes.
    HANDLE f = open(L"C:\\plain.txt", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD n;
    // The same request on a real file gives ERROR_INVALID_FUNCTION, which separates an unsupported
    // code from a bad handle.
    EXPECT_FALSE(DeviceIoControl(f, 0x220000, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CloseHandle(f);
}

// Sharing is checked both ways: the first open must share what the second asks for, and the second
// must share what the first already uses. The third row fails the first test, since writing is not
// shared; the fifth fails the second, since the writer is already there.
TEST_F(FilesTest, ShareModesDecideSecondOpens) {
    put("share.txt", "s");
    struct Case {
        DWORD first_access, first_share, second_access, second_share;
        bool second_opens;
    } cases[] = {
        {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
        {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        // The second open must share what the first one uses.
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ, false},
        {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ,
         FILE_SHARE_READ | FILE_SHARE_WRITE, true},
        // Opens for attributes only take no part in sharing.
        {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.first_access << "/" << c.first_share << " then "
                                        << c.second_access << "/" << c.second_share);
        HANDLE a = open(L"C:\\share.txt", c.first_access, c.first_share, OPEN_EXISTING);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = open(L"C:\\share.txt", c.second_access, c.second_share, OPEN_EXISTING);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.second_opens);
        if (b == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        else CloseHandle(b);
        // Closing the handle gives its share record up.
        CloseHandle(a);
        // The same open that may have been refused must now succeed, which shows that the refusal
        // came from the first handle and ended with it.
        HANDLE again = open(L"C:\\share.txt", c.second_access, c.second_share, OPEN_EXISTING);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

// The helper's arguments hold the values of GENERIC_READ and GENERIC_WRITE, and 3 is read and
// write sharing. The reader gets in because the first handle shares reading, and its 3 covers the
// first handle's own read and write access. The writer is refused until that handle is closed.
TEST_F(FilesTest, ShareModesHoldAcrossProcesses) {
    put("cross.txt", "c");
    HANDLE a = open(L"C:\\cross.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run_helper({"files_open", "C:\\cross.txt", "0x80000000", "3"}), 0);
    EXPECT_EQ(run_helper({"files_open", "C:\\cross.txt", "0x40000000", "3"}), ERROR_SHARING_VIOLATION);
    CloseHandle(a);
    EXPECT_EQ(run_helper({"files_open", "C:\\cross.txt", "0x40000000", "3"}), 0);
}

TEST_F(FilesTest, DeleteMoveAndCopy) {
    put("a.txt", "alpha");
    put("b.txt", "beta");
    put("sub/keep.txt", "k");

    // A missing file and a missing folder give different errors, and a folder is refused with
    // access denied because DeleteFileW removes files alone.
    EXPECT_FALSE(DeleteFileW(L"C:\\missing.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(L"C:\\nofolder\\x.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(L"C:\\sub"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // An open that does not share delete access keeps the name in place.
    HANDLE h = open(L"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // The name differs in case from the open one, so the sharing check has to recognise the file
    // and not the spelling.
    EXPECT_FALSE(DeleteFileW(L"C:\\A.TXT"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(L"C:\\a.txt", L"C:\\c.txt", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(h);
    h = open(L"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    // Copying reads the source, which the open handle shares, so it works while the file is in
    // use.
    EXPECT_TRUE(CopyFileW(L"C:\\a.txt", L"C:\\a-copy.txt", TRUE));
    CloseHandle(h);
    EXPECT_EQ(get("a-copy.txt"), "alpha");

    EXPECT_FALSE(CopyFileW(L"C:\\a.txt", L"C:\\b.txt", TRUE));
    // An existing target gives ERROR_FILE_EXISTS for a copy but ERROR_ALREADY_EXISTS for the move
    // below.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileW(L"C:\\a.txt", L"C:\\b.txt", FALSE));
    EXPECT_EQ(get("b.txt"), "alpha");
    EXPECT_FALSE(CopyFileW(L"C:\\missing.txt", L"C:\\x.txt", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    // Puts different content back, so that "alpha" after the replacing move proves that the target
    // was overwritten.
    put("b.txt", "beta");
    EXPECT_FALSE(MoveFileExW(L"C:\\a.txt", L"C:\\b.txt", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(MoveFileExW(L"C:\\a.txt", L"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(get("b.txt"), "alpha");
    EXPECT_FALSE(fs::exists(drive("a.txt")));
    EXPECT_TRUE(MoveFileExW(L"C:\\b.txt", L"C:\\sub\\moved.txt", 0));
    EXPECT_EQ(get("sub/moved.txt"), "alpha");
    // Moving a folder takes its contents along, both the original file and the one moved in just
    // before.
    EXPECT_TRUE(MoveFileExW(L"C:\\sub", L"C:\\renamed", 0));
    EXPECT_TRUE(fs::exists(drive("renamed/keep.txt")));
    EXPECT_FALSE(MoveFileExW(L"C:\\missing.txt", L"C:\\x.txt", 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(DeleteFileW(L"C:\\renamed\\MOVED.txt"));
    EXPECT_FALSE(fs::exists(drive("renamed/moved.txt")));
}

// Steps through a folder's life: creation, attributes, refused removal while it holds a file, and
// removal once it is empty.
TEST_F(FilesTest, FoldersAndAttributes) {
    EXPECT_TRUE(CreateDirectoryW(L"C:\\Folder", nullptr));
    // A name that differs just in case must collide, even where the host file system would allow
    // both.
    EXPECT_FALSE(CreateDirectoryW(L"C:\\FOLDER", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(CreateDirectoryW(L"C:\\no\\such", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    put("Folder/file.txt", "12345");

    DWORD attributes = GetFileAttributesW(L"c:\\folder");
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a failed call would pass the
    // directory test below.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    attributes = GetFileAttributesW(L"C:\\Folder\\File.txt");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(L"C:\\Folder\\none.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExW(L"C:\\Folder\\file.txt", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // The high half of a FILETIME counts steps of about seven minutes since 1601, so any real
    // modern time makes it non-zero.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_FALSE(GetFileAttributesExW(L"C:\\Folder\\file.txt", GetFileExMaxInfoLevel, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(PathFileExistsW(L"C:\\FOLDER\\FILE.TXT"));
    EXPECT_FALSE(PathFileExistsW(L"C:\\Folder\\other.txt"));

    EXPECT_FALSE(RemoveDirectoryW(L"C:\\Folder"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    // The target exists but is a file, which gives ERROR_DIRECTORY instead of a not-found error.
    EXPECT_FALSE(RemoveDirectoryW(L"C:\\Folder\\file.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
    EXPECT_TRUE(DeleteFileW(L"C:\\Folder\\file.txt"));
    EXPECT_TRUE(RemoveDirectoryW(L"C:\\folder"));
    EXPECT_FALSE(fs::exists(drive("Folder")));

    // Creates all missing levels at once and returns the error code directly, so the result itself
    // is compared and not GetLastError.
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\Deep\\Er\\Folder", nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_directory(drive("Deep/Er/Folder")));
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"C:\\deep\\er\\folder", nullptr), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"relative\\folder", nullptr), ERROR_BAD_PATHNAME);
    put("blocker", "");
    // A file stands where a parent folder is needed. The test requires a failure but leaves open
    // which code is returned.
    EXPECT_NE(SHCreateDirectoryExW(nullptr, L"C:\\blocker\\below", nullptr), ERROR_SUCCESS);
}

TEST_F(FilesTest, FindFirstFileMatchesWildcardsWithoutCase) {
    put("list/a.txt", "aaa");
    put("list/B.TXT", "");
    put("list/c.log", "");
    put("list/readme", "");
    fs::create_directories(drive("list/sub"));
    // Gathers the names into a set, so the order of enumeration does not matter. The error after
    // the last FindNextFileW is stored before FindClose runs, since that call could change it.
    auto find = [](const wchar_t* pattern, DWORD* error) {
        std::set<std::wstring> names;
        WIN32_FIND_DATAW fd;
        HANDLE h = FindFirstFileW(pattern, &fd);
        if (h == INVALID_HANDLE_VALUE) {
            *error = GetLastError();
            return names;
        }
        do names.insert(fd.cFileName);
        while (FindNextFileW(h, &fd));
        *error = GetLastError();
        EXPECT_TRUE(FindClose(h));
        return names;
    };
    using Names = std::set<std::wstring>;
    // "*.*" must also match names without a dot, such as "readme". Names come back with their
    // stored case whatever the pattern's case. No match in an existing folder and a missing folder
    // give different errors.
    struct Case {
        const wchar_t* pattern;
        Names names;
        DWORD error;
    } cases[] = {
        {L"C:\\list\\*", {L".", L"..", L"a.txt", L"B.TXT", L"c.log", L"readme", L"sub"}, ERROR_NO_MORE_FILES},
        {L"C:\\LIST\\*.*", {L".", L"..", L"a.txt", L"B.TXT", L"c.log", L"readme", L"sub"}, ERROR_NO_MORE_FILES},
        {L"C:\\list\\*.txt", {L"a.txt", L"B.TXT"}, ERROR_NO_MORE_FILES},
        {L"C:/list/?.LOG", {L"c.log"}, ERROR_NO_MORE_FILES},
        {L"C:\\list\\README", {L"readme"}, ERROR_NO_MORE_FILES},
        {L"C:\\list\\r*e", {L"readme"}, ERROR_NO_MORE_FILES},
        {L"C:\\list\\x*", {}, ERROR_FILE_NOT_FOUND},
        {L"C:\\nolist\\*", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pattern)));
        DWORD error = 0;
        EXPECT_EQ(find(c.pattern, &error), c.names);
        EXPECT_EQ(error, c.error);
    }
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(L"C:\\list\\a.txt", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(fd.nFileSizeLow, 3u);
    EXPECT_FALSE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    h = FindFirstFileW(L"C:\\list\\sub", &fd);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    // A drive's root lists no "." or "..".
    DWORD error = 0;
    // Checks single names instead of the whole set, so other entries in the drive's root do not
    // matter.
    Names top = find(L"C:\\*", &error);
    EXPECT_EQ(top.count(L"."), 0u);
    EXPECT_EQ(top.count(L"list"), 1u);
}

TEST_F(FilesTest, TemporaryPathAndNames) {
    wchar_t path[MAX_PATH];
    DWORD n = GetTempPathW(MAX_PATH, path);
    EXPECT_EQ(std::wstring(path, n), L"C:\\Windows\\Temp\\");
    // On success the result leaves out the NUL: the path has 16 characters. A buffer that is too
    // small gets the size needed with the NUL, 17.
    EXPECT_EQ(GetTempPathW(4, path), n + 1);
    EXPECT_TRUE(fs::is_directory(root() + "/drive_c/Windows/Temp"));
    // Fills the buffer again, because its content cannot be relied on after the call with too
    // small a size.
    GetTempPathW(MAX_PATH, path);

    wchar_t first[MAX_PATH], second[MAX_PATH];
    // A number of 0 asks for a unique name and creates the file, so the second call must find
    // another name. Of the prefix "scanner" just the first three letters are used.
    UINT u1 = GetTempFileNameW(path, L"scanner", 0, first);
    UINT u2 = GetTempFileNameW(path, L"scanner", 0, second);
    ASSERT_NE(u1, 0u);
    ASSERT_NE(u2, 0u);
    EXPECT_STRNE(first, second);
    EXPECT_EQ(std::wstring(first).rfind(L"C:\\Windows\\Temp\\sca", 0), 0u);
    EXPECT_EQ(std::wstring(first).substr(std::wcslen(first) - 4), L".TMP");
    EXPECT_NE(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);

    // A given number only forms the name.
    EXPECT_EQ(GetTempFileNameW(path, L"ab", 0x1A, first), 0x1Au);
    EXPECT_STREQ(first, L"C:\\Windows\\Temp\\ab1A.TMP");
    EXPECT_EQ(GetFileAttributesW(first), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetTempFileNameW(L"C:\\NoTemp", L"ab", 0, first), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIRECTORY));
}

// Runs the runtime calls on one folder. These report through errno or their return value, not
// through GetLastError.
TEST_F(FilesTest, RuntimeWideFileCalls) {
    fs::create_directories(drive("crt"));
    FILE* f = _wfopen(L"C:\\CRT\\log.txt", L"w");
    ASSERT_NE(f, nullptr);
    fputs("one\n", f);
    fclose(f);
    f = _wfopen(L"C:\\crt\\log.txt", L"a+");
    ASSERT_NE(f, nullptr);
    fputs("two\n", f);
    fclose(f);
    // Shows that "a+" kept the first line, and, since get returns raw bytes, that text mode wrote
    // a bare "\n".
    EXPECT_EQ(get("crt/log.txt"), "one\ntwo\n");
    f = nullptr;
    EXPECT_EQ(_wfopen_s(&f, L"C:\\crt\\log.txt", L"rb"), 0);
    ASSERT_NE(f, nullptr);
    char line[16] = {};
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\n");
    fclose(f);

    // Cleared first, so that ENOENT can come from this call alone.
    errno = 0;
    EXPECT_EQ(_wfopen(L"C:\\crt\\missing.txt", L"r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // f still holds the pointer closed above, so the null check that follows proves that a failed
    // call clears it.
    EXPECT_EQ(_wfopen_s(&f, L"C:\\crt\\log.txt", L"q"), EINVAL);
    EXPECT_EQ(f, nullptr);

    // Encoded text: a UTF-8 file starts with a byte-order mark, which reading skips.
    f = _wfopen(L"C:\\crt\\utf8.txt", L"wt,ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    fputws(L"\u00e9", f);
    fclose(f);
    // The mark EF BB BF comes first, then C3 A9, the UTF-8 form of U+00E9.
    EXPECT_EQ(get("crt/utf8.txt"), "\xEF\xBB\xBF\xC3\xA9");
    // The blank before ccs must be accepted too, and the text read back must start with U+00E9,
    // not with the mark.
    f = _wfopen(L"C:\\crt\\utf8.txt", L"r, ccs=UTF-8");
    ASSERT_NE(f, nullptr);
    wchar_t text[8] = {};
    EXPECT_NE(fgetws(text, 8, f), nullptr);
    EXPECT_STREQ(text, L"\u00e9");
    fclose(f);

    EXPECT_EQ(_wmkdir(L"C:\\crt\\made"), 0);
    EXPECT_TRUE(fs::is_directory(drive("crt/made")));
    EXPECT_EQ(_wmkdir(L"C:\\crt\\made"), -1);
    EXPECT_EQ(errno, EEXIST);
    // Mode 0 asks whether the path exists and 6 asks for read and write access; mode 1 is expected
    // to fail even for a file that exists.
    struct Access {
        const wchar_t* path;
        int mode;
        int result;
    } access_cases[] = {
        {L"C:\\crt\\log.txt", 0, 0},  {L"C:\\crt\\LOG.TXT", 6, 0}, {L"C:\\crt\\made", 0, 0},
        {L"C:\\crt\\none.txt", 0, -1}, {L"C:\\crt\\log.txt", 1, -1},
    };
    for (const auto& c : access_cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        EXPECT_EQ(_waccess(c.path, c.mode), c.result);
    }
    // A folder is refused with EACCES, whereas a file goes even when its name is given in another
    // case.
    EXPECT_EQ(_wremove(L"C:\\crt\\made"), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(_wremove(L"C:\\crt\\Log.txt"), 0);
    EXPECT_FALSE(fs::exists(drive("crt/log.txt")));
    EXPECT_EQ(_wremove(L"C:\\crt\\log.txt"), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
