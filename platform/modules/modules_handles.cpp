// Module handles: a module is known by the address where its image starts,
// which the dynamic linker reports for any address inside it, so the same
// handle names a module whether it was dlopen'ed or linked directly.
#include <dlfcn.h>
#include <link.h>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include <platform/utf.h>

#include "modules_loader.h"
#include "modules_paths.h"

namespace platform {

namespace {

std::string absolute(const char* path) {
    char buf[PATH_MAX];
    return realpath(path, buf) ? std::string(buf) : std::string(path);
}

std::wstring base_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return from_utf8(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace

HMODULE module_from_dl_handle(void* dl) {
    link_map* lm = nullptr;
    if (!dl || dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return nullptr;
    return module_from_address(lm->l_ld);
}

HMODULE program_module() {
    static HMODULE base = [] {
        void* self = dlopen(nullptr, RTLD_NOW);
        HMODULE h = module_from_dl_handle(self);
        if (self) drop_reference(self);
        return h;
    }();
    return base;
}

HMODULE module_from_address(const void* addr, std::string* path) {
    Dl_info info{};
    if (!addr || !dladdr(addr, &info) || !info.dli_fbase) return nullptr;
    auto h = static_cast<HMODULE>(info.dli_fbase);
    if (path) {
        if (h == program_module() || !info.dli_fname || !*info.dli_fname)
            *path = program_path();
        else
            *path = absolute(info.dli_fname);
    }
    return h;
}

bool module_path(HMODULE h, std::string* path) {
    if (!h) return false;
    return module_from_address(h, path) == h;
}

std::wstring library_file_name(std::wstring_view name) {
    std::wstring n(name);
    size_t slash = n.find_last_of(L"\\/");
    size_t start = slash == std::wstring::npos ? 0 : slash + 1;
    if (n.size() > start && n.back() == L'.') {
        n.pop_back();  // "x." names a file without extension
        return n;
    }
    if (ends_with_nocase(n, L".dll")) return n.substr(0, n.size() - 4) + L".so";
    if (n.find(L'.', start) == std::wstring::npos) return n + L".so";
    return n;
}

HMODULE module_by_name(std::wstring_view name) {
    if (is_system_library(name)) return platform_module();
    bool by_path = has_folder(name);
    // The program answers to its own name, with or without ".exe".
    std::wstring exe(name);
    if (ends_with_nocase(exe, L".exe")) exe.resize(exe.size() - 4);
    if (by_path) {
        std::string exe_path;
        if (find_path(exe, &exe_path) && absolute(exe_path.c_str()) == absolute(program_path().c_str()))
            return program_module();
    } else if (names_equal_nocase(base_name(program_path()), exe)) {
        return program_module();
    }

    std::wstring file = library_file_name(name);
    std::string wanted_path;
    if (by_path) {
        if (!find_path(file, &wanted_path)) return nullptr;
        wanted_path = absolute(wanted_path.c_str());
    }
    struct Search {
        bool by_path;
        const std::string* wanted_path;
        const std::wstring* file;
        HMODULE found;
    } search{by_path, &wanted_path, &file, nullptr};
    // dl_iterate_phdr holds the list stable while we walk it; the image start
    // is the first loadable segment, page aligned, as dladdr reports it.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            bool match = s->by_path ? absolute(info->dlpi_name) == *s->wanted_path
                                    : names_equal_nocase(base_name(info->dlpi_name), *s->file);
            if (!match) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
                uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
                uintptr_t start = info->dlpi_addr + (info->dlpi_phdr[i].p_vaddr & ~(page - 1));
                s->found = reinterpret_cast<HMODULE>(start);
                return 1;
            }
            return 0;
        },
        &search);
    HMODULE found = search.found;
    return found;
}

}  // namespace platform
