// Fixture for the plug-in library as the application meets it: loaded by its
// install name, its object made through the class object, in a private
// machine root.
#pragma once
#include <tf4hal/IHardwareInterface.h>

#include <platform/modules.h>

#include "test_root.h"

class PluginTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        library_ = LoadLibraryW(L"TFPX4820.dll");
        ASSERT_NE(library_, nullptr);
        using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
        auto get = reinterpret_cast<GetClassObject>(GetProcAddress(library_, "DllGetClassObject"));
        ASSERT_NE(get, nullptr);
        platform::ComPtr<IClassFactory> factory;
        ASSERT_EQ(get(CLSID_Scanner_PX4820, IID_IClassFactory, &factory), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IHardwareInterface, &hw_), S_OK);
    }
    void TearDown() override {
        hw_.Reset();
        if (library_) FreeLibrary(library_);
        CoUninitialize();
        RootedTest::TearDown();
    }

    platform::ComPtr<IHardwareInterface> hw_;
    HMODULE library_ = nullptr;
};
