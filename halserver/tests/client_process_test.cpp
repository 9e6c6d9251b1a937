// Clients in processes of their own against the HAL service run by the
// service control manager: binding by class id, the lock between clients,
// a client that dies holding the lock, process ids a client may claim, an
// unprivileged client, device and session events reaching the adapter, and
// a button press reaching the event named after the device.
#include "hal_service_fixture.h"
#include "requester.h"

#include <ButtonPoll.h>

#include <platform/dbt.h>
#include <platform/devicebus.h>
#include <platform/winsvc.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <sstream>

namespace haltest {
namespace {

constexpr char kOk[] = "hr 0x00000000";

class HalClients : public HalServiceTest {
protected:
    // The real adapter over a simulated scanner, the multi-scanner service
    // and the HAL service.
    void StartRealMachine(const std::string& serial) {
        InstallAdapter();
        AttachScanner(serial);
        InstallAndStart();
        StartHalService();
    }
    // A client bound to the HAL class with its device open.
    std::unique_ptr<ClientProcess> Connected(bool asNobody = false) {
        auto client = std::make_unique<ClientProcess>(asNobody);
        EXPECT_EQ(client->Ask("bind " + ClsidText()), kOk);
        EXPECT_EQ(client->Ask("control 14").substr(0, 13), kOk);
        return client;
    }
    static std::string Locked(const std::string& hr) { return "hr " + hr + " status 0"; }
};

TEST_F(HalClients, TheScannerInformationCarriesTheAdaptersOwnVersion) {
    // The server finds the adapter by its bare file name along its Common
    // Files search path, so the version is the installed file's.
    StartRealMachine("HALVERS");
    auto client = Connected();
    const std::string info = client->Ask("control 4");
    ASSERT_EQ(info.substr(0, 13), kOk) << info;
    EXPECT_NE(info.find("<DriverVersion><![CDATA[" ADAPTER_FILE_VERSION "]]></DriverVersion>"), std::string::npos)
        << info;
}

TEST_F(HalClients, TwoClientsContendForTheLockAndTheSecondGetsBusyAfterItsTimeOut) {
    StartRealMachine("HALLOCK");
    auto first = Connected();
    auto second = Connected();
    EXPECT_EQ(first->Ask("lock self 1000"), Locked("0x00000000"));
    // The adapter's busy device comes back as ERROR_BUSY, a success code.
    EXPECT_EQ(second->Ask("lock self 300"), Locked("0x000000AA"));
    EXPECT_EQ(first->Ask("lock self 1000"), Locked("0x00000000"));  // again: no call, still its own
    EXPECT_EQ(first->Ask("unlock"), Locked("0x00000000"));
    EXPECT_EQ(second->Ask("lock self 1000"), Locked("0x00000000"));
    EXPECT_EQ(second->Ask("unlock"), Locked("0x00000000"));
    EXPECT_EQ(second->Ask("unlock"), Locked("0x00000000"));
}

TEST_F(HalClients, AClientKilledHoldingTheLockIsReleasedAndAnotherClientLocks) {
    StartRealMachine("HALKILL");
    auto dying = Connected();
    ASSERT_EQ(dying->Ask("lock self 1000"), Locked("0x00000000"));
    auto next = Connected();
    ASSERT_EQ(next->Ask("lock self 100"), Locked("0x000000AA"));
    dying->kill_now();
    // Its scanner object goes (its connection closes, and the sweep finds
    // its owner ended), which unlocks and closes its device.
    EXPECT_TRUE(Eventually([&] { return next->Ask("lock self 500") == Locked("0x00000000"); }, 15000));
    EXPECT_EQ(next->Ask("unlock"), Locked("0x00000000"));
}

// A lock that waits for the device lets the service serve other clients
// meanwhile (its wait pumps the apartment): the holder's disconnect, run
// inside that wait, gives the device back, and the waiting lock takes it.
TEST_F(HalClients, ALockWaitingForTheDeviceTakesItWhenTheHolderDisconnectsDuringTheWait) {
    StartRealMachine("HALWAIT");
    auto holder = Connected();
    auto waiter = Connected();
    const std::string waiterPid = waiter->Ask("pid");
    ASSERT_EQ(holder->Ask("lock self 1000"), Locked("0x00000000"));
    ASSERT_TRUE(waiter->say("lock self 60000"));
    // The waiter has sent its call once it sleeps in the receive of its
    // answer (recvfrom) instead of reading its next command; the service
    // takes that call before the holder's disconnect, sent only after it.
    ASSERT_TRUE(Eventually(
        [&] {
            std::istringstream call(simtest::slurp("/proc/" + waiterPid + "/syscall"));
            std::string number;
            call >> number;
            return number == std::to_string(SYS_recvfrom);
        },
        15000));
    EXPECT_EQ(holder->Ask("control 15").substr(0, 13), kOk);
    EXPECT_EQ(waiter->line(60000), Locked("0x00000000"));
    EXPECT_EQ(waiter->Ask("unlock"), Locked("0x00000000"));
    // The holder connects again and waits its turn as any client does.
    EXPECT_EQ(holder->Ask("control 14").substr(0, 13), kOk);
    EXPECT_EQ(holder->Ask("lock self 1000"), Locked("0x00000000"));
}

TEST_F(HalClients, AClientMayClaimOnlyItsOwnProcessId) {
    StartRealMachine("HALPID");
    auto client = Connected();
    auto other = std::make_unique<ClientProcess>();
    const std::string otherPid = other->Ask("pid");
    const std::string ownPid = client->Ask("pid");
    ASSERT_NE(otherPid, ownPid);
    const struct {
        std::string command;
        std::string answer;
    } cases[] = {
        {"lock " + otherPid + " 500", Locked("0x80070005")},
        {"lock 1 500", Locked("0x80070005")},
        {"control 35 " + otherPid, "hr 0x80070005 out "},
        {"control 33 " + otherPid, "hr 0x80070005 out "},
        {"control 35 " + ownPid, "hr 0x00000000 out "},
        {"control 33 " + ownPid, "hr 0x00000000 out "},
        // The service's own look at the scanner may hold the device for a
        // moment: the wait is long enough for that on a slow build.
        {"lock " + ownPid + " 5000", Locked("0x00000000")},
        {"unlock", Locked("0x00000000")},
    };
    for (const auto& c : cases) EXPECT_EQ(client->Ask(c.command), c.answer) << c.command;
}

TEST_F(HalClients, AnUnprivilegedClientBindsAndLocksTheServiceRunningAsRoot) {
    // A test's root is private to its maker; a machine's root is open to
    // its accounts.
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    StartRealMachine("HALUSER");
    ClientProcess nobody(true);
    ASSERT_EQ(nobody.Ask("bind " + ClsidText()), kOk);
    EXPECT_EQ(nobody.Ask("control 14").substr(0, 13), kOk);
    EXPECT_EQ(nobody.Ask("lock self 1000"), Locked("0x00000000"));
    EXPECT_EQ(nobody.Ask("control 3").substr(0, 13), kOk);
    EXPECT_EQ(nobody.Ask("unlock"), Locked("0x00000000"));
}

// Binding by class id starts the service its AppID names when it is not
// running yet, for an unprivileged client too (its launch permission
// admits every local account).
TEST_F(HalClients, BindingByClassIdStartsTheService) {
    ASSERT_EQ(chmod(root().c_str(), 0755), 0);
    InstallAdapter();
    AttachScanner("HALBIND");
    InstallAndStart();
    InstallServerCopy();
    ClientProcess client(true);
    ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
    EXPECT_TRUE(HalState(SERVICE_RUNNING));
    EXPECT_EQ(client.Ask("control 14").substr(0, 13), kOk);
    EXPECT_EQ(client.Ask("lock self 1000"), Locked("0x00000000"));
}

class HalEvents : public HalServiceTest {};

// The service's own scanner object (the button poll's) opens the device at
// start unless NoButtonPoll has the value that turns the poll off.
TEST_F(HalEvents, NoButtonPollDecidesWhetherTheServiceOpensTheDeviceItself) {
    InstallAdapter(RECORDING_ADAPTER);
    AttachScanner("HALPOLL");
    InstallServerCopy();
    const struct {
        DWORD type;
        DWORD value;
        bool opens;
    } cases[] = {{REG_DWORD, 17527, false}, {REG_DWORD, 0x4478, true}, {REG_SZ, 0, true}};
    for (const auto& c : cases) {
        const wchar_t text[] = L"17527";
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"software\\lumeran\\KIRN", L"NoButtonPoll", c.type,
                                  c.type == REG_SZ ? static_cast<const void*>(text) : &c.value,
                                  c.type == REG_SZ ? DWORD(sizeof text) : DWORD(sizeof c.value)),
                  ERROR_SUCCESS);
        std::filesystem::remove(drive_c() + "/Log/RecordingAdapter.log");
        SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE svc = OpenServiceW(scm, halName_.c_str(), SERVICE_START);
        ASSERT_TRUE(StartServiceW(svc, 0, nullptr)) << GetLastError();
        CloseServiceHandle(svc);
        CloseServiceHandle(scm);
        ASSERT_TRUE(HalState(SERVICE_RUNNING));
        const DWORD service = Status(halName_.c_str()).dwProcessId;
        // A client's connect comes after whatever the service did at start.
        ClientProcess client;
        ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
        ASSERT_EQ(client.Ask("control 14").substr(0, 13), kOk);
        const std::string record = AdapterRecord();
        const std::string open = "pid " + std::to_string(service) + " code 0x48000004";
        const size_t first = record.find(open), second = record.find(open, first + 1);
        EXPECT_EQ(second != std::string::npos, c.opens) << c.value << "\n" << record;
        ASSERT_TRUE(Control(SERVICE_CONTROL_STOP, halName_.c_str()));
        ASSERT_TRUE(HalState(SERVICE_STOPPED));
    }
}

