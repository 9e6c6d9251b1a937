// The Qt host on a machine the machine tool set up: a simulated scanner, the
// HAL server running as its service, the plug-in installed beside the
// in-process HAL; the host loads the plug-in and shows the scanner's data.
#include "tool_runner.h"

#include <cstdio>
#include <sys/wait.h>

namespace {

class QtHostMachine : public MachineToolTest {
protected:
    // The host's --print output; its exit code in code.
    std::string RunHost(int& code) {
        const std::string command = std::string("QT_QPA_PLATFORM=offscreen ") + QTHOST_PROGRAM + " --print 2>&1";
        std::string output;
        code = -1;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[512];
            while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
            const int status = pclose(pipe);
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return output;
    }
};

TEST_F(QtHostMachine, TheHostShowsTheSimulatedScannerThroughThePlugIn) {
    ToolResult attached = run({"attach-scanner", "--serial", "QTHOST01"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("QTHOST01");
    ToolResult installed = run({"install", "--all-64bit"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("layout: every deliverable installed 64-bit"), std::string::npos) << installed.out;
    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    // Status names each installed deliverable's bitness and folder, the
    // plug-in in both places its users look for it.
    ToolResult status = run({"status"});
    for (const char* line : {"64-bit  C:\\Program Files\\Lumeran\\PX4820\\PX4820Wz.so",
                             "64-bit  C:\\Program Files\\Common Files\\Lumeran\\PX4820Wz.so",
                             "64-bit  C:\\Program Files (x86)\\Common Files\\Lumeran\\KirnScannerCalibrator"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << "\n" << status.out;

    int code = -1;
    const std::string shown = RunHost(code);
    EXPECT_EQ(code, 0) << shown;
    EXPECT_NE(shown.find("scanner: Quorval Paxline 4820"), std::string::npos) << shown;
    EXPECT_NE(shown.find("document panel: none"), std::string::npos) << shown;
    EXPECT_NE(shown.find("tab: &PX4820"), std::string::npos) << shown;
    EXPECT_NE(shown.find("m_panelCfgAboutSerNumVal: QTHOST01"), std::string::npos) << shown;
    // The check boxes and the power-off time-out are told with their state.
    for (const char* line : {"\nm_panelCfgChkSkew: unchecked\n", "\nm_panelCfgChkEject: unchecked\n",
                             "\nm_panelCfgAboutPwrOffVal: ", " minute(s) (0 to 4320)\n"})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
}

// A host finds the plug-in only where the system installed one of its own
// bitness; where there is none it says which file it looked for.
TEST_F(QtHostMachine, AHostWithNoPlugInOfItsBitnessSaysWhichFileIsMissing) {
    ToolResult attached = run({"attach-scanner", "--serial", "QTHOST02"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("QTHOST02");
    ToolResult installed = run({"install", "--all-64bit"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    ASSERT_EQ(run({"start"}).code, 0);
    const std::string plugIn = drive_c("Program Files/Common Files/Lumeran/PX4820Wz.so");
    ASSERT_TRUE(file_exists(plugIn));
    ASSERT_EQ(std::remove(plugIn.c_str()), 0);

    int code = -1;
    const std::string shown = RunHost(code);
    EXPECT_EQ(code, 3) << shown;
    EXPECT_NE(shown.find("the settings plug-in is not installed for 64-bit programs: "
                         "C:\\Program Files\\Common Files\\Lumeran\\PX4820Wz.dll is missing"),
              std::string::npos)
        << shown;
}

}  // namespace
