// Helper subcommands for the file tests: opening a file from another process.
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
