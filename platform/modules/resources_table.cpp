// Compiled-in resources: each module registers its generated table when it
// is loaded, keyed by the module that holds the table, and FindResourceW
// looks there.
#include <platform/modules.h>

#include <cwchar>
#include <mutex>
#include <string_view>
#include <vector>

#include "modules_loader.h"
#include "modules_paths.h"

namespace platform {
namespace {

struct Table {
    HMODULE module;
    const PLATFORM_RESOURCE_ENTRY* entries;
    DWORD count;
};

struct Tables {
    std::mutex mu;
    std::vector<Table> list;
};

Tables& tables() {
    static Tables* t = new Tables;  // never destroyed: modules unregister during exit
    return *t;
}

// A resource name or type: an id (MAKEINTRESOURCE or "#123") or a string.
struct Key {
    bool is_id;
    WORD id;
    std::wstring_view text;
};

Key key_of(LPCWSTR p) {
    if (IS_INTRESOURCE(p)) return {true, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(p)), {}};
    if (p[0] == L'#') return {true, static_cast<WORD>(wcstoul(p + 1, nullptr, 10)), {}};
    return {false, 0, p};
}

bool matches(const Key& k, const wchar_t* text, WORD id) {
    return k.is_id ? (!text && id == k.id) : (text && names_equal_nocase(text, k.text));
}

// The entry behind an HRSRC, if it is one of ours.
const PLATFORM_RESOURCE_ENTRY* entry_of(HRSRC h) {
    auto* e = reinterpret_cast<const PLATFORM_RESOURCE_ENTRY*>(h);
    Tables& t = tables();
    std::lock_guard lock(t.mu);
    for (const Table& table : t.list)
        if (e >= table.entries && e < table.entries + table.count) return e;
    return nullptr;
}

}  // namespace
}  // namespace platform

using namespace platform;

extern "C" {

void WINAPI PlatformRegisterResources(const PLATFORM_RESOURCE_ENTRY* table, DWORD count) {
    HMODULE module = module_from_address(table);
    if (!table || !module) return;
    Tables& t = tables();
    std::lock_guard lock(t.mu);
    t.list.push_back(Table{module, table, count});
}

void WINAPI PlatformUnregisterResources(const PLATFORM_RESOURCE_ENTRY* table) {
    Tables& t = tables();
    std::lock_guard lock(t.mu);
    for (auto it = t.list.begin(); it != t.list.end(); ++it) {
        if (it->entries == table) {
            t.list.erase(it);
            return;
        }
    }
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!hModule) hModule = program_module();
    Key name = key_of(lpName), type = key_of(lpType);
    bool has_table = false, has_type = false;
    Tables& t = tables();
    std::lock_guard lock(t.mu);
    for (const Table& table : t.list) {
        if (table.module != hModule) continue;
        has_table = true;
        for (DWORD i = 0; i < table.count; ++i) {
            const PLATFORM_RESOURCE_ENTRY& e = table.entries[i];
            if (!matches(type, e.type_name, e.type_id)) continue;
            has_type = true;
            if (matches(name, e.name, e.name_id)) return reinterpret_cast<HRSRC>(const_cast<PLATFORM_RESOURCE_ENTRY*>(&e));
        }
    }
    SetLastError(!has_table  ? ERROR_RESOURCE_DATA_NOT_FOUND
                 : !has_type ? ERROR_RESOURCE_TYPE_NOT_FOUND
                             : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo) {
    const PLATFORM_RESOURCE_ENTRY* e = entry_of(hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Resource data is read-only and lives as long as its module, as on Windows.
    return const_cast<unsigned char*>(e->data);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo) {
    const PLATFORM_RESOURCE_ENTRY* e = entry_of(hResInfo);
    if (!e) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return e->size;
}

// Obsolete on Windows too: resources are freed with their module.
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

}  // extern "C"
