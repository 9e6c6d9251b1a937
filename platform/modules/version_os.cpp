// The operating system version the layer reports: Windows 10, build 19045.
#include <platform/modules.h>

#include <cstring>

namespace {

// Fills the caller's version structure with constants, for both the wide and the narrow call. Each
// entry point checks the pointer and then the declared size before it writes anything. fill sets
// the fields that both structure sizes share, and fill_ex adds the rest only when the size
// announces the extended structure.
template <class Info>
void fill(Info* info) {
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // sizeof counts bytes, so the whole array is cleared for either character width.
    memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
}

template <class Ex>
void fill_ex(Ex* info) {
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = 0x0100;  // VER_SUITE_SINGLEUSERTS: a workstation
    info->wProductType = VER_NT_WORKSTATION;
    info->wReserved = 0;
}

}  // namespace

extern "C" {

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller must set this field first, as it alone tells which structure lies behind the
    // pointer.
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    fill(lpVersionInformation);
    if (size == sizeof(OSVERSIONINFOEXW)) fill_ex(reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation));
    return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    fill(lpVersionInformation);
    // The cast relies on the extended structure beginning with the fields of the basic one.
    if (size == sizeof(OSVERSIONINFOEXA)) fill_ex(reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation));
    return TRUE;
}

}  // extern "C"
