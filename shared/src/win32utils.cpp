// The Win32 helpers of the shared library: "C"-locale formatting, the
// message-pumping wait, path prefixing and the maker's standard folders.
#include <shared/win32utils.h>

#include <mutex>
#include <vector>

namespace {

HINSTANCE g_moduleInstance = nullptr;
// Empty until InitCommonFilesPath succeeds, after which it ends in a backslash.
wchar_t g_commonFilesPath[MAX_PATH] = L"";
bool g_pathPrefixDone = false;

// One "C" locale object for the module, freed when the module goes.
struct CLocale {
    _locale_t loc = _create_locale(LC_ALL, "C");
    ~CLocale() { _free_locale(loc); }
};
// Built on first use and shared by the formatters below, so a program's setlocale call does not
// change their output, such as the point in "1.5".
_locale_t c_locale() {
    static CLocale holder;
    return holder.loc;
}

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool folder_exists(const std::wstring& path) {
    DWORD attrs = GetFileAttributesW(path.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void SetModuleInstance(HINSTANCE instance) { g_moduleInstance = instance; }
HINSTANCE GetModuleInstance() { return g_moduleInstance; }

// Measures first and then writes, as the list can be read once per copy. A null format, a format
// error or lack of memory gives an empty string.
std::wstring& FormatWStringV(std::wstring& out, const wchar_t* format, va_list args) {
    out.clear();
    if (!format) return out;
    va_list measure;
    va_copy(measure, args);
    int needed = _vscwprintf_l(format, c_locale(), measure);
    va_end(measure);
    if (needed < 0) return out;
    std::vector<wchar_t> buffer;
    try {
        buffer.resize(static_cast<size_t>(needed) + 1);
    } catch (const std::bad_alloc&) {
        return out;
    }
    if (_vswprintf_s_l(buffer.data(), buffer.size(), format, c_locale(), args) < 0) return out;
    out.assign(buffer.data(), static_cast<size_t>(needed));
    return out;
}

std::wstring& FormatWString(std::wstring& out, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    FormatWStringV(out, format, args);
    va_end(args);
    return out;
}

// Text that does not fit is cut, still terminated, and reported as -1. With count 4 the number
// 12345 leaves "123" in the buffer. Callers that must not use a cut text test for a negative
// result.
int FormatBufferV(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
    if (!buffer || count == 0) return -1;
    if (!format) {
        buffer[0] = L'\0';
        return -1;
    }
    return _vsnwprintf_s_l(buffer, count, _TRUNCATE, format, c_locale(), args);
}

int FormatBuffer(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int written = FormatBufferV(buffer, count, format, args);
    va_end(args);
    return written;
}

// Waits for one handle while still dispatching this thread's messages. It returns the wait result
// for the handle, a timeout or a failure, but not the value that stands for waiting input.
DWORD WaitWithMessagePump(HANDLE handle, DWORD milliseconds) {
    DWORD remaining = milliseconds;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) return result;
        MSG msg;
        // The queue is emptied before waiting again, because input already seen by a peek no
        // longer wakes MsgWaitForMultipleObjects.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (remaining == INFINITE) continue;
        const DWORD now = GetTickCount();
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const DWORD elapsed = now - start;
        // A thread that keeps receiving messages (an apartment serving a
        // client that calls without pause) would otherwise never see its
        // time run out: once it has, the handle's state is the answer.
        if (elapsed >= remaining) return WaitForSingleObject(handle, 0);
        remaining -= elapsed;
        // The start moves along with the remainder. After 300 of 1000 ms, 700 are left, and the
        // 300 must not be counted again next time.
        start = now;
    }
}

size_t ReplaceChar(std::wstring& text, wchar_t from, wchar_t to) {
    size_t count = 0;
    for (wchar_t& c : text) {
        if (c == from) {
            c = to;
            ++count;
        }
    }
    return count;
}

// Changes the letters a to z alone and leaves accented letters as they are, whatever the locale.
std::wstring ToUpper(const std::wstring& text) {
    std::wstring result(text);
    for (wchar_t& c : result) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
    }
    return result;
}

bool InitCommonFilesPath() {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return false;
    }
    std::wstring path(folder);
    if (path.empty() || !is_sep(path.back())) path += L'\\';
    path += L"Lumeran\\";
    // Checked before the copy, since wcscpy_s treats a text that is too long as an invalid
    // parameter. The longest path accepted has 259 characters plus the terminator.
    if (path.size() >= MAX_PATH) return false;
    wcscpy_s(g_commonFilesPath, MAX_PATH, path.c_str());
    return true;
}

const wchar_t* GetCommonFilesPath() { return g_commonFilesPath; }

// Puts the common files folder in front of Path. A non-empty marker names an environment variable
// that records this, and child processes inherit it together with the changed Path.
// InitCommonFilesPath must have run before.
bool PrependToPathOnce(const wchar_t* marker) {
    if (marker && *marker) {
        wchar_t probe[2];
        // An empty variable also returns 0, so the last error tells it from a missing one. It is
        // cleared first because an old error could be mistaken for the answer.
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(marker, probe, 2);
        if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) return true;
    }
    DWORD size = GetEnvironmentVariableW(L"Path", nullptr, 0);
    if (size == 0) return false;
    std::vector<wchar_t> old;
    std::wstring updated;
    try {
        old.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    DWORD got = GetEnvironmentVariableW(L"Path", old.data(), size);
    // The first call counts the terminator and the second does not, so got is below size unless
    // Path grew in between.
    if (got == 0 || got >= size) return false;
    updated = g_commonFilesPath;
    updated += L';';
    updated.append(old.data(), got);
    if (!SetEnvironmentVariableW(L"Path", updated.c_str())) return false;
    if (marker && *marker) SetEnvironmentVariableW(marker, L"true");
    return true;
}

