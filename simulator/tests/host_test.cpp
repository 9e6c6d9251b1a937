// Hosting the simulated scanner: the scannersim command line and daemon
// (bad input, panel, paper, fault and trace commands reaching the device),
// one daemon shared by two processes, and real-time pacing of image data.
#include "chart_check.h"
#include "daemon_child.h"

#include <platform/devicebus.h>
#include <platform/machine.h>
#include <platform/utf.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace {

using simtest::EngineScript;
using simtest::ScanPlan;
using simtest::UsbLink;
namespace fld = simtest::fld;

std::wstring interface_path(const std::wstring& serial) { return platform::usb_interface_path(0x0F3C, 0x0A21, serial); }

class ScannersimDaemon : public ::testing::Test {
protected:
    simtest::PrivateRoot root_;
};

TEST_F(ScannersimDaemon, BadInputFailsClearlyAndTheDaemonKeepsServing) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "HOST0001");
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    const std::string garbage = root_.path() + "/garbage.png";
    std::ofstream(garbage) << "not an image";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const std::string S = "HOST0001";
    const Case cases[] = {
        {{"frob"}, 2, "unknown command 'frob'"},
        {{"button", "0"}, 2, "button needs --serial"},
        {{"load", "--serial", S, "--tray", root_.path() + "/missing.png@letter"}, 1, "cannot open image file"},
        {{"load", "--serial", S, "--tray", garbage + "@4x6in"}, 1, "is not a readable PNG, JPEG or PNM image"},
        {{"load", "--serial", S, "--tray", garbage + "@4xin"}, 1, "bad sheet size"},
        {{"load", "--serial", S, "--tray", "chart:9x"}, 1, "bad size in 'chart:9x'"},
        {{"load", "--serial", S, "--tray", "plaid"}, 1, "unknown sheet 'plaid'"},
        {{"load", "--serial", S, "--shelf", "chart"}, 2, "unknown place '--shelf'"},
        {{"fault", "--serial", S, "bogus"}, 2, "unknown fault 'bogus'"},
        {{"fault", "--serial", S, "bad-ack", "many"}, 2, "bad N 'many'"},
        {{"fault", "--serial", S, "unplug", "3"}, 2, "takes no argument"},
        {{"button", "--serial", S, "7"}, 2, "name button 0 or 1"},
        {{"cover", "--serial", S, "ajar"}, 2, "say open or close"},
        {{"realtime", "--serial", S, "sideways"}, 2, "say on or off"},
        {{"trace", "--serial", S, "--dump"}, 2, "needs a file"},
        {{"load", "--serial", "NOSUCH", "--tray", "chart"}, 3, "no daemon for serial NOSUCH"},
        {{"attach", "--serial", S}, 1, "attached already"},
    };
    for (const auto& c : cases) {
        const auto r = daemon.run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << " " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
        ASSERT_EQ(daemon.run({"status", "--serial", S}).code, 0) << "daemon gone after " << c.args[0];
    }
    // Nothing a bad command named reached the tray.
    EXPECT_NE(daemon.run({"status", "--serial", S}).out.find("tray=0"), std::string::npos);

    // A request the controller does not know fails as the device fails it.
    UsbLink link(interface_path(L"HOST0001"));
    uint8_t b = 0;
    DWORD got = 0;
    EXPECT_EQ(link.control(true, 0x99, 0x1234, 0, &b, 1, &got), static_cast<DWORD>(ERROR_GEN_FAILURE));
    std::vector<uint8_t> data(64);
    EXPECT_NE(link.bulk_in(data.data(), 64, &got), static_cast<DWORD>(ERROR_SUCCESS)) << "bulk read without header";
    EXPECT_EQ(link.descriptor().usProductId, 0x0A21);
    EXPECT_EQ(daemon.detach(), 0);
}

