// Locale identifiers: the machine's and the user's default as the registry
// keeps them, and the calling thread's own.
#include <platform/registry.h>
#include <platform/winnls.h>

#include <thread>

#include "test_root.h"

namespace {

class Lcid : public RootedTest {};

// The size given to the registry counts bytes and includes the terminator, so L"0407" is stored as
// five characters. The assertion needs a function returning void, and a failure leaves only this
// helper, not the calling test.
void set_text(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(RegSetKeyValueW(root, key, name, REG_SZ, text.c_str(), DWORD((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

TEST_F(Lcid, DefaultsComeFromTheRegistryAndTheThreadKeepsItsOwn) {
    // Nothing stored: en-US for all.
    EXPECT_EQ(GetSystemDefaultLCID(), LCID(0x0409));
    EXPECT_EQ(GetUserDefaultLCID(), LCID(0x0409));
    set_text(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", L"Default", L"0407");
    set_text(HKEY_CURRENT_USER, L"Control Panel\\International", L"Locale", L"0000040C");
    // The stored text is read as hexadecimal whatever its padding: "0407" gives 0x0407 and
    // "0000040C" gives 0x040C.
    EXPECT_EQ(GetSystemDefaultLCID(), LCID(0x0407));
    EXPECT_EQ(GetUserDefaultLCID(), LCID(0x040C));
    // The thread has set no locale yet, so it follows the user's default and not the system's.
    EXPECT_EQ(GetThreadLocale(), LCID(0x040C));

    {
        platform::SystemLocaleScope scope;
        EXPECT_EQ(GetThreadLocale(), LCID(0x0407));
        // Another thread is not touched.
        LCID other = 0;
        // The join ends the write to the captured variable before it is read below.
        std::thread([&] { other = GetThreadLocale(); }).join();
        EXPECT_EQ(other, LCID(0x040C));
    }
    EXPECT_EQ(GetThreadLocale(), LCID(0x040C));

    // Every row starts from 0x040C, so a refused row expects that value again. LOCALE_USER_DEFAULT
    // also ends there, and only its TRUE result tells it from a refusal.
    struct Case {
        LCID set;
        BOOL ok;
        LCID after;
    } cases[] = {{0x0411, TRUE, 0x0411},          {LOCALE_SYSTEM_DEFAULT, TRUE, 0x0407},
                 {LOCALE_USER_DEFAULT, TRUE, 0x040C}, {LOCALE_NEUTRAL, FALSE, 0x040C},
                 {0x7FF00409, FALSE, 0x040C}};
    for (const Case& c : cases) {
        SetThreadLocale(0x040C);
        SetLastError(0);
        EXPECT_EQ(SetThreadLocale(c.set), c.ok) << std::hex << c.set;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
        }
        EXPECT_EQ(GetThreadLocale(), c.after) << std::hex << c.set;
    }

    // Text that is no locale counts as none.
    set_text(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language", L"Default", L"German");
    EXPECT_EQ(GetSystemDefaultLCID(), LCID(0x0409));
}

}  // namespace
