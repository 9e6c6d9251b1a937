// Helper subcommands for the file tests: opening a file from another process,
// writing one in the account's own application-data folder.
#include <platform/files.h>
#include <platform/windows.h>
#include <platform/utf.h>

#include <cstdlib>

#include "helper.h"

// files_open PATH ACCESS SHARE: exits 0 when CreateFileW opens the existing
// file, else with the last error (low byte).
HELPER_COMMAND(files_open) {
    if (argc < 4) return 255;
    std::wstring path = platform::from_utf8(argv[1]);
    DWORD access = static_cast<DWORD>(strtoul(argv[2], nullptr, 0));
    DWORD share = static_cast<DWORD>(strtoul(argv[3], nullptr, 0));
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError() & 0xFF);
    CloseHandle(h);
    return 0;
}

// write_appdata_file NAME: writes a file NAME in this account's local
// application-data folder (C:\Users\<account>\AppData\Local). Exit 0 when
// written, else the last error (low byte).
HELPER_COMMAND(write_appdata_file) {
    if (argc < 2) return 255;
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder))) return 254;
    const std::wstring path = std::wstring(folder) + L"\\" + platform::from_utf8(argv[1]);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError() & 0xFF);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, "kept", 4, &written, nullptr);
    CloseHandle(h);
    return ok && written == 4 ? 0 : static_cast<int>(GetLastError() & 0xFF);
}
