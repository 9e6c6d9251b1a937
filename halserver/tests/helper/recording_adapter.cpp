// A device adapter double for the HAL service's tests: it opens a "device"
// for any name, grants every command, and appends each command code with
// its 4-byte input (when it has one) to C:\Log\RecordingAdapter.log, so a
// test can see what reached the adapter from which process.
#include <platform/windows.h>

#include <cstdio>
#include <cstring>

namespace {

void Record(DWORD code, const void* pIn, size_t stSizeIn) {
    FILE* f = _wfopen(L"C:\\Log\\RecordingAdapter.log", L"a");
    if (!f) return;
    DWORD value = 0;
    if (pIn && stSizeIn >= 4) std::memcpy(&value, pIn, 4);
    std::fprintf(f, "pid %u code 0x%08X in 0x%X\n", unsigned(GetCurrentProcessId()), unsigned(code), unsigned(value));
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
