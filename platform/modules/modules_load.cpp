// LoadLibrary and FreeLibrary: each successful load holds one dlopen
// reference, so the dynamic linker's own count unloads the library (and
// runs its DLL_PROCESS_DETACH) when the last FreeLibrary drops it.
#include <platform/modules.h>
#include <platform/utf.h>

#include <dlfcn.h>
#include <cstring>
#include <map>
#include <mutex>

#include "modules_loader.h"

namespace platform {
namespace {

struct Loaded {
    void* dl = nullptr;
    unsigned count = 0;
};

struct Registry {
    std::mutex mu;
    std::map<HMODULE, Loaded> modules;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: FreeLibrary may run during exit
    return *r;
}

// Windows reports a missing dependency as a missing module and an
// unresolved import as a missing procedure.
DWORD error_from_dlerror(const char* message) {
    if (!message) return ERROR_BAD_EXE_FORMAT;
    if (strstr(message, "cannot open shared object file")) return ERROR_MOD_NOT_FOUND;
    if (strstr(message, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
    return ERROR_BAD_EXE_FORMAT;
}

void remember(HMODULE h, void* dl) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    Loaded& l = r.modules[h];
    l.dl = dl;
    ++l.count;
}

}  // namespace

LoaderContext& loader_context() {
    thread_local LoaderContext ctx;
    return ctx;
}

bool module_add_reference(HMODULE h) {
    std::string path;
    if (!module_path(h, &path)) return false;
    if (h == program_module()) return true;  // the program is never unloaded
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!dl) return false;
    remember(h, dl);
    return true;
}

}  // namespace platform

using namespace platform;

extern "C" {

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    const DWORD supported = LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                            LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                            LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    if (!lpLibFileName || !*lpLibFileName || hFile || (dwFlags & ~supported)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    arm_thread_detach();
    std::string path;
    if (!resolve_library(lpLibFileName, dwFlags, &path)) return nullptr;  // its error stands
    // The entry points of the libraries this load brings in report a refused
    // attach through the context; a nested LoadLibrary keeps its own.
    LoaderContext& ctx = loader_context();
    LoaderContext saved = ctx;
    ctx = LoaderContext{true, false};
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    bool refused = ctx.attach_failed;
    ctx = saved;
    if (!dl) {
        SetLastError(error_from_dlerror(dlerror()));
        return nullptr;
    }
    if (refused) {
        drop_reference(dl);
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    HMODULE h = module_from_dl_handle(dl);
    if (!h) {
        drop_reference(dl);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    remember(h, dl);
    return h;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryExW(from_utf8(lpLibFileName).c_str(), nullptr, 0);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    void* dl = nullptr;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        auto it = r.modules.find(hLibModule);
        if (it != r.modules.end()) {
            dl = it->second.dl;
            if (--it->second.count == 0) r.modules.erase(it);
        }
    }
    if (dl) {
        drop_reference(dl);
        return TRUE;
    }
    // Not loaded by LoadLibrary: a directly linked module stays, as a
    // module that was never counted cannot be unloaded.
    if (module_path(hLibModule, nullptr)) return TRUE;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

}  // extern "C"
