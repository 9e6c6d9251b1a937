// A test library with an entry point. Each call is appended to the file named
// by MODTEST_ENTRY_LOG as "<reason> <reserved is NULL ? 0 : 1>"; when
// MODTEST_ENTRY_REFUSE is set, the process attach is refused.
#include <platform/windows.h>

#include <cstdio>

namespace {
void log_call(DWORD reason, LPVOID reserved) {
    char path[1024];
    DWORD n = GetEnvironmentVariableA("MODTEST_ENTRY_LOG", path, sizeof path);
    if (n == 0 || n >= sizeof path) return;
    if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%u %d\n", static_cast<unsigned>(reason), reserved ? 1 : 0);
        fclose(f);
    }
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    log_call(reason, reserved);
    if (reason == DLL_PROCESS_ATTACH && GetEnvironmentVariableA("MODTEST_ENTRY_REFUSE", nullptr, 0) != 0)
        return FALSE;
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)

extern "C" DECLSPEC_EXPORT HINSTANCE modtest_entry_module(void) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&modtest_entry_module), &self);
    return self;
}
