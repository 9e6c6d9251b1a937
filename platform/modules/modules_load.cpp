// LoadLibrary and FreeLibrary: each successful load holds one dlopen
// reference, so the dynamic linker's own count unloads the library (and
// runs its DLL_PROCESS_DETACH) when the last FreeLibrary drops it.
#include <platform/modules.h>
#include <platform/utf.h>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The dynamic linker maps a library's segments without comparing them with
// the file's size, and then reads them: a library cut short (a damaged
// install, a copy that ran out of room) faults the process that loads it
// instead of failing the load. Its headers are checked against its size
// first; a file that is no ELF object at all is left to the linker's own
// refusal.
template <class Ehdr, class Phdr>
bool segments_present(int fd, uint64_t size) {
    Ehdr eh;
    if (pread(fd, &eh, sizeof eh, 0) != ssize_t(sizeof eh)) return false;
    if (eh.e_phnum == 0) return true;
    if (eh.e_phentsize != sizeof(Phdr)) return false;
    const uint64_t table_end = uint64_t(eh.e_phoff) + uint64_t(eh.e_phnum) * sizeof(Phdr);
    if (table_end > size) return false;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph;
        if (pread(fd, &ph, sizeof ph, off_t(eh.e_phoff + i * sizeof(Phdr))) != ssize_t(sizeof ph)) return false;
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC && ph.p_type != PT_INTERP && ph.p_type != PT_NOTE)
            continue;
        if (uint64_t(ph.p_offset) > size || uint64_t(ph.p_filesz) > size - uint64_t(ph.p_offset)) return false;
    }
    return true;
}

// False only for an ELF object whose headers name bytes past its end.
bool library_whole(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // the linker says why it cannot open it
    struct stat st;
    unsigned char ident[EI_NIDENT] = {};
    bool whole = true;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && pread(fd, ident, sizeof ident, 0) == ssize_t(sizeof ident) &&
        memcmp(ident, ELFMAG, SELFMAG) == 0) {
        const uint64_t size = uint64_t(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64)
            whole = segments_present<Elf64_Ehdr, Elf64_Phdr>(fd, size);
        else if (ident[EI_CLASS] == ELFCLASS32)
            whole = segments_present<Elf32_Ehdr, Elf32_Phdr>(fd, size);
    }
    close(fd);
    return whole;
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
    if (!library_whole(path)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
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
