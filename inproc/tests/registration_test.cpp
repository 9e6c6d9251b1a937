// Registration of the in-process HAL: machine-wide and per-user, the
// replaced class key, the ProgIDs and the pipeline-module category.
#include <KirnHALClasses.h>

#include <platform/modules.h>
#include <platform/registry.h>

#include "../../platform/tests/test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the registry that a COM server library leaves behind when its own registration exports
// are called. The fixture starts COM, loads the library and looks up its three entry points; each
// test calls them, reads the result back through has_key and text_value, then unregisters and
// checks that the keys are gone. Paths are kept apart from their root, because the same class is
// looked for under the machine, the user and HKEY_CLASSES_ROOT, which merges the two.
const std::wstring kClassKey = std::wstring(L"Software\\Classes\\CLSID\\") + kKirnHALInProcClsidText;

// Any failure to open counts as absent, not only a missing key.
bool has_key(HKEY root, const std::wstring& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// A null name reads the key's default value. Failure gives "?" rather than an empty string, so a
// missing value cannot pass for an empty one; a value that is not REG_SZ, or that overflows the
// buffer, gives "?" too.
std::wstring text_value(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[1024];
    // The size is in bytes, not characters: 1024 wide characters, the terminator included.
    DWORD cb = sizeof buffer;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &cb) != ERROR_SUCCESS) return L"?";
    return buffer;
}

class InProcRegistration : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // S_OK is demanded exactly, so a thread that already had COM initialised (S_FALSE) fails
        // here.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        library_ = LoadLibraryW(L"PX4820IP.dll");
        ASSERT_NE(library_, nullptr);
        register_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllRegisterServer"));
        unregister_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllUnregisterServer"));
        install_ = reinterpret_cast<InstallFn>(GetProcAddress(library_, "DllInstall"));
        ASSERT_TRUE(register_ && unregister_ && install_);
    }
    // Runs even when an assertion in SetUp has failed, hence the null check. The steps undo SetUp
    // in reverse, with the base fixture last.
    void TearDown() override {
        if (library_) FreeLibrary(library_);
        CoUninitialize();
        RootedTest::TearDown();
    }
    using Fn = HRESULT(STDAPICALLTYPE*)();
    using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
    HMODULE library_ = nullptr;
    Fn register_ = nullptr;
    Fn unregister_ = nullptr;
    InstallFn install_ = nullptr;
};

TEST_F(InProcRegistration, WritesTheClassItsProgIdsAndItsCategoryAndRemovesThemAgain) {
    HKEY stale = nullptr;
    // Creating the subkey also creates the missing keys above it, so registration meets an
    // existing class key with foreign content.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kClassKey + L"\\Stale").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    ASSERT_EQ(register_(), S_OK);
    // The class key is replaced whole.
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, kClassKey + L"\\Stale"));
    // The links are followed all the way round: class to versioned ProgID, that ProgID back to the
    // class, and the unversioned name to the versioned one through CurVer.
    const std::wstring progId = L"KirnHALPX4820InProc.KirnHALPX4820InProc.1";
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kKirnHALInProcClsidText + L"\\ProgID", nullptr),
              progId);
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, progId));
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, progId + L"\\CLSID", nullptr), kKirnHALInProcClsidText);
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, L"KirnHALPX4820InProc.KirnHALPX4820InProc\\CurVer", nullptr), progId);
    EXPECT_EQ(text_value(HKEY_LOCAL_MACHINE, kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    // Only the module's name is looked for, since the rest of the path depends on where the
    // library was loaded from.
    std::wstring server = text_value(HKEY_LOCAL_MACHINE, kClassKey + L"\\InprocServer32", nullptr);
    EXPECT_NE(server.find(L"PX4820IP"), std::wstring::npos) << std::string(server.begin(), server.end());
    EXPECT_TRUE(has_key(HKEY_LOCAL_MACHINE,
                        kClassKey + L"\\Implemented Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}"));
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, L"Component Categories\\{8457C2BA-C251-4067-96A9-020BBA31B91B}", L"409"),
              L"A Lumeran Pipeline Module");
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, L"AppID\\PX4820IP.DLL", L"AppID"),
              L"{2E8524D4-3DC3-4125-B616-00E13643BDCC}");

    ASSERT_EQ(unregister_(), S_OK);
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kKirnHALInProcClsidText));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, progId));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, L"AppID\\PX4820IP.DLL"));
    // The shared parent must survive: a delete aimed one level too high would take every other
    // class with it.
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, L"CLSID"));
}

