// The in-process server libraries COM has loaded, and their unloading when
// their DllCanUnloadNow agrees.
#include <platform/modules.h>
#include <platform/objbase.h>

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "com_apartment.h"
#include "com_libraries.h"
#include "modules_loader.h"

namespace platform {
namespace {

struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return memcmp(&a, &b, sizeof(GUID)) < 0; }
};

struct Library {
    LPFNCANUNLOADNOW can_unload = nullptr;  // absent: the library stays
};

// What the registry said of an in-process class, and the library that
// serves it, while the registry stays as the stamp found it: a class made
// again and again (a buffer every few hundred KiB of output) then costs no
// registry reads and no library search.
struct Remembered {
    reg::Stamp stamp;
    HMODULE module = nullptr;
    LPFNGETCLASSOBJECT get = nullptr;
};

struct Libraries {
    // Held shared while a library is in use by activation and exclusively
    // while libraries are unloaded, so none goes away under a
    // DllGetClassObject call.
    std::shared_mutex use;
    std::mutex mu;  // the maps below
    std::map<HMODULE, Library> loaded;
    std::map<GUID, std::wstring, GuidLess> threading_models;
    // Only of libraries in `loaded`: an entry goes with its library.
    std::map<GUID, Remembered, GuidLess> remembered;
};

Libraries& libraries() {
    static Libraries* l = new Libraries;
    return *l;
}

// A library's DLL_PROCESS_DETACH may end COM on one of its threads; an unload
// started from inside an unload must not wait for itself.
thread_local bool unloading = false;

void free_unused(bool wait) {
    if (unloading) return;
    Libraries& l = libraries();
    std::unique_lock use(l.use, std::defer_lock);
    if (wait)
        use.lock();
    else if (!use.try_lock())
        return;
    unloading = true;
    std::vector<std::pair<HMODULE, LPFNCANUNLOADNOW>> candidates;
    {
        std::lock_guard lock(l.mu);
        for (const auto& [module, lib] : l.loaded)
            if (lib.can_unload) candidates.emplace_back(module, lib.can_unload);
    }
    for (const auto& [module, can_unload] : candidates) {
        if (can_unload() != S_OK) continue;
        {
            std::lock_guard lock(l.mu);
            l.loaded.erase(module);
            const HMODULE gone = module;
            std::erase_if(l.remembered, [gone](const auto& entry) { return entry.second.module == gone; });
        }
        FreeLibrary(module);
    }
    unloading = false;
}

}  // namespace

HRESULT inproc_get_class_object(const std::wstring& path, const std::wstring& threading_model, REFCLSID clsid,
                                REFIID riid, void** ppv, const reg::Stamp* stamp) {
    Libraries& l = libraries();
    std::shared_lock use(l.use);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        DWORD error = GetLastError();
        bool missing = error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        return missing ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
    }
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!get) {
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    bool already = false;
    try {
        std::lock_guard lock(l.mu);
        auto found = l.loaded.find(module);
        already = found != l.loaded.end();
        if (!already) {
            Library lib;
            lib.can_unload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
            l.loaded.emplace(module, lib);
        }
        l.threading_models[clsid] = threading_model;
        if (stamp)
            l.remembered[clsid] = Remembered{*stamp, module, get};
        else
            l.remembered.erase(clsid);
    } catch (const std::bad_alloc&) {
        FreeLibrary(module);
        return E_OUTOFMEMORY;
    }
    // The table holds one load reference per library.
    if (already) FreeLibrary(module);
    return get(clsid, riid, ppv);
}

bool inproc_remembered_class_object(REFCLSID clsid, const reg::Stamp& stamp, REFIID riid, void** ppv,
                                    HRESULT* hr) {
    Libraries& l = libraries();
    // Held until the class object is made, as a load holds it: the library
    // cannot be unloaded in between.
    std::shared_lock use(l.use);
    LPFNGETCLASSOBJECT get = nullptr;
    {
        std::lock_guard lock(l.mu);
        auto found = l.remembered.find(clsid);
        if (found == l.remembered.end()) return false;
        if (!(found->second.stamp == stamp) || !l.loaded.count(found->second.module)) {
            l.remembered.erase(found);
            return false;
        }
        get = found->second.get;
    }
    // What a load on this thread would have done for the thread's end.
    arm_thread_detach();
    *hr = get(clsid, riid, ppv);
    return true;
}

std::wstring inproc_threading_model(REFCLSID clsid) {
    Libraries& l = libraries();
    std::lock_guard lock(l.mu);
    auto found = l.threading_models.find(clsid);
    return found == l.threading_models.end() ? std::wstring() : found->second;
}

void libraries_process_uninitialized() { free_unused(false); }

}  // namespace platform

extern "C" {

void WINAPI CoFreeUnusedLibraries(void) { platform::free_unused(true); }

void WINAPI CoFreeUnusedLibrariesEx(DWORD, DWORD) { platform::free_unused(true); }

}  // extern "C"