// Each reload of the engine by the adapter deletes the multi-scanner
// service's device object and creates it again. The service's own scanner
// object must not take that gap for the service's end: dropping its device
// then unloads the engine the reload has just loaded for a client's scan.
// Only the end of the service's process is the end of the object.
TEST_F(HalEvents, TheDeviceObjectGoneWhileItsServiceRunsIsNoLostDevice) {
    InstallAdapter(RECORDING_ADAPTER);
    AttachScanner("HALGAP");
    InstallAndStart();
    mstest::Requester requester(L"PX4820", multiscanner::InstanceIdFromPath(path_));
    // The recording adapter asks for no device object: the requester does.
    ASSERT_EQ(requester.Create(), mstest::Answer::kOk);
    ASSERT_TRUE(requester.Held());
    StartHalService();
    const std::string pid = "pid " + std::to_string(Status(halName_.c_str()).dwProcessId);
    const std::string lock = pid + " code 0x90000001";
    auto count = [&](const std::string& line) {
        const std::string record = AdapterRecord();
        size_t n = 0;
        for (size_t at = record.find(line); at != std::string::npos; at = record.find(line, at + 1)) ++n;
        return n;
    };
    ASSERT_TRUE(Eventually([&] { return count(lock) >= 1; })) << AdapterRecord();
    const std::string release = pid + " code 0x90000018 in 0x8024", close = pid + " code 0x80000005";

    ASSERT_EQ(requester.Delete(), mstest::Answer::kOk);
    ASSERT_FALSE(requester.Held());
    // Three polls with the object gone and its service running.
    const size_t before = count(lock);
    ASSERT_TRUE(Eventually([&] { return count(lock) >= before + 3; })) << AdapterRecord();
    EXPECT_EQ(count(release), 0u) << AdapterRecord();
    EXPECT_EQ(count(close), 0u) << AdapterRecord();

    // The service ended with the object: the device is released and the
    // service brought back, as before.
    ASSERT_EQ(requester.Create(), mstest::Answer::kOk);
    const DWORD holder = Status().dwProcessId;
    ASSERT_NE(holder, 0u);
    ASSERT_EQ(kill(pid_t(holder), SIGKILL), 0);
    EXPECT_TRUE(Eventually([&] { return count(release) >= 1 && count(close) >= 1; })) << AdapterRecord();
    EXPECT_TRUE(Eventually([&] {
        const SERVICE_STATUS_PROCESS now = Status();
        return now.dwCurrentState == SERVICE_RUNNING && now.dwProcessId != holder;
    })) << "the multi-scanner service was not brought back";
}

