// A device through the exports against the engine, a simulated scanner and
// the multi-scanner service: open, lock, unlock and close in right and
// wrong orders, two handles on one scanner, presence, the session release.
#include "adapter_fixture.h"

#include <thread>

namespace adaptertest {
namespace {

// Each test drives the loaded adapter library through the fixture's helpers and compares the
// numbers they return. Open gives a handle or null, and the other calls take that handle; Status
// reads 1 when open, 2 when locked, 0 when the scanner is absent and -1 when the handle is not
// valid. RequesterFor(path)->Held() looks at the same scanner from the service's side and tells
// whether its engine device is taken. SetPresent switches presence between calls, so the place of
// each switch is part of the case tested.
class AdapterDevice : public AdapterTest {};

TEST_F(AdapterDevice, OpenLockUnlockCloseFollowTheStatesAndRefuseWrongOrders) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(RequesterFor(path)->Held()) << "the service holds the engine device while the adapter uses it";
    EXPECT_EQ(Status(handle), 1);
    EXPECT_EQ(Unlock(handle), 0x8007) << "unlock before lock";
    EXPECT_EQ(Lock(handle, 1000), 0);
    EXPECT_EQ(Status(handle), 2);
    // The handle's own state is judged first: a handle that already has the lock gets 0x8007,
    // while a different handle on the same scanner gets 0x8008, as the next test shows.
    EXPECT_EQ(Lock(handle, 1000), 0x8007) << "a second lock is a wrong order, not busy";
    EXPECT_EQ(Unlock(handle), 0);
    EXPECT_EQ(Unlock(handle), 0x8007) << "unlock twice";
    EXPECT_EQ(Status(handle), 1);
    EXPECT_EQ(Lock(handle, 1000, 0), 0) << "a lock that reads the configuration again";
    // The lock just above succeeded, so this one is refused for its order, whatever its last
    // argument asks for.
    EXPECT_EQ(Lock(handle, 1000, 1), 0x8007);
    EXPECT_EQ(Close(handle), 0) << "closing a locked device unlocks it";
    EXPECT_EQ(Close(handle), 0x8003) << "a closed handle is no handle";
    EXPECT_EQ(Status(handle), -1);
    // Polled rather than checked once, because the hand-back may finish only after Close has
    // returned.
    EXPECT_TRUE(Eventually([&] { return !RequesterFor(path)->Held(); }, 15000))
        << "the last close hands the engine device back";

