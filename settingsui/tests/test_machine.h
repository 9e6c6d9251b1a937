// A machine root with the scanner's still-image class key as the installer
// writes it, for tests of the module base and its pages.
#pragma once
#include <platform/registry.h>

#include "../../platform/tests/test_root.h"

#include <QStandardPaths>

#include <string>

namespace settingsui_test {

const wchar_t kClassKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

inline void SetString(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

// Each test has its own machine, and its own data folder for the presets.
class MachineTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        setenv("XDG_DATA_HOME", (root() + "/xdg").c_str(), 1);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        RootedTest::TearDown();
    }
    // A still-image instance key NNNN of the scanner.
    void InstallScanner(const std::wstring& instance, const std::wstring& halClsid, const std::wstring& friendlyName,
                        const std::wstring& model) {
        std::wstring key = std::wstring(kClassKey) + L"\\" + instance;
        SetString(HKEY_LOCAL_MACHINE, key, L"HAL_CLSID", halClsid);
        SetString(HKEY_LOCAL_MACHINE, key, L"FriendlyName", friendlyName);
        SetString(HKEY_LOCAL_MACHINE, key, L"HAL_MODEL", model);
    }
    std::string ModelFolder(const std::string& model) { return drive_c() + "/Program Files/Lumeran/" + model; }
};

const wchar_t kHalClsid[] = L"{1A2B3C4D-0000-4000-8000-00000000AB01}";

}  // namespace settingsui_test
