// The engine's creation, job-start and page request sequences scan the
// geometry chart through usbscan, with the scanner hosted in this process and
// by the scannersim daemon; the page matches the sheet and the device sees
// the same requests both ways, as recorded in the golden trace.
#include "chart_check.h"
#include "daemon_child.h"

#include <platform/devicebus.h>
#include <simulator/trace.h>

#include <gtest/gtest.h>

namespace {

using simtest::EngineScript;
using simtest::PageResult;
using simtest::ScanPlan;
using simtest::UsbLink;

constexpr double kWidth = 4.0, kLength = 6.0;
const char kGolden[] = SIMULATOR_GOLDEN_DIR "/chart_4x6_simplex_colour300.trace";

// Creation, job start and one page; returns the page.
PageResult scan_chart(const std::wstring& path) {
    UsbLink link(path);
    EngineScript engine(link);
    engine.create();
    if (!engine.start_job()) throw std::runtime_error("no paper at job start");
    return engine.scan_page(ScanPlan{});
}

// Compares with the golden trace (or rewrites it when SIMULATOR_UPDATE_GOLDEN is set).
void expect_golden(const std::string& trace) {
    if (getenv("SIMULATOR_UPDATE_GOLDEN")) {
        std::ofstream(kGolden, std::ios::binary | std::ios::trunc) << trace;
        return;
    }
    const std::string golden = simtest::slurp(kGolden);
    ASSERT_FALSE(golden.empty()) << "missing " << kGolden;
    std::istringstream a(trace), b(golden);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, la)), more_b = static_cast<bool>(std::getline(b, lb));
        if (!more_a && !more_b) break;
        ASSERT_EQ(la, lb) << "trace differs from the golden trace at line " << line;
    }
}

class GoldenScan : public ::testing::Test {
protected:
    simtest::PrivateRoot root_;
};

TEST_F(GoldenScan, InProcessHostScansTheChartWithTheGoldenRequests) {
    auto scanner = std::make_shared<simulator::Scanner>(simulator::ScannerConfig{"GOLD0001"});
    scanner->load_tray({simulator::chart_sheet(kWidth, kLength)});
    const std::wstring path = platform::attach_usb_device(L"GOLD0001", scanner);
    ASSERT_FALSE(path.empty()) << GetLastError();
    scanner->clear_trace();
    PageResult page;
    try {
        page = scan_chart(path);
    } catch (const std::exception& e) {
        FAIL() << e.what() << "\n" << simulator::format_trace_entry(scanner->trace().back());
    }
    EXPECT_EQ(simtest::check_chart_page(page, ScanPlan{}, kWidth, kLength), "");
    EXPECT_EQ(page.end_count, 4332);  // (1800 + 160 - 516) lines x 3 colours
    EXPECT_EQ(scanner->output_count(), 1u) << "the page was ejected";
    expect_golden(simulator::format_trace(scanner->trace()));
    EXPECT_TRUE(platform::detach_usb_device(path));
}

TEST_F(GoldenScan, DaemonHostScansTheChartWithTheSameRequests) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "GOLD0001", {"--sheets", "chart:4x6in"});
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    ASSERT_EQ(daemon.run({"trace", "--serial", "GOLD0001", "--clear"}).code, 0);
    const std::wstring path = platform::usb_interface_path(0x0F3C, 0x0A21, L"GOLD0001");
    PageResult page;
    try {
        page = scan_chart(path);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_EQ(simtest::check_chart_page(page, ScanPlan{}, kWidth, kLength), "");
    const std::string dump = root_.path() + "/trace.txt";
    const auto r = daemon.run({"trace", "--serial", "GOLD0001", "--dump", dump});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_golden(simtest::slurp(dump));
    const std::string status = daemon.run({"status", "--serial", "GOLD0001"}).out;
    EXPECT_NE(status.find("output=1"), std::string::npos) << status;
    // The page's sensor lines (end count 4332 plus 1068 of post-feed) at
    // 440 us each, after 516/300 inch of pre-feed at three sensor lines per
    // 1/300 inch: (1548 + 5400) x 0.44 ms.
    EXPECT_NE(status.find("scan_lines=5400 line_period_us=440.0 scan_ms=3057.1 pages=1 pages_ms=3057.1"), std::string::npos)
        << status;
    EXPECT_EQ(daemon.detach(), 0);
}

}  // namespace
