// The data-source stand-in on its own: installed where the device's class key
// points and loaded from there, its version record, its identity, and the
// memory it hands out through the client's entry points.
#include <twainds/script.h>

#include <platform/utf.h>
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/twainds-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        root_ = dir;
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
        // Installed as the machine tool installs it for TWAIN_64_PATH.
        fs::path folder = root_ + "/drive_c/Windows/twain_64/Lumeran";
        fs::create_directories(folder);
        fs::copy_file(TWAIN_DS_FILE, folder / "PX4820.ds");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string root_;
};

const wchar_t kInstalled[] = L"C:\\Windows\\twain_64\\Lumeran\\PX4820.ds";

// The client's memory functions, counting what is still out.
long g_live = 0;
TW_HANDLE Allocate(TW_UINT32 size) {
    ++g_live;
    return GlobalAlloc(0x42, size);
}
void Free(TW_HANDLE h) {
    --g_live;
    GlobalFree(h);
}
TW_MEMREF Lock(TW_HANDLE h) { return GlobalLock(h); }
void Unlock(TW_HANDLE h) { GlobalUnlock(h); }
TW_UINT16 Manager(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, TW_MEMREF) { return TWRC_SUCCESS; }

TEST_F(StandInTest, LoadsFromTheInstalledPathUnderItsOwnName) {
    HMODULE ds = LoadLibraryW(kInstalled);
    ASSERT_NE(ds, nullptr) << GetLastError();
    auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(ds, "DS_Entry"));
    ASSERT_NE(entry, nullptr);
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(ds, path, MAX_PATH), 0u);
    EXPECT_NE(std::wstring(path).find(L"PX4820.ds"), std::wstring::npos);
    // A ".dll" name does not find it: the source is no NAME.dll library.
    EXPECT_EQ(LoadLibraryW(L"C:\\Windows\\twain_64\\Lumeran\\PX4820.dll"), nullptr);
    FreeLibrary(ds);
}

TEST_F(StandInTest, CarriesAVersionRecord) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(kInstalled, &handle);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(kInstalled, 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (DWORD(PROJECT_MAJOR) << 16) | PROJECT_MINOR);
    wchar_t* name = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<void**>(&name), &length));
    EXPECT_STREQ(name, L"PX4820.ds");
}

TEST_F(StandInTest, AnswersAsATwain2SourceAndHandsOutCountedMemory) {
    HMODULE ds = LoadLibraryW(kInstalled);
    ASSERT_NE(ds, nullptr);
    auto entry = reinterpret_cast<DSENTRYPROC>(GetProcAddress(ds, "DS_Entry"));
    auto script = reinterpret_cast<twainds::Script* (*)()>(GetProcAddress(ds, "TwainDSScript"))();
    script->Reset();
    TW_IDENTITY self{}, app{};
    ASSERT_EQ(entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CUSTOMBASE + 1, &self), TWRC_SUCCESS);
    EXPECT_TRUE(self.SupportedGroups & DF_DS2);
    TW_ENTRYPOINT ep{sizeof(TW_ENTRYPOINT), &Manager, &Allocate, &Free, &Lock, &Unlock};
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep), TWRC_SUCCESS);
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &self), TWRC_SUCCESS);

    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_SUCCESS);
    EXPECT_EQ(cap.ConType, TWON_ENUMERATION);
    EXPECT_EQ(g_live, 1);
    EXPECT_EQ(script->containersAllocated, 1);
    auto* e = static_cast<TW_ENUMERATION*>(Lock(cap.hContainer));
    EXPECT_EQ(TW_UINT32{e->NumItems}, 3u);
    Unlock(cap.hContainer);
    Free(cap.hContainer);
    EXPECT_EQ(g_live, 0);

    // A refusal for a number of calls, then the source answers again.
    script->capRefusals[{ICAP_PIXELTYPE, 0}] = {TWRC_FAILURE, TWCC_BADVALUE, false, 1};
    cap = {ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_FAILURE);
    TW_STATUS status{};
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    EXPECT_EQ(status.ConditionCode, TWCC_BADVALUE);
    ASSERT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &cap), TWRC_SUCCESS);
    Free(cap.hContainer);
    EXPECT_EQ(g_live, 0);

    // An unknown capability is unsupported; an unknown triplet a protocol error.
    cap = {0x1FFF, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE);
    entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    EXPECT_EQ(status.ConditionCode, TWCC_CAPUNSUPPORTED);
    EXPECT_EQ(entry(&app, DG_CONTROL, 0x7777, MSG_GET, nullptr), TWRC_FAILURE);
    entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    EXPECT_EQ(status.ConditionCode, TWCC_BADPROTOCOL);

    script->twain2 = false;
    ASSERT_EQ(entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CUSTOMBASE + 1, &self), TWRC_SUCCESS);
    EXPECT_FALSE(self.SupportedGroups & DF_DS2);
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &self), TWRC_SUCCESS);
    FreeLibrary(ds);
}

}  // namespace
