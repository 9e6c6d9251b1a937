// KirnRasterCvrt.dll as a COM server: its class object, registration
// machine-wide and per user, and its membership of the pipeline-module
// category.
#include <KirnModule.h>

#include <platform/modules.h>
#include <platform/registry.h>

#include "test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Loads the converter DLL directly and drives its exports, checking the registry keys they write
// and remove and the objects its class factory makes. The fixture resolves the exports before each
// test and frees the library afterwards. The tests call those exports through its function
// pointers and look at the outcome with HasKey and Text. Every registration made here is undone in
// the same test, and every object is released before the unload state is checked.
const std::wstring kClsid = L"{C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1}";
// Relative to a root key, so the same path serves the machine hive and the user hive.
const std::wstring kClassKey = L"Software\\Classes\\CLSID\\" + kClsid;
const std::wstring kCategory = L"{8457C2BA-C251-4067-96A9-020BBA31B91B}";

// Any failure to open the key for reading counts as absent, not just a missing key.
bool HasKey(HKEY root, const std::wstring& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// A null name reads the key's default value. A value that is missing or does not fit the buffer
// gives "?", which matches no expected text, so the comparison fails and shows it.
std::wstring Text(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD cb = sizeof buffer;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &cb) != ERROR_SUCCESS) return L"?";
    return buffer;
}

class ConverterServer : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        // S_OK exactly: S_FALSE would mean that COM was already initialised on this thread, and
        // the test would stop here.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // Loaded by name and not through COM, so the exports can be called before anything is
        // registered.
        library_ = LoadLibraryW(L"KirnRasterCvrt.dll");
        ASSERT_NE(library_, nullptr);
        register_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllRegisterServer"));
        unregister_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllUnregisterServer"));
        install_ = reinterpret_cast<InstallFn>(GetProcAddress(library_, "DllInstall"));
        classObject_ = reinterpret_cast<ClassObjectFn>(GetProcAddress(library_, "DllGetClassObject"));
        canUnload_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllCanUnloadNow"));
        ASSERT_TRUE(register_ && unregister_ && install_ && classObject_ && canUnload_);
    }
    void TearDown() override {
        // The library is freed only when it reports no live objects, because their code would be
        // unmapped with it.
        if (library_ && canUnload_() == S_OK) FreeLibrary(library_);
        CoUninitialize();
        RootedTest::TearDown();
    }
    using Fn = HRESULT(STDAPICALLTYPE*)();
    using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
    using ClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    HMODULE library_ = nullptr;
    Fn register_ = nullptr, unregister_ = nullptr, canUnload_ = nullptr;
    InstallFn install_ = nullptr;
    ClassObjectFn classObject_ = nullptr;
};

}  // namespace

TEST_F(ConverterServer, RegistersTheClassAndItsCategoryAndRemovesTheClassOnly) {
    ASSERT_EQ(register_(), S_OK);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, kClassKey + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    // The default value holds the module's path, whose folder depends on where the test runs, so
    // only the name is looked for.
    EXPECT_NE(Text(HKEY_LOCAL_MACHINE, kClassKey + L"\\InprocServer32", nullptr).find(L"KirnRasterCvrt"),
              std::wstring::npos);
    // HKEY_CLASSES_ROOT is the merged view of the machine and user classes. The versioned ProgID
    // belongs to the class, and the one without a version points to it through CurVer.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid + L"\\ProgID", nullptr), L"KirnRasterCvrt.KirnRasterCvrt.1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"KirnRasterCvrt.KirnRasterCvrt\\CurVer", nullptr),
              L"KirnRasterCvrt.KirnRasterCvrt.1");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid + L"\\TypeLib", nullptr),
              L"{2F97EEEE-03B9-4C1F-86E3-53E82A6EFC4D}");
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"AppID\\KirnRasterCvrt.DLL", L"AppID"),
              L"{123FA345-73D5-466D-815D-5BB512B4E289}");
    EXPECT_TRUE(HasKey(HKEY_LOCAL_MACHINE, kClassKey + L"\\Implemented Categories\\" + kCategory));
    // Category descriptions are stored under the locale id in hex; 409 is US English.
    EXPECT_EQ(Text(HKEY_CLASSES_ROOT, L"Component Categories\\" + kCategory, L"409"), L"A Lumeran Pipeline Module");

    ASSERT_EQ(unregister_(), S_OK);
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, L"CLSID\\" + kClsid));
    EXPECT_FALSE(HasKey(HKEY_CLASSES_ROOT, L"KirnRasterCvrt.KirnRasterCvrt"));
    // Other modules may belong to the same category, so its key has to survive the removal of one
    // class.
    EXPECT_TRUE(HasKey(HKEY_CLASSES_ROOT, L"Component Categories\\" + kCategory)) << "the category stays";
}

// The word is compared as a whole and in any letter case: "user" registers for the user, while
// "users" and no word at all register for the machine.
TEST_F(ConverterServer, InstallForTheUserOnlyWithTheWordUser) {
    struct Case {
        const wchar_t* command;
        bool perUser;
    } cases[] = {{L"USER", true}, {L"user", true}, {L"users", false}, {nullptr, false}};
    const std::wstring userKey = L"Software\\Classes\\CLSID\\" + kClsid;
    for (const Case& c : cases) {
        ASSERT_EQ(install_(TRUE, c.command), S_OK);
        // Checks both hives, since a registration in the right one must not leave a copy in the
        // other.
        EXPECT_EQ(HasKey(HKEY_CURRENT_USER, userKey), c.perUser);
        EXPECT_EQ(HasKey(HKEY_LOCAL_MACHINE, kClassKey), !c.perUser);
        // The removal gets the same word as the installation, so that it works on the same hive.
        ASSERT_EQ(install_(FALSE, c.command), S_OK);
        EXPECT_FALSE(HasKey(HKEY_CURRENT_USER, userKey));
        EXPECT_FALSE(HasKey(HKEY_LOCAL_MACHINE, kClassKey));
    }
}

TEST_F(ConverterServer, ItsClassObjectMakesPipelineModules) {
    // The binary form of kClsid; the two have to be changed together.
    const CLSID clsid = {0xC9B8BFF9, 0xAD1C, 0x49D6, {0x8D, 0x28, 0x3F, 0xB5, 0x58, 0x7E, 0xED, 0xF1}};
    IClassFactory* factory = nullptr;
    ASSERT_EQ(classObject_(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IKirnModule* module = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKirnModule, reinterpret_cast<void**>(&module)), S_OK);
    // The factory and the module are both still held here, so the server must refuse to unload.
    EXPECT_EQ(canUnload_(), S_FALSE) << "an object is alive";
    BSTR out = nullptr;
    // The cast is needed because the value lies above the largest positive LONG.
    EXPECT_EQ(module->Control(static_cast<LONG>(0x80000007u), nullptr, &out, nullptr, nullptr), S_OK);
    // A std::wstring must not be built from null, so a missing answer becomes an empty text and
    // fails the search.
    EXPECT_NE(std::wstring(out ? out : L"").find(L"ModuleID"), std::wstring::npos);
    SysFreeString(out);
    // Both references have to go before the next check, which expects no object left.
    module->Release();
    factory->Release();
    EXPECT_EQ(canUnload_(), S_OK);
    const CLSID other = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    EXPECT_EQ(classObject_(other, IID_IClassFactory, reinterpret_cast<void**>(&factory)), CLASS_E_CLASSNOTAVAILABLE);
}
