// The event log file and debugger output.
#include <platform/windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "test_root.h"

namespace {

// The tests call the event log and debugger output functions, then read back the text files these
// leave under the machine root and compare them with the expected text. Events reported through a
// registered source become tab-separated lines in drive_c/Windows/Logs/EventLog.txt, and debug
// strings are appended to debug-output.log. A source handle must be registered before it is used
// and is refused once deregistered.
class EventLogTest : public RootedTest {
protected:
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // comparison.
    std::string slurp(const std::string& rel) {
        std::ifstream in(root() + "/" + rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(EventLogTest, ReportEventWritesOneLinePerEvent) {
    HANDLE source = RegisterEventSourceW(nullptr, L"ScanService");
    ASSERT_NE(source, nullptr);
    LPCWSTR strings[] = {L"Device lost", L"line one\nline two"};
    // The line shows the low 16 bits of the event id: 0xC0000064 gives 0x64, which is 100.
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 3, 0xC0000064, nullptr, 2, 0, strings, nullptr));
    unsigned char data[] = {0xDE, 0xAD};
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 0, 2, nullptr, data));
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 8, nullptr, 1, 0, strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));

    std::istringstream log(slurp("drive_c/Windows/Logs/EventLog.txt"));
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(log, line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    std::string pid = std::to_string(getpid());
    // Time first, then the fields, tab-separated.
    EXPECT_EQ(lines[0].substr(lines[0].find('\t')),
              "\tScanService\tError\t3\t100\t" + pid + "\tDevice lost | line one\\nline two");
    // Without strings the text is empty and the raw bytes follow in hexadecimal.
    EXPECT_EQ(lines[1].substr(lines[1].find('\t')), "\tScanService\tWarning\t0\t7\t" + pid + "\t data=DEAD");
    EXPECT_EQ(lines[2].substr(lines[2].find('\t')), "\tScanService\tInformation\t0\t8\t" + pid + "\tDevice lost");
    // A date written as YYYY-MM-DDT has its first dash at index 4 and the T at index 10.
    EXPECT_EQ(lines[0][4], '-');
    EXPECT_EQ(lines[0][10], 'T');
}

TEST_F(EventLogTest, BadSourcesAndHandlesFail) {
    EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(RegisterEventSourceW(L"\\\\remote", L"X"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(RPC_S_SERVER_UNAVAILABLE));

    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Null, a made-up number, and a live handle of another kind.
    for (HANDLE h : {HANDLE(nullptr), HANDLE(reinterpret_cast<HANDLE>(0x4444)), event}) {
        EXPECT_FALSE(ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(DeregisterEventSource(h));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    }
    CloseHandle(event);
    HANDLE source = RegisterEventSourceW(L"", L"X");
    ASSERT_NE(source, nullptr);
    // Two strings are announced but no array is given.
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(DeregisterEventSource(source));
    EXPECT_FALSE(DeregisterEventSource(source));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(EventLogTest, DebugOutputGoesToTheRootLog) {
    OutputDebugStringW(L"Unhandled exception in _LogFmtError\n");
    OutputDebugStringA("narrow text\n");
    // A null string adds nothing to the log.
    OutputDebugStringW(nullptr);
    EXPECT_EQ(slurp("debug-output.log"), "Unhandled exception in _LogFmtError\nnarrow text\n");
}

}  // namespace
