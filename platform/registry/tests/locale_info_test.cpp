// The machine's locale information: its region as text and as a number, the
// default without a stored region, and the calls it refuses.
#include <platform/windows.h>
#include <platform/winnls.h>

#include <string>

#include "test_root.h"

namespace {

// The tests store a region as text in the Nation value of the machine's Geo key and read it back
// through GetLocaleInfoW, as a string and as a number. StoreNation replaces the stored text, and
// GeoText and GeoNumber turn the call's result into something easy to compare, with "(failed)" or
// 0 on failure. Without a usable stored number the answer is 244.
class LocaleInfo : public RootedTest {
protected:
    void StoreNation(const wchar_t* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Geo", 0, nullptr,
                                  0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"Nation", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 DWORD((wcslen(text) + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::wstring GeoText(LCID locale = LOCALE_SYSTEM_DEFAULT) {
        wchar_t text[16] = {};
        const int n = GetLocaleInfoW(locale, LOCALE_IGEOID, text, 16);
        // The count includes the terminator, so "94" returns 3 and two characters are kept.
        return n > 0 ? std::wstring(text, size_t(n - 1)) : L"(failed)";
    }
    static DWORD GeoNumber() {
        DWORD id = 0;
        // With LOCALE_RETURN_NUMBER the buffer receives a DWORD, yet its size is still given in
        // WCHARs.
        const int n = GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID | LOCALE_RETURN_NUMBER,
                                     reinterpret_cast<LPWSTR>(&id), sizeof(id) / sizeof(WCHAR));
        return n > 0 ? id : 0;
    }
};

TEST_F(LocaleInfo, TheRegionIsTheMachinesStoredOneOrTheUnitedStates) {
    EXPECT_EQ(GeoText(), L"244");
    EXPECT_EQ(GeoNumber(), 244u);
    StoreNation(L"94");
    EXPECT_EQ(GeoText(), L"94");
    EXPECT_EQ(GeoText(LOCALE_USER_DEFAULT), L"94");
    EXPECT_EQ(GeoNumber(), 94u);
    // Empty, non-numeric, partly numeric, zero and negative texts all fall back to the default.
    for (const wchar_t* bad : {L"", L"x", L"12x", L"0", L"-5"}) {
        StoreNation(bad);
        EXPECT_EQ(GeoText(), L"244") << "stored '" << std::wstring(bad) << "'";
    }
}

TEST_F(LocaleInfo, SizesAndRefusalsFollowTheSystemsRules) {
    StoreNation(L"166");
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, nullptr, 0), 4) << "three digits and the end";
    wchar_t small[3] = {L'x', L'x', L'x'};
    SetLastError(0);
    // "166" needs four characters with its terminator, so three are too few.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, small, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, 0x2 /* a language name */, small, 3), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_FLAGS});
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoW(0x0409, LOCALE_IGEOID, small, 3), 0) << "a named locale is not known";
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    SetLastError(0);
    // A null buffer is accepted only with size 0, as a question for the length.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IGEOID, nullptr, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

}  // namespace
