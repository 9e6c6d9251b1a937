// Calibration on a machine the machine tool alone set up: the HAL service's
// button thread starts the installed calibrator for a scanner that is not
// calibrated, and the Calibrate button of the Qt host's panel starts it again.
#include "test_time.h"
#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <thread>

extern char** environ;

namespace {

// Waits by the clock, not by counting sleeps: under load each check itself
// takes a while. The limit stretches as the sanitizer runs stretch every limit.
bool Eventually(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms) * testsupport::TestTimeScale();
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

std::string BesideTheTool(const char* program) {
    std::string tool = MACHINE_TOOL;
    return tool.substr(0, tool.rfind('/') + 1) + program;
}

class CalibrationMachine : public MachineToolTest {
protected:
    void TearDown() override {
        EndCalibrators();
        if (host_ > 0) {
            kill(host_, SIGKILL);
            waitpid(host_, nullptr, 0);
        }
        MachineToolTest::TearDown();
        // Launchers started for the HAL service outlive it by their idle time.
        EndLoggedProcesses(") in process ");
    }

    std::string Calibrator() const {
        return drive_c("Program Files (x86)/Common Files/Lumeran/KirnScannerCalibrator");
    }

    std::string HalService() const { return drive_c("Program Files/Lumeran/PX4820/PX4820HS"); }

    // The running processes of an installed program, by the file their
    // kernel image came from.
    static std::vector<pid_t> ProcessesOf(const std::string& program) {
        std::vector<pid_t> found;
        DIR* proc = opendir("/proc");
        if (!proc) return found;
        while (dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            char target[4096];
            const std::string link = "/proc/" + std::string(e->d_name) + "/exe";
            const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            target[n] = '\0';
            if (program == target) found.push_back(pid);
        }
        closedir(proc);
        return found;
    }
    static pid_t ParentOf(pid_t pid) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        int ppid = 0;
        if (close != std::string::npos) std::sscanf(stat.c_str() + close + 2, "%*c %d", &ppid);
        return static_cast<pid_t>(ppid);
    }

    std::vector<pid_t> CalibratorProcesses() const { return ProcessesOf(Calibrator()); }

    // Children of a calibrator that show the calibrator's image. A program
    // the calibrator starts shows it until that program's own image has
    // loaded; a calibrator started by a calibrator shows it for good.
    std::vector<pid_t> CalibratorChildren() const {
        const std::vector<pid_t> all = CalibratorProcesses();
        std::vector<pid_t> children;
        for (pid_t pid : all)
            if (std::find(all.begin(), all.end(), ParentOf(pid)) != all.end()) children.push_back(pid);
        return children;
    }

    // Who started each running calibrator and with what, which HAL service
    // runs and what the launcher logged: what a count that is off needs.
    std::string Processes() const {
        std::string out;
        for (pid_t pid : CalibratorProcesses()) {
            const pid_t ppid = ParentOf(pid);
            std::string line = read_file("/proc/" + std::to_string(pid) + "/cmdline");
            for (char& c : line)
                if (c == '\0') c = ' ';
            out += "calibrator " + std::to_string(pid) + " (parent " + std::to_string(ppid) + "): " + line + "\n";
        }
        for (pid_t pid : ProcessesOf(HalService())) out += "HAL service " + std::to_string(pid) + "\n";
        return out + "launcher log:\n" + read_file(drive_c("Log/SessionLauncher.log"));
    }

    // The calibrator's dialog stays open until the user closes it: the test
    // ends it once it has seen the calibration, as closing it would.
    void EndCalibrators() {
        for (pid_t pid : CalibratorProcesses()) kill(pid, SIGKILL);
        EXPECT_TRUE(Eventually([&] { return CalibratorProcesses().empty(); }, 60000)) << Processes();
    }

    void EndLoggedProcesses(const std::string& mark) {
        const std::string log = read_file(drive_c("Log/SessionLauncher.log"));
        for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(log.c_str() + at + mark.size()));
            if (pid > 0 && kill(pid, 0) == 0) {
                // Only a launcher of this root: its image is the installed one.
                char target[4096];
                const std::string link = "/proc/" + std::to_string(pid) + "/exe";
                const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
                if (n > 0 && std::string(target, size_t(n)).rfind(root(), 0) == 0) kill(pid, SIGKILL);
            }
        }
    }

    std::string ScannerStatus(const std::string& serial) {
        return Capture({BesideTheTool("scannersim"), "status", "--serial", serial});
    }
    bool Calibrated(const std::string& serial) {
        return ScannerStatus(serial).find(" calibrated=yes") != std::string::npos;
    }

    // The program's output and exit code, run to its end.
    std::string Capture(const std::vector<std::string>& args, int* code = nullptr) {
        const pid_t pid = Spawn(args, root() + "/capture.out");
        int status = 0;
        while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return read_file(root() + "/capture.out");
    }

    pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
        std::vector<std::string> text = args;
        std::vector<char*> argv;
        for (auto& a : text) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Attaches, installs and starts (not when thirty_two_bit_only and the
    // install was not the 32-bit layout); the install's result for the
    // caller to read the layout from.
    ToolResult SetUpMachine(const std::vector<std::string>& attach, const std::vector<std::string>& install,
                            bool thirty_two_bit_only = false) {
        ToolResult attached = run(attach);
        EXPECT_EQ(attached.code, 0) << attached.err;
        attached_.push_back(attach[2]);
        EXPECT_FALSE(Calibrated(attach[2])) << ScannerStatus(attach[2]);
        ToolResult installed = run(install);
        machine_started_ = true;
        EXPECT_EQ(installed.code, 0) << installed.out << installed.err;
        std::string why;
        if (thirty_two_bit_only && !InstalledThirtyTwoBit(installed, &why)) return installed;
        ToolResult started = run({"start"});
        EXPECT_EQ(started.code, 0) << started.out << started.err;
        return installed;
    }

    // The button thread calibrates a new scanner through the installed
    // calibrator; then the host's Calibrate button (host_program, of the
    // bitness of the installed settings plug-in) starts it once more.
    void CalibrateTwice(const std::string& host_program);

    pid_t host_ = -1;
};

