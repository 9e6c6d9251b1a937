// Whole regions of pages from the system: what a program holds for a large
// buffer goes back to the system the moment it is released, rather than
// staying with the allocator for whichever thread freed it.
#include <platform/memory.h>
#include <platform/virtual_memory.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The region's size sits in a page of its own before the caller's pages, so
// that a release, which names only the address, unmaps all of it.
size_t page_size() { return size_t(sysconf(_SC_PAGESIZE)); }

}  // namespace

extern "C" {

LPVOID WINAPI VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    const size_t page = page_size();
    if (address || size == 0 || !(type & MEM_COMMIT) || (type & ~DWORD(MEM_COMMIT | MEM_RESERVE)) ||
        protect != PAGE_READWRITE || size > SIZE_MAX - 2 * page) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t total = page + (size + page - 1) / page * page;
    void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    *static_cast<size_t*>(base) = total;
    return static_cast<BYTE*>(base) + page;
}

BOOL WINAPI VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    const size_t page = page_size();
    if (!address || size != 0 || type != MEM_RELEASE || reinterpret_cast<uintptr_t>(address) % page != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* base = static_cast<BYTE*>(address) - page;
    if (munmap(base, *reinterpret_cast<size_t*>(base)) != 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
