// In-process activation after the class was made before: what the registry
// says of the class now, in this process's account, decides, whatever an
// earlier activation found.
#include <platform/windows.h>
#include <platform/comhelpers.h>
#include <platform/utf.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "child_process.h"
#include "com_test_iface.h"
#include "test_root.h"

namespace fs = std::filesystem;
using platform::ComPtr;

namespace {

std::wstring guid_text(const GUID& g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

std::wstring class_key() { return L"CLSID\\" + guid_text(CLSID_ComTestValue); }

std::wstring built_library(const char* name) { return platform::from_utf8(std::string(COMTEST_LIB_DIR "/") + name); }

// Registers the test value class under root (a Classes key) as served by library.
void register_value_class(HKEY root, const std::wstring& library) {
    const std::wstring key = class_key() + L"\\InprocServer32";
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), nullptr, REG_SZ, library.c_str(),
                              DWORD((library.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), L"ThreadingModel", REG_SZ, L"Both", DWORD(5 * sizeof(WCHAR))),
              ERROR_SUCCESS);
}

HRESULT make_value() {
    ComPtr<ITestValue> value;
    return CoCreateInstance(CLSID_ComTestValue, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value));
}

class ActivationLookup : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
        RootedTest::TearDown();
    }
};

}  // namespace

// The class is made twice from its registration, then the registration
// changes: here, in another process, in the user's classes over the
// machine's, or by mapping the classes root elsewhere. The next activation
// answers as the registry now says.
TEST_F(ActivationLookup, ARegistrationChangeIsSeenAtTheNextActivation) {
    HKEY user_classes = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &user_classes, nullptr),
              ERROR_SUCCESS);
    HKEY elsewhere = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ElsewhereClasses", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &elsewhere, nullptr),
              ERROR_SUCCESS);
    const std::string machine_key = "Software\\Classes\\" + platform::to_utf8(class_key());
    const std::wstring absent = L"C:\\Program Files\\ComTest\\Absent.dll";

    struct Case {
        const char* what;
        std::function<void()> change;
        HRESULT expected;
        std::function<void()> undo;
    } cases[] = {
        {"unregistered here", [] { ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, class_key().c_str()), ERROR_SUCCESS); },
         REGDB_E_CLASSNOTREG, [] {}},
        {"unregistered by another process",
         [&] { ASSERT_EQ(run_helper({"reg_delete_tree", machine_key}), 0); }, REGDB_E_CLASSNOTREG, [] {}},
        {"moved to a library that is not there", [&] { register_value_class(HKEY_CLASSES_ROOT, absent); },
         CO_E_DLLNOTFOUND, [] {}},
        {"moved to a library that serves another class",
         [] { register_value_class(HKEY_CLASSES_ROOT, built_library("ComTestPinned.so")); },
         CLASS_E_CLASSNOTAVAILABLE, [] {}},
        {"registered for the user over the machine", [&] { register_value_class(user_classes, absent); },
         CO_E_DLLNOTFOUND, [&] { ASSERT_EQ(RegDeleteTreeW(user_classes, class_key().c_str()), ERROR_SUCCESS); }},
        {"classes root mapped onto a key without it",
         [&] { ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, elsewhere), ERROR_SUCCESS); }, REGDB_E_CLASSNOTREG,
         [] { ASSERT_EQ(RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        register_value_class(HKEY_CLASSES_ROOT, built_library("ComTestServer.so"));
        ASSERT_EQ(make_value(), S_OK);
        ASSERT_EQ(make_value(), S_OK);
        c.change();
        EXPECT_EQ(make_value(), c.expected);
        EXPECT_EQ(make_value(), c.expected);
        c.undo();
    }
    // Registered again, it is made again, from the library loaded before.
    register_value_class(HKEY_CLASSES_ROOT, built_library("ComTestServer.so"));
    EXPECT_EQ(make_value(), S_OK);
    RegCloseKey(elsewhere);
    RegCloseKey(user_classes);
}

// A library only an account other than root may take (one that account
// could have replaced): made there, then asked for as root in the same
// process, it is refused as it would have been had the other account never
// made it; and back in that account it is made again.
TEST_F(ActivationLookup, WhatOneAccountFoundIsNeverUsedForAnother) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);  // a machine root is open to its accounts
    char tmpl[] = "/tmp/platform-planted-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string planted = tmpl;
    ASSERT_EQ(chmod(planted.c_str(), 01777), 0);  // as /tmp is
    const std::string library = planted + "/PlantedServer.so";
    fs::copy_file(COMTEST_LIB_DIR "/ComTestServer.so", library);
    ASSERT_EQ(chown(library.c_str(), 65534, 65534), 0);
    register_value_class(HKEY_CLASSES_ROOT, platform::from_utf8(library));
    ASSERT_EQ(make_value(), CO_E_ERRORINDLL) << "root took a library another account may replace";

    struct Step {
        uid_t account;
        HRESULT expected;
    } steps[] = {{65534, S_OK}, {65534, S_OK}, {0, CO_E_ERRORINDLL}, {65534, S_OK}, {0, CO_E_ERRORINDLL}};
    for (const Step& s : steps) {
        SCOPED_TRACE("as account " + std::to_string(s.account));
        ASSERT_EQ(seteuid(s.account), 0);
        const HRESULT hr = make_value();
        ASSERT_EQ(seteuid(0), 0);
        EXPECT_EQ(hr, s.expected);
    }
    std::error_code ec;
    fs::remove_all(planted, ec);
}
