// Input the service must refuse or survive: interfaces of other vendor or
// product ids, odd serials, paths at the engine's limit, a request set twice
// while it is served, and an engine library that is missing or incomplete.
// Each gives the documented answer and log line, and leaves no device
// object behind.
#include "service_fixture.h"

#include "loopback_device.h"

#include <simulator/scanner.h>

namespace mstest {
namespace {

class BadInput : public ServiceTest {};

std::shared_ptr<platform::UsbDevice> SimulatedScanner(const std::wstring& serial) {
    simulator::ScannerConfig config;
    config.serial = platform::to_utf8(serial);
    auto scanner = std::make_shared<simulator::Scanner>(config);
    scanner->set_trace_enabled(false);
    return scanner;
}

// The serial that makes an interface path of exactly n characters.
std::wstring SerialForPathLength(size_t n) {
    const size_t frame = platform::usb_interface_path(0x0F3C, 0x0A21, L"X").size() - 1;
    return std::wstring(n - frame, L'L');
}

TEST_F(BadInput, InterfacesAndSerialsAsTheServiceSeesThem) {
    struct Case {
        const char* name;
        std::wstring serial;
        WORD vid, pid;
        bool scanner;  // a simulated scanner, else a device that is none
        Answer answer;
        const char* logged;  // a record the answer leaves, or nullptr
    } cases[] = {
        {"other vendor", L"OTHERVID", 0x04B8, 0x0A21, false, Answer::kUnserved, nullptr},
        {"other product", L"OTHERPID", 0x0F3C, 0x0A22, false, Answer::kUnserved, nullptr},
        {"the other model", L"GLINTPID", 0x0F3C, 0x0A20, false, Answer::kUnserved, nullptr},
        {"lower case and punctuation", L"ms-a b&c%s%n.{x}", 0x0F3C, 0x0A21, true, Answer::kOk, "bRet:00000001"},
        // The longest path the bus can register (its registry key names
        // stop at 255 characters); longer ones are refused by the rule
        // tested in this process.
        {"path of 255 characters", SerialForPathLength(255), 0x0F3C, 0x0A21, true, Answer::kOk, "bRet:00000001"},
        {"not 7-bit", L"S\u00c9RIE\u4e2d", 0x0F3C, 0x0A21, true, Answer::kFailed,
         "Device path does not fit the engine driver: "},
        {"not a scanner", L"LOOPBACK", 0x0F3C, 0x0A21, false, Answer::kFailed, "g_pCreateMekDeviceProc FAILED: "},
    };
    InstallEngine();
    std::vector<std::wstring> paths;
    for (const Case& c : cases) {
        std::shared_ptr<platform::UsbDevice> device =
            c.scanner ? SimulatedScanner(c.serial)
                      : std::make_shared<LoopbackDevice>(platform::UsbDeviceDescriptor{c.vid, c.pid, 0x0606, 0x0409});
        paths.push_back(AttachHere(c.serial, device));
        ASSERT_FALSE(paths.back().empty()) << c.name;
    }
    InstallAndStart();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        auto requester = RequesterFor(paths[i]);
        EXPECT_EQ(requester->Create(), c.answer);
        if (c.answer == Answer::kUnserved) {
            EXPECT_EQ(requester->error(), DWORD(ERROR_FILE_NOT_FOUND));
        }
        EXPECT_EQ(requester->Held(), c.answer == Answer::kOk);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged)) << Log();
        }
        if (c.answer == Answer::kOk) {
            // The path reached the log as it is, not as a format.
            EXPECT_TRUE(Logged("CreateDEVICE: " + platform::to_utf8(paths[i]) + " bRet:00000001\n")) << Log();
            EXPECT_EQ(requester->Delete(), Answer::kOk);
            EXPECT_FALSE(requester->Held());
        }
    }
    // Still serving after all of it.
    EXPECT_EQ(Status().dwCurrentState, DWORD(SERVICE_RUNNING));
}

TEST_F(BadInput, ARequestSetTwiceIsServedFromTheObjectAlreadyHeld) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSTWICE1");
    InstallAndStart();
    RequesterProcess other("PX4820", path);
    ASSERT_EQ(other.Ask("create-twice"), "create ok");
    // Whether the second set came before or after the first was served, the
    // answer of the next request is its own.
    EXPECT_EQ(other.Ask("create"), "create ok");
    // The repeated request made no second object.
    EXPECT_EQ(other.Ask("list"), "list 1 " + Identity("MSTWICE1"));
    ASSERT_EQ(other.Ask("open " + Identity("MSTWICE1")), "open 1");
    EXPECT_EQ(other.Ask("close"), "close 1");
    // Each served request counts a holder (two or three, as the sets were
    // served); the object goes with the delete that matches the last one.
    int deletes = 0;
    while (RequesterFor(path)->Held() && deletes < 4) {
        EXPECT_EQ(other.Ask("delete"), "delete ok");
        ++deletes;
    }
    EXPECT_GE(deletes, 2);
    EXPECT_LE(deletes, 3);
    EXPECT_EQ(other.Ask("list"), "list 0");
}

