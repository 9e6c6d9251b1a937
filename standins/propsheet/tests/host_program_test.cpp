// PropSheetHost on a machine the machine tool set up and started: a native
// property-sheet host (drawn with Qt) shows the plug-in's three pages in a
// sheet that grows to take them, tells every control's state and value, and
// closes them again.
#include "tool_runner.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace {

struct Shown {
    long x = 0, y = 0, width = 0, height = 0;
};

// "what: x,y WxH" lines of the host's --print output.
std::map<std::string, Shown> Rectangles(const std::string& output) {
    std::map<std::string, Shown> found;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        Shown r;
        if (colon == std::string::npos ||
            std::sscanf(line.c_str() + colon + 2, "%ld,%ld %ldx%ld", &r.x, &r.y, &r.width, &r.height) != 4)
            continue;
        found[line.substr(0, colon)] = r;
    }
    return found;
}

class PropSheetHostMachine : public MachineToolTest {
protected:
    // The host with --print, or worked through its buttons by the lines of
    // input; in the user's language when one is named (as LC_ALL names it).
    int RunHost(std::string& output, const std::string& input = {}, const std::string& language = {}) {
        const std::string env = "QT_QPA_PLATFORM=offscreen " + (language.empty() ? "" : "LC_ALL=" + language + " ");
        const std::string command = input.empty() ? env + program_ + " --print 2>&1 </dev/null"
                                                  : "printf '" + input + "' | " + env + program_ + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return -1;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string program_ = PROPSHEET_PROGRAM;
};

TEST_F(PropSheetHostMachine, ANativeHostShowsTheThreePagesInASheetThatGrowsToTakeThem) {
    ToolResult attached = run({"attach-scanner", "--serial", "SHEETHOST"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("SHEETHOST");
    ToolResult installed = run({"install"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    ToolResult started = run({"start"});
    ASSERT_EQ(started.code, 0) << started.out << started.err;
    std::string why;
    if (InstalledThirtyTwoBit(installed, &why)) {
        // As the system ships, the plug-in is 32-bit only: a 64-bit host
        // finds none of its bitness and says so; the 32-bit host shows it.
        std::string refused;
        EXPECT_EQ(RunHost(refused), 3) << refused;
        EXPECT_NE(refused.find("the settings plug-in is not installed for 64-bit programs"), std::string::npos)
            << refused;
        program_ = Program32(PROPSHEET_PROGRAM);
    }

    std::string shown;
    EXPECT_EQ(RunHost(shown), 1) << "--print leaves through Cancel\n" << shown;
    EXPECT_NE(shown.find("page 0: Device settings: shown"), std::string::npos) << shown;
    EXPECT_NE(shown.find("page 1: Driver settings: shown"), std::string::npos) << shown;
    EXPECT_NE(shown.find("page 2: Application settings: shown"), std::string::npos) << shown;
    EXPECT_NE(shown.find("closed: cancel"), std::string::npos) << shown;

    // Each language the plug-in ships names its first page in its own words.
    const struct {
        const char* locale;
        const char* name;
    } languages[] = {
        {"de_DE.UTF-8", "Geräteeinstellungen"},          {"en_US.UTF-8", "Device settings"},
        {"es_ES.UTF-8", "Configuración del dispositivo"}, {"fr_FR.UTF-8", "Paramètres du périphérique"},
        {"it_IT.UTF-8", "Impostazioni dispositivo"},      {"pt_PT.UTF-8", "Definições do dispositivo"},
        {"ru_RU.UTF-8", "Параметры устройства"},
    };
    for (const auto& l : languages) {
        std::string named;
        EXPECT_EQ(RunHost(named, {}, l.locale), 1) << l.locale << "\n" << named;
        EXPECT_NE(named.find(std::string("page 0: ") + l.name + ": shown"), std::string::npos) << l.locale << "\n"
                                                                                                 << named;
    }

    // The sheet starts 440 by 520 with a 426 by 440 tab control at (7, 7)
    // and pages at (11, 29); the widest and the tallest page decide how far
    // it grows, and the buttons keep their place below the tab control.
    std::map<std::string, Shown> at = Rectangles(shown);
    ASSERT_EQ(at.count("sheet") + at.count("tab") + at.count("button 1") + at.count("page window 2"), 4u) << shown;
    long widest = 0, tallest = 0;
    for (int page = 0; page < 3; ++page) {
        const Shown& window = at["page window " + std::to_string(page)];
        widest = std::max(widest, window.width);
        tallest = std::max(tallest, window.height);
    }
    const Shown& tab = at["tab"];
    const long frame = 3;
    EXPECT_EQ(tab.width, std::max(426L, widest + frame + (7 - 11))) << shown;
    EXPECT_EQ(tab.height, std::max(440L, tallest + frame + (7 - 29))) << shown;
    EXPECT_GT(tab.width, 426) << "the device page is wider than the sheet was\n" << shown;
    EXPECT_EQ(at["sheet"].width - tab.width, 440 - 426) << shown;
    EXPECT_EQ(at["sheet"].height - tab.height, 520 - 440) << shown;
    for (const char* button : {"button 1", "button 2", "button 12321", "button 9"}) {
        EXPECT_EQ(at[button].y - (tab.y + tab.height), 7) << button << "\n" << shown;
    }
    EXPECT_EQ((at["button 9"].x + at["button 9"].width) - (tab.x + tab.width), 0) << shown;

    // Every control of every page, with its state and value.
    for (const char* line : {"\npage 0 m_panelCfgChkSkew: unchecked\n", "\npage 0 m_panelCfgChkEject: unchecked\n",
                             "\npage 0 m_panelCfgAboutPwrOffVal: ", " minute(s) (0 to 4320)\n",
                             "\npage 0 m_pushButtonCalibrate: button \"Calibrate\"\n",
                             "\npage 1 m_chkDriversTWAINAutoXfer: ", "\npage 1 m_cbxDriversProfile: \"",
                             "\npage 2 m_chkFeedwake: unchecked \""})
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;

    // A user applies and closes with OK.
    std::string worked;
    EXPECT_EQ(RunHost(worked, "apply\\nok\\n"), 0) << worked;
    EXPECT_NE(worked.find("closed: ok"), std::string::npos) << worked;

    // A change made through the sheet's input is seen by the next --print.
    std::string changed;
    EXPECT_EQ(RunHost(changed, "set m_panelCfgAboutPwrOffVal 15\\nclick m_panelCfgAboutBtnSetOffTimeout\\n"
                               "click m_panelCfgChkSkew\\nok\\n"),
              0)
        << changed;
    std::string after;
    EXPECT_EQ(RunHost(after), 1) << after;
    EXPECT_NE(after.find("\npage 0 m_panelCfgChkSkew: checked\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\npage 0 m_panelCfgAboutPwrOffVal: 15 minute(s) (0 to 4320)\n"), std::string::npos)
        << after;
}

// Without a plug-in of its own bitness the host says which file it looked
// for, and shows nothing.
TEST_F(PropSheetHostMachine, AHostWithNoPlugInOfItsBitnessSaysWhichFileIsMissing) {
    ToolResult attached = run({"attach-scanner", "--serial", "SHEETHOST2"});
    ASSERT_EQ(attached.code, 0) << attached.err;
    attached_.push_back("SHEETHOST2");
    ToolResult installed = run({"install", "--all-64bit"});
    machine_started_ = true;
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    ASSERT_EQ(run({"start"}).code, 0);
    const std::string plugIn = drive_c("Program Files/Common Files/Lumeran/PX4820Wz.so");
    ASSERT_TRUE(file_exists(plugIn));
    ASSERT_EQ(std::remove(plugIn.c_str()), 0);

    std::string shown;
    EXPECT_EQ(RunHost(shown), 3) << shown;
    EXPECT_NE(shown.find("the settings plug-in is not installed for 64-bit programs: "
                         "C:\\Program Files\\Common Files\\Lumeran\\PX4820Wz.dll is missing"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("page 0"), std::string::npos) << shown;
}

}  // namespace
