// The service under the service control manager with simulated scanners:
// the create request answered and the device then used from another
// process, delete, an engine refusal, a stopped or killed service, a scanner
// that arrives later, and pause.
#include "service_fixture.h"

#include "PX4820.h"

namespace mstest {
namespace {

class Handshake : public ServiceTest {};

TEST_F(Handshake, CreatedDeviceIsOpenedScannedAndSharedByAnotherProcessThenDeleted) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSCAN01");
    InstallAndStart();
    RequesterProcess other("PX4820", path);
    ASSERT_EQ(other.Ask("create"), "create ok") << Log();
    EXPECT_TRUE(RequesterFor(path)->Held());

    // The service's name table and status block are the opener's.
    ASSERT_EQ(other.Ask("open " + Identity("MSCAN01")), "open 1");
    EXPECT_EQ(other.Ask("list"), "list 1 " + Identity("MSCAN01"));
    EXPECT_EQ(other.Ask("scan"), "scan 1 1650");
    // Only the creator's status thread watches the panel: the opener sees
    // the press through the shared block.
    ASSERT_EQ(daemons_[0]->run({"button", "--serial", "MSCAN01", "0"}).code, 0);
    EXPECT_EQ(other.Ask("button"), "button 0x81 1");
    EXPECT_EQ(other.Ask("close"), "close 1");

    EXPECT_EQ(other.Ask("delete"), "delete ok");
    EXPECT_FALSE(RequesterFor(path)->Held());
    EXPECT_EQ(other.Ask("list"), "list 0");
    const std::string narrow = platform::to_utf8(path);
    EXPECT_TRUE(Logged("CreateDEVICE: " + narrow + " bRet:00000001\n")) << Log();
    EXPECT_TRUE(Logged("DeleteDEVICE: " + narrow + "\n")) << Log();
}

// Two processes use the device (the HAL service and a second program that
// opens the adapter beside it): the second one's close leaves the first
// one's device working, and the object goes with the last holder's delete.
TEST_F(Handshake, TheObjectLivesWhileAnyRequesterHoldsIt) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSHOLD1");
    InstallAndStart();
    RequesterProcess first("PX4820", path), second("PX4820", path);
    ASSERT_EQ(first.Ask("create"), "create ok");
    ASSERT_EQ(first.Ask("open " + Identity("MSHOLD1")), "open 1");
    ASSERT_EQ(second.Ask("create"), "create ok");
    ASSERT_EQ(second.Ask("open " + Identity("MSHOLD1")), "open 1");
    EXPECT_EQ(second.Ask("close"), "close 1");
    EXPECT_EQ(second.Ask("delete"), "delete ok");
    EXPECT_TRUE(RequesterFor(path)->Held());
    EXPECT_EQ(first.Ask("scan"), "scan 1 1650");
    EXPECT_TRUE(Logged("DeleteDEVICE: " + platform::to_utf8(path) + " kept, 1 holders left\n")) << Log();
    EXPECT_EQ(first.Ask("close"), "close 1");
    EXPECT_EQ(first.Ask("delete"), "delete ok");
    EXPECT_FALSE(RequesterFor(path)->Held());
}

// A holder killed before its delete request leaves no holder behind once
// no requester is left; one still alive keeps the object.
TEST_F(Handshake, AKilledHolderDoesNotKeepTheObjectForever) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSHOLD2");
    InstallAndStart();
    const std::wstring held = multiscanner::DeviceObjectName(L"PX4820", multiscanner::InstanceIdFromPath(path));
    auto exists = [&] {
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, held.c_str());
        if (h) CloseHandle(h);
        return h != nullptr;
    };
    {
        RequesterProcess survivor("PX4820", path), killed("PX4820", path);
        ASSERT_EQ(survivor.Ask("create"), "create ok");
        ASSERT_EQ(killed.Ask("create"), "create ok");
        killed.kill_now();
        // The service looks before each request: the survivor's answer
        // events keep the object, and the dead one's holder still counts.
        EXPECT_EQ(survivor.Ask("delete"), "delete ok");
        EXPECT_TRUE(exists());
        EXPECT_TRUE(Logged("DeleteDEVICE: " + platform::to_utf8(path) + " kept, 1 holders left\n")) << Log();
    }
    EXPECT_TRUE(Eventually([&] { return !exists(); }, 10000)) << Log();
    EXPECT_TRUE(Logged("Every requester has gone, 1 holders left: " + platform::to_utf8(path) + "\n")) << Log();
}

