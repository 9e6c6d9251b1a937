// machine init: the folders of a fresh Windows installation under drive_c and
// the registry keys the service control manager and the device bus fill.
#include "machine.h"

#include <platform/windows.h>

namespace machine {
namespace {

const wchar_t* const kFolders[] = {
    L"C:\\Windows\\System32",
    L"C:\\Windows\\Temp",
    L"C:\\Program Files\\Common Files",
    L"C:\\Program Files (x86)\\Common Files",
    L"C:\\ProgramData",
    L"C:\\Users\\Public\\Documents",
    L"C:\\Log",
};

// Creating a key opens the registry database, which makes it on first use.
const wchar_t* const kKeys[] = {
    L"SYSTEM\\CurrentControlSet\\Services",
    L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
    L"SOFTWARE\\Classes\\CLSID",
    L"SOFTWARE\\Classes\\AppID",
};

}  // namespace

bool prepare_root(bool verbose) {
    for (const wchar_t* folder : kFolders) {
        int rc = SHCreateDirectoryExW(nullptr, folder, nullptr);
        if (rc == ERROR_SUCCESS) {
            if (verbose) say("made " + narrow(folder));
        } else if (rc != ERROR_ALREADY_EXISTS && rc != ERROR_FILE_EXISTS) {
            fail(kFailed, "cannot make " + narrow(folder) + ": " + error_text(static_cast<DWORD>(rc)));
            return false;
        }
    }
    for (const wchar_t* key : kKeys) {
        HKEY h = nullptr;
        LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        if (rc != ERROR_SUCCESS) {
            fail(kFailed, "cannot make the registry key HKLM\\" + narrow(key) + ": " +
                              error_text(static_cast<DWORD>(rc)));
            return false;
        }
        RegCloseKey(h);
    }
    return true;
}

int command_init(const Arguments&) {
    if (!prepare_root(true)) return kFailed;
    wchar_t root[4096];
    DWORD n = GetEnvironmentVariableW(L"PLATFORM_ROOT", root, 4096);
    say("machine root ready" + (n && n < 4096 ? ": " + narrow(root) : std::string()));
    return kOk;
}

}  // namespace machine