    // The scanner is free again for a new handle.
    void* again = Open(path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Lock(again, 1000), 0);
    EXPECT_EQ(Close(again), 0);
}

TEST_F(AdapterDevice, TwoHandlesShareTheScannerOneLockAtATime) {
    const std::wstring path = StartMachine();
    void* first = Open(path);
    void* second = Open(path);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The handles must differ for the rest to mean anything: a repeated lock on one handle would
    // answer 0x8007, not 0x8008.
    ASSERT_NE(first, second);
    ASSERT_EQ(Lock(first, 1000), 0);
    EXPECT_EQ(Lock(second, 200), 0x8008) << "the scanner is reserved by the other handle";
    EXPECT_EQ(Status(second), 1) << "a refused lock leaves the handle open";

    // A call in progress makes its handle busy: any other call on it is
    // refused at once, while the first handle stays usable.
    long waited = -1;
    // The probe below uses the second handle too: a lock that starts while
    // a probe runs is refused at once as busy, and tries again.
    std::thread locker([&] {
        // The limit on tries lets join return even if the handle stays busy; the check of waited
        // then fails instead of the test hanging.
        for (int tries = 0; tries < 1000; ++tries) {
            // The long wait has to outlast the probe and the unlock below. With a short one, like
            // the 200 above, the lock could give up before the scanner is freed.
            waited = Lock(second, 60000);
            if (waited != 0x8008) break;
        }
    });
    // The probe passes no output buffer, which on a free handle answers 0x8005. Seeing 0x8008
    // therefore shows that a busy handle is refused before its arguments are looked at.
    EXPECT_TRUE(Eventually([&] { return Call(second, ccGetStatus, nullptr, false, nullptr, 0, nullptr, nullptr).code ==
                                        0x8008; }))
        << "the waiting lock keeps the second handle busy";
    EXPECT_EQ(Status(first), 2);
    // Must follow the probe: unlocked earlier, the scanner might be free before the other thread
    // ever had to wait.
    EXPECT_EQ(Unlock(first), 0);
    // waited is a plain variable written by the other thread, so it may be read only after the
    // join.
    locker.join();
    EXPECT_EQ(waited, 0) << "the waiting lock gets the scanner once it is free";
    EXPECT_EQ(Status(second), 2);
    EXPECT_EQ(Lock(first, 100), 0x8008);
    EXPECT_EQ(Unlock(second), 0);
    EXPECT_EQ(Lock(first, 100), 0);
    EXPECT_EQ(Close(first), 0);
    EXPECT_EQ(Close(second), 0);
}

TEST_F(AdapterDevice, ASecondOpenWhileTheScannerIsLockedWaitsItsTurnThenOpensOnWhatIsKnown) {
    const std::wstring path = StartMachine();
    void* first = Open(path);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(Lock(first, 100), 0);
    // The reservation stays with the first handle for the open's whole wait;
    // the configuration read by the first open stands in.
    void* second = Open(path);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Status(second), 1);
    // Opening did not take the reservation away: the second handle exists, but the scanner still
    // belongs to the first.
    EXPECT_EQ(Lock(second, 100), 0x8008);
    // There is no unlock before this close, so the lock on the next line succeeds only if closing
    // gives the reservation back.
    EXPECT_EQ(Close(first), 0);
    EXPECT_EQ(Lock(second, 100), 0);
    EXPECT_EQ(Close(second), 0);
}

TEST_F(AdapterDevice, PresenceDecidesOpenLockAndTheReportedState) {
    const std::wstring path = StartMachine();
    SetPresent(false);
    long code = 0;
    EXPECT_EQ(Open(path, &code), nullptr);
    EXPECT_EQ(code, 0x8000);
    SetPresent(true);
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    SetPresent(false);
    // Absence refuses the lock but does not end the handle; once the scanner is back the same
    // handle locks without a new open.
    EXPECT_EQ(Lock(handle, 100), 0x8000);
    SetPresent(true);
    ASSERT_EQ(Lock(handle, 100), 0);
    SetPresent(false);
    EXPECT_EQ(Status(handle), 0) << "a locked scanner that went away reads as closed";
    SetPresent(true);
    // The absence changed only what was reported. The lock was kept, so the state is 2 again
    // without another lock.
    EXPECT_EQ(Status(handle), 2);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterDevice, WithoutTheMultiScannerServiceNothingOpens) {
    // Sets up the scanner and its presence by hand instead of calling StartMachine, so that the
    // service is the one thing missing when the open is tried.
    path_ = AttachDaemon("ADAPT02");
    MakePresenceEvent(path_);
    SetPresent(true);
    long code = 0;
    EXPECT_EQ(Open(path_, &code), nullptr);
    EXPECT_EQ(code, 0x8000);
    // The failed open left no reservation behind: with the service the
    // same path opens.
    InstallAndStart();
    void* handle = Open(path_);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Lock(handle, 100), 0);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterDevice, ASessionReleaseGivesTheEngineBackAndTheNextCommandTakesItAgain) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Lock(handle, 100), 0);
    DWORD stop = SESSION_EVENT_STOP;
    EXPECT_EQ(Call(handle, ccSessionStateChanged, nullptr, false, &stop, 4).code, 0);
    EXPECT_TRUE(RequesterFor(path)->Held()) << "other session events change nothing";
    DWORD release = SESSION_EVENT_RELEASE_DEVICE;
    EXPECT_EQ(Call(handle, ccSessionStateChanged, nullptr, false, &release, 4).code, 0);
    // Checked once, without polling, so the engine must already be back when the release command
    // returns. It also has to come before the Status call, which takes the engine again.
    EXPECT_FALSE(RequesterFor(path)->Held()) << "the engine device went back to the service";
    EXPECT_EQ(Status(handle), 2) << "the status command brought the engine back first";
    EXPECT_TRUE(RequesterFor(path)->Held());
    EXPECT_EQ(Close(handle), 0);
    EXPECT_TRUE(Eventually([&] { return !RequesterFor(path)->Held(); }, 15000));
}

