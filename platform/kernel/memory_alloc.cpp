// Local, global, process-heap and COM task allocators. All of them sit on
// malloc, with a size header so GlobalSize works and a block freed through
// the wrong family still goes back to the one heap.
#include <platform/memory.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
struct alignas(16) Header {
    size_t size;
};

void* alloc_block(size_t n, bool zero) {
    Header* h = static_cast<Header*>(zero ? calloc(1, sizeof(Header) + n) : malloc(sizeof(Header) + n));
    if (!h) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    h->size = n;
    return h + 1;
}

void free_block(void* p) {
    if (p) free(static_cast<Header*>(p) - 1);
}

size_t block_size(void* p) { return p ? (static_cast<Header*>(p) - 1)->size : 0; }

// The one process heap: any non-null value works as long as it is stable.
char g_process_heap_tag;
}  // namespace

extern "C" {

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T n) { return alloc_block(n, flags & LMEM_ZEROINIT); }
HLOCAL WINAPI LocalFree(HLOCAL p) {
    free_block(p);
    return nullptr;
}
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T n) { return alloc_block(n, flags & GMEM_ZEROINIT); }
HGLOBAL WINAPI GlobalFree(HGLOBAL p) {
    free_block(p);
    return nullptr;
}
LPVOID WINAPI GlobalLock(HGLOBAL p) { return p; }
BOOL WINAPI GlobalUnlock(HGLOBAL) { return TRUE; }
SIZE_T WINAPI GlobalSize(HGLOBAL p) { return block_size(p); }

HANDLE WINAPI GetProcessHeap(void) { return &g_process_heap_tag; }
LPVOID WINAPI HeapAlloc(HANDLE, DWORD flags, SIZE_T n) { return alloc_block(n, flags & HEAP_ZERO_MEMORY); }
BOOL WINAPI HeapFree(HANDLE, DWORD, LPVOID p) {
    free_block(p);
    return TRUE;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) { return alloc_block(cb, false); }
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!pv) return alloc_block(cb, false);
    if (cb == 0) {
        free_block(pv);
        return nullptr;
    }
    Header* h = static_cast<Header*>(realloc(static_cast<Header*>(pv) - 1, sizeof(Header) + cb));
    if (!h) return nullptr;
    h->size = cb;
    return h + 1;
}
void WINAPI CoTaskMemFree(LPVOID pv) { free_block(pv); }

void WINAPI GetSystemInfo(LPSYSTEM_INFO si) {
    if (!si) return;
    memset(si, 0, sizeof *si);
    si->wProcessorArchitecture = 9;  // x64
    si->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
    si->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
    si->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFULL);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    si->dwNumberOfProcessors = DWORD(n > 0 ? n : 1);
    si->dwActiveProcessorMask = si->dwNumberOfProcessors >= 64 ? ~DWORD_PTR(0)
                                                               : ((DWORD_PTR(1) << si->dwNumberOfProcessors) - 1);
    si->dwProcessorType = 8664;
    si->dwAllocationGranularity = 65536;
}

}  // extern "C"