TEST_F(Handshake, AnEngineRefusalAnswersFailedAndLogsTheDriversCode) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSCAN02");
    InstallAndStart();
    // Another process is the device's creator already: the engine refuses a second.
    HMODULE engine = LoadLibraryW(platform::from_utf8(PX4820_LIBRARY).c_str());
    ASSERT_NE(engine, nullptr);
    const std::string narrow = platform::to_utf8(path);
    HMEKDEVICE mine = reinterpret_cast<PFN_CreateMekDevice>(GetProcAddress(engine, "CreateMekDevice"))(
        0, DWORD(narrow.size() + 1), narrow.c_str());
    ASSERT_NE(mine, nullptr);

    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Create(), Answer::kFailed);
    EXPECT_FALSE(requester->Held());
    EXPECT_TRUE(Logged("g_pCreateMekDeviceProc FAILED: " + narrow + " bGetErr:00000001 Err:000007E3\n")) << Log();
    EXPECT_TRUE(Logged("CreateDEVICE: " + narrow + " bRet:00000000\n")) << Log();

    // Once it has let go, the service creates the device.
    EXPECT_TRUE(reinterpret_cast<PFN_DeleteMekDevice>(GetProcAddress(engine, "DeleteMekDevice"))(mine));
    EXPECT_EQ(requester->Create(), Answer::kOk);
    EXPECT_TRUE(requester->Held());
    FreeLibrary(engine);
}

TEST_F(Handshake, DeleteWithoutAnObjectStillAnswersDeleted) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSCAN03");
    InstallAndStart();
    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Delete(), Answer::kOk);
    EXPECT_TRUE(Logged("DeleteDEVICE: " + platform::to_utf8(path) + "\n"));
}

TEST_F(Handshake, TwoScannersEachHaveTheirOwnRequestsAndObjects) {
    InstallEngine();
    const std::wstring first = AttachDaemon("MSCAN04");
    const std::wstring second = AttachDaemon("MSCAN05");
    InstallAndStart();
    auto a = RequesterFor(first), b = RequesterFor(second);
    EXPECT_EQ(b->Create(), Answer::kOk);
    EXPECT_TRUE(b->Held());
    EXPECT_FALSE(a->Held());
    EXPECT_EQ(a->Create(), Answer::kOk);
    EXPECT_EQ(b->Delete(), Answer::kOk);
    EXPECT_FALSE(b->Held());
    EXPECT_TRUE(a->Held());
}

struct Ending {
    const char* name;
    bool kill;
};