// The service's button poll names its events with the device's FriendlyName
// from the class key: a press on the scanner sets the event the one-button
// application created under that name.
TEST_F(HalEvents, AButtonPressSetsTheEventCarryingTheDevicesFriendlyName) {
    InstallAdapter();
    AttachScanner("HALBTN");
    const std::wstring friendly = L"Front Desk Scanner";
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, classKey_.c_str(), L"FriendlyName", REG_SZ, friendly.c_str(),
                              DWORD((friendly.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    HANDLE duplex = CreateEventW(nullptr, FALSE, FALSE, ButtonEventName(friendly, ButtonFeed::Duplex, 6).c_str());
    ASSERT_NE(duplex, nullptr);
    InstallAndStart();
    StartHalService();
    ASSERT_EQ(daemons_.back()->run({"button", "--serial", "HALBTN", "1"}).code, 0);
    EXPECT_EQ(WaitForSingleObject(duplex, 60000), WAIT_OBJECT_0) << EventLog();
    CloseHandle(duplex);
}

// A device the service lets go is released in the adapter before it is
// closed, so the engine driver is freed with it.
TEST_F(HalEvents, ReleasingTheDeviceTellsTheAdapterBeforeClosingIt) {
    InstallAdapter(RECORDING_ADAPTER);
    AttachScanner("HALREL");
    StartHalService();
    const DWORD service = Status(halName_.c_str()).dwProcessId;
    {
        ClientProcess client;
        ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
        ASSERT_EQ(client.Ask("control 14").substr(0, 13), kOk);
        ASSERT_EQ(client.Ask("release"), "released");
    }
    ASSERT_TRUE(Control(SERVICE_CONTROL_STOP, halName_.c_str()));
    ASSERT_TRUE(HalState(SERVICE_STOPPED));
    const std::string record = AdapterRecord();
    const std::string pid = "pid " + std::to_string(service);
    const size_t release = record.find(pid + " code 0x90000018 in 0x8024\n");
    ASSERT_NE(release, std::string::npos) << record;
    EXPECT_NE(record.find(pid + " code 0x80000005", release), std::string::npos) << "closed after the release\n"
                                                                                 << record;
}

// The recording adapter shows which events the service's client objects
// hand on: session changes (but not remote connects) and the device's
// removal and arrival while the service runs.
TEST_F(HalEvents, SessionAndDeviceEventsReachTheAdapterThroughAClientObject) {
    InstallAdapter(RECORDING_ADAPTER);
    AttachScanner("HALEVT");
    StartHalService();
    const DWORD service = Status(halName_.c_str()).dwProcessId;
    auto client = std::make_unique<ClientProcess>();
    ASSERT_EQ(client->Ask("bind " + ClsidText()), kOk);
    ASSERT_EQ(client->Ask("control 14").substr(0, 13), kOk);
    auto reached = [&](DWORD event) {
        char line[96];
        snprintf(line, sizeof line, "pid %u code 0x90000018 in 0x%X\n", unsigned(service), unsigned(event));
        return AdapterRecord().find(line) != std::string::npos;
    };

    ASSERT_TRUE(PlatformSendSessionChange(WTS_SESSION_LOCK, 1));
    ASSERT_TRUE(PlatformSendSessionChange(WTS_REMOTE_CONNECT, 1));
    ASSERT_TRUE(PlatformSendSessionChange(WTS_CONSOLE_CONNECT, 1));
    EXPECT_TRUE(Eventually([&] { return reached(WTS_CONSOLE_CONNECT); })) << AdapterRecord();
    EXPECT_TRUE(reached(WTS_SESSION_LOCK)) << AdapterRecord();
    EXPECT_FALSE(reached(WTS_REMOTE_CONNECT)) << AdapterRecord();
    const std::string log = EventLog();
    for (const char* entry : {"WTS_SESSION_LOCK", "WTS_REMOTE_CONNECT", "WTS_CONSOLE_CONNECT"})
        EXPECT_NE(log.find(entry), std::string::npos) << entry << "\n" << log;

    HANDLE presence = OpenPresence();
    ASSERT_NE(presence, nullptr);
    // A removal that was vetoed leaves the device present.
    std::vector<BYTE> record(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) +
                             (path_.size() + 1) * sizeof(wchar_t));
    auto* vetoed = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(record.data());
    vetoed->dbcc_size = DWORD(record.size());
    vetoed->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    vetoed->dbcc_classguid = platform::kStillImageClassGuid;
    wcscpy(vetoed->dbcc_name, path_.c_str());
    ASSERT_TRUE(PlatformSendServiceDeviceEvent(halName_.c_str(), DBT_DEVICEQUERYREMOVEFAILED,
                                               reinterpret_cast<DEV_BROADCAST_HDR*>(vetoed)));
    EXPECT_TRUE(Eventually([&] { return reached(DBT_DEVICEQUERYREMOVEFAILED); })) << AdapterRecord();
    EXPECT_EQ(WaitForSingleObject(presence, 0), DWORD(WAIT_OBJECT_0));
    daemons_.clear();
    EXPECT_TRUE(Eventually([&] { return reached(DBT_DEVICEREMOVECOMPLETE); })) << AdapterRecord();
    EXPECT_EQ(WaitForSingleObject(presence, 0), DWORD(WAIT_TIMEOUT));
    AttachScanner("HALEVT");
    EXPECT_TRUE(Eventually([&] { return reached(DBT_DEVICEARRIVAL); })) << AdapterRecord();
    EXPECT_EQ(WaitForSingleObject(presence, 0), DWORD(WAIT_OBJECT_0));
    CloseHandle(presence);
}

// A session event that comes while a client's lock waits for the device
// does not wait for that lock: the service hears it at once, and the
// client's object hands it to the adapter when the wait has ended.
TEST_F(HalEvents, ASessionEventDuringALockWaitReachesTheAdapterWhenTheWaitEnds) {
    InstallAdapter(RECORDING_ADAPTER);
    AttachScanner("HALGATE");
    StartHalService();
    const DWORD service = Status(halName_.c_str()).dwProcessId;
    HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, L"RecordingAdapterLockGate");
    ASSERT_NE(gate, nullptr);
    ClientProcess client;
    ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
    ASSERT_EQ(client.Ask("control 14").substr(0, 13), kOk);
    const std::string pid = "pid " + std::to_string(service);
    const std::string lockStart = pid + " code 0x90000001 in 0xEA60\n";
    const std::string lockEnd = pid + " code 0x90000001 done 0xEA60\n";
    const std::string event = pid + " code 0x90000018 in 0x7\n";  // WTS_SESSION_LOCK
    ASSERT_TRUE(client.say("lock self 60000"));
    ASSERT_TRUE(Eventually([&] { return AdapterRecord().find(lockStart) != std::string::npos; }, 15000))
        << AdapterRecord();

    ASSERT_TRUE(PlatformSendSessionChange(WTS_SESSION_LOCK, 1));
    EXPECT_TRUE(Eventually([&] { return EventLog().find("WTS_SESSION_LOCK") != std::string::npos; }, 15000))
        << "the service's handling of the event waited for the lock";
    EXPECT_EQ(AdapterRecord().find(event), std::string::npos) << AdapterRecord();

    SetEvent(gate);
    EXPECT_EQ(client.line(60000), "hr 0x00000000 status 0");
    CloseHandle(gate);
    const std::string record = AdapterRecord();
    const size_t end = record.find(lockEnd);
    ASSERT_NE(end, std::string::npos) << record;
    EXPECT_NE(record.find(event, end), std::string::npos) << "handed on after the wait\n" << record;
}

}  // namespace
}  // namespace haltest

