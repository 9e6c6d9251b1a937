// Two settings objects of one process share the ability and non-volatile
// data copies; the HAL server drives them from different threads.
#include "request_builder.h"
#include "settings_fixture.h"

#include <gtest/gtest.h>

#include <thread>

using namespace settings_test;

namespace {

TEST_F(SettingsTest, ObjectsOnTwoThreadsShareTheCopiesSafely) {
    auto other = MakeSettings();
    SCANNERABILITYEX ability = MakeAbility();
    NVMDATA nvm = MakeNvm();
    DWORD codes[20] = {};
    bool inits[20] = {};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            std::wstring request = L"<Scanner><HardwareSettings>" + RangeOf(L"SleepTimeout", std::to_wstring(10 + i)) +
                                   L"</HardwareSettings></Scanner>";
            codes[i] = settings->SetCurrent(request.c_str());
        }
    });
    for (int i = 0; i < 20; ++i) {
        inits[i] = other->Init(&ability, reinterpret_cast<const BYTE*>(&nvm), L"1", L"2");
    }
    writer.join();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(codes[i], 0u) << i;
        EXPECT_TRUE(inits[i]) << i;
    }
    // The last request's time reached the shared copy unless a later Init
    // copied the device's own record over it.
    uint16_t sleep = GetScannerSettingsProcessState().nvm.PowerSavingTime;
    EXPECT_TRUE(sleep == 29 || sleep == 15) << sleep;
}

}  // namespace
