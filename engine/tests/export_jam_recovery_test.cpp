// A jam left by an interrupted scan clears as it does on the scanner: the
// user opens the cover, takes the paper out of the path and closes it, and
// the next job runs. Each way into a jam is driven through the exports
// against the scanner daemon; the paper is cleared with its command line.
// A scan interrupted by a system suspend leaves the scanner usable too.
#include "export_fixture.h"

#if defined(SCANNERSIM_PROGRAM)
#include "daemon_child.h"
#include "export_helper_process.h"

#include <platform/windows.h>

using namespace exporttest;

namespace {

constexpr const char* kJamSerial = "SIMJAM01";

using Commands = std::vector<std::vector<std::string>>;

// One way into a jam. The front-end is a program that creates the device for
// its job and deletes it at the end (as scancli does), so the job after the
// interrupted one starts on a freshly created device; a killed front-end
// instead opens the device that a long-lived creator (as the scanner service)
// holds.
struct JamCase {
    const char* name;
    Commands before;    // scannersim commands before the interrupted job
    Commands mid_page;  // after its page's first read
    Commands after;     // once it has failed
    bool create_first = true;     // the device exists before the `before` commands
    bool kill_front_end = false;  // the job's process is killed mid-page
    bool jams = true;             // the next job fails at once with the jam pair
};

void PrintTo(const JamCase& c, std::ostream* os) { *os << c.name; }

class JamRecovery : public ExportTest, public ::testing::WithParamInterface<JamCase> {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        daemon_ = std::make_unique<simtest::DaemonChild>(SCANNERSIM_PROGRAM, root(), kJamSerial);
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
        narrow_path_ = platform::to_utf8(platform::usb_interface_path(0x0F3C, 0x0A21, L"SIMJAM01"));
    }
    void TearDown() override {
        if (device_) lib_->Delete(device_);
        device_ = nullptr;
        daemon_.reset();
        ExportTest::TearDown();
    }
    simtest::Run Sim(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--serial", kJamSerial});
        return daemon_->run(args);
    }
    void SimAll(const Commands& commands) {
        for (const auto& c : commands) {
            const simtest::Run r = Sim(c);
            EXPECT_EQ(r.code, 0) << c[0] << ": " << r.err;
        }
    }
    void Create() {
        device_ = lib_->Create(narrow_path_);
        ASSERT_NE(device_, nullptr) << lib_->last();
    }
    // The pair an ordinary call gets now.
    Pair Gate() {
        BYTE v = 0;
        if (lib_->fn<PFN_ExtGetLightStatus>("ExtGetLightStatus")(device_, &v)) return Pair{};
        return lib_->last();
    }
    std::unique_ptr<simtest::DaemonChild> daemon_;
};