TEST_F(AdapterDevice, InformationAndFirmwareDescribeTheScanner) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    const Answer info = Call(handle, ccGetScannerInfoString, nullptr, true);
    ASSERT_EQ(info.code, 0) << info.result;
    EXPECT_NE(info.result.find(L"<Description>No Error</Description>"), std::wstring::npos);
    // rfind with position 0 can match only at the start, so this tests how the document begins.
    EXPECT_EQ(info.out.rfind(L"<KirnScanner>\r\n\t<ProductName><![CDATA[Quorval Paxline 4820]]></ProductName>", 0), 0u)
        << info.out;
    EXPECT_NE(info.out.find(L"<ModelID><![CDATA[0A21]]></ModelID>"), std::wstring::npos);
    EXPECT_NE(info.out.find(L"<VendorID><![CDATA[0F3C]]></VendorID>"), std::wstring::npos);
    EXPECT_EQ(Status(handle), 1) << "the information command locks only for itself";

    const Answer firmware = Call(handle, ccGetFirmwareVersion, nullptr, true);
    ASSERT_EQ(firmware.code, 0);
    EXPECT_FALSE(firmware.out.empty());
    EXPECT_NE(info.out.find(L"<FirmwareVersion><![CDATA[" + firmware.out + L"]]>"), std::wstring::npos);

    // While another handle holds the scanner the cached data answers.
    void* other = Open(path);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(Lock(other, 100), 0);
    const Answer cached = Call(handle, ccGetScannerInfoString, nullptr, true);
    EXPECT_EQ(cached.code, 0);
    EXPECT_EQ(cached.out, info.out);
    EXPECT_EQ(Status(handle), 1);
    EXPECT_EQ(Close(other), 0);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterDevice, ANameTakenByAnotherKindOfObjectLeavesNoReservationToBeHad) {
    const std::wstring path = StartMachine("ADAPT03");
    // Whatever holds the scanner's reservation name is not a semaphore.
    HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, L"Global\\PX4820LLD_ADAPT03");
    ASSERT_NE(squatter, nullptr);
    long code = 0;
    EXPECT_EQ(Open(path, &code), nullptr);
    EXPECT_EQ(code, 0x8009);
    EXPECT_FALSE(RequesterFor(path)->Held()) << "nothing was taken from the service";
    CloseHandle(squatter);
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Close(handle), 0);
}

TEST_F(AdapterDevice, UnloadingTheLibraryClosesWhatIsStillOpenAndLeavesNoLockBehind) {
    const std::wstring path = StartMachine();
    void* handle = Open(path);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Lock(handle, 100), 0);
    // The handle is left open and locked on purpose. The process lives on, so the system does not
    // clean up after the library; the unload itself has to return the engine device and the
    // reservation.
    ASSERT_TRUE(FreeLibrary(adapter_));
    adapter_ = nullptr;
    EXPECT_FALSE(RequesterFor(path)->Held()) << "the engine device went back to the service";

    adapter_ = LoadLibraryW(platform::from_utf8(ADAPTER_LIBRARY).c_str());
    ASSERT_NE(adapter_, nullptr);
    // The old function pointer died with the unloaded library, and the new copy may lie at another
    // address, so the export is looked up again.
    control_ = reinterpret_cast<ControlFn>(GetProcAddress(adapter_, "Control"));
    ASSERT_NE(control_, nullptr);
    void* again = Open(path);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Lock(again, 100), 0) << "the scanner's reservation was given back";
    EXPECT_EQ(Close(again), 0);
}

}  // namespace
}  // namespace adaptertest
