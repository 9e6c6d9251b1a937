// File mappings: zero-filled, shared by name between processes, alive while
// any handle or view holds them.
#include <platform/windows.h>

#include <cstring>
#include <string>

#include "child_process.h"
#include "test_root.h"

namespace {
// Makes sections that are backed by no file (INVALID_HANDLE_VALUE), writes to them on one side and
// reads on another: a second view, a second handle, a helper process, or the byte calls that need
// no view. Handles and views each keep a section and its name alive, so the order of closing and
// unmapping is part of what is tested. Rights come from the handle, and ranges are checked against
// the section's real size.
class Mappings : public RootedTest {};
}

TEST_F(Mappings, NewMappingIsZeroFilledAndSharedWithAnotherProcess) {
    // 285184 bytes: 69 pages of 4096 and 2560 bytes more, so the size is not a whole number of
    // pages.
    const DWORD size = 0x45A00;
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                  L"Global\\Paxline 4820_NAME_TABLE_LIST_GMEM");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    // The zeros are the high and low halves of the offset and the length; a length of 0 maps
    // through to the end of the section.
    auto* p = static_cast<unsigned char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    bool zero = true;
    // Gathers the result in one flag, so a failure gives one report and not one per byte.
    for (DWORD i = 0; i < size; ++i) zero &= p[i] == 0;
    EXPECT_TRUE(zero);
    EXPECT_EQ(run_helper({"map_write", "Global\\Paxline 4820_NAME_TABLE_LIST_GMEM", "written by child"}), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(p), "written by child");
    UnmapViewOfFile(p);
    CloseHandle(m);
}

TEST_F(Mappings, CreateOnExistingNameOpensItIgnoringSize) {
    HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Local\\Meta");
    // Asks for 1 MiB, but the section exists and stays at 4096 bytes. That is why the 8192-byte
    // view further down fails.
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
    // Two granules of 65536, so that a second view can start at a non-zero offset, which must be a
    // multiple of the granule.
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536 * 2, L"Raster");
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(p, nullptr);
    CloseHandle(m);
    HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, L"Raster");
    ASSERT_NE(again, nullptr) << "the view still holds the section";
    strcpy(p + 65536, "second granule");
    // Maps 100 bytes from offset 65536, the place p + 65536 was written to, so q starts at the
    // text.
    auto* q = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 65536, 100));
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "second granule");
    UnmapViewOfFile(q);
    CloseHandle(again);
    // The last thing that holds the section: q and the second handle are already gone, so the name
    // must vanish here.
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
    // The first write to a copy-on-write view gives it its own page, so a and b keep "second".
    strcpy(c, "private");
    EXPECT_STREQ(a, "second") << "a copy-on-write view keeps its writes to itself";
    for (char* p : {a, b, c}) UnmapViewOfFile(p);
    CloseHandle(m);
}

TEST_F(Mappings, BadArguments) {
    // Without a file there is nothing to take a size from, so 0 is refused.
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, L"ZeroSize"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr);
    ASSERT_NE(m, nullptr);
    // 100 is not a multiple of 65536. The next offset, 65536, is aligned but equals the section's
    // size, which leaves nothing to map.
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 100, 10), nullptr) << "offsets are granule aligned";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MAPPED_ALIGNMENT));
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 65536, 0), nullptr);
    HANDLE read_only = nullptr;
    // With no DUPLICATE_SAME_ACCESS option the access argument counts, and the new handle may only
    // read.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), m, GetCurrentProcess(), &read_only, FILE_MAP_READ, FALSE, 0));
    EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(UnmapViewOfFile(reinterpret_cast<void*>(0x1000)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_ADDRESS));
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The handle is open but names an event, so the error is the one for a wrong handle.
    EXPECT_EQ(MapViewOfFile(ev, FILE_MAP_READ, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    for (HANDLE h : {m, read_only, ev}) CloseHandle(h);
}

// Bytes moved through the handle, without a view, are the section's bytes:
// what one side writes the other's view reads, and the reverse; the range
// must lie inside the section, and writing needs a handle that may write.
TEST_F(Mappings, SectionBytesMoveThroughTheHandleAsThroughAView) {
    // 12388 bytes, so the last page is only partly used and the range checks must go by the
    // section's size, not by whole pages.
    const DWORD size = 3 * 4096 + 100;
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, L"Local\\Bytes");
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    std::string text(6000, 'x');
    // A repeating alphabet shows misplaced bytes: 4096 is not a multiple of 26, so a copy shifted
    // by one page would not match.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    // Across a page boundary, into the section's last bytes.
    ASSERT_TRUE(platform::WriteSectionBytes(m, 4000, text.data(), text.size()));
    EXPECT_EQ(std::string(view + 4000, text.size()), text);
    // Covers bytes 12383 to 12387, ending exactly at the section's end, which is still allowed.
    ASSERT_TRUE(platform::WriteSectionBytes(m, size - 5, "tail!", 5));
    EXPECT_EQ(std::string(view + size - 5, 5), "tail!");
    memcpy(view + 10, "from the view", 13);
    char back[13] = {};
    ASSERT_TRUE(platform::ReadSectionBytes(m, 10, back, sizeof back));
    // The 13 bytes carry no terminator, so the length is given.
    EXPECT_EQ(std::string(back, sizeof back), "from the view");

    // The first case ends at 12384 + 5 = 12389, one byte too far. In the last, offset plus length
    // wraps round to 2, which would look in range if only the sum were compared.
    struct Case {
        const char* what;
        uint64_t offset;
        size_t bytes;
    };
    for (const Case& c : {Case{"past the end", size - 4, 5}, Case{"starting past the end", size + 1, 1},
                          Case{"wrapping round", UINT64_MAX - 1, 4}}) {
        char buffer[8] = {};
        SetLastError(0);
        EXPECT_FALSE(platform::WriteSectionBytes(m, c.offset, buffer, c.bytes)) << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << c.what;
        EXPECT_FALSE(platform::ReadSectionBytes(m, c.offset, buffer, c.bytes)) << c.what;
    }
    // The first refused write began inside these bytes with zeros, so a partial copy would show
    // here.
    EXPECT_EQ(std::string(view + size - 5, 5), "tail!") << "a refused write changes nothing";

    HANDLE read_only = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), m, GetCurrentProcess(), &read_only, FILE_MAP_READ, FALSE, 0));
    EXPECT_TRUE(platform::ReadSectionBytes(read_only, 10, back, sizeof back));
    EXPECT_FALSE(platform::WriteSectionBytes(read_only, 10, "nope", 4));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(std::string(view + 10, 4), "from");
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_FALSE(platform::ReadSectionBytes(ev, 0, back, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    UnmapViewOfFile(view);
    for (HANDLE h : {m, read_only, ev}) CloseHandle(h);
}