TEST_P(JamRecovery, TheUserClearsThePathThroughTheOpenCoverAndTheNextJobRuns) {
    const JamCase& c = GetParam();
    if (c.create_first) Create();
    SimAll(c.before);
    if (!device_) Create();
    std::vector<Image> sides;
    std::string problem;
    if (c.kill_front_end) {
        Helper front_end({"scan-hold", "usb:0xf3c:0xa21:" + std::string(kJamSerial)});
        ASSERT_EQ(front_end.line(), "open 1 0 0");
        ASSERT_EQ(front_end.line(), "midpage 1 0 0");
        front_end.kill_now();
    } else {
        EXPECT_FALSE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem, [&] { SimAll(c.mid_page); }));
        // The front-end exits; the next run creates the device again.
        EXPECT_TRUE(lib_->Delete(device_));
        device_ = nullptr;
    }
    SimAll(c.after);
    if (!device_) Create();

    if (c.jams) {
        // Every job fails at once while the paper stays where it is.
        EXPECT_TRUE(Eventually([&] { return Gate() == Pair{103, 2013}; })) << Gate();
        EXPECT_FALSE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem));
        EXPECT_EQ(problem, "ExtStartScanJob failed with (103, 2013)");
    }
    // The scanner says what is left in it and how to take it out.
    const std::string status = Sim({"status"}).out;
    EXPECT_EQ(status.find("path=0"), std::string::npos) << status;
    EXPECT_NE(status.find("take the sheets out (scannersim clear --serial SIMJAM01)"), std::string::npos) << status;

    // Not through a closed cover.
    const simtest::Run refused = Sim({"clear"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("the cover is closed"), std::string::npos) << refused.err;
    EXPECT_EQ(Sim({"status"}).out.find("path=0"), std::string::npos);
    if (c.jams) {
        EXPECT_EQ(Gate(), (Pair{103, 2013}));
    }

    // A call while the cover is open lets the scanner see it open, which is
    // all that tells it a sheet past every sensor is gone.
    SimAll({{"cover", "open"}});
    Gate();
    SimAll({{"clear"}, {"cover", "close"}});
    EXPECT_NE(Sim({"status"}).out.find("path=0"), std::string::npos);
    // The very next call finds the path clear and the cover closed, whether or
    // not the creator's status thread has looked since.
    EXPECT_EQ(Gate(), Pair{});

    // The next job scans a sheet whole, and the run after it starts clean.
    SimAll({{"fault", "empty-tray"}, {"load", "--tray", "chart"}});
    sides.clear();
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_NEAR(double(sides[0].lines()), 11.0 * 300, 30);
    EXPECT_TRUE(lib_->Delete(device_));
    device_ = nullptr;
    Create();
    EXPECT_EQ(Gate(), Pair{});
}

// A front-end killed mid-page leaves the controller scanning; the first
// call after it ends that page, also when it is another process's open (a
// HAL service started again after the kill opens first). A controller left
// scanning would carry the next sheet any feed picks through unread, and the
// scan after it would find no paper.
TEST_F(JamRecovery, AnOpenThatComesFirstAfterAKilledFrontEndEndsItsPage) {
    const std::string identity = "usb:0xf3c:0xa21:" + std::string(kJamSerial);
    Create();
    SimAll({{"load", "--tray", "chart"}});
    {
        Helper front_end({"scan-hold", identity});
        ASSERT_EQ(front_end.line(), "open 1 0 0");
        ASSERT_EQ(front_end.line(), "midpage 1 0 0");
        ASSERT_NE(Sim({"status"}).out.find("scanning=yes"), std::string::npos);
        front_end.kill_now();
    }
    Helper opener({"open-wait", identity});
    ASSERT_EQ(opener.line(), "open 1 0 0");
    const std::string status = Sim({"status"}).out;
    EXPECT_NE(status.find("scanning=no"), std::string::npos) << status;
    // The killed page stopped its sheet over the paper sensor: it is
    // reported as a jam, not carried out with the next job's sheets.
    opener.say("light");
    EXPECT_EQ(opener.line(), "light 0 103 2013");
    EXPECT_EQ(opener.line().rfind("close 1 ", 0), 0u);
    EXPECT_NE(Sim({"status"}).out.find(" path=1 "), std::string::npos);

    // The user takes the killed job's sheet out, and a new sheet scans whole.
    SimAll({{"cover", "open"}, {"clear"}, {"cover", "close"}, {"fault", "empty-tray"}, {"load", "--tray", "chart"}});
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_NEAR(double(sides[0].lines()), 11.0 * 300, 30);
}

