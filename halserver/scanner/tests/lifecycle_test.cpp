// Device and session events: the service's own object runs its worker
// thread while the device is present; a client's object passes events on
// to the adapter.
#include "scanner_fixture.h"

namespace scannertest {
namespace {

using ScannerEvents = ScannerTest;

TEST_F(ScannerEvents, TheServicesObjectRunsItsThreadWhileTheDeviceIsPresent) {
    StartMachine();
    auto own = NewScanner(KIRN_LLD_FILE_NAME, true);
    own->SessionStateChanged(DBT_DEVICEREMOVECOMPLETE);
    EXPECT_FALSE(own->IsOpen()) << "a removal without a thread leaves the device as it is";

    own->SessionStateChanged(DBT_DEVICEARRIVAL);
    EXPECT_TRUE(own->IsOpen());
    own->SessionStateChanged(DBT_DEVICEARRIVAL);
    EXPECT_EQ(CountLines(L"dwEventType = 0x8000"), 2u);
    // Console and session changes are no business of the service's object.
    own->SessionStateChanged(1);
    EXPECT_TRUE(own->IsOpen());

    // While it runs a client opens and locks the same device beside it.
    auto client = Locked();
    LONG status = -1;
    EXPECT_EQ(client->UnlockScanner(&status), S_OK);

    own->SessionStateChanged(DBT_DEVICEREMOVECOMPLETE);
    EXPECT_FALSE(own->IsOpen()) << "the thread stopped and the device was released";
    own->SessionStateChanged(DBT_DEVICEARRIVAL);
    EXPECT_TRUE(own->IsOpen()) << "a new arrival starts again";
    own->SessionStateChanged(SESSION_EVENT_STOP);
    EXPECT_FALSE(own->IsOpen());
    EXPECT_TRUE(own->HasLLD());
}

TEST_F(ScannerEvents, AClientsObjectPassesEventsOnOnlyWithADevice) {
    StartMachine();
    auto client = NewScanner();
    client->SessionStateChanged(1);
    EXPECT_EQ(CountLines(L"ccSessionStateChanged Failed"), 0u);
    ASSERT_EQ(Control(*client, KIRNHAL_CC_CONNECT).hr, S_OK);
    for (DWORD event : {DWORD(1), DWORD(2), DWORD(7), DWORD(8), DWORD(DBT_DEVICEARRIVAL)})
        client->SessionStateChanged(event);
    EXPECT_EQ(CountLines(L"ccSessionStateChanged Failed"), 0u);
    EXPECT_TRUE(client->IsOpen()) << "a client's object neither opens nor closes on events";
    // The release event gives the engine back; the next command takes it again.
    client->SessionStateChanged(SESSION_EVENT_RELEASE_DEVICE);
    LONG status = -1;
    EXPECT_EQ(client->LockScanner(4, &status, 1000), S_OK);
    EXPECT_EQ(Control(*client, KIRNHAL_CC_INFO).hr, S_OK);

    // A closed device has no handle to pass anything to.
    ASSERT_EQ(Control(*client, KIRNHAL_CC_DISCONNECT).hr, S_OK);
    client->SessionStateChanged(1);
    EXPECT_EQ(CountLines(L"ccSessionStateChanged Failed"), 0u);
}

}  // namespace
}  // namespace scannertest
