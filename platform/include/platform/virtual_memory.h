// Pages taken from the system and given back to it whole: only a new region
// (no address asked for), committed, readable and writable, reading as
// zeros; released with MEM_RELEASE and a size of 0.
#pragma once
#include <platform/base.h>

extern "C" {
#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_RELEASE 0x00008000

PLATFORM_API LPVOID WINAPI VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
PLATFORM_API BOOL WINAPI VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
}