TEST_F(InProcRegistration, InstallForTheUserWritesUnderTheUsersClassesOnly) {
    struct Case {
        const wchar_t* command;
        bool per_user;
    };
    // The command must match whole and in either case: "users" begins with "user" yet installs for
    // the machine, as null does.
    const Case cases[] = {{L"USER", true}, {L"user", true}, {L"users", false}, {nullptr, false}};
    for (const Case& c : cases) {
        ASSERT_EQ(install_(TRUE, c.command), S_OK);
        const std::wstring user_key = std::wstring(L"Software\\Classes\\CLSID\\") + kKirnHALInProcClsidText;
        EXPECT_EQ(has_key(HKEY_CURRENT_USER, user_key), c.per_user);
        EXPECT_EQ(has_key(HKEY_LOCAL_MACHINE, kClassKey), !c.per_user);
        // Uninstalling with the same command leaves both roots empty, so the next case cannot pass
        // on keys left by this one.
        ASSERT_EQ(install_(FALSE, c.command), S_OK);
        EXPECT_FALSE(has_key(HKEY_CURRENT_USER, user_key));
        EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, kClassKey));
    }
}

}  // namespace

namespace {

const std::wstring kMarshalInterface = L"Interface\\{3E829A6C-C004-4480-8AD0-EA56A60C3923}";
const std::wstring kMarshalClass = L"CLSID\\{3E829A6C-C004-4480-8AD0-EA56A60C3923}";

}  // namespace

// The marshalling code of the interface the library carries is registered
// and removed with the server: the interface names the library's own class
// as its proxy/stub, and that class is the library.
TEST_F(InProcRegistration, RegistersItsMarshallingCodeWithTheServerAndRemovesIt) {
    ASSERT_EQ(register_(), S_OK);
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, kMarshalInterface, nullptr), L"IKirnHALPX4820InProc");
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, kMarshalInterface + L"\\ProxyStubClsid32", nullptr),
              L"{3E829A6C-C004-4480-8AD0-EA56A60C3923}");
    // The count is stored as text and, by COM's convention, includes inherited methods such as
    // IUnknown's three.
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, kMarshalInterface + L"\\NumMethods", nullptr), L"7");
    // Compared with the path registered for the server class, so no location is written into the
    // test.
    EXPECT_EQ(text_value(HKEY_CLASSES_ROOT, kMarshalClass + L"\\InprocServer32", nullptr),
              text_value(HKEY_LOCAL_MACHINE, kClassKey + L"\\InprocServer32", nullptr));
    // The class object the registry names is there to be had.
    IUnknown* ps = nullptr;
    // The same id as in kMarshalClass, in binary form; the two must change together.
    const CLSID psClsid = {0x3E829A6C, 0xC004, 0x4480, {0x8A, 0xD0, 0xEA, 0x56, 0xA6, 0x0C, 0x39, 0x23}};
    EXPECT_EQ(CoGetClassObject(psClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IUnknown, reinterpret_cast<void**>(&ps)),
              S_OK);
    // The reference is given up before the class is unregistered and the library freed; the
    // pointer stays null if the call above failed.
    if (ps) ps->Release();

    ASSERT_EQ(unregister_(), S_OK);
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kMarshalInterface));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kMarshalClass));
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(unregister_(), S_OK);
}
