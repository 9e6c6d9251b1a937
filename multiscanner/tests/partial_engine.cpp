// An engine library that lacks one of the exports the service binds
// (MISSING_EXPORT names which); the others refuse every call.
#include "PX4820.h"

extern "C" {
#if MISSING_EXPORT != 1
PX4820_API HMEKDEVICE WINAPI CreateMekDevice(int, DWORD, const char*) { return nullptr; }
#endif
#if MISSING_EXPORT != 2
PX4820_API BOOL WINAPI DeleteMekDevice(HMEKDEVICE) { return FALSE; }
#endif
#if MISSING_EXPORT != 3
PX4820_API BOOL WINAPI ExtGetScannerStatusEx(LPBYTE, LPBYTE, LPBYTE, DWORD* ErrorCode) {
    *ErrorCode = 2019;
    return TRUE;
}
#endif
}
