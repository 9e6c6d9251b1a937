// File mappings: zero-filled, shared by name between processes, alive while
// any handle or view holds them.
#include <platform/windows.h>

#include <cstring>

#include "child_process.h"
#include "test_root.h"

namespace {
class Mappings : public RootedTest {};
}

TEST_F(Mappings, NewMappingIsZeroFilledAndSharedWithAnotherProcess) {
    const DWORD size = 0x45A00;
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                  L"Global\\Paxline 4820_NAME_TABLE_LIST_GMEM");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    auto* p = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    bool zero = true;
    for (DWORD i = 0; i < size; ++i) zero &= p[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(run_helper({"map_write", "Global\\Paxline 4820_NAME_TABLE_LIST_GMEM", "written by child"}), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(p), "written by child");
    UnmapViewOfFile(p);
    CloseHandle(m);
}

TEST_F(Mappings, CreateOnExistingNameOpensItIgnoringSize) {
    HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Local\\Meta");
    HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, L"Local\\Meta");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    auto* pa = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    auto* pb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
    ASSERT_TRUE(pa && pb);
    strcpy(pa, "same section");
    EXPECT_STREQ(pb, "same section");
    // Views beyond the section's real size fail.
    EXPECT_EQ(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 8192), nullptr);
    UnmapViewOfFile(pa);
    UnmapViewOfFile(pb);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Mappings, ViewKeepsSectionAliveAfterLastHandleCloses) {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536 * 2, L"Raster");
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    CloseHandle(m);
    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Raster");
    ASSERT_NE(again, nullptr) << "the view still holds the section";
    strcpy(p + 65536, "second granule");
    auto* q = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 65536, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "second granule");
    UnmapViewOfFile(q);
    CloseHandle(again);
    UnmapViewOfFile(p);
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, L"Raster"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(Mappings, AllAccessViewsShareMemoryAndCopyViewsDoNot) {
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Global\\Views");
    ASSERT_NE(m, nullptr);
    auto* a = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* b = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* c = static_cast<char*>(MapViewOfFile(m, FILE_MAP_COPY, 0, 0, 0));
    ASSERT_TRUE(a && b && c);
    strcpy(a, "first");
    strcpy(b, "second");
    EXPECT_STREQ(a, "second") << "two views of one section are one memory";
    strcpy(c, "private");
    EXPECT_STREQ(a, "second") << "a copy-on-write view keeps its writes to itself";
    for (char* p : {a, b, c}) UnmapViewOfFile(p);
    CloseHandle(m);
}

TEST_F(Mappings, BadArguments) {
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, L"ZeroSize"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 100, 10), nullptr) << "offsets are granule aligned";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MAPPED_ALIGNMENT));
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 0), nullptr);
    HANDLE read_only = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), m, GetCurrentProcess(), &read_only, FILE_MAP_READ, FALSE, 0));
    EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(UnmapViewOfFile(reinterpret_cast<void*>(0x1000)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MapViewOfFile(ev, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    for (HANDLE h : {m, read_only, ev}) CloseHandle(h);
}
