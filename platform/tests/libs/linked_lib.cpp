// A test library the test program links directly: its entry point runs
// before main, and it remembers what it was told.
#include <platform/windows.h>

#include <atomic>

namespace {
std::atomic<int> g_attach_calls{0};
std::atomic<bool> g_attach_reserved{false};
std::atomic<HINSTANCE> g_instance{nullptr};
}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_attach_calls++;
        g_attach_reserved = reserved != nullptr;
        g_instance = instance;
    }
    return TRUE;
}
PLATFORM_DLL_ENTRY(DllMain)

// How often DLL_PROCESS_ATTACH came, whether its lpvReserved was non-NULL,
// and the instance handle it was given.
extern "C" DECLSPEC_EXPORT int modtest_linked_attach_calls(void) { return g_attach_calls; }
extern "C" DECLSPEC_EXPORT int modtest_linked_attach_reserved(void) { return g_attach_reserved ? 1 : 0; }
extern "C" DECLSPEC_EXPORT HINSTANCE modtest_linked_instance(void) { return g_instance; }
