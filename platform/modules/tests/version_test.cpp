// Version information read from files without loading them, compiled-in
// resources found per module, and the operating system version.
#include <platform/utf.h>
#include <platform/windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_root.h"

namespace fs = std::filesystem;

namespace {

// A full path, so the file is found without the search order playing a part.
const std::wstring kLib = platform::from_utf8(MODTEST_LIB_DIR "/ModTestPathLib.so");

// The bytes are compared with resource data, so they are read without conversion. A missing file
// gives an empty string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns an empty block when the size is 0, leaving the error code for the caller's message. The
// checks are EXPECT and not ASSERT because an ASSERT can only stand in a function that returns
// void.
std::vector<uint8_t> version_block(const std::wstring& file) {
    // Starts at a value other than 0, so the check below proves that the call wrote to it.
    DWORD handle = 99;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    if (!size) return {};
    std::vector<uint8_t> block(size);
    EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    return block;
}

class VersionTest : public RootedTest {};

TEST_F(VersionTest, FixedInfoCarriesFileAndProductVersions) {
    std::vector<uint8_t> block = version_block(kLib);
    ASSERT_FALSE(block.empty()) << GetLastError();
    // VerQueryValueW hands out pointers into the block and copies nothing, so the block must live
    // as long as they are used.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &len));
    ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, VFT_DLL);

    DWORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                               &len));
    // One pair of language and code page, 4 bytes. The low word is 0x0409 and the high word 1200,
    // which is 0x04B0; written one after the other in hex they give 040904b0, the name of the
    // string block that the next test queries.
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(LOWORD(*translation), 0x0409);
    EXPECT_EQ(HIWORD(*translation), 1200);
}

TEST_F(VersionTest, StringTableAnswersByLanguageAndKey) {
    std::vector<uint8_t> block = version_block(kLib);
    ASSERT_FALSE(block.empty());
    // The queries vary the case of the block name and of the key, as both are matched without
    // regard to it. One value contains quotation marks, which must come through unchanged.
    struct Case {
        const wchar_t* query;
        const wchar_t* value;
    } cases[] = {
        {L"\\StringFileInfo\\040904b0\\FileVersion", L"1.2.3.4"},
        {L"\\StringFileInfo\\040904B0\\ProductVersion", L"5.6"},
        {L"\\StringFileInfo\\040904b0\\CompanyName", L"Test \"Company\""},
        {L"\\StringFileInfo\\040904b0\\productname", L"Module Tests"},
        {L"\\StringFileInfo\\040904b0\\FileDescription", L"Library found through Path"},
    };
    for (const Case& c : cases) {
        wchar_t* value = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), c.query, reinterpret_cast<LPVOID*>(&value), &len)) << c.query;
        EXPECT_STREQ(value, c.value);
        EXPECT_EQ(len, wcslen(c.value) + 1) << "characters with the terminator";
    }
    // A copy of the block reads the same: it holds no pointers.
    std::vector<uint8_t> copy = block;
    // Wiping the original makes a pointer left in the copy show itself, as it would lead to zeros
    // instead of the version text.
    block.assign(block.size(), 0);
    wchar_t* value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(copy.data(), L"\\StringFileInfo\\040904b0\\FileVersion",
                               reinterpret_cast<LPVOID*>(&value), &len));
    EXPECT_STREQ(value, L"1.2.3.4");

    // The three queries fail at different levels: an unknown key, an unknown language and an
    // unknown top block.
    for (const wchar_t* missing : {L"\\StringFileInfo\\040904b0\\LegalCopyright",
                                   L"\\StringFileInfo\\040704b0\\FileVersion", L"\\NoSuchBlock"}) {
        EXPECT_FALSE(VerQueryValueW(copy.data(), missing, reinterpret_cast<LPVOID*>(&value), &len)) << missing;
    }
}

TEST_F(VersionTest, FilesAreFoundByWindowsPathAndLibraryName) {
    fs::create_directories(root() + "/drive_c/Program Files/Vendor");
    // Without overwrite_existing this throws if the target exists, so the test relies on a root
    // that does not hold the file yet.
    fs::copy_file(MODTEST_LIB_DIR "/ModTestPathLib.so", root() + "/drive_c/Program Files/Vendor/ModTestPathLib.so");
    EXPECT_GT(GetFileVersionInfoSizeW(L"C:\\program files\\vendor\\modtestpathlib.dll", nullptr), 0u)
        << GetLastError();
    EXPECT_GT(GetFileVersionInfoSizeW(L"C:\\Program Files\\Vendor\\ModTestPathLib.so", nullptr), 0u);
}

