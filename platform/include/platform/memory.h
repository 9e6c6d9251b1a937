// Heap-style allocators (local, global, COM task memory) and file mappings.
#pragma once
#include <platform/base.h>

#include <cstring>

// The block operations of winbase: MoveMemory allows overlap, CopyMemory does not.
#define MoveMemory(Destination, Source, Length) memmove((Destination), (Source), (Length))
#define CopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define FillMemory(Destination, Length, Fill) memset((Destination), (Fill), (Length))
#define ZeroMemory(Destination, Length) memset((Destination), 0, (Length))

extern "C" {
#define LMEM_FIXED 0x0000
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define HEAP_ZERO_MEMORY 0x00000008

PLATFORM_API HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
PLATFORM_API HLOCAL WINAPI LocalFree(HLOCAL hMem);
PLATFORM_API HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
PLATFORM_API HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
PLATFORM_API LPVOID WINAPI GlobalLock(HGLOBAL hMem);
PLATFORM_API BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
PLATFORM_API SIZE_T WINAPI GlobalSize(HGLOBAL hMem);
PLATFORM_API HANDLE WINAPI GetProcessHeap(void);
PLATFORM_API LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
PLATFORM_API BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
PLATFORM_API LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
PLATFORM_API LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
PLATFORM_API void WINAPI CoTaskMemFree(LPVOID pv);

// File mappings (paging-file backed when hFile is INVALID_HANDLE_VALUE).
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define SEC_COMMIT 0x8000000
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_EXECUTE 0x0020
#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
#define SECTION_MAP_EXECUTE 0x0008
#define SECTION_EXTEND_SIZE 0x0010
#define SECTION_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1F)
#define FILE_MAP_ALL_ACCESS SECTION_ALL_ACCESS

PLATFORM_API HANDLE WINAPI CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                                              DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName);
PLATFORM_API HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES lpAttributes, DWORD flProtect,
                                              DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName);
PLATFORM_API HANDLE WINAPI OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
PLATFORM_API HANDLE WINAPI OpenFileMappingA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
PLATFORM_API LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                                         DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
PLATFORM_API BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress);
PLATFORM_API BOOL WINAPI FlushViewOfFile(LPCVOID lpBaseAddress, SIZE_T dwNumberOfBytesToFlush);

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;
PLATFORM_API void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
}

namespace platform {
// Reads or writes bytes of a paging-file section through its handle, without
// a view: for a process that fills another's section a part at a time, where
// mapping those pages into this process costs more than copying the bytes.
// The handle needs the access a view of the same kind would (read: map-read;
// write: map-read and map-write); the range must lie inside the section.
// FALSE with the last error set otherwise, or when the bytes could not all
// be moved.
PLATFORM_API BOOL ReadSectionBytes(HANDLE section, uint64_t offset, void* data, size_t size);
PLATFORM_API BOOL WriteSectionBytes(HANDLE section, uint64_t offset, const void* data, size_t size);
}  // namespace platform