class ServiceGone : public ServiceTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ServiceGone, RequestsFailAtOnceAndNoObjectIsLeft) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSCAN06");
    InstallAndStart();
    auto requester = RequesterFor(path);
    ASSERT_EQ(requester->Create(), Answer::kOk);
    const DWORD pid = Status().dwProcessId;
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    ASSERT_NE(process, nullptr);
    if (GetParam().kill) {
        ASSERT_TRUE(TerminateProcess(process, 9));
    } else {
        ASSERT_TRUE(Control(SERVICE_CONTROL_STOP));
    }
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);

    // The request events went with the process: nothing to set, nothing to wait for.
    EXPECT_EQ(requester->Create(), Answer::kUnserved);
    EXPECT_EQ(requester->error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(requester->Delete(), Answer::kUnserved);
    EXPECT_FALSE(requester->Held());
    RequesterProcess other("PX4820", path);
    EXPECT_EQ(other.Ask("list"), "list 0");
    if (!GetParam().kill) {
        EXPECT_TRUE(Logged("DeleteDEVICE: " + platform::to_utf8(path) + "\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ServiceGone, ::testing::Values(Ending{"Stopped", false}, Ending{"Killed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A requester opens the request event, and the service stops before it
// sets it (the HAL service releasing its device while the machine stops):
// the answer is there already, instead of the requester waiting out its
// whole time-out for a service that has gone.
TEST_F(Handshake, ARequestTheStoppingServiceNeverServesIsAnsweredAtItsStop) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSCAN10");
    InstallAndStart();
    auto requester = RequesterFor(path);
    ASSERT_EQ(requester->Create(), Answer::kOk);
    const std::wstring id = multiscanner::InstanceIdFromPath(path);
    auto name = [&](const wchar_t* suffix) { return multiscanner::DeviceObjectName(L"PX4820", id, suffix); };
    HANDLE deleted = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name(multiscanner::kDeletedSuffix).c_str());
    HANDLE failed =
        OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name(multiscanner::kCreatedFailedSuffix).c_str());
    ASSERT_TRUE(deleted && failed);
    ResetEvent(deleted);
    ResetEvent(failed);
    HANDLE del = OpenEventW(EVENT_MODIFY_STATE, FALSE, name(multiscanner::kDeleteSuffix).c_str());
    HANDLE create = OpenEventW(EVENT_MODIFY_STATE, FALSE, name(multiscanner::kCreateSuffix).c_str());
    ASSERT_TRUE(del && create);

    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, Status().dwProcessId);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(Control(SERVICE_CONTROL_STOP));
    ASSERT_EQ(WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
    CloseHandle(process);
    SetEvent(del);
    SetEvent(create);
    EXPECT_EQ(WaitForSingleObject(deleted, 0), WAIT_OBJECT_0) << "the delete request is not answered";
    EXPECT_EQ(WaitForSingleObject(failed, 0), WAIT_OBJECT_0) << "the create request is not answered";
    EXPECT_FALSE(requester->Held());
    EXPECT_TRUE(Logged("DeleteDEVICE: " + platform::to_utf8(path) + "\n"));
    for (HANDLE h : {deleted, failed, del, create}) CloseHandle(h);
}

TEST_F(Handshake, AScannerAttachedAfterStartIsServedOnlyAfterARestart) {
    InstallEngine();
    const std::wstring early = AttachDaemon("MSCAN07");
    InstallAndStart();
    const std::wstring late = AttachDaemon("MSCAN08");
    auto requester = RequesterFor(late);
    EXPECT_EQ(requester->Create(), Answer::kUnserved);
    EXPECT_EQ(requester->error(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RequesterFor(early)->Create(), Answer::kOk);

    EXPECT_EQ(RunProgram({"-Stop"}), 0);
    ASSERT_TRUE(WaitState(SERVICE_STOPPED));
    EXPECT_EQ(RunProgram({"-Start"}), 0);
    ASSERT_TRUE(WaitState(SERVICE_RUNNING));
    EXPECT_EQ(requester->Create(), Answer::kOk);
    EXPECT_TRUE(requester->Held());
}

TEST_F(Handshake, PauseIsReportedOnlyAndRequestsAreStillServed) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSCAN09");
    InstallAndStart();
    ASSERT_TRUE(Control(SERVICE_CONTROL_PAUSE));
    EXPECT_TRUE(WaitState(SERVICE_PAUSED));
    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Create(), Answer::kOk);
    EXPECT_EQ(requester->Delete(), Answer::kOk);
    ASSERT_TRUE(Control(SERVICE_CONTROL_CONTINUE));
    EXPECT_TRUE(WaitState(SERVICE_RUNNING));
    const SERVICE_STATUS_PROCESS st = Status();
    EXPECT_EQ(st.dwServiceType, DWORD(SERVICE_WIN32));
    EXPECT_EQ(st.dwControlsAccepted, DWORD(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN));
}

}  // namespace
}  // namespace mstest
