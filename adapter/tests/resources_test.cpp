// Compiled-in XML documents and the power time-out limits read from the
// capability document (resources of this test program).
#include "kirn_merak_oem_lld.h"

#include <gtest/gtest.h>

namespace {

// On success the caller owns the string and frees it. On failure the pointer stays null, so there
// is nothing to free.
TEST(AdapterResources, ADocumentNeedsItsByteOrderMarkAndAMissingOneIsNoDocument) {
    BSTR text = nullptr;
    ASSERT_TRUE(CKirnBaseLLD::GetXMLfromResources(nullptr, &text, 110));
    ASSERT_NE(text, nullptr);
    // Searching backwards from position 0 tests the start only, so this also shows that no byte
    // order mark is left in front of the text.
    EXPECT_EQ(std::wstring(text).rfind(L"<Scanner><HardwareSettings><SleepTimeout>", 0), 0u);
    SysFreeString(text);
    text = nullptr;
    EXPECT_FALSE(CKirnBaseLLD::GetXMLfromResources(nullptr, &text, 111));
    EXPECT_EQ(text, nullptr);
    EXPECT_FALSE(CKirnBaseLLD::GetXMLfromResources(nullptr, &text, 126));
    EXPECT_EQ(text, nullptr);
}

// The limits belong to the process and not to a device. The first values hold only while nothing
// in this process has loaded a document yet, so this test has to run before the region test below.
TEST(AdapterResources, PowerLimitsComeFromTheCapabilityDocument) {
    const PowerTimeoutLimits before = GetPowerTimeoutLimits();
    EXPECT_EQ(before.offMaximum, 4320);
    EXPECT_EQ(before.sleepMaximum, 240);
    EXPECT_EQ(before.sleepDefault, 15);
    CScannerLLD device(L"\\\\?\\usb#vid_0f3c&pid_0a21#RES1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    // The load replaces the limits for the whole process: the longest sleep time goes from 240 to
    // 480 and the default from 15 to 20.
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

// A device in a region of the test's choosing.
class RegionalDevice : public CScannerLLD {
public:
    explicit RegionalDevice(int geoId)
        : CScannerLLD(L"\\\\?\\usb#vid_0f3c&pid_0a21#GEO1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), m_geoId(geoId) {}

protected:
    // Stands in for the system's region when the limits are loaded, so the result does not depend
    // on the machine running the test.
    int SystemGeoId() override { return m_geoId; }

private:
    int m_geoId;
};

TEST(AdapterResources, ThePowerOffMinimumAndDefaultFollowTheRegion) {
    const struct {
        const char* region;
        int geoId;
        WORD minimum, defaultTime;
    } rows[] = {
        {"United States", 244, 0, 0}, {"Canada", 39, 0, 0},       {"Mexico", 166, 0, 0},
        {"Germany", 94, 30, 240},     {"Japan", 122, 30, 240},     {"no region", 0, 30, 240},
    };
    // A geo id of 0 gives 30 and 240 like Germany, whereas the plain device in the test above
    // ended with 0 and 0.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.region);
        RegionalDevice device(r.geoId);
        EXPECT_EQ(device.LoadPowerTimeoutLimits(), 3u);
        // Read straight after this row's load, since the next row overwrites the same limits.
        const PowerTimeoutLimits limits = GetPowerTimeoutLimits();
        EXPECT_EQ(limits.offMinimum, r.minimum);
        EXPECT_EQ(limits.offDefault, r.defaultTime);
        EXPECT_EQ(limits.offMaximum, 4000) << "the maximum is the document's everywhere";
    }
}

}  // namespace