TEST_F(CalibrationMachine, TheButtonThreadCalibratesANewScannerAndTheCalibrateButtonCalibratesItAgain) {
    // A scanner whose memory holds no calibration: the HAL service's button
    // thread finds it so and starts the installed calibrator in the session.
    // The all-64-bit layout on every machine (the 32-bit one has its own test).
    SetUpMachine({"attach-scanner", "--serial", "CALIB01", "--uncalibrated"}, {"install", "--all-64bit"});
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    CalibrateTwice(QTHOST_PROGRAM);
}

// As the system ships on a machine that runs 32-bit programs: the 32-bit
// calibrator and the 32-bit host's settings page, each through the 32-bit
// in-process HAL in its own process, reach the 64-bit HAL server.
TEST_F(CalibrationMachine, TheThirtyTwoBitCalibratorAndSettingsPageCalibrateThroughTheSixtyFourBitServer) {
    ToolResult installed =
        SetUpMachine({"attach-scanner", "--serial", "CALIB01", "--uncalibrated"}, {"install"}, true);
    if (HasFatalFailure() || HasNonfatalFailure()) return;
    std::string why;
    if (!InstalledThirtyTwoBit(installed, &why)) GTEST_SKIP() << "not run, it needs 32-bit programs: " << why;
    ToolResult status = run({"status"});
    for (const char* line : {"32-bit  C:\\Program Files (x86)\\Common Files\\Lumeran\\KirnScannerCalibrator",
                             "32-bit  C:\\Program Files (x86)\\Lumeran\\PX4820\\PX4820Wz.so",
                             "32-bit  C:\\Program Files (x86)\\Common Files\\Lumeran\\PX4820IP.so",
                             "64-bit  C:\\Program Files\\Lumeran\\PX4820\\PX4820HS"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;
    CalibrateTwice(Program32(QTHOST_PROGRAM));
}

void CalibrationMachine::CalibrateTwice(const std::string& host_program) {
    EXPECT_TRUE(Eventually([&] { return Calibrated("CALIB01"); }, 180000))
        << ScannerStatus("CALIB01") << read_file(drive_c("Log/SessionLauncher.log"));
    EXPECT_NE(read_file(drive_c("Log/SessionLauncher.log")).find("KirnScannerCalibrator.exe\" "), std::string::npos)
        << read_file(drive_c("Log/SessionLauncher.log"));
    EndCalibrators();

    // The scanner forgets its calibration; the button thread has read it
    // once and starts nothing more. The Calibrate button starts the installed
    // calibrator, which calibrates the scanner again.
    const std::string uncalibrated = Capture({BesideTheTool("scannersim"), "uncalibrate", "--serial", "CALIB01"});
    ASSERT_FALSE(Calibrated("CALIB01")) << uncalibrated << ScannerStatus("CALIB01");
    const std::string before = Processes();
    const std::string hostOutput = root() + "/host.out";
    host_ = Spawn({host_program, "--calibrate"}, hostOutput);
    ASSERT_GT(host_, 0);
    EXPECT_TRUE(Eventually([&] { return Calibrated("CALIB01"); }, 180000))
        << ScannerStatus("CALIB01") << read_file(hostOutput);
    // The host waits for the calibrator, which ran once; closing it answers the click.
    EXPECT_TRUE(Eventually([&] { return CalibratorChildren().empty(); }, 60000)) << Processes();
    EXPECT_EQ(CalibratorProcesses().size(), 1u) << Processes() << "before the click: " << before;
    EXPECT_EQ(read_file(hostOutput).find("answered"), std::string::npos) << read_file(hostOutput);
    EndCalibrators();
    int status = 0;
    ASSERT_EQ(waitpid(host_, &status, 0), host_);
    host_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(hostOutput);
    EXPECT_NE(read_file(hostOutput).find("the Calibrate click is answered"), std::string::npos) << read_file(hostOutput);
}

}  // namespace