// The scanner sleeps with the host and wakes without its set-up: the page
// fails with the suspend's pair, and once the system is back the next job
// scans a sheet whole on the same device, the sheet the page stopped going
// out before it.
TEST_F(JamRecovery, ASuspendMidPageFailsThePageAndTheNextJobScansWhole) {
    Create();
    SimAll({{"load", "--tray", "chart", "chart"}, {"fault", "hold-mid-page", "1500"}});
    std::vector<Image> sides;
    std::string problem;
    // As `machine power` does: the programs hear of the suspend, then the bus
    // puts the scanner to sleep; it wakes before they hear of the resume.
    EXPECT_FALSE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem, [&] {
        ASSERT_TRUE(PlatformBroadcastMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
        SimAll({{"host", "suspend"}, {"fault", "hold-mid-page", "0"}});
    }));
    EXPECT_EQ(problem, "ExtReadScanEx failed with (174, 2011)");

    SimAll({{"host", "resume"}});
    BlockView block(narrow_path_);
    ASSERT_TRUE(block.ok());
    ASSERT_TRUE(PlatformBroadcastMessage(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
    // The creator's window hears of the resume on its own thread; a job
    // started before that would still meet the suspended scanner, as a user
    // never does.
    ASSERT_TRUE(Eventually([&] {
        return block.u32(offsetof(GLOBAL_INFORMATION, bResumeAutomatic)) == 1 ||
               block.u32(offsetof(GLOBAL_INFORMATION, bSuspend)) == 0;
    }));
    sides.clear();
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_NEAR(double(sides[0].lines()), 11.0 * 300, 30);
    const std::string status = Sim({"status"}).out;
    EXPECT_NE(status.find("scanning=no"), std::string::npos) << status;
    EXPECT_NE(status.find("tray=0 front=0 path=0"), std::string::npos) << status;
}

// The system sleeps and wakes while nothing calls the idle scanner, so the
// first call after the resume finds both flags raised: the job it starts
// sets the woken scanner up again and scans a sheet whole, and no start-up
// is left due.
TEST_F(JamRecovery, AResumeBeforeAnyCallLeavesTheNextJobWhole) {
    Create();
    SimAll({{"load", "--tray", "chart"}});
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    BlockView block(narrow_path_);
    ASSERT_TRUE(block.ok());
    const auto flag = [&](size_t offset) { return block.u32(offset); };
    ASSERT_TRUE(PlatformBroadcastMessage(WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
    ASSERT_TRUE(Eventually([&] { return flag(offsetof(GLOBAL_INFORMATION, bSuspend)) == 1; }));
    SimAll({{"host", "suspend"}, {"host", "resume"}, {"load", "--tray", "chart"}});
    ASSERT_TRUE(PlatformBroadcastMessage(WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
    ASSERT_TRUE(Eventually([&] { return flag(offsetof(GLOBAL_INFORMATION, bResumeAutomatic)) == 1; }));
    ASSERT_EQ(flag(offsetof(GLOBAL_INFORMATION, bSuspend)), 1u) << "a call came between";

    sides.clear();
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_NEAR(double(sides[0].lines()), 11.0 * 300, 30);
    EXPECT_EQ(flag(offsetof(GLOBAL_INFORMATION, bSuspend)), 0u);
    EXPECT_EQ(flag(offsetof(GLOBAL_INFORMATION, bResumeAutomatic)), 0u);
    EXPECT_EQ(flag(offsetof(GLOBAL_INFORMATION, byReserved2)), 0u) << "a start-up is left due";
    const std::string status = Sim({"status"}).out;
    EXPECT_NE(status.find("scanning=no"), std::string::npos) << status;
    EXPECT_NE(status.find("tray=0 front=0 path=0"), std::string::npos) << status;
}

INSTANTIATE_TEST_SUITE_P(
    WaysIntoAJam, JamRecovery,
    ::testing::Values(
        // The abort's eject stages the next sheet at the path sensor.
        JamCase{"TransportErrorMidPage", {{"load", "--tray", "chart", "chart"}}, {{"fault", "fail-bulk", "1"}}, {}},
        // The job's pull-in staged the sheet before the page start failed.
        JamCase{"ThermalFault", {{"load", "--tray", "chart"}, {"fault", "thermal", "0"}}, {}, {{"fault", "thermal", "1"}}},
        JamCase{"SheetLeftInThePath", {{"fault", "sheet-in-path"}}, {}, {}, false},
        JamCase{"StuckSheet", {{"load", "--path", "chart"}, {"fault", "stuck-sheet", "1"}}, {}, {}},
        JamCase{"TooLongSheetThenAnother", {{"load", "--tray", "long:40in", "chart"}}, {}, {}},
        // The page's sheet has passed the sensor, out of every sensor's sight:
        // the note its page left reports it all the same.
        JamCase{"FrontEndKilledMidPage", {{"load", "--tray", "chart", "chart"}}, {}, {}, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
#endif
