// Compiled-in XML documents and the power time-out limits read from the
// capability document (resources of this test program).
#include "kirn_merak_oem_lld.h"

#include <gtest/gtest.h>

namespace {

TEST(AdapterResources, ADocumentNeedsItsByteOrderMarkAndAMissingOneIsNoDocument) {
    BSTR text = nullptr;
    ASSERT_TRUE(CKirnBaseLLD::GetXMLfromResources(nullptr, &text, 110));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text).rfind(L"<Scanner><HardwareSettings><SleepTimeout>", 0), 0u);
    SysFreeString(text);
    text = nullptr;
    EXPECT_FALSE(CKirnBaseLLD::GetXMLfromResources(nullptr, &text, 111));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(CKirnBaseLLD::GetXMLfromResources(nullptr, &text, 126));
    EXPECT_EQ(text, nullptr);
}

TEST(AdapterResources, PowerLimitsComeFromTheCapabilityDocument) {
    const PowerTimeoutLimits before = GetPowerTimeoutLimits();
    EXPECT_EQ(before.offMaximum, 4320);
    EXPECT_EQ(before.sleepMaximum, 240);
    EXPECT_EQ(before.sleepDefault, 15);
    CScannerLLD device(L"\\\\?\\usb#vid_0f3c&pid_0a21#RES1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    EXPECT_EQ(device.LoadPowerTimeoutLimits(), 3u);
    const PowerTimeoutLimits after = GetPowerTimeoutLimits();
    // No region is reported here, which counts as the United States.
    EXPECT_EQ(after.offMinimum, 0);
    EXPECT_EQ(after.offDefault, 0);
    EXPECT_EQ(after.offMaximum, 4000);
    EXPECT_EQ(after.sleepMinimum, 1);
    EXPECT_EQ(after.sleepMaximum, 480);
    EXPECT_EQ(after.sleepDefault, 20);
}

}  // namespace
