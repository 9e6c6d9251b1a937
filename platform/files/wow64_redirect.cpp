// File system redirection of a 32-bit process: on 64-bit Windows its
// System32 is SysWOW64 (and Sysnative the real System32), unless a thread
// turns the redirection off for a while.
#include <platform/files.h>

#include <cstdint>

#include "paths.h"

namespace platform {
namespace {

thread_local bool t_redirection_off = false;

bool equal_nocase(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z') x = static_cast<wchar_t>(x - 32);
        if (y >= L'a' && y <= L'z') y = static_cast<wchar_t>(y - 32);
        if (x != y) return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

void redirect_system_folder(std::wstring& windows_folder, std::wstring& system_folder) {
    if constexpr (sizeof(void*) != 4) return;
    if (t_redirection_off || !equal_nocase(windows_folder, L"Windows")) return;
    if (equal_nocase(system_folder, L"System32")) system_folder = L"SysWOW64";
    else if (equal_nocase(system_folder, L"Sysnative")) system_folder = L"System32";
}

}  // namespace platform

extern "C" {

// The old value is the thread's previous state, so nested pairs restore it.
BOOL WINAPI Wow64DisableWow64FsRedirection(PVOID* OldValue) {
    if (!OldValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *OldValue = reinterpret_cast<PVOID>(static_cast<uintptr_t>(platform::t_redirection_off ? 1 : 0));
    platform::t_redirection_off = true;
    return TRUE;
}

BOOL WINAPI Wow64RevertWow64FsRedirection(PVOID OldValue) {
    platform::t_redirection_off = reinterpret_cast<uintptr_t>(OldValue) != 0;
    return TRUE;
}

}  // extern "C"
