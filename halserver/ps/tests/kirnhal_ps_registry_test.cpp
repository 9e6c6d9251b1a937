// IKirnHAL across processes for a client that has not registered the pair
// itself: the proxy comes from the library the registry names, and every way
// that registration can be wrong gives its own result without a crash, while
// the server goes on serving. This program links only the platform.
#include <KirnHAL.h>

#include <platform/rpc.h>
#include <platform/utf.h>
#include <platform/windows.h>

#include <gtest/gtest.h>

#include <string>

#include "fake_hal.h"
#include "local_server.h"
#include "test_root.h"

using platform::ComPtr;

namespace {

std::wstring text_of(REFGUID g) {
    wchar_t s[40];
    StringFromGUID2(g, s, 40);
    return s;
}

void set_classes(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                              DWORD((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS)
        << platform::to_utf8(key);
}

bool classes_key(const std::wstring& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

const std::wstring kInterfaceKey = L"Interface\\" + text_of(IID_IKirnHAL);

class KirnHALRegistryTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(RegisterLocalServer(CLSID_FakeKirnHAL, FAKE_HAL_SERVER), ERROR_SUCCESS);
        library_ = LoadLibraryW(platform::from_utf8(KIRNHAL_PS_LIBRARY).c_str());
        ASSERT_NE(library_, nullptr);
    }
    void TearDown() override {
        CoUninitialize();
        if (library_) FreeLibrary(library_);
        RootedTest::TearDown();  // the server ends with its machine root
    }
    HRESULT call_export(const char* name) {
        auto fn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(library_, name));
        return fn ? fn() : E_FAIL;
    }
    HRESULT create(ComPtr<IKirnHAL>* hal) {
        void* p = reinterpret_cast<void*>(1);
        HRESULT hr = CoCreateInstance(CLSID_FakeKirnHAL, nullptr, CLSCTX_LOCAL_SERVER, IID_IKirnHAL, &p);
        if (SUCCEEDED(hr)) hal->Attach(static_cast<IKirnHAL*>(p));
        else EXPECT_EQ(p, nullptr);
        return hr;
    }
    HMODULE library_ = nullptr;
};

TEST_F(KirnHALRegistryTest, ProxyComesFromTheLibraryTheInterfaceKeyNamesAndEveryFaultHasItsResult) {
    // {3C1F7B52-6E0A-4D8B-9F21-5A7C4E2B9D99}: a class no library serves.
    const CLSID other = {0x3C1F7B52, 0x6E0A, 0x4D8B, {0x9F, 0x21, 0x5A, 0x7C, 0x4E, 0x2B, 0x9D, 0x99}};
    const std::wstring other_key = L"CLSID\\" + text_of(other);
    struct Case {
        const char* what;
        std::wstring ps;       // ProxyStubClsid32; empty: no Interface key at all
        std::wstring library;  // InprocServer32 of that class; empty: none
        HRESULT expected;
    } cases[] = {
        {"no marshalling information", L"", L"", REGDB_E_IIDNOTREG},
        {"ProxyStubClsid32 that is no class id", L"not a class id", L"", REGDB_E_IIDNOTREG},
        {"proxy/stub class not registered", text_of(other), L"", REGDB_E_CLASSNOTREG},
        {"proxy/stub library missing", text_of(other), L"C:\\Windows\\System32\\NoSuchPS.dll", CO_E_DLLNOTFOUND},
        {"library that does not serve the class", text_of(other), platform::from_utf8(KIRNHAL_PS_LIBRARY),
         CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kInterfaceKey.c_str());
        RegDeleteTreeW(HKEY_CLASSES_ROOT, other_key.c_str());
        if (!c.ps.empty()) set_classes(kInterfaceKey + L"\\ProxyStubClsid32", nullptr, c.ps);
        if (!c.library.empty()) set_classes(other_key + L"\\InprocServer32", nullptr, c.library);
        ComPtr<IKirnHAL> hal;
        EXPECT_EQ(create(&hal), c.expected) << c.what;
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, other_key.c_str());

    // The library's own registration: then the proxy comes from it, and the
    // server that refused nothing so far serves the call.
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    EXPECT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, (kInterfaceKey + L"\\ProxyStubClsid32").c_str(), nullptr,
                           RRF_RT_REG_SZ, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    ComPtr<IKirnHAL> hal;
    ASSERT_EQ(create(&hal), S_OK);
    LONG status = -1;
    EXPECT_EQ(hal->LockScanner(4321, &status, 0), S_OK);
    EXPECT_EQ(status, 4322);
    BSTR out = nullptr;
    VARIANT in, buf;
    VariantInit(&in);
    VariantInit(&buf);
    EXPECT_EQ(hal->Control(kFakeLastCall, nullptr, &out, &in, &buf), S_OK);
    EXPECT_EQ(std::wstring(out ? out : L""), L"Lock pid=4321 status=0 timeout=0");
    SysFreeString(out);

    // Unregistration removes what registration wrote, and leaves an
    // interface key that another library has taken over since.
    EXPECT_EQ(call_export("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(classes_key(kInterfaceKey));
    EXPECT_FALSE(classes_key(L"CLSID\\" + text_of(IID_IKirnHAL)));
    ASSERT_EQ(call_export("DllRegisterServer"), S_OK);
    set_classes(kInterfaceKey + L"\\ProxyStubClsid32", nullptr, text_of(other));
    EXPECT_EQ(call_export("DllUnregisterServer"), S_OK);
    EXPECT_TRUE(classes_key(kInterfaceKey));
    EXPECT_FALSE(classes_key(L"CLSID\\" + text_of(IID_IKirnHAL)));
}

}  // namespace
