// Library entry points (DllMain): registered by each library's constructor,
// called for process attach and detach there, and for thread attach and
// detach from the threads that start and end while the library is loaded.
#include <platform/modules.h>

#include <dlfcn.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dllmain_hooks.h"
#include "modules_loader.h"

namespace platform {
namespace {

struct Entry {
    uint64_t id;
    PLATFORM_DLL_ENTRY_FN fn;
    HMODULE module;
    std::string path;
};

struct Entries {
    std::mutex mu;
    std::vector<Entry> list;
    std::set<HMODULE> no_thread_calls;
    uint64_t next_id = 1;
};

Entries& entries() {
    static Entries* e = new Entries;  // never destroyed: detach runs during exit
    return *e;
}

// A library's destructors run either inside a dlclose of ours (FreeLibrary,
// a refused attach, a temporary reference that turned out to be the last)
// or at process end. An exit handler cannot tell the two apart: exit runs
// the handlers registered after the program started (and so after this
// layer's) first and the libraries' destructors only after every handler,
// but a handler of this layer registered at its start would run after the
// destructors. So the unload marks itself on the thread that unloads.
thread_local int t_unloading = 0;

bool still_registered(uint64_t id) {
    Entries& e = entries();
    std::lock_guard lock(e.mu);
    for (const Entry& x : e.list)
        if (x.id == id) return true;
    return false;
}

void call_thread_entries(DWORD reason) {
    std::vector<Entry> snapshot;
    {
        Entries& e = entries();
        std::lock_guard lock(e.mu);
        for (const Entry& x : e.list)
            if (!e.no_thread_calls.count(x.module)) snapshot.push_back(x);
    }
    for (const Entry& x : snapshot) {
        // A reference of our own keeps the library mapped during the call; a
        // library already gone (or on its way out) is skipped.
        void* pin = x.module == program_module() ? dlopen(nullptr, RTLD_NOW)
                                                 : dlopen(x.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!pin) continue;
        if (still_registered(x.id)) x.fn(reinterpret_cast<HINSTANCE>(x.module), reason, nullptr);
        drop_reference(pin);
    }
}

bool is_main_thread() { return gettid() == getpid(); }

// One per thread; its destructor runs as the thread ends.
struct ThreadGuard {
    bool armed = false;
    bool detached = false;
    // Found to be the main thread, which stays so (a fork's child goes on in
    // the thread that forked, its main thread), so it is asked only once.
    bool main = false;
    ~ThreadGuard() {
        if (armed && !detached) {
            detached = true;
            call_thread_entries(DLL_THREAD_DETACH);
        }
    }
};
thread_local ThreadGuard t_guard;

}  // namespace

void drop_reference(void* dl) {
    ++t_unloading;
    dlclose(dl);
    --t_unloading;
}

bool unloading_library() { return t_unloading > 0; }

void arm_thread_detach() {
    // The main thread ends with the process, which sends process detach only.
    if (t_guard.armed || t_guard.main) return;
    if (is_main_thread())
        t_guard.main = true;
    else
        t_guard.armed = true;
}

void notify_thread_attach() {
    arm_thread_detach();
    call_thread_entries(DLL_THREAD_ATTACH);
}

void notify_thread_detach() {
    if (t_guard.detached || is_main_thread()) return;
    t_guard.detached = true;
    call_thread_entries(DLL_THREAD_DETACH);
}

}  // namespace platform

using namespace platform;

extern "C" {

void WINAPI PlatformDllEntryAttach(PLATFORM_DLL_ENTRY_FN entry, const void* address_in_module) {
    std::string path;
    HMODULE module = module_from_address(address_in_module, &path);
    if (!entry || !module) return;
    {
        Entries& e = entries();
        std::lock_guard lock(e.mu);
        e.list.push_back(Entry{e.next_id++, entry, module, path});
    }
    LoaderContext& ctx = loader_context();
    // lpvReserved: NULL for a dynamic load, non-NULL for a library linked in.
    LPVOID reserved = ctx.loading ? nullptr : reinterpret_cast<LPVOID>(1);
    if (!entry(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_ATTACH, reserved) && ctx.loading)
        ctx.attach_failed = true;
}

void WINAPI PlatformDllEntryDetach(PLATFORM_DLL_ENTRY_FN entry) {
    HMODULE module = nullptr;
    {
        Entries& e = entries();
        std::lock_guard lock(e.mu);
        for (auto it = e.list.rbegin(); it != e.list.rend(); ++it) {
            if (it->fn == entry) {
                module = it->module;
                e.list.erase(std::next(it).base());
                break;
            }
        }
        if (module) e.no_thread_calls.erase(module);
    }
    if (!module) return;
    // lpvReserved: NULL for FreeLibrary, non-NULL when the process ends.
    LPVOID reserved = unloading_library() ? nullptr : reinterpret_cast<LPVOID>(1);
    entry(reinterpret_cast<HINSTANCE>(module), DLL_PROCESS_DETACH, reserved);
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
    if (!module_path(hLibModule, nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Entries& e = entries();
    std::lock_guard lock(e.mu);
    e.no_thread_calls.insert(hLibModule);
    return TRUE;
}

}  // extern "C"