namespace haltest {
namespace {

// Whether a process of this machine root runs the program at this path (its
// command line names it). Other roots on the machine may run copies under
// the same Windows path.
bool ProgramRuns(const std::string& windowsPath, const std::string& root) {
    const std::string own = "PLATFORM_ROOT=" + root;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string cmdline = simtest::slurp(entry.path().string() + "/cmdline");
        if (cmdline.compare(0, windowsPath.size(), windowsPath) != 0) continue;
        const std::string environ = simtest::slurp(entry.path().string() + "/environ");
        size_t at = 0;
        while ((at = environ.find(own, at)) != std::string::npos) {
            const bool starts = at == 0 || environ[at - 1] == '\0';
            const size_t end = at + own.size();
            if (starts && (end == environ.size() || environ[end] == '\0')) return true;
            at = end;
        }
    }
    return false;
}

// Registered for a local server, the copy is started for its first client,
// has no presence event to open its device by, and ends once its last
// object is gone.
TEST_F(HalClients, ALocalServerServesItsClientsAndEndsWhenTheLastObjectGoes) {
    InstallAdapter();
    AttachScanner("HALLOCAL");
    InstallAndStart();
    InstallServerCopy();
    ASSERT_EQ(RunProgram({"/RegServer"}, copy_), 0);
    const std::string program = platform::to_utf8(copyWindowsPath_);
    {
        ClientProcess client;
        ASSERT_EQ(client.Ask("bind " + ClsidText()), kOk);
        EXPECT_TRUE(ProgramRuns(program, root()));
        EXPECT_NE(Status(halName_.c_str()).dwCurrentState, DWORD(SERVICE_RUNNING));
        EXPECT_EQ(client.Ask("control 14").substr(0, 13), "hr 0x80004005");
        EXPECT_EQ(client.Ask("lock self 100"), Locked("0x80004005"));
        EXPECT_EQ(client.Ask("release"), "released");
    }
    EXPECT_TRUE(Eventually([&] { return !ProgramRuns(program, root()); }));
}

}  // namespace
}  // namespace haltest
