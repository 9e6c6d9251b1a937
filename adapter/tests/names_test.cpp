// The names the adapter derives from a device path, checked against the
// multi-scanner service's own derivation so the two sides always meet.
#include "device_names.h"
#include "device_path_names.h"
#include "scanner_enum.h"

#include <gtest/gtest.h>

namespace {

// The serial is in lower case and has an underscore, so each expected name shows whether a
// function keeps or raises the case and whether it keeps the underscore.
const std::wstring kPath = L"\\\\?\\usb#vid_0f3c&pid_0a21#ab_12#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

TEST(AdapterNames, PresenceEventIsTheSameForEitherLetterCaseAndNeedsBothParts) {
    EXPECT_EQ(PresenceEventName(kPath), L"Global\\KIRN_VID_0F3C_PID_0A21#AB_12_ON");
    std::wstring upper = kPath;
    for (auto& c : upper) c = towupper(c);
    EXPECT_EQ(PresenceEventName(upper), PresenceEventName(kPath));
    // A path without a vendor part, and below one without the interface class at its end, gives an
    // empty name and not a partial one.
    EXPECT_EQ(PresenceEventName(L"\\\\?\\usb#pid_0a21#x#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), L"");
    EXPECT_EQ(PresenceEventName(L"\\\\?\\usb#vid_0f3c&pid_0a21#x"), L"");
    // Each ampersand in the serial becomes an underscore, as the one between vendor and product
    // does.
    EXPECT_EQ(PresenceEventName(L"\\\\?\\usb#vid_0f3c&pid_0a21#5&1a2b&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
              L"Global\\KIRN_VID_0F3C_PID_0A21#5_1A2B_0_1_ON");
}

TEST(AdapterNames, SemaphoreKeepsThePathsSerialWhileTheHandshakeUsesTheServicesName) {
    EXPECT_EQ(SemaphoreSerialPart(kPath), L"ab_12");
    EXPECT_EQ(SemaphoreSerialPart(L"\\\\?\\usb#vid_0f3c#x#y"), L"");
    // The serial has to be closed by another # to be recognised.
    EXPECT_EQ(SemaphoreSerialPart(L"\\\\?\\usb#vid_0f3c&pid_0a21#only"), L"");
    // A serial with '_' keeps it: the service names its requests with the
    // whole serial, and so must the requester.
    EXPECT_EQ(HandshakeSerial(kPath), L"AB_12");
    // Built from the adapter's functions on one side and the service's on the other, so a change
    // to either derivation shows here.
    EXPECT_EQ(HandshakeBase(L"PX4820.DLL", HandshakeSerial(kPath)) + L"_CREATE",
              multiscanner::DeviceObjectName(L"PX4820", multiscanner::InstanceIdFromPath(kPath),
                                             multiscanner::kCreateSuffix));
    // The extension is dropped and both parts are raised to upper case. A library name without the
    // extension gives no base at all.
    EXPECT_EQ(HandshakeBase(L"px4820.dll", L"ab"), L"Global\\PX4820_AB");
    EXPECT_EQ(HandshakeBase(L"PX4820", L"AB"), L"");
}

TEST(AdapterNames, DeviceInUseEventAndEngineIdentity) {
    EXPECT_EQ(DeviceInUseEventName(0x0F3C, 0x0A21, L"ab12"), L"Global\\KIRN_VID_0F3C_PID_0A21#AB12_DEVICE");
    // The identity uses lower-case hex padded with spaces to three places, so 0x0F3C gives 0xf3c
    // and 1 gives two spaces and 1.
    EXPECT_EQ(EngineIdentity(0x0F3C, 0x0A21, L"ab12"), "usb:0xf3c:0xa21:AB12");
    EXPECT_EQ(EngineIdentity(0x1, 0x2, L"S"), "usb:0x  1:0x  2:S");
    // The text is cut at 259 characters. The part before the serial takes 16, which leaves 243 of
    // the 400.
    EXPECT_EQ(EngineIdentity(0x0F3C, 0x0A21, std::wstring(400, L'A')).size(), 259u);
}

TEST(AdapterEnumeration, VendorAndProductMatchIsALowerCaseSubstringTest) {
    CScannerEnum e;
    EXPECT_FALSE(e.MatchesVidPid(kPath));  // vendor 0xFFFF matches nothing
    e.m_dwVendorId = 0x0F3C;
    EXPECT_TRUE(e.MatchesVidPid(L"\\\\?\\usb#vid_0f3c&pid_0b00#x#{...}"));  // any product
    e.m_dwProductId = 0x0A21;
    EXPECT_TRUE(e.MatchesVidPid(kPath));
    EXPECT_FALSE(e.MatchesVidPid(L"\\\\?\\usb#vid_0f3c&pid_0b00#x#{...}"));
    // The path is not lowered by the test itself, so a caller has to pass it in lower case.
    EXPECT_FALSE(e.MatchesVidPid(L"\\\\?\\USB#VID_0F3C&PID_0A21#X#{...}"));
}

}  // namespace