bool AddCommonFilesToPath(const wchar_t* marker) {
    // The folder must be known before it can be put into Path, and the done flag is set after both
    // steps succeed.
    if (!InitCommonFilesPath()) return false;
    if (!PrependToPathOnce(marker)) return false;
    g_pathPrefixDone = true;
    return true;
}

bool IsCommonFilesPathAdded() { return g_pathPrefixDone; }

// Adds one entry to the folder's present access list and writes the list back. It returns false if
// the list cannot be read, is absent or cannot be changed.
bool GrantUsersAccess(const std::wstring& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = false;
    PSID users = nullptr;
    if (dacl && ConvertStringSidToSidW(L"S-1-5-32-545", &users)) {
        EXPLICIT_ACCESS_W access = {};
        access.grfAccessPermissions = 0x1F01FF;
        access.grfAccessMode = GRANT_ACCESS;
        // The entry is not passed on to subfolders, which is why CreateDirectoryChain calls this
        // for each folder it makes.
        access.grfInheritance = NO_INHERITANCE;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<LPWSTR>(users);
        PACL updated = nullptr;
        if (SetEntriesInAclW(1, &access, dacl, &updated) == ERROR_SUCCESS) {
            std::wstring target(path);
            ok = SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                       DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                       nullptr, updated, nullptr) == ERROR_SUCCESS;
            LocalFree(updated);
        }
        LocalFree(users);
    }
    // dacl points into this descriptor, so it is freed after the last use of the list.
    LocalFree(sd);
    return ok;
}

bool CreateDirectoryChain(const std::wstring& path, bool grant) {
    // Drive ("C:") and folder part (up to and including the last separator);
    // what follows the last separator is a file name and is ignored.
    std::wstring drive;
    size_t start = 0;
    if (path.size() >= 2 && path[1] == L':') {
        drive = path.substr(0, 2);
        start = 2;
    }
    size_t last = std::wstring::npos;
    for (size_t i = path.size(); i > start; --i) {
        if (is_sep(path[i - 1])) {
            last = i - 1;
            break;
        }
    }
    if (last == std::wstring::npos) return false;
    std::wstring folder = path.substr(start, last - start + 1);
    // These limits leave a folder part of at most 255 characters and keep drive, folder and
    // terminator within MAX_PATH.
    if (drive.size() + 1 > 3 || folder.size() + 1 > 256 || drive.size() + folder.size() + 1 > MAX_PATH) return false;
    if (folder_exists(drive + folder)) return true;

    size_t pos = 0;
    for (;;) {
        // Each turn ends the prefix at the next separator. A folder part "\A\B\" is tried as "\A",
        // then "\A\B", then whole. Starting at pos + 1 steps over the separator that ended the
        // last prefix.
        size_t sep = pos == folder.size() ? std::wstring::npos : folder.find_first_of(L"\\/", pos + 1);
        std::wstring prefix = sep == std::wstring::npos ? folder : folder.substr(0, sep);
        std::wstring candidate = drive + prefix;
        if (candidate.empty() || !is_sep(candidate.back())) candidate += L'\\';
        // "C:\" and "/" need no creating.
        bool is_root = prefix.empty() || (prefix.size() == 1 && is_sep(prefix[0]));
        if (!is_root && !folder_exists(candidate)) {
            // A failure here is not returned. The check after the loop decides, so a folder that
            // another process made in the meantime still counts. Access is granted just on folders
            // created by this call.
            if (CreateDirectoryW(candidate.c_str(), nullptr) && grant) GrantUsersAccess(candidate);
        }
        if (sep == std::wstring::npos) break;
        pos = sep;
    }
    return folder_exists(drive + folder);
}

// Builds the path with a closing separator, which CreateDirectoryChain needs because it drops
// whatever follows the last one. One backslash at either end of sub is removed.
bool GetCommonAppDataPath(const std::wstring& company, const std::wstring& sub, std::wstring& out, bool create,
                          bool grant) {
    wchar_t folder[MAX_PATH];
    HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder);
    // On failure the caller finds the HRESULT as the last error.
    SetLastError(static_cast<DWORD>(hr));
    if (FAILED(hr)) return false;
    std::wstring part(sub);
    if (!part.empty() && part.front() == L'\\') part.erase(0, 1);
    if (!part.empty() && part.back() == L'\\') part.pop_back();
    out = folder;
    out += L'\\';
    out += company;
    out += L'\\';
    out += part;
    out += L'\\';
    SetLastError(ERROR_SUCCESS);
    if (create) return CreateDirectoryChain(out, grant);
    return true;
}

// Falls back to the ordinary common files folder where the x86 one cannot be had.
bool GetCommonFilesX86Path(std::wstring& out) {
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMONX86, nullptr, SHGFP_TYPE_CURRENT, folder)) &&
        FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES_COMMON, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return false;
    }
    out = folder;
    if (out.empty() || out.back() != L'\\') out += L'\\';
    out += L"Lumeran\\";
    return true;
}