TEST_F(ScannersimDaemon, PanelPaperFaultAndTraceCommandsReachTheDevice) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "HOST0002");
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    const std::string S = "HOST0002";
    auto cmd = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--serial", S});
        const auto r = daemon.run(args);
        EXPECT_EQ(r.code, 0) << args[0] << ": " << r.err;
        return r;
    };
    UsbLink link(interface_path(L"HOST0002"));
    EngineScript engine(link);
    engine.create();

    cmd({"cover", "open"});
    EXPECT_EQ(engine.read_field(fld::COVERSNR), 0u);
    cmd({"cover", "close"});
    EXPECT_EQ(engine.read_field(fld::COVERSNR), 1u);

    cmd({"button", "1"});
    EXPECT_EQ(engine.status_byte() & 0x05, 0x04);
    EXPECT_EQ(engine.status_byte() & 0x05, 0x00) << "the latch clears on read";

    cmd({"fault", "bad-check", "1"});
    EXPECT_THROW(engine.read_registers(0x10, 1), std::runtime_error);
    EXPECT_NO_THROW(engine.read_registers(0x10, 1));

    // An image sheet (PNM) and a pattern in the front slot; a sheet left in the path.
    const std::string pnm = root_.path() + "/face.ppm";
    std::ofstream(pnm, std::ios::binary) << "P6\n2 2\n255\n" << std::string(12, '\x80');
    cmd({"load", "--tray", pnm + "@4x6in", "photo:a5"});
    cmd({"load", "--front", "skew:5deg"});
    EXPECT_EQ(daemon.run({"load", "--serial", S, "--front", "chart"}).code, 1) << "the slot is taken";
    EXPECT_TRUE(engine.paper_at(0));
    EXPECT_FALSE(engine.paper_at(1));
    cmd({"fault", "sheet-in-path"});
    EXPECT_TRUE(engine.paper_at(1));
    const std::string status = cmd({"status"}).out;
    EXPECT_NE(status.find("tray=2 front=1 path=1"), std::string::npos) << status;
    cmd({"fault", "empty-tray"});
    EXPECT_NE(cmd({"status"}).out.find("tray=0"), std::string::npos);

    // The trace holds what the device saw, ending with the sensor reads.
    const std::string dump = root_.path() + "/trace.txt";
    cmd({"trace", "--dump", dump});
    const std::string trace = simtest::slurp(dump);
    EXPECT_NE(trace.find("CTL C0 0C 008E 0021 1 -> 0 [04]"), std::string::npos) << "status byte with button 1";
    EXPECT_EQ(trace.rfind("CTL C0 04 008E 4022 2 -> 0"), trace.rfind("CTL C0 04 008E 4022"));
    cmd({"trace", "--clear"});
    EXPECT_EQ(cmd({"trace"}).out, "");

    // Unplugged: every request fails, the daemon still answers its commands.
    cmd({"fault", "unplug"});
    uint8_t b = 0;
    DWORD got = 0;
    EXPECT_EQ(link.control(true, 0x0C, 0x8E, 0x21, &b, 1, &got), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_NE(cmd({"status"}).out.find("connected=no"), std::string::npos);
    EXPECT_EQ(daemon.detach(), 0);
}

TEST_F(ScannersimDaemon, OneDaemonServesTwoProcesses) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "HOST0003", {"--sheets", "chart:4x6in"});
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    const std::string path = "\\\\?\\usb#vid_0f3c&pid_0a21#HOST0003#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    ASSERT_EQ(platform::from_utf8(path), interface_path(L"HOST0003"));
    // This process creates the device and programs a register ...
    UsbLink link(interface_path(L"HOST0003"));
    EngineScript engine(link);
    engine.create();
    engine.write_field(fld::EXPR, 0x1234);
    // ... the other process sees it, and scans a page on the same device.
    auto client = [&](std::vector<std::string> args) {
        args.insert(args.begin(), path);
        const std::string out = root_.path() + "/client.err";
        const pid_t pid = simtest::spawn_program(SIMULATOR_TEST_CLIENT, args, "/dev/null", out);
        const int code = simtest::wait_exit(pid);
        return std::make_pair(code, simtest::slurp(out));
    };
    auto r = client({"reg", "0x10", "0x12"});
    EXPECT_EQ(r.first, 0) << r.second;
    r = client({"reg", "0x11", "0x34"});
    EXPECT_EQ(r.first, 0) << r.second;
    r = client({"reg", "0x11", "0x35"});
    EXPECT_EQ(r.first, 1) << "a wrong value is noticed";
    r = client({"scan", "4", "6"});
    EXPECT_EQ(r.first, 0) << r.second;
    // The page the other process scanned left the path; this process sees that.
    EXPECT_FALSE(engine.paper_at(1));
    EXPECT_NE(daemon.run({"status", "--serial", "HOST0003"}).out.find("tray=0 front=0 path=0 output=1"),
              std::string::npos);
    EXPECT_EQ(daemon.detach(), 0);
}

// Reads the whole of a motor-off colour read of `lines` image lines; returns
// the time from the scan start to the last byte and the line period.
std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> timed_stationary_read(EngineScript& engine, uint32_t lines) {
    ScanPlan p;
    p.moving = false;
    engine.write_field(fld::CCDLMT, 2);
    engine.write_field(fld::LINCNT, 3 * lines);
    engine.write_field(fld::FEEDL, 1);
    engine.set_control_port(1, 1);
    engine.set_control_port(2, 2);
    engine.set_control_port(5, 1);
    engine.write_field(fld::MTRPWR, 0);
    const uint32_t lperiod = engine.read_field(fld::LPERIOD);
    std::vector<uint8_t> buf(static_cast<size_t>(3) * lines * p.line_bytes());
    const auto start = std::chrono::steady_clock::now();
    engine.write_field(fld::SCAN, 1);
    engine.write_field(fld::MOVE, 255);
    // The driver's chunks: fifty image lines at a time.
    for (size_t at = 0; at < buf.size();) {
        const size_t n = std::min<size_t>(buf.size() - at, static_cast<size_t>(150) * p.line_bytes());
        engine.bulk_read(0x10000000, &buf[at], static_cast<uint32_t>(n));
        at += n;
    }
    return {std::chrono::steady_clock::now() - start, std::chrono::nanoseconds(200ll * lperiod)};
}

