// Files, directories, attributes, find and full path names.
#include <algorithm>
#include <string>
#include <vector>

#include "probe.h"

namespace probe {
namespace {

// Passing 0 for flags selects FILE_ATTRIBUTE_NORMAL. The caller owns the handle and must compare
// it with INVALID_HANDLE_VALUE, not with null.
HANDLE open(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(path, access, share, nullptr, disposition, flags ? flags : FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Clears the last error first because a successful open can set one too: CREATE_ALWAYS on an
// existing file succeeds and reports ERROR_ALREADY_EXISTS (183). With keep and out both given, the
// handle goes to the caller, even an invalid one.
void create_line(const char* key, const wchar_t* path, DWORD access, DWORD disposition, bool keep = false,
                 HANDLE* out = nullptr) {
    SetLastError(0);
    HANDLE h = open(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition);
    line(key, "ret=%s err=%u", handle(h), err());
    if (keep && out)
        *out = h;
    else if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

// Sets up a file without printing an observation. An existing file is replaced, and the terminator
// is not written, so "abc" makes a file of 3 bytes.
void put(const wchar_t* path, const char* content) {
    HANDLE h = open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD n = 0;
    WriteFile(h, content, static_cast<DWORD>(std::char_traits<char>::length(content)), &n, nullptr);
    CloseHandle(h);
}

// Prints each match as its quoted name, a slash if it is a directory, and its size, for example
// "Mixed.TXT":3. When the search itself fails, only the error is printed and there is no handle to
// close.
void find_line(const char* key, const wchar_t* pattern) {
    WIN32_FIND_DATAW fd;
    SetLastError(0);
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) {
        line(key, "ret=invalid err=%u", err());
        return;
    }
    std::vector<std::string> names;
    do {
        names.push_back(text(fd.cFileName) + ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? "/" : "") + ":" +
                        std::to_string(fd.nFileSizeLow));
    } while (FindNextFileW(h, &fd));
    // Read before FindClose, which could change the last error. ERROR_NO_MORE_FILES (18) here
    // means the listing ran to its end rather than breaking off.
    unsigned end = err();
    FindClose(h);
    // Windows documents no order for the entries, so the set is compared.
    std::sort(names.begin(), names.end());
    std::string all;
    for (auto& n : names) all += (all.empty() ? "" : ",") + n;
    line(key, "end_err=%u entries=[%s]", end, all.c_str());
}

// The size argument is only what the call is told; the buffer holds 260 characters regardless, so
// size must not exceed that. On success the result is the length without the terminator, and on a
// short buffer it is the size needed with it. C:\a\b\c.txt has 12 characters, so a size of 5 gives
// 13, and n >= size keeps the unfilled buffer from being printed.
void full_path(const char* key, const wchar_t* in, DWORD size = 260) {
    WCHAR buf[260];
    // Receives a pointer into buf at the last path component, so it is valid only as long as buf
    // is. It is null when the path ends in a separator, as with C:\a\b\.
    LPWSTR part = nullptr;
    SetLastError(0);
    DWORD n = GetFullPathNameW(in, size, buf, &part);
    if (n == 0 || n >= size)
        line(key, "ret=%u err=%u", (unsigned)n, err());
    else
        line(key, "ret=%u path=%s file_part=%s", (unsigned)n, text(buf).c_str(), part ? text(part).c_str() : "null");
}

}  // namespace

// The steps form one sequence over a single directory, and many depend on what earlier ones left
// on disk or kept open. Moving or adding a step can change the lines after it. The directory must
// not exist at the start, or the first observation already differs.
void files() {
    const wchar_t* dir = L"C:\\ConformanceFiles";
    BOOL ok = outcome("CreateDirectoryW(new)", [&] { return CreateDirectoryW(dir, nullptr); });
    ok = outcome("CreateDirectoryW(exists)", [&] { return CreateDirectoryW(dir, nullptr); });
    ok = outcome("CreateDirectoryW(missing_parent)",
                 [&] { return CreateDirectoryW(L"C:\\ConformanceFiles\\no\\such", nullptr); });

    const wchar_t* f = L"C:\\ConformanceFiles\\data.txt";
    // The probes up to create_new need data.txt to be absent, and create_new then makes it for the
    // ones that follow.
    create_line("CreateFileW(open_existing,missing)", f, GENERIC_READ, OPEN_EXISTING);
    create_line("CreateFileW(open_existing,missing_dir)", L"C:\\ConformanceFiles\\no\\x.txt", GENERIC_READ,
                OPEN_EXISTING);
    create_line("CreateFileW(truncate_existing,missing)", f, GENERIC_WRITE, TRUNCATE_EXISTING);
    create_line("CreateFileW(create_new,missing)", f, GENERIC_WRITE, CREATE_NEW);
    create_line("CreateFileW(create_new,exists)", f, GENERIC_WRITE, CREATE_NEW);
    create_line("CreateFileW(create_always,exists)", f, GENERIC_WRITE, CREATE_ALWAYS);
    create_line("CreateFileW(open_always,exists)", f, GENERIC_READ, OPEN_ALWAYS);
    // By now data.txt exists, so the two remaining "missing" cases need names of their own. Both
    // files stay and show up in the find listings later.
    create_line("CreateFileW(open_always,missing)", L"C:\\ConformanceFiles\\other.txt", GENERIC_READ, OPEN_ALWAYS);
    create_line("CreateFileW(create_always,missing)", L"C:\\ConformanceFiles\\third.txt", GENERIC_WRITE,
                CREATE_ALWAYS);
    create_line("CreateFileW(bad_disposition)", f, GENERIC_READ, 0);
    // Win32 opens a directory only with FILE_FLAG_BACKUP_SEMANTICS, which create_line does not
    // pass.
    create_line("CreateFileW(directory,no_backup_semantics)", dir, GENERIC_READ, OPEN_EXISTING);
    create_line("CreateFileW(empty_name)", L"", GENERIC_READ, OPEN_EXISTING);

    // Share mode 0 makes this handle exclusive. It stays open until after the sharing_violation
    // probe, which relies on it.
    HANDLE h = open(f, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
    DWORD n = 0;
    ok = WriteFile(h, "hello world", 11, &n, nullptr);
    line("WriteFile(11)", "ret=%d written=%u", ok, (unsigned)n);
    // Starts at a nonzero value so that the printed 0 shows the call really wrote the high half.
    DWORD high = 9;
    DWORD size = GetFileSize(h, &high);
    line("GetFileSize", "ret=%u high=%u", (unsigned)size, (unsigned)high);
    line("SetFilePointer(begin,6)", "ret=%u", (unsigned)SetFilePointer(h, 6, nullptr, FILE_BEGIN));
    char rb[32] = {};
    ok = ReadFile(h, rb, sizeof rb, &n, nullptr);
    line("ReadFile(rest)", "ret=%d read=%u data=%s", ok, (unsigned)n, bytes(rb, n).c_str());
    // The pointer is already at the end. For a synchronous read that is a success with zero bytes,
    // not an error.
    ok = ReadFile(h, rb, sizeof rb, &n, nullptr);
    line("ReadFile(at_end)", "ret=%d read=%u", ok, (unsigned)n);
    SetLastError(0);
    // The pointer stands at 11, so moving by -100 would land at -89. The call fails and leaves the
    // pointer where it was.
    DWORD pos = SetFilePointer(h, -100, nullptr, FILE_CURRENT);
    line("SetFilePointer(before_start)", "ret=%s err=%u", pos == INVALID_SET_FILE_POINTER ? "invalid" : "valid",
         err());
    // SetEndOfFile cuts at the current pointer, so the 11 bytes shrink to 5, leaving "hello".
    SetFilePointer(h, 5, nullptr, FILE_BEGIN);
    ok = SetEndOfFile(h);
    line("SetEndOfFile(5)", "ret=%d size=%u", ok, (unsigned)GetFileSize(h, nullptr));
    SetLastError(0);
    HANDLE second = open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    line("CreateFileW(sharing_violation)", "ret=%s err=%u", handle(second), err());
    CloseHandle(h);
    // Reopened for reading and sharing only reading, so a second reader is admitted and a writer
    // refused. The same handle then serves the write attempt on a handle without write access.
    h = open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    SetLastError(0);
    second = open(f, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    line("CreateFileW(both_share_read)", "ret=%s err=%u", handle(second), err());
    CloseHandle(second);
    SetLastError(0);
    second = open(f, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    line("CreateFileW(write_while_shared_read_only)", "ret=%s err=%u", handle(second), err());
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    ok = outcome("WriteFile(read_only_handle)", [&] { return WriteFile(h, "x", 1, &n, nullptr); });
    CloseHandle(h);

    // The file held 5 bytes until now, so a size of 0 shows the truncation.
    h = open(f, GENERIC_WRITE, 0, TRUNCATE_EXISTING);
    line("CreateFileW(truncate_existing,exists)", "ret=%s size=%u", handle(h), (unsigned)GetFileSize(h, nullptr));
    CloseHandle(h);

    create_line("CreateFileW(other_case)", L"c:\\conformancefiles\\DATA.TXT", GENERIC_READ, OPEN_EXISTING);
    create_line("CreateFileW(forward_slashes)", L"C:/ConformanceFiles/data.txt", GENERIC_READ, OPEN_EXISTING);

    SetLastError(0);
    DWORD a = GetFileAttributesW(f);
    line("GetFileAttributesW(file)", "ret=0x%X", (unsigned)a);
    a = GetFileAttributesW(dir);
    line("GetFileAttributesW(directory)", "ret=0x%X", (unsigned)a);
    SetLastError(0);
    a = GetFileAttributesW(L"C:\\ConformanceFiles\\nope.txt");
    line("GetFileAttributesW(missing)", "ret=0x%X err=%u", (unsigned)a, err());
    SetLastError(0);
    a = GetFileAttributesW(L"C:\\ConformanceFiles\\no\\nope.txt");
    line("GetFileAttributesW(missing_dir)", "ret=0x%X err=%u", (unsigned)a, err());
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ok = GetFileAttributesExW(L"C:\\ConformanceFiles\\data.txt", GetFileExInfoStandard, &data);
    line("GetFileAttributesExW(file)", "ret=%d attrs=0x%X size=%u", ok, (unsigned)data.dwFileAttributes,
         (unsigned)data.nFileSizeLow);

    // Each entry serves a pattern below: the upper-case extension tests case folding against
    // *.txt, the one-letter name tests ?.log, and Sub gives the listing a directory and
    // DeleteFileW something to refuse.
    put(L"C:\\ConformanceFiles\\Mixed.TXT", "abc");
    put(L"C:\\ConformanceFiles\\b.log", "12345");
    CreateDirectoryW(L"C:\\ConformanceFiles\\Sub", nullptr);
    find_line("FindFirstFileW(star_txt)", L"C:\\ConformanceFiles\\*.txt");
    find_line("FindFirstFileW(all)", L"C:\\ConformanceFiles\\*");
    find_line("FindFirstFileW(exact_name,other_case)", L"C:\\ConformanceFiles\\mixed.txt");
    find_line("FindFirstFileW(question_mark)", L"C:\\ConformanceFiles\\?.log");
    find_line("FindFirstFileW(no_match)", L"C:\\ConformanceFiles\\*.none");
    find_line("FindFirstFileW(missing_dir)", L"C:\\ConformanceFiles\\nodir\\*");

    // Without the replace flag the move fails and leaves b.log in place, so the next call can use
    // the same source. Once that one succeeds b.log is gone, which is what missing_source needs.
    ok = outcome("MoveFileExW(onto_existing)", [&] { return MoveFileExW(L"C:\\ConformanceFiles\\b.log", f, 0); });
    ok = outcome("MoveFileExW(replace_existing)",
                 [&] { return MoveFileExW(L"C:\\ConformanceFiles\\b.log", f, MOVEFILE_REPLACE_EXISTING); });
    ok = outcome("MoveFileExW(missing_source)",
                 [&] { return MoveFileExW(L"C:\\ConformanceFiles\\b.log", L"C:\\ConformanceFiles\\c.log", 0); });
    ok = outcome("CopyFileW(fail_if_exists)", [&] { return CopyFileW(f, L"C:\\ConformanceFiles\\Mixed.TXT", TRUE); });
    ok = outcome("CopyFileW(new)", [&] { return CopyFileW(f, L"C:\\ConformanceFiles\\copy.txt", TRUE); });
    ok = outcome("DeleteFileW(missing)", [&] { return DeleteFileW(L"C:\\ConformanceFiles\\nope.txt"); });
    ok = outcome("DeleteFileW(directory)", [&] { return DeleteFileW(L"C:\\ConformanceFiles\\Sub"); });
    ok = outcome("RemoveDirectoryW(not_empty)", [&] { return RemoveDirectoryW(dir); });
    ok = outcome("RemoveDirectoryW(missing)", [&] { return RemoveDirectoryW(L"C:\\ConformanceFiles\\nodir"); });

    SetLastError(0);
    // The relative paths below resolve against this directory: x.txt becomes
    // C:\ConformanceFiles\x.txt and ..\y.txt becomes C:\y.txt.
    ok = SetCurrentDirectoryW(dir);
    line("SetCurrentDirectoryW(existing)", "ret=%d", ok);
    WCHAR cwd[260];
    DWORD len = GetCurrentDirectoryW(260, cwd);
    line("GetCurrentDirectoryW", "ret=%u path=%s", (unsigned)len, text(cwd).c_str());
    // Too small a buffer yields the size needed with the terminator: the path has 19 characters,
    // so 20. The contents of cwd are not printed here.
    len = GetCurrentDirectoryW(3, cwd);
    line("GetCurrentDirectoryW(small_buffer)", "ret=%u", (unsigned)len);
    ok = outcome("SetCurrentDirectoryW(missing)",
                 [&] { return SetCurrentDirectoryW(L"C:\\ConformanceFiles\\nodir"); });
    full_path("GetFullPathNameW(relative)", L"x.txt");
    full_path("GetFullPathNameW(relative_dotdot)", L"..\\y.txt");
    full_path("GetFullPathNameW(dotdot)", L"C:\\a\\b\\..\\c.txt");
    full_path("GetFullPathNameW(dot)", L"C:\\a\\.\\b\\c.txt");
    full_path("GetFullPathNameW(trailing_separator)", L"C:\\a\\b\\");
    full_path("GetFullPathNameW(forward_slashes)", L"C:/a/b/c.txt");
    full_path("GetFullPathNameW(doubled_separators)", L"C:\\a\\\\b\\c.txt");
    full_path("GetFullPathNameW(rooted_without_drive)", L"\\top\\x.txt");
    full_path("GetFullPathNameW(dotdot_above_root)", L"C:\\..\\..\\x.txt");
    full_path("GetFullPathNameW(trailing_dots_spaces)", L"C:\\a\\name. .");
    full_path("GetFullPathNameW(nonexistent_is_fine)", L"C:\\no\\such\\dir\\file.ext");
    full_path("GetFullPathNameW(buffer_too_small)", L"C:\\a\\b\\c.txt", 5);
    // Windows refuses to remove a directory that is a process's current one, so the probe must
    // step out before the cleanup.
    SetCurrentDirectoryW(L"C:\\");

    // RemoveDirectoryW takes only empty directories, so the files go first, then Sub, then the
    // parent. The moved b.log needs no entry. Success on the last line also confirms that nothing
    // else was left behind.
    for (const wchar_t* p :
         {L"C:\\ConformanceFiles\\data.txt", L"C:\\ConformanceFiles\\other.txt", L"C:\\ConformanceFiles\\third.txt",
          L"C:\\ConformanceFiles\\Mixed.TXT", L"C:\\ConformanceFiles\\copy.txt"})
        DeleteFileW(p);
    RemoveDirectoryW(L"C:\\ConformanceFiles\\Sub");
    ok = outcome("RemoveDirectoryW(emptied)", [&] { return RemoveDirectoryW(dir); });
}

}  // namespace probe
