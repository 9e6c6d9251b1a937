// The library registers its four classes as in-process classes for any
// apartment and takes them out again; it may unload only when nothing of it
// lives.
#include "raster_fixture.h"

namespace {

using RegistrationTest = RasterTest;

// A null name reads the key's default value. A missing key, a missing value, another type than
// REG_SZ and a text too long for the array all give "(none)".
std::wstring value_of(const std::wstring& key, const wchar_t* name) {
    wchar_t value[1024];
    // The size is counted in bytes, not characters.
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
        return L"(none)";
    return value;
}

TEST_F(RegistrationTest, EachClassIsAnInProcessClassOfThreadingModelBothUntilUnregistered) {
    const std::wstring library = platform::from_utf8(KIRN_RASTER_LIBRARY);
    const GUID classes[] = {CLSID_KirnVBuffer, CLSID_KirnRasterBlocks, CLSID_KirnRasterBlockDescriptor,
                            CLSID_KirnRasterBand};
    auto key_of = [](REFGUID clsid) {
        // A GUID in braces takes 38 characters and a terminator, 39 in all.
        wchar_t text[40];
        StringFromGUID2(clsid, text, 40);
        return std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    };
    for (REFGUID clsid : classes) {
        EXPECT_EQ(value_of(key_of(clsid), nullptr), library);
        EXPECT_EQ(value_of(key_of(clsid), L"ThreadingModel"), L"Both");
    }
    // The test's own hold on the library keeps both function pointers valid until FreeLibrary,
    // even after the classes are unregistered.
    HMODULE module = LoadLibraryW(library.c_str());
    ASSERT_NE(module, nullptr);
    auto unregister = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllUnregisterServer"));
    auto can_unload = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(unregister && can_unload);
    {
        // The inner scope sets the band's lifetime: DllCanUnloadNow must say S_FALSE while it
        // lives and S_OK once the closing brace has released it.
        auto band = make<IKirnRasterBand>(CLSID_KirnRasterBand);
        EXPECT_EQ(can_unload(), S_FALSE);
    }
    EXPECT_EQ(can_unload(), S_OK);
    ASSERT_EQ(unregister(), S_OK);
    for (REFGUID clsid : classes) EXPECT_EQ(value_of(key_of(clsid), nullptr), L"(none)");
    ComPtr<IKirnVBuffer> gone;
    // The library is still loaded here, so the failure shows that creation depends on the
    // registration.
    EXPECT_EQ(gone.CoCreateInstance(CLSID_KirnVBuffer), REGDB_E_CLASSNOTREG);
    FreeLibrary(module);
}

}  // namespace
