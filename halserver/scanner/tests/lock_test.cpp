// The per-client lock over the adapter's device lock, and what an object
// without an adapter still answers.
#include "scanner_fixture.h"

namespace scannertest {
namespace {

using ScannerLock = ScannerTest;

// Takes one device through two clients. The first part covers refused calls and the lock of a
// single object, the second shows that the lock also holds against another object until it is
// given back.
TEST_F(ScannerLock, TheLockIsTheAdaptersAndNamesItsOwner) {
    StartMachine();
    auto scanner = NewScanner();
    // Starts at -1 so that a call that writes the status can be told from one that does not.
    LONG status = -1;
    EXPECT_EQ(scanner->LockScanner(0, &status, 1000), E_INVALIDARG);
    EXPECT_EQ(status, -1) << "refused before anything is touched";
    EXPECT_EQ(scanner->LockScanner(5, nullptr, 1000), E_INVALIDARG);
    EXPECT_EQ(scanner->UnlockScanner(nullptr), E_INVALIDARG);
    // Lock and open are separate: a lock before the device is open fails.
    EXPECT_EQ(scanner->LockScanner(5, &status, 1000), E_FAIL);
    // Unlike the refused arguments above, this failure does write the status, so 0 here does not
    // mean that the lock was taken.
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(scanner->IsLocked());

    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_CONNECT).hr, S_OK);
    EXPECT_EQ(scanner->LockScanner(5, &status, 1000), S_OK);
    EXPECT_EQ(scanner->GetOwnerPID(), 5u);
    // Again by another caller: no adapter call, the new caller owns it.
    EXPECT_EQ(scanner->LockScanner(6, &status, 1000), S_OK);
    EXPECT_EQ(scanner->GetOwnerPID(), 6u);
    // The three are the try on the closed device, the lock by 5 and the takeover by 6. The calls
    // with bad arguments returned before this line.
    EXPECT_EQ(CountLines(L"LockScanner Exit. lpStatus = [0x00000000]"), 3u) << "one for each call that reached the lock";

    // A second client finds the device busy once its wait is over.
    auto second = Connected();
    EXPECT_EQ(second->LockScanner(8, &status, 200), KIRNHAL_BUSY);
    EXPECT_FALSE(second->IsLocked());
    // A lock that fails must not leave its caller recorded as the owner.
    EXPECT_EQ(second->GetOwnerPID(), 0u);

    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
    EXPECT_FALSE(scanner->IsLocked());
    EXPECT_EQ(scanner->GetOwnerPID(), 6u) << "unlock keeps the owner";
    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK) << "an unlocked object has nothing to give back";
    // Works now because the first object unlocked; the repeated unlock before it did no harm.
    EXPECT_EQ(second->LockScanner(8, &status, 1000), S_OK);
}

// Covers both ways to end up without an adapter: the library does not load, or it loads and lacks
// the exports. The object must behave the same after either.
TEST_F(ScannerLock, WithoutTheAdapterTheObjectLivesAndAnswersWhatNeedsNoDevice) {
    StartMachine();
    struct Row {
        const wchar_t* library;
        const wchar_t* line;
    };
    // The engine library is a library without the two exports.
    const Row rows[] = {
        {L"NoSuchAdapter.dll", L"Failed to Load LLD Name: NoSuchAdapter.dll, GetLastError=0x"},
        {L"PX4820.dll", L"Failed to import Control function, GetLastError=0x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.library);
        auto scanner = NewScanner(row.library);
        EXPECT_EQ(CountLines(L"Attempting to load LLD named " + std::wstring(row.library)), 1u);
        EXPECT_EQ(CountLines(row.line), 1u);
        EXPECT_FALSE(scanner->HasLLD());
        LONG status = -1;
        EXPECT_EQ(scanner->LockScanner(5, &status, 100), E_FAIL);
        // With an adapter, unlocking an unlocked object gives S_OK; here it fails, so the missing
        // adapter is noticed first.
        EXPECT_EQ(scanner->UnlockScanner(&status), E_FAIL);
        for (LONG code : {KIRNHAL_CC_GET_SCANNERS, KIRNHAL_CC_CONNECT, KIRNHAL_CC_DISCONNECT, KIRNHAL_CC_INFO,
                          KIRNHAL_CC_PASS_THROUGH})
            EXPECT_EQ(Control(*scanner, code).hr, E_FAIL) << code;
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_SET_PROCESS_ID, nullptr, UI4(3)).hr, S_OK);
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_ENABLE_BUTTON_THREAD).hr, S_OK);
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_RELEASE_RBLOCKS).hr, S_OK);
        // The mapping must exist before it is announced, because the object opens it by name. No
        // adapter takes part in that.
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"Local\\KirnLone");
        const wchar_t* announce = L"<Parameters><MMFName>Local\\KirnLone</MMFName><ReqSize>4096</ReqSize></Parameters>";
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_ALLOCATEVBUFF, announce).hr, S_OK);
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_RELEASEVBUFF, announce).hr, S_OK);
        CloseHandle(mapping);
        BSTR raster = SysAllocString(L"Raster"), meta = SysAllocString(L"None");
        // The missing lock is reported, not the missing adapter. Both strings remain the caller's
        // to free.
        EXPECT_EQ(scanner->Read(raster, meta, 3), KIRNHAL_E_UNLOCKED);
        SysFreeString(raster);
        SysFreeString(meta);
        // The next row counts its lines from zero again; without this the counts of 1 would
        // include lines of the row before.
        log_->log.lines.clear();
    }
}

}  // namespace
}  // namespace scannertest
