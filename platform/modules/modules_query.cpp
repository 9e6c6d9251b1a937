// Questions about loaded modules: handles by name or address, file names,
// and exported functions.
#include <platform/modules.h>
#include <platform/utf.h>

#include <dlfcn.h>
#include <cstring>

#include "modules_loader.h"
#include "modules_paths.h"
#include "paths.h"

namespace platform {
namespace {

// The path Windows code sees: a Windows path inside the machine root.
std::wstring shown_path(const std::string& linux_path) { return unmap_path(linux_path); }

// Copies with GetModuleFileName's rule: a short buffer gets a truncated,
// terminated path and the call returns nSize with ERROR_INSUFFICIENT_BUFFER.
template <class Ch>
DWORD copy_truncated(const std::basic_string<Ch>& s, Ch* buffer, DWORD size) {
    // Without room for even the terminator nothing is written, and size - 1 below would wrap
    // around for a size of 0.
    if (size == 0 || !buffer) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // size counts the terminator, so a name of exactly size characters is already too long. Ten
    // characters in a buffer of 10 give nine plus the terminator and return 10; a buffer of 11
    // holds them all and also returns 10. Only a truncated copy returns a value equal to size.
    if (s.size() >= size) {
        memcpy(buffer, s.data(), (size - 1) * sizeof(Ch));
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(Ch));
    return static_cast<DWORD>(s.size());
}

bool module_file_name(HMODULE h, std::wstring* name) {
    std::string path;
    // NULL stands for the program and must be replaced first, because module_path rejects a null
    // handle.
    if (!h) h = program_module();
    if (!module_path(h, &path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return false;
    }
    *name = shown_path(path);
    return true;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!hModule) hModule = program_module();
    std::string path;
    if (!module_path(hModule, &path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // An ordinal arrives as a small number in the pointer itself, so it has to be turned away
    // before dlsym reads it as a string.
    if (!lpProcName || IS_INTRESOURCE(lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    arm_thread_detach();
    // A temporary reference; dlsym on it also searches the module's
    // dependencies, so the answer must come from the module itself.
    void* dl = hModule == program_module() ? dlopen(nullptr, RTLD_NOW)
                                           : dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD never brings a library back, so this also catches one that was unloaded after
    // module_path found it.
    if (!dl) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* sym = dlsym(dl, lpProcName);
    drop_reference(dl);
    // The program's handle searches the global scope, libraries included, so a symbol found there
    // may lie in another module; comparing image starts rejects it. The temporary reference is
    // gone by now, so the returned pointer stays valid only while something else keeps the module
    // loaded.
    if (!sym || module_from_address(sym) != hModule) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    arm_thread_detach();
    if (!lpModuleName) return program_module();
    // An empty name is refused here, as library_file_name would turn it into ".so". No reference
    // is taken for the handle returned.
    HMODULE h = *lpModuleName ? module_by_name(lpModuleName) : nullptr;
    if (!h) SetLastError(ERROR_MOD_NOT_FOUND);
    return h;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) return GetModuleHandleW(nullptr);
    return GetModuleHandleW(from_utf8(lpModuleName).c_str());
}

BOOL WINAPI GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    const DWORD known = GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT |
                        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    // Cleared before any check, so every later failure leaves the caller with NULL; the handle is
    // stored only at the very end.
    if (phModule) *phModule = nullptr;
    if (!phModule || (dwFlags & ~known) ||
        ((dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) && (dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With FROM_ADDRESS the name parameter is an address to look up and is not read as text. A
    // null one then fails, whereas a null name means the program.
    HMODULE h = (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)
                    ? module_from_address(reinterpret_cast<const void*>(lpModuleName))
                    : GetModuleHandleW(lpModuleName);
    if (!h) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (dwFlags & GET_MODULE_HANDLE_EX_FLAG_PIN) {
        // Pinned: the dynamic linker keeps it until the process ends.
        std::string path;
        // The handle dlopen returns is dropped on purpose: pinning is not counted in the registry,
        // so FreeLibrary has no reference of it to release. The program needs no pin.
        if (h != program_module() && module_path(h, &path))
            dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    } else if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
        // This reference is recorded like one from LoadLibrary, so the caller balances it with one
        // FreeLibrary.
        if (!module_add_reference(h)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
    }
    *phModule = h;
    return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::wstring name;
    if (!module_file_name(hModule, &name)) return 0;
    return copy_truncated(name, lpFilename, nSize);
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::wstring name;
    if (!module_file_name(hModule, &name)) return 0;
    // Here nSize counts UTF-8 bytes, not characters: an "é" in the path takes two, so this call
    // can need a larger buffer than GetModuleFileNameW.
    return copy_truncated(to_utf8(name), lpFilename, nSize);
}

}  // extern "C"