TEST_F(VersionTest, ErrorsTellWhatIsMissing) {
    std::string text = root() + "/plain.txt";
    std::ofstream(text) << "no version here";
    // The three stages at which reading can stop: no file, a file that is no library, and a
    // library that carries no version resource.
    struct Case {
        std::wstring file;
        DWORD error;
    } cases[] = {
        {platform::from_utf8(root() + "/missing.so"), ERROR_FILE_NOT_FOUND},
        {platform::from_utf8(text), ERROR_BAD_FORMAT},
        {platform::from_utf8(MODTEST_LIB_DIR "/ModTestEntry.so"), ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeW(c.file.c_str(), nullptr), 0u) << c.file;
        EXPECT_EQ(GetLastError(), c.error) << c.file;
    }
    DWORD size = GetFileVersionInfoSizeW(kLib.c_str(), nullptr);
    // Also guards the subtraction below, which would wrap round for a size of 0.
    ASSERT_GT(size, 1u);
    std::vector<uint8_t> small(size - 1);
    SetLastError(0);
    // One byte too few is refused outright; the caller gets an error and not a shortened block.
    EXPECT_FALSE(GetFileVersionInfoW(kLib.c_str(), 0, size - 1, small.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

class ResourceTest : public RootedTest {
protected:
    // The library must be loaded first, because FindResourceW only looks in tables of modules that
    // have registered theirs.
    void SetUp() override {
        RootedTest::SetUp();
        lib_ = LoadLibraryW(kLib.c_str());
        ASSERT_NE(lib_, nullptr) << GetLastError();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed, so the handle may be null here.
        if (lib_) FreeLibrary(lib_);
        RootedTest::TearDown();
    }
    // Takes a resource through find, load, lock and size, and copies it by its length, so zero
    // bytes inside the data survive. A failed find returns a text such as <missing N> with the
    // error code, which lets a test compare errors and contents alike. Nothing is released, as the
    // data belongs to the module.
    std::string load(HMODULE module, LPCWSTR name, LPCWSTR type) {
        HRSRC info = FindResourceW(module, name, type);
        if (!info) return "<missing " + std::to_string(GetLastError()) + ">";
        HGLOBAL data = LoadResource(module, info);
        EXPECT_NE(data, nullptr);
        auto* bytes = static_cast<const char*>(LockResource(data));
        return std::string(bytes, SizeofResource(module, info));
    }
    HMODULE lib_ = nullptr;
};

TEST_F(ResourceTest, ResourcesRoundTripByIdAndByName) {
    std::string rgs = read_file(MODTEST_SOURCE_DIR "/modtest.rgs");
    std::string xml = read_file(MODTEST_SOURCE_DIR "/config.xml");
    std::string blob = read_file(MODTEST_SOURCE_DIR "/blob.bin");
    // If the source file could not be read, rgs would be empty; this reports it before the
    // comparisons.
    ASSERT_FALSE(rgs.empty());
    // MAKEINTRESOURCEW(101) and "#101" both become the id 101, and string names and types match in
    // any case.
    EXPECT_EQ(load(lib_, MAKEINTRESOURCEW(101), L"REGISTRY"), rgs);
    EXPECT_EQ(load(lib_, L"#101", L"registry"), rgs);
    EXPECT_EQ(load(lib_, L"config", L"XmlDoc"), xml);
    EXPECT_EQ(load(lib_, MAKEINTRESOURCEW(7), RT_RCDATA), blob);
    // The UTF-16 document keeps its byte-order mark and little-endian text.
    ASSERT_GE(xml.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(xml[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(xml[1]), 0xFE);
}

TEST_F(ResourceTest, NullModuleIsTheProgram) {
    EXPECT_EQ(load(nullptr, MAKEINTRESOURCEW(5), L"TESTDATA"), read_file(MODTEST_SOURCE_DIR "/program_data.txt"));
    // The program has a table of its own but no REGISTRY type in it, so the error names the type
    // and not the missing table.
    EXPECT_EQ(load(nullptr, MAKEINTRESOURCEW(101), L"REGISTRY"),
              "<missing " + std::to_string(ERROR_RESOURCE_TYPE_NOT_FOUND) + ">")
        << "another module's resources are not the program's";
}

// The error tells how far the lookup came: no table for the module, a table without the type, or
// the type without the name. The name CONFIG exists in the library, but under XmlDoc, and a name
// counts only within its type.
TEST_F(ResourceTest, LookupErrors) {
    struct Case {
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    } cases[] = {
        {lib_, MAKEINTRESOURCEW(101), L"NOSUCHTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {lib_, MAKEINTRESOURCEW(102), L"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
        {lib_, L"CONFIG", L"REGISTRY", ERROR_RESOURCE_NAME_NOT_FOUND},
        {GetModuleHandleW(L"libplatform.so"), MAKEINTRESOURCEW(1), RT_RCDATA, ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    // The handle is compared with the address ranges of the registered tables before it is read.
    // The address of a local array lies in none of them, so the size is 0 and the handle is
    // reported as invalid.
    EXPECT_EQ(SizeofResource(lib_, reinterpret_cast<HRSRC>(&cases[0])), 0u) << "not a resource handle";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(OsVersion, ReportsWindows10InEveryRecordForm) {
    OSVERSIONINFOW w{};
    // The size must be filled in before the call, since it tells which form of the record the
    // caller passes.
    w.dwOSVersionInfoSize = sizeof w;
    ASSERT_TRUE(GetVersionExW(&w));
    EXPECT_EQ(w.dwMajorVersion, 10u);
    EXPECT_EQ(w.dwMinorVersion, 0u);
    EXPECT_EQ(w.dwBuildNumber, 19045u);
    EXPECT_EQ(w.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

    OSVERSIONINFOEXA a{};
    a.dwOSVersionInfoSize = sizeof a;
    // The longer record begins with the same fields as the shorter one, which makes the cast
    // possible; its size tells the call to fill in the fields that follow, such as wProductType.
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)));
    EXPECT_EQ(a.dwMajorVersion, 10u);
    EXPECT_EQ(a.wProductType, VER_NT_WORKSTATION);
    EXPECT_STREQ(a.szCSDVersion, "");

    OSVERSIONINFOW bad{};
    // One byte less than the shorter record matches neither form, so the call must fail.
    bad.dwOSVersionInfoSize = sizeof bad - 1;
    SetLastError(0);
    EXPECT_FALSE(GetVersionExW(&bad));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
