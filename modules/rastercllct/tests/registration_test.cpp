// The server library: registration of the class, its ProgIDs, AppID and type
// library and its mark in the pipeline-module category; objects made by
// class id; unloading while objects live.
#include "collector_fixture.h"

#include <module_utils/module_category.h>
#include <platform/utf.h>

namespace {

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* value) {
    wchar_t text[1024];
    DWORD size = sizeof text;
    if (RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) return L"<none>";
    return text;
}

// Any failure to open the key counts as absence, not just a missing key.
bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

// Gives null when the export is missing, so callers check the pointer before they call it.
template <class F>
F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

TEST_F(CollectorTest, TheServerRegistersItsClassInThePipelineCategory) {
    // Loaded by path because the class is not registered yet; the exports are needed to register
    // it.
    HMODULE server = LoadLibraryW(platform::from_utf8(KIRNRASTERCLLCT_LIBRARY).c_str());
    ASSERT_NE(server, nullptr);
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto reg = Export<Entry>(server, "DllRegisterServer");
    auto unreg = Export<Entry>(server, "DllUnregisterServer");
    auto canUnload = Export<Entry>(server, "DllCanUnloadNow");
    auto install = Export<HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR)>(server, "DllInstall");
    ASSERT_TRUE(reg && unreg && canUnload && install);

    ASSERT_EQ(reg(), S_OK);
    const std::wstring cls = std::wstring(L"CLSID\\") + kKirnRasterCllctClsidText;
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, cls, nullptr), L"KirnRasterCllct Class");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, cls + L"\\InprocServer32", L"ThreadingModel"), L"Both");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, cls + L"\\ProgID", nullptr), L"KirnRasterCllct.KirnRasterCllct.1");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, cls + L"\\TypeLib", nullptr), kKirnRasterCllctLibIdText);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, cls + L"\\Programmable"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"KirnRasterCllct.KirnRasterCllct\\CurVer", nullptr),
              L"KirnRasterCllct.KirnRasterCllct.1");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"AppID\\KirnRasterCllct.DLL", L"AppID"), kKirnRasterCllctAppIdText);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kKirnRasterCllctLibIdText + L"\\1.0", nullptr),
              L"KirnRasterCllct 1.0 Type Library");
    const std::wstring category = L"{8457C2BA-C251-4067-96A9-020BBA31B91B}";
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, cls + L"\\Implemented Categories\\" + category));
    // Category descriptions are stored under the locale id in hexadecimal; 409 is US English.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, L"Component Categories\\" + category, L"409"),
              L"A Lumeran Pipeline Module");

    // Made by class id through the registry, it is a pipeline module.
    {
        // The inner block bounds the lifetime of both pointers: the library must refuse to unload
        // while they live and agree once they are released.
        platform::ComPtr<IKirnModule> module;
        ASSERT_EQ(CoCreateInstance(CLSID_KirnRasterCllct, nullptr, CLSCTX_INPROC_SERVER, IID_IKirnModule,
                                   reinterpret_cast<void**>(module.ReleaseAndGetAddressOf())),
                  S_OK);
        platform::ComPtr<IKirnRasterCllct> own;
        EXPECT_EQ(module.As(&own), S_OK);
        EXPECT_EQ(module->Control(0x80000003, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, cls));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"KirnRasterCllct.KirnRasterCllct"));
    // Unregistering removes the class and its ProgID but leaves the category, which other modules
    // may also belong to.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"Component Categories\\" + category));

    // "users" is not the per-user switch; "User" is, for the rest of the process.
    ASSERT_EQ(install(TRUE, L"users"), S_OK);
    // HKEY_CLASSES_ROOT merges the machine and user branches, so from here on each branch is
    // looked at directly.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + cls));
    // The machine entries have to go first, or the later check that per-user registration leaves
    // that branch alone could not hold.
    ASSERT_EQ(install(FALSE, L"users"), S_OK);
    // Done last because the switch cannot be taken back within the process; a machine-wide check
    // after it would fail.
    ASSERT_EQ(install(TRUE, L"User"), S_OK);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + cls));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + cls));
    // The exported function pointers are dead after this, so it stays behind the last call through
    // them.
    FreeLibrary(server);
}
