// Announced raster buffers: the server holds a client's named mapping open
// until it is withdrawn or the object goes.
#include "scanner_fixture.h"

namespace scannertest {
namespace {

using AnnouncedBuffers = ScannerTest;

// The size is text, not a number, so that a row can announce one the server has to refuse, such as
// "-1".
std::wstring Announce(const std::wstring& name, const std::wstring& size = L"4096") {
    return L"<Parameters><MMFName>" + name + L"</MMFName><ReqSize>" + size + L"</ReqSize></Parameters>";
}

// Backed by the paging file, not a file on disk, so the name lives only as long as someone holds
// the mapping. The caller owns the handle.
HANDLE MakeMapping(const wchar_t* name) {
    return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
}

// The probe closes its own handle before it answers; left open, it would keep the mapping alive
// and make every later probe true.
bool MappingExists(const wchar_t* name) {
    HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name);
    if (h) CloseHandle(h);
    return h != nullptr;
}

TEST_F(AnnouncedBuffers, AnnouncementsFollowTheirRules) {
    StartMachine();
    auto scanner = NewScanner();
    HANDLE mapping = MakeMapping(L"Local\\KirnTestRaster");
    ASSERT_NE(mapping, nullptr);
    struct Row {
        const char* what;
        LONG code;
        std::wstring in;
        HRESULT hr;
        const wchar_t* line;
    };
    // The rows share one scanner and run in order. The first leaves its name registered, which
    // gives the second 0x80070050 and leaves something to withdraw after the loop. "No size" and
    // "a size of -1" use that same name and still get E_INVALIDARG, so the size is judged before
    // the duplicate.
    const Row rows[] = {
        {"a mapping that exists", KIRNHAL_CC_ALLOCATEVBUFF, Announce(L"Local\\KirnTestRaster"), S_OK, nullptr},
        {"the same name again", KIRNHAL_CC_ALLOCATEVBUFF, Announce(L"Local\\KirnTestRaster"),
         HRESULT(0x80070050), L"KIRNHAL_CC_ALLOCATEVBUFF VBuffer already exists: \"Local\\KirnTestRaster\""},
        {"a name of no mapping", KIRNHAL_CC_ALLOCATEVBUFF, Announce(L"Local\\KirnNoSuchRaster"),
         HRESULT(0x80070002),
         L"KIRNHAL_CC_ALLOCATEVBUFF Failed to create VBuffer: \"Local\\KirnNoSuchRaster\", Result=0x80070002"},
        {"no size", KIRNHAL_CC_ALLOCATEVBUFF, L"<Parameters><MMFName>Local\\KirnTestRaster</MMFName></Parameters>",
         E_INVALIDARG, L"KIRNHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: \"<Parameters><MMFName>"},
        {"a size of -1", KIRNHAL_CC_ALLOCATEVBUFF, Announce(L"Local\\KirnTestRaster", L"-1"), E_INVALIDARG, nullptr},
        {"no XML", KIRNHAL_CC_ALLOCATEVBUFF, L"<Parameters><MMFName>", E_INVALIDARG, nullptr},
        {"withdrawing an unknown name", KIRNHAL_CC_RELEASEVBUFF, Announce(L"Local\\KirnOther"),
         HRESULT(0x80070002), L"KIRNHAL_CC_RELEASEVBUFF VBuffer not found: \"Local\\KirnOther\""},
        {"withdrawing without a name", KIRNHAL_CC_RELEASEVBUFF, L"<Parameters/>", E_INVALIDARG,
         L"KIRNHAL_CC_RELEASEVBUFF Unable to parse XMLIn: \"<Parameters/>\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Control(*scanner, row.code, row.in.c_str()).hr, row.hr);
        // CountLines looks at the whole log so far. The line expected for "no size" is cut short
        // and would match other lines quoting the same start, so that row comes before the ones
        // with similar texts.
        if (row.line) {
            EXPECT_EQ(CountLines(row.line), 1u);
        }
    }
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_ALLOCATEVBUFF).hr, E_INVALIDARG);
    EXPECT_EQ(CountLines(L"KIRNHAL_CC_ALLOCATEVBUFF Unable to parse XMLIn: NULL"), 1u);

    // The server's handle keeps the mapping alive after the client's goes.
    CloseHandle(mapping);
    EXPECT_TRUE(MappingExists(L"Local\\KirnTestRaster"));
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_RELEASEVBUFF, Announce(L"Local\\KirnTestRaster").c_str()).hr, S_OK);
    EXPECT_FALSE(MappingExists(L"Local\\KirnTestRaster"));
    // The first withdrawal also removed the name from the object's list, so a second one finds
    // nothing.
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_RELEASEVBUFF, Announce(L"Local\\KirnTestRaster").c_str()).hr,
              HRESULT(0x80070002));
}

TEST_F(AnnouncedBuffers, AClientThatGoesLockedLeavesNothingBehind) {
    StartMachine();
    auto scanner = Locked();
    for (const wchar_t* name : {L"Local\\KirnLeftA", L"Local\\KirnLeftB"}) {
        HANDLE mapping = MakeMapping(name);
        ASSERT_EQ(Control(*scanner, KIRNHAL_CC_ALLOCATEVBUFF, Announce(name).c_str()).hr, S_OK);
        // With the client's handle gone, the server's is the last one. Otherwise the probes after
        // the reset would find the mapping whatever the object did.
        CloseHandle(mapping);
    }
    // Destroys the object while it is locked, open and holding two mappings; every check below is
    // about what this cleanup did.
    scanner.reset();
    EXPECT_EQ(CountLines(L"Closing orphaned MMFile: Local\\KirnLeftA"), 1u);
    EXPECT_EQ(CountLines(L"Closing orphaned MMFile: Local\\KirnLeftB"), 1u);
    EXPECT_FALSE(MappingExists(L"Local\\KirnLeftA"));
    EXPECT_FALSE(MappingExists(L"Local\\KirnLeftB"));
    EXPECT_EQ(CountLines(L"Attempting to close the scanner: " + path_), 2u) << "unlocked, then closed";
    EXPECT_EQ(CountLines(L"Failed to"), 0u);
    // The device is free for the next client at once.
    auto next = Connected();
    // The short wait of 100 ms is enough only if the lock was really given back; a lock still held
    // would end in KIRNHAL_BUSY.
    LONG status = -1;
    EXPECT_EQ(next->LockScanner(3, &status, 100), S_OK);
}

}  // namespace
}  // namespace scannertest
