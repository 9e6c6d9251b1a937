// The presence event: its name, the state it starts in, and that the HAL
// service, the adapter and the adapter tests' stand-in all name and secure
// it alike.
#include "presence.h"

#include "device_path_names.h"
#include "presence_event.h"
#include "test_root.h"

#include <gtest/gtest.h>

namespace {

TEST(HalPresenceEvent, NameFollowsTheSymbolicName) {
    const struct {
        const wchar_t* symbolic;
        const wchar_t* name;
    } cases[] = {
        {L"\\\\?\\usb#VID_0F3C&PID_0A21#5&1A2B&0&1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
         L"Global\\KIRN_VID_0F3C_PID_0A21#5_1A2B_0_1_ON"},
        {L"\\\\?\\usb#vid_0f3c&pid_0a21#sn42#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
         L"Global\\KIRN_VID_0F3C_PID_0A21#SN42_ON"},
        {L"\\\\?\\usb#pid_0a21#sn42#{6bdd1fc6-810f-11d0-bec7-08002be2092f}", L""},
        {L"\\\\?\\usb#vid_0f3c&pid_0a21#sn42#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", L""},
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(PresenceEventName(c.symbolic), c.name) << c.symbolic;
}

class HalPresenceEventObject : public RootedTest {};

TEST_F(HalPresenceEventObject, IsMadeUnsetAndResetsAStateAnEarlierHolderLeft) {
    const std::wstring path = L"\\\\?\\usb#vid_0f3c&pid_0a21#sn7#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    // The adapter tests' stand-in makes it first and leaves it set.
    HANDLE earlier = adaptertest::MakeHalPresenceEvent(path);
    ASSERT_NE(earlier, nullptr);
    ASSERT_TRUE(SetEvent(earlier));
    HANDLE event = kirnhal::CreatePresenceEvent(path);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(earlier, 0), DWORD(WAIT_TIMEOUT));
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(earlier, 0), DWORD(WAIT_OBJECT_0));  // manual reset: stays set
    CloseHandle(earlier);
    CloseHandle(event);
    // Made afresh it starts unset, and with no "VID_" part none is made.
    event = kirnhal::CreatePresenceEvent(path);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT));
    CloseHandle(event);
    EXPECT_EQ(kirnhal::CreatePresenceEvent(L"\\\\?\\usb#sn7#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"), nullptr);
}

}  // namespace