TEST_F(BadInput, AMissingEngineAnswersFailedUntilItIsInstalled) {
    const std::wstring path = AttachDaemon("MSNOENG1");
    InstallAndStart();
    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Create(), Answer::kFailed);
    EXPECT_FALSE(requester->Held());
    EXPECT_TRUE(Logged("LoadEngineDriver FAILED: ")) << Log();
    // The binding is tried again on each request.
    InstallEngine();
    EXPECT_EQ(requester->Create(), Answer::kOk);
    EXPECT_TRUE(requester->Held());
}

// Request events another process made before the service started, as
// events that stay set once set: the service serves through them, says so
// in its log, and takes each request once, where it used to take a set
// event again at once, for ever.
TEST_F(BadInput, RequestEventsMadeFirstByAnotherProcessAreTakenOncePerRequest) {
    InstallEngine();
    const std::wstring path = AttachDaemon("MSFIRST1");
    const std::wstring id = multiscanner::InstanceIdFromPath(path);
    HANDLE made[2] = {};
    const wchar_t* suffixes[2] = {multiscanner::kCreateSuffix, multiscanner::kDeleteSuffix};
    for (int i = 0; i < 2; ++i) {
        made[i] = CreateEventW(nullptr, TRUE, FALSE, multiscanner::DeviceObjectName(L"PX4820", id, suffixes[i]).c_str());
        ASSERT_NE(made[i], nullptr);
    }
    InstallAndStart();
    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Create(), Answer::kOk);
    EXPECT_TRUE(requester->Held());
    EXPECT_EQ(WaitForSingleObject(made[0], 0), DWORD(WAIT_TIMEOUT)) << "the request is still set";
    EXPECT_EQ(requester->Delete(), Answer::kOk);
    EXPECT_FALSE(requester->Held());
    EXPECT_EQ(WaitForSingleObject(made[1], 0), DWORD(WAIT_TIMEOUT)) << "the request is still set";
    // The service logs each answer after giving it.
    EXPECT_TRUE(Logged("DeleteDEVICE: ")) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("Request events made by another process before this service: "), std::string::npos) << log;
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    // One request each way, each served once.
    EXPECT_EQ(count("CreateDEVICE: "), 1u) << log;
    EXPECT_EQ(count("DeleteDEVICE: "), 1u) << log;
    for (HANDLE h : made) CloseHandle(h);
}

class IncompleteEngine : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(IncompleteEngine, AnswersFailedAndNamesTheMissingExport) {
    static const char* const kMissing[] = {"", "CreateMekDevice", "DeleteMekDevice", "ExtGetScannerStatusEx"};
    PutSystemFile(std::string(PARTIAL_ENGINE_DIR) + "/ms_partial_engine_" + std::to_string(GetParam()) + ".so",
                  "PX4820.so");
    const std::wstring path = AttachDaemon("MSPART0" + std::to_string(GetParam()));
    InstallAndStart();
    auto requester = RequesterFor(path);
    EXPECT_EQ(requester->Create(), Answer::kFailed);
    EXPECT_FALSE(requester->Held());
    EXPECT_TRUE(Logged(std::string("lacks ") + kMissing[GetParam()] + "\n")) << Log();
    EXPECT_TRUE(Logged("CreateDEVICE: " + platform::to_utf8(path) + " bRet:00000000\n")) << Log();
    EXPECT_EQ(requester->Delete(), Answer::kOk);
    EXPECT_EQ(Status().dwCurrentState, DWORD(SERVICE_RUNNING));
}

INSTANTIATE_TEST_SUITE_P(Exports, IncompleteEngine, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace mstest

namespace mstest {
namespace {

TEST_F(BadInput, OneWaitServesThirtyOneDevicesAndTheRestAreLoggedAsNotServed) {
    std::vector<std::wstring> paths;
    for (int i = 0; i < 33; ++i) {
        wchar_t serial[16];
        swprintf(serial, 16, L"MANY%02d", i);
        paths.push_back(AttachHere(serial, std::make_shared<LoopbackDevice>()));
    }
    InstallAndStart();
    // Enumeration order is the bus's: count who is served.
    int served = 0;
    std::vector<std::wstring> unserved;
    for (const auto& path : paths) {
        auto requester = RequesterFor(path);
        if (requester->Delete() == Answer::kOk)
            ++served;
        else
            unserved.push_back(path);
    }
    EXPECT_EQ(served, 31);
    ASSERT_EQ(unserved.size(), 2u);
    for (const auto& path : unserved)
        EXPECT_TRUE(Logged("Not served, too many devices: " + platform::to_utf8(path) + "\n")) << Log();
    EXPECT_EQ(Status().dwCurrentState, DWORD(SERVICE_RUNNING));
}

}  // namespace
}  // namespace mstest