TEST(SimulatorRealTime, InProcessReadsTakeAtLeastTheSensorsLineTime) {
    simtest::PrivateRoot root;
    simulator::ScannerConfig config;
    config.serial = "RT000001";
    config.realtime = true;
    auto scanner = std::make_shared<simulator::Scanner>(config);
    const std::wstring path = platform::attach_usb_device(L"RT000001", scanner);
    ASSERT_FALSE(path.empty());
    {
        UsbLink link(path);
        EngineScript engine(link);
        engine.create();
        engine.write_field(fld::LPERIOD, 2200);  // 440 us per sensor line
        const auto [elapsed, period] = timed_stationary_read(engine, 100);
        EXPECT_EQ(period, std::chrono::microseconds(440));
        // 300 sensor lines cannot leave the sensor faster than 300 periods.
        EXPECT_GE(elapsed, 300 * period) << "paced reads";
    }
    EXPECT_TRUE(scanner->realtime());
    EXPECT_TRUE(platform::detach_usb_device(path));
}

TEST_F(ScannersimDaemon, RealTimeDaemonPacesImageData) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "HOST0004", {"--realtime"});
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    EXPECT_NE(daemon.run({"status", "--serial", "HOST0004"}).out.find("realtime=yes"), std::string::npos);
    UsbLink link(interface_path(L"HOST0004"));
    EngineScript engine(link);
    engine.create();
    engine.write_field(fld::LPERIOD, 4400);  // 880 us per sensor line
    const auto [elapsed, period] = timed_stationary_read(engine, 60);
    EXPECT_GE(elapsed, 180 * period);
    EXPECT_EQ(daemon.detach(), 0);
}

// Real-time pacing goes on and off while the daemon runs.
TEST_F(ScannersimDaemon, RealTimeSwitchesWhileAttached) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "HOST0005", {});
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    EXPECT_NE(daemon.run({"status", "--serial", "HOST0005"}).out.find("realtime=no"), std::string::npos);
    for (const char* state : {"on", "off", "on"}) {
        EXPECT_EQ(daemon.run({"realtime", "--serial", "HOST0005", state}).code, 0) << state;
        const std::string shown = std::string("realtime=") + (state[1] == 'n' ? "yes" : "no");
        EXPECT_NE(daemon.run({"status", "--serial", "HOST0005"}).out.find(shown), std::string::npos) << state;
    }
    EXPECT_EQ(daemon.detach(), 0);
}

}  // namespace

namespace {

bool DevicePresent(const std::wstring& serial) {
    HANDLE h = CreateFileW(interface_path(serial).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

// Where a daemon listens for the command line.
std::string SocketPath(const std::string& serial) {
    return platform::machine_root() + "/run/scannersim/" + serial + ".sock";
}

}  // namespace

// A daemon that gives its scanner back has stopped serving before the
// scanner is gone, so a daemon for the same serial started as soon as it is
// gone comes up; and the daemon leaving removes its own socket only, never
// one another daemon has made at that path since.
TEST_F(ScannersimDaemon, ADaemonForTheSameSerialStartsAsSoonAsTheScannerIsGone) {
    const std::string serial = "HOSTAGAIN1";
    for (int round = 0; round < 10; ++round) {
        simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), serial);
        ASSERT_TRUE(daemon.ready()) << "round " << round << ": " << daemon.log();
        ASSERT_EQ(daemon.run({"detach", "--serial", serial}).code, 0);
        // As the machine tool does: the next daemon starts once the scanner
        // has left the bus, not once the old daemon has ended.
        for (int i = 0; i < 3000 && DevicePresent(L"HOSTAGAIN1"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(DevicePresent(L"HOSTAGAIN1"));
        struct stat left {};
        EXPECT_NE(lstat(SocketPath(serial).c_str(), &left), 0)
            << "round " << round << ": the socket outlived the scanner";
        // The old daemon ends by itself; it is not killed while it exits.
        EXPECT_EQ(daemon.end(0), 0) << "round " << round << ": " << daemon.log();
    }

    // Another daemon's socket at the path, made while this one runs, stays.
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), serial);
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    const std::string path = SocketPath(serial);
    ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
    const int other = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ASSERT_EQ(listen(other, 1), 0);
    EXPECT_EQ(daemon.end(SIGTERM), 0) << daemon.log();
    struct stat still {};
    EXPECT_EQ(lstat(path.c_str(), &still), 0) << "the leaving daemon removed another daemon's socket";
    close(other);
    unlink(path.c_str());
    unlink((path + ".old").c_str());
}
