// Registration of the plug-in: the AppID, the ProgIDs, the class with its
// category and type library, machine-wide and for the current user, and
// removal again.
#include <tf4hal/IHardwareInterface.h>

#include <platform/modules.h>
#include <platform/registry.h>
#include <platform/typelib.h>
#include <platform/winnls.h>

#include "test_root.h"

#include <string>

namespace {

const std::wstring kClass = std::wstring(L"CLSID\\") + kScannerPX4820ClsidText;

// Any failure to open counts as absent, not just a missing key.
bool has_key(HKEY root, const std::wstring& path) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

std::wstring text_value(HKEY root, const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[1024];
    // The size is in bytes, not characters. A value too long for the buffer, or one that is not a
    // plain string, makes the call fail and reads as "?", like a missing value. A null name reads
    // the key's default value.
    DWORD cb = sizeof buffer;
    if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &cb) != ERROR_SUCCESS) return L"?";
    return buffer;
}

class Registration : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        library_ = LoadLibraryW(L"TFPX4820.dll");
        ASSERT_NE(library_, nullptr);
        register_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllRegisterServer"));
        unregister_ = reinterpret_cast<Fn>(GetProcAddress(library_, "DllUnregisterServer"));
        install_ = reinterpret_cast<InstallFn>(GetProcAddress(library_, "DllInstall"));
        // Stops the test before it can call through a null pointer.
        ASSERT_TRUE(register_ && unregister_ && install_);
    }
    void TearDown() override {
        // TearDown also runs when SetUp failed, so the library may not have been loaded.
        if (library_) FreeLibrary(library_);
        RootedTest::TearDown();
    }
    // The keys of a registration, read under `classes` (HKLM's or HKCU's).
    void expect_registered(HKEY root, const std::wstring& classes) {
        const std::wstring cls = classes + kClass;
        EXPECT_EQ(text_value(root, cls, nullptr), L"Scanner_PX4820 Class");
        EXPECT_EQ(text_value(root, cls + L"\\ProgID", nullptr), L"ZafTF4.Hardware.PX4820.1");
        EXPECT_EQ(text_value(root, cls + L"\\VersionIndependentProgID", nullptr), L"ZafTF4.Hardware.PX4820");
        EXPECT_EQ(text_value(root, cls + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
        const std::wstring server = text_value(root, cls + L"\\InprocServer32", nullptr);
        // Only the module's name is compared, because the folder in the path depends on where the
        // library was loaded from.
        EXPECT_NE(server.find(L"TFPX4820"), std::wstring::npos);
        EXPECT_EQ(text_value(root, cls + L"\\TypeLib", nullptr), kPX4820TF4HALLibText);
        EXPECT_TRUE(has_key(root, cls + L"\\Implemented Categories\\" + kTF4HardwareCategoryText));
        EXPECT_EQ(text_value(root, classes + L"ZafTF4.Hardware.PX4820.1\\CLSID", nullptr), kScannerPX4820ClsidText);
        // The name without a version leads to the class through CurVer, which holds the versioned
        // ProgID.
        EXPECT_EQ(text_value(root, classes + L"ZafTF4.Hardware.PX4820\\CurVer", nullptr), L"ZafTF4.Hardware.PX4820.1");
        EXPECT_EQ(text_value(root, classes + L"AppID\\" + kTFPX4820AppIdText, nullptr), L"TFPX4820");
        EXPECT_EQ(text_value(root, classes + L"AppID\\TFPX4820.DLL", L"AppID"), kTFPX4820AppIdText);
        EXPECT_EQ(text_value(root, classes + L"TypeLib\\" + kPX4820TF4HALLibText + L"\\1.0", nullptr),
                  L"PX4820TF4HAL 1.0 Type Library");
    }
    using Fn = HRESULT(STDAPICALLTYPE*)();
    using InstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
    HMODULE library_ = nullptr;
    Fn register_ = nullptr;
    Fn unregister_ = nullptr;
    InstallFn install_ = nullptr;
};

TEST_F(Registration, RegistersTheClassUnderItsCategoryAndRemovesItAgain) {
    const std::wstring machineClass = L"Software\\Classes\\" + kClass;
    HKEY stale = nullptr;
    // Plants a subkey that registration does not write. Its absence later shows that the old class
    // key is cleared out first, not just written over.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (machineClass + L"\\Stale").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(stale);
    // Registration runs in the system's locale and gives the caller's back.
    ASSERT_TRUE(SetThreadLocale(0x040C));
    ASSERT_EQ(register_(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x040Cu);
    expect_registered(HKEY_LOCAL_MACHINE, L"Software\\Classes\\");
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, machineClass + L"\\Stale"));
    // The registered library is the module's own and describes the class
    // and its interface; the interface, called in process only, is not one
    // that registration gives marshalling for.
    ITypeLib* lib = nullptr;
    // Finds the library through the registry by its identifier and version 1.0, so it succeeds
    // only after registration has written the TypeLib keys.
    ASSERT_EQ(LoadRegTypeLib(LIBID_PX4820TF4HALLib, 1, 0, 0, &lib), S_OK);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_Scanner_PX4820, &coclass), S_OK);
    HREFTYPE ref = 0;
    ITypeInfo* itf = nullptr;
    // Index 0 is the first interface listed for the class, and the reference obtained here is then
    // resolved to its type information.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &itf), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(itf->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IHardwareInterface);
    EXPECT_EQ(attr->cFuncs, 17);
    EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FDUAL, 0);
    itf->ReleaseTypeAttr(attr);
    FUNCDESC* last = nullptr;
    // Functions are numbered from 0, so 16 is the last of the 17. Its member id ends in 0x10,
    // which is 16 again; inserting or moving a method would shift these numbers.
    ASSERT_EQ(itf->GetFuncDesc(16, &last), S_OK);
    EXPECT_EQ(last->memid, 0x60010010);
    itf->ReleaseFuncDesc(last);
    itf->Release();
    coclass->Release();
    // The scan record crosses the interface with its fixed size.
    ITypeInfo* record = nullptr;
    // The record is looked up by name, since its position in the library is not fixed here. The
    // loop ends as soon as one is found.
    for (UINT i = 0; i < lib->GetTypeInfoCount() && !record; ++i) {
        BSTR name = nullptr;
        lib->GetDocumentation(INT(i), &name, nullptr, nullptr, nullptr);
        if (name && std::wstring(name) == L"_TFSCANINFO") lib->GetTypeInfo(i, &record);
        SysFreeString(name);
    }
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_RECORD);
    // 232 bytes are 58 LONGs, the same size as the default record. There are only 49 fields
    // because some, such as Window, hold several values.
    EXPECT_EQ(attr->cbSizeInstance, 232u);
    EXPECT_EQ(attr->cVars, 49);
    record->ReleaseTypeAttr(attr);
    record->Release();
    lib->Release();
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, L"Interface\\{09B12B6B-ED59-40BE-A55E-4FFCDD29197F}"));

    // A different locale from the one used for registering, so that a value left over from the
    // first call cannot pass the check.
    ASSERT_TRUE(SetThreadLocale(0x0407));
    ASSERT_EQ(unregister_(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // HKEY_CLASSES_ROOT merges the machine's and the user's classes, so an absent key here is gone
    // from both.
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, kClass));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, L"ZafTF4.Hardware.PX4820.1"));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, L"ZafTF4.Hardware.PX4820"));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, std::wstring(L"AppID\\") + kTFPX4820AppIdText));
    EXPECT_FALSE(has_key(HKEY_CLASSES_ROOT, std::wstring(L"TypeLib\\") + kPX4820TF4HALLibText));
    // The shared parents stay.
    EXPECT_TRUE(has_key(HKEY_CLASSES_ROOT, L"CLSID"));
}

TEST_F(Registration, InstallForTheUserWritesTheUsersClassesOnly) {
    ASSERT_EQ(install_(TRUE, L"USER"), S_OK);
    expect_registered(HKEY_CURRENT_USER, L"Software\\Classes\\");
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kClass));
    // Removal takes "user" where the install took "USER": the word is matched without regard to
    // case.
    ASSERT_EQ(install_(FALSE, L"user"), S_OK);
    EXPECT_FALSE(has_key(HKEY_CURRENT_USER, L"Software\\Classes\\" + kClass));

    // Without a command line the install goes to the machine's classes.
    ASSERT_EQ(install_(TRUE, nullptr), S_OK);
    expect_registered(HKEY_LOCAL_MACHINE, L"Software\\Classes\\");
    ASSERT_EQ(install_(FALSE, L""), S_OK);
    EXPECT_FALSE(has_key(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + kClass));
}

}  // namespace
