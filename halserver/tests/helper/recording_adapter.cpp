// A device adapter double for the HAL service's tests: it opens a "device"
// for any name, grants every command, and appends each command code with
// its 4-byte input (when it has one) to C:\Log\RecordingAdapter.log, so a
// test can see what reached the adapter from which process. While the
// named event RecordingAdapterLockGate exists, a lock waits for it as the
// real adapter waits for its device (up to the lock's time-out), and its
// end is recorded too.
#include <platform/windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kLockScanner = 0x90000001u;

void Record(DWORD code, const void* pIn, size_t stSizeIn, const char* what = "in") {
    FILE* f = _wfopen(L"C:\\Log\\RecordingAdapter.log", L"a");
    if (!f) return;
    DWORD value = 0;
    if (pIn && stSizeIn >= 4) std::memcpy(&value, pIn, 4);
    std::fprintf(f, "pid %u code 0x%08X %s 0x%X\n", unsigned(GetCurrentProcessId()), unsigned(code), what,
                 unsigned(value));
    std::fclose(f);
}

}  // namespace

extern "C" DECLSPEC_EXPORT BOOL Control(void* pvDevHandle, DWORD dwControlCode, const wchar_t*, BSTR* pstrOut,
                                        void* pIn, size_t stSizeIn, void* pOut, size_t* pstOutBuffSize,
                                        BSTR* pstrResult) {
    Record(dwControlCode, pIn, stSizeIn);
    if (pstrOut) *pstrOut = nullptr;
    if (pstrResult) *pstrResult = SysAllocString(L"<Result><ErrorCode>0</ErrorCode></Result>");
    // Device commands need the handle the open handed out.
    if ((dwControlCode & 0x80000000u) && !pvDevHandle) return FALSE;
    if (dwControlCode == kLockScanner && pIn && stSizeIn >= 4) {
        if (HANDLE gate = OpenEventW(SYNCHRONIZE, FALSE, L"RecordingAdapterLockGate")) {
            DWORD timeout = 0;
            std::memcpy(&timeout, pIn, 4);
            const bool opened = WaitForSingleObject(gate, timeout) == WAIT_OBJECT_0;
            CloseHandle(gate);
            Record(dwControlCode, pIn, stSizeIn, "done");
            if (!opened) return FALSE;
        }
    }
    if (dwControlCode == 0x48000004u && pOut && pstOutBuffSize && *pstOutBuffSize >= sizeof(void*)) {
        void* handle = reinterpret_cast<void*>(uintptr_t(0x1000));
        std::memcpy(pOut, &handle, sizeof handle);
        *pstOutBuffSize = sizeof handle;
    }
    return TRUE;
}

extern "C" DECLSPEC_EXPORT BOOL Read(void*, BYTE*, size_t*, BSTR* pstrMetaOut, DWORD*) {
    if (pstrMetaOut) *pstrMetaOut = nullptr;
    return FALSE;
}
