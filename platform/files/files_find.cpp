// Folder enumeration with Windows wildcards (FindFirstFileW and friends).
#include <platform/base.h>
#include <platform/utf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "files_object.h"
#include "paths.h"

namespace platform {
namespace {

// Enumerates a folder from a snapshot. FindFirstFileW splits the name into folder and pattern,
// reads the whole folder, keeps and sorts the names that match, and stores their data in a
// FindObject behind the returned handle. FindNextFileW then steps through that list without
// touching the disk, so changes made after the first call do not show up. FindClose ends the
// search by closing the handle.
class FindObject : public Object {
public:
    ObjectKind kind() const override { return ObjectKind::FindFile; }
    std::vector<WIN32_FIND_DATAW> entries;
    // Index of the entry FindNextFileW hands out next; it starts at 1 for callers because
    // FindFirstFileW has already returned entry 0.
    size_t next = 0;
};

// '*' matches any run, '?' one character; a pattern ending in ".*" also
// matches names without an extension, so "*.*" matches every name.
bool wild_match(std::wstring_view pattern, std::wstring_view name) {
    size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && (pattern[p] == L'?' || upcase(pattern[p]) == upcase(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::wstring_view::npos) {
            // Mismatch after a star: let the star take one more character and retry from there.
            // With "a*c" and "abcc" the star first takes "b" and "c" matches too early, so the
            // star grows to "bc" and the last "c" then ends both strings.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == L'*') ++p;
    // The name is used up here. "*.*" against "foo" leaves ".*" over, and "foo." against "foo"
    // leaves "."; the line below accepts both.
    if (p == pattern.size()) return true;
    return pattern.substr(p) == L".*" || pattern.substr(p) == L".";
}

bool fill(const std::string& dir, const std::string& name, WIN32_FIND_DATAW* data) {
    std::string full = dir + "/" + name;
    struct stat st;
    if (stat(full.c_str(), &st) != 0) return false;
    std::wstring wide = from_utf8(name);
    // cFileName has MAX_PATH slots including the terminator, so a longer name cannot be returned
    // and the caller leaves the entry out.
    if (wide.size() >= MAX_PATH) return false;
    std::memset(data, 0, sizeof *data);
    data->dwFileAttributes = attributes_from_stat(st);
    data->ftCreationTime = creation_time(full, st);
    data->ftLastAccessTime = filetime_from_timespec(st.st_atim);
    data->ftLastWriteTime = filetime_from_timespec(st.st_mtim);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::wmemcpy(data->cFileName, wide.c_str(), wide.size() + 1);
    return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring spec(lpFileName);
    size_t sep = spec.find_last_of(L"\\/");
    std::wstring pattern = sep == std::wstring::npos ? spec : spec.substr(sep + 1);
    // The folder keeps its trailing separator: "C:\*" must give "C:\", since a bare "C:" would
    // mean the drive's current folder.
    std::wstring folder = sep == std::wstring::npos ? L"." : spec.substr(0, sep + 1);
    // "C:pattern" names the drive's current folder.
    if (sep == std::wstring::npos && spec.size() >= 2 && spec[1] == L':') {
        folder = spec.substr(0, 2);
        pattern = spec.substr(2);
    }
    // A name that ends in a separator, such as "C:\data\", leaves no pattern and finds nothing,
    // even if the folder exists.
    if (pattern.empty()) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string dir;
    DWORD error = ERROR_SUCCESS;
    if (!map_path(folder.c_str(), &dir, &error)) {
        set_last_error(error);
        return INVALID_HANDLE_VALUE;
    }
    DIR* d = opendir(dir.c_str());
    if (!d) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring unmapped = unmap_path(dir);
    // A drive's root has no "." and ".." entries; every other folder does.
    bool drive_root = unmapped.size() == 3 && unmapped[1] == L':';
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (drive_root && (name == "." || name == "..")) continue;
        if (wild_match(pattern, from_utf8(name))) names.push_back(name);
    }
    closedir(d);
    // readdir promises no order, so the names are sorted to give a stable one: "." and ".." first,
    // then by byte value, which puts "B.txt" before "a.txt".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        bool dots_a = a == "." || a == "..", dots_b = b == "." || b == "..";
        return dots_a != dots_b ? dots_a : a < b;
    });
    auto find = std::make_shared<FindObject>();
    for (const auto& name : names) {
        WIN32_FIND_DATAW data;
        // An entry that has vanished since it was read, or a link whose target is missing, fails
        // here and is skipped.
        if (fill(dir, name, &data)) find->entries.push_back(data);
    }
    if (find->entries.empty()) {
        set_last_error(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = find->entries[0];
    find->next = 1;
    set_last_error(ERROR_SUCCESS);
    return handle_insert(find, 0);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    auto find = handle_get_as<FindObject>(hFindFile);
    if (!find) return FALSE;
    if (!lpFindFileData) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (find->next >= find->entries.size()) {
        set_last_error(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = find->entries[find->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // Looked up first so that a handle that yields no FindObject is left open.
    if (!handle_get_as<FindObject>(hFindFile)) return FALSE;
    return handle_close(hFindFile) ? TRUE : FALSE;
}

}  // extern "C"
