// Known folders: the fixed shell and system folders of the machine under C:\.
#include <platform/memory.h>

#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "files_object.h"
#include "paths.h"
#include "root.h"

using namespace platform;

namespace {

struct Folder {
    int csidl;
    const KNOWNFOLDERID* id;
    const wchar_t* path;  // below C:\; "%USER%" stands for the user's profile folder name
};

const Folder kFolders[] = {
    {CSIDL_APPDATA, &FOLDERID_RoamingAppData, L"Users\\%USER%\\AppData\\Roaming"},
    {CSIDL_LOCAL_APPDATA, &FOLDERID_LocalAppData, L"Users\\%USER%\\AppData\\Local"},
    {CSIDL_COMMON_APPDATA, &FOLDERID_ProgramData, L"ProgramData"},
    {CSIDL_WINDOWS, &FOLDERID_Windows, L"Windows"},
    {CSIDL_SYSTEM, &FOLDERID_System, L"Windows\\System32"},
    {CSIDL_PROGRAM_FILES, &FOLDERID_ProgramFiles, L"Program Files"},
    {CSIDL_SYSTEMX86, &FOLDERID_SystemX86, L"Windows\\SysWOW64"},
    {CSIDL_PROGRAM_FILESX86, &FOLDERID_ProgramFilesX86, L"Program Files (x86)"},
    {CSIDL_PROGRAM_FILES_COMMON, &FOLDERID_ProgramFilesCommon, L"Program Files\\Common Files"},
    {CSIDL_PROGRAM_FILES_COMMONX86, &FOLDERID_ProgramFilesCommonX86, L"Program Files (x86)\\Common Files"},
    {CSIDL_COMMON_DOCUMENTS, &FOLDERID_PublicDocuments, L"Users\\Public\\Documents"},
};

// The profile folder is named after the Linux account running the process.
std::wstring user_name() {
    struct passwd pw, *result = nullptr;
    std::vector<char> buf(4096);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_name[0]) {
        return std::wstring(result->pw_name, result->pw_name + std::strlen(result->pw_name));
    }
    return L"User";
}

// The folder's Windows path, created in the root when missing.
std::wstring folder_path(const Folder& f) {
    std::wstring rel = f.path;
    size_t at = rel.find(L"%USER%");
    if (at != std::wstring::npos) rel.replace(at, 6, user_name());
    std::wstring windows = L"C:\\" + rel;
    std::string linux_path;
    DWORD error = ERROR_SUCCESS;
    // Another account than the machine's may not add to the folder of users:
    // the machine makes its profile folder on request.
    if (map_path(windows.c_str(), &linux_path, &error) && !make_dirs(linux_path) && at != std::wstring::npos &&
        ask_for_profile())
        make_dirs(linux_path);
    return windows;
}

const Folder* by_csidl(int csidl) {
    for (const auto& f : kFolders) {
        if (f.csidl == (csidl & ~CSIDL_FLAG_MASK)) return &f;
    }
    return nullptr;
}

// A 32-bit process sees the folders 64-bit Windows gives it under WOW64: the
// program folders are the (x86) ones. The system folder keeps its name; the
// file system redirects it.
const Folder& as_seen(const Folder& f) {
    if constexpr (sizeof(void*) == 4) {
        if (f.csidl == CSIDL_PROGRAM_FILES) return *by_csidl(CSIDL_PROGRAM_FILESX86);
        if (f.csidl == CSIDL_PROGRAM_FILES_COMMON) return *by_csidl(CSIDL_PROGRAM_FILES_COMMONX86);
    }
    return f;
}

}  // namespace

extern "C" {

HRESULT WINAPI SHGetFolderPathW(HWND /*hwnd*/, int csidl, HANDLE /*hToken*/, DWORD /*dwFlags*/, LPWSTR pszPath) {
    const Folder* f = by_csidl(csidl);
    if (!pszPath || !f) return E_INVALIDARG;
    std::wstring path = folder_path(as_seen(*f));
    if (path.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::wmemcpy(pszPath, path.c_str(), path.size() + 1);
    return S_OK;
}

BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL /*fCreate*/) {
    return SUCCEEDED(SHGetFolderPathW(hwnd, csidl, nullptr, SHGFP_TYPE_CURRENT, pszPath)) ? TRUE : FALSE;
}

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD /*dwFlags*/, HANDLE /*hToken*/, PWSTR* ppszPath) {
    if (!ppszPath) return E_INVALIDARG;
    *ppszPath = nullptr;
    for (const auto& f : kFolders) {
        if (*f.id != rfid) continue;
        std::wstring path = folder_path(as_seen(f));
        auto* out = static_cast<PWSTR>(CoTaskMemAlloc((path.size() + 1) * sizeof(wchar_t)));
        if (!out) return E_OUTOFMEMORY;
        std::wmemcpy(out, path.c_str(), path.size() + 1);
        *ppszPath = out;
        return S_OK;
    }
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return copy_path_out(folder_path(*by_csidl(CSIDL_SYSTEM)), uSize, lpBuffer);
}

// The machine is 64-bit Windows, so the folder of its 32-bit system files
// exists for processes of either bitness.
UINT WINAPI GetSystemWow64DirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return copy_path_out(folder_path(*by_csidl(CSIDL_SYSTEMX86)), uSize, lpBuffer);
}

UINT WINAPI GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    return copy_path_out(folder_path(*by_csidl(CSIDL_WINDOWS)), uSize, lpBuffer);
}

}  // extern "C"
