// Pages taken from the system: zeroed and writable, and gone from the
// process once released.
#include <platform/virtual_memory.h>
#include <platform/windows.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace {

// Whether any of [p, p + bytes) is still mapped in this process.
bool Mapped(void* p, size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // mincore writes one byte per page and is asked about one page at a time, so four are enough.
    unsigned char present[4];
    for (size_t off = 0; off < bytes; off += page) {
        errno = 0;
        // ENOMEM is how mincore reports an unmapped page. Any other failure counts as mapped, so
        // an unexpected error cannot pass for released memory.
        if (mincore(static_cast<BYTE*>(p) + off, page, present) == 0 || errno != ENOMEM) return true;
    }
    return false;
}

}  // namespace

TEST(VirtualPages, ARegionReadsAsZerosAndIsGoneOnceReleased) {
    // 48 pages of 4096 and 100 bytes more, so the last page is only partly asked for.
    const size_t size = 3 * 65536 + 100;
    BYTE* p = static_cast<BYTE*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    // The step is just under 4096, so each page is read at least once, at shifting offsets.
    for (size_t i = 0; i < size; i += 4093) EXPECT_EQ(p[i], 0) << i;
    p[0] = 1;
    p[size - 1] = 2;
    EXPECT_TRUE(Mapped(p, size));
    ASSERT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(Mapped(p, size));
}

TEST(VirtualPages, WhatIsNotSupportedIsRefused) {
    // In order: a fixed address, a size of zero, reserving without committing, and a protection
    // other than read-write.
    struct Case {
        LPVOID address;
        SIZE_T size;
        DWORD type, protect;
    } cases[] = {
        {reinterpret_cast<LPVOID>(0x10000000), 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
        {nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
        {nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
        {nullptr, 4096, MEM_COMMIT, PAGE_READONLY},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    void* p = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(p, nullptr);
    SetLastError(0);
    // MEM_RELEASE takes only a size of 0. The refusal must leave the region in place, since the
    // next release has to succeed.
    EXPECT_FALSE(VirtualFree(p, 4096, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
}
