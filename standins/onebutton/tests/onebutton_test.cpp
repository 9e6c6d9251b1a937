// The one-button stand-in: its events under the names the HAL server sets, the
// selection numbers of friendly names, profiles read (and malformed ones
// falling back to defaults), a button press reaching a running program, which
// selects the pressed scanner and opens it through the plug-in, and real
// scans of the simulated chart through the whole stack, started by the
// program and by the scanner's own button.
#include "../button_events.h"
#include "../profile_scan.h"

#include <ButtonPoll.h>
#include <simulator/sheet.h>

#include <platform/devicebus.h>
#include <platform/machine.h>
#include <platform/registry.h>
#include <platform/utf.h>

#include <fcntl.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tool_runner.h"

extern char** environ;

namespace {

using onebutton::ButtonEvents;

// The events are created under the names the HAL server sets (the plug-in's
// class, the scanner, the feed, the function and the index), and a set event
// comes back as the press of that scanner, feed and function.
class OneButtonEvents : public RootedTest {};

TEST_F(OneButtonEvents, EventsCarryThePluginClassTheScannerTheFeedAndTheIndexAndComeBackAsThatPress) {
    struct EventCase {
        const wchar_t* name;
        const wchar_t* scanner;
        const wchar_t* feed;
        int function;
    };
    const EventCase cases[] = {
        {L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Quorval Paxline 4820!SIMPLEX:F1!0", L"Quorval Paxline 4820",
         L"SIMPLEX", 1},
        {L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Quorval Paxline 4820 #2!DUPLEX:F3!8",
         L"Quorval Paxline 4820 #2", L"DUPLEX", 3},
        {L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Quorval Paxline 4820!FRONT_FEED:F6!17",
         L"Quorval Paxline 4820", L"FRONT_FEED", 6},
        {L"Global\\{354A979C-0D97-47F2-8A2E-D05989DAB563}!Quorval Paxline 4820 #2!Configure",
         L"Quorval Paxline 4820 #2", L"", 0},
    };
    ButtonEvents events;
    DWORD error = 0;
    ASSERT_TRUE(events.Add(L"Quorval Paxline 4820", &error)) << error;
    ASSERT_TRUE(events.Add(L"Quorval Paxline 4820 #2", &error)) << error;
    EXPECT_EQ(events.Count(), 2u * (3 * 6 + 1));
    onebutton::ButtonPress press;
    EXPECT_FALSE(events.Wait(0, &press)) << "nothing pressed yet";
    for (const EventCase& c : cases) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, c.name);
        ASSERT_NE(event, nullptr) << platform::to_utf8(c.name);
        EXPECT_TRUE(SetEvent(event));
        CloseHandle(event);
        ASSERT_TRUE(events.Wait(0, &press)) << platform::to_utf8(c.name);
        EXPECT_EQ(press.scanner, c.scanner) << platform::to_utf8(c.name);
        EXPECT_EQ(press.feed, c.feed) << platform::to_utf8(c.name);
        EXPECT_EQ(press.function, c.function) << platform::to_utf8(c.name);
        EXPECT_FALSE(events.Wait(0, &press)) << "one press, one scan: " << platform::to_utf8(c.name);
    }
    // A third and fourth scanner would take the set past what one wait can
    // watch.
    ASSERT_TRUE(events.Add(L"Quorval Paxline 4820 #3", &error)) << error;
    EXPECT_FALSE(events.Add(L"Quorval Paxline 4820 #4", &error));
    EXPECT_EQ(error, DWORD(ERROR_TOO_MANY_POSTS));
}

TEST(OneButtonNames, FriendlyNamesSelectByNumber) {
    const std::pair<const wchar_t*, int> cases[] = {
        {L"Quorval Paxline 4820", 0}, {L"quorval PAXLINE 4820", 0}, {L"Quorval Paxline 4820 #2", 2},
        {L"Quorval Paxline 4820 #17", 17}, {L"Quorval Paxline 4820 #", -1}, {L"Quorval Paxline 4820 #2a", -1},
        {L"Front desk", -1}, {L"", -1},
    };
    for (const auto& [name, number] : cases)
        EXPECT_EQ(onebutton::FriendlyNumber(name), number) << platform::to_utf8(name);
}

class OneButtonProfiles : public RootedTest {
protected:
    std::wstring write(const std::string& text) {
        const std::string path = root() + "/profile.tf";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return platform::from_utf8(path);
    }
};

TEST_F(OneButtonProfiles, FunctionSectionsOverrideTheDefaultAndDamageFallsBack) {
    struct ProfileCase {
        const char* name;
        std::string text;
        int function;
        LONG dataType, resolution, width, length;
        const char* settings;
    };
    const ProfileCase cases[] = {
        {"function section", "[Default]\nDataType=2\n[F3]\nDataType=4\nResolution=300\nSettings=BDR=1\n", 3, 4, 300,
         8500, 11000, "BDR=1"},
        {"default section", "[Default]\nDataType=2\nWidth=4000\nLength=6000\n[F3]\nDataType=4\n", 1, 2, 200, 4000,
         6000, ""},
        {"missing file", "", 1, 1, 200, 8500, 11000, ""},
        {"garbage", std::string("\x00\xff[[[=\n==\nDataType\n", 20), 1, 1, 200, 8500, 11000, ""},
        {"bad numbers", "[Default]\nDataType=grey\nResolution=-5\n", 1, 0, 200, 8500, 11000, ""},
    };
    for (const auto& c : cases) {
        const std::wstring path = c.text.empty() ? platform::from_utf8(root() + "/none.tf") : write(c.text);
        const onebutton::ScanProfile p = onebutton::ReadProfile(path, c.function);
        EXPECT_EQ(p.dataType, c.dataType) << c.name;
        EXPECT_EQ(p.resolution, c.resolution) << c.name;
        EXPECT_EQ(p.width, c.width) << c.name;
        EXPECT_EQ(p.length, c.length) << c.name;
        EXPECT_EQ(p.settings, c.settings) << c.name;
    }
}

// The page folder: names of the scheme (and their temporary files) are
// known with their numbers, a folder's pages are numbered on from its
// highest, and a name another program takes meanwhile moves the page on
// instead of replacing that file.
class OneButtonPageFolder : public RootedTest {};

TEST_F(OneButtonPageFolder, PagesAreNumberedOnAndNoFileIsReplaced) {
    const std::pair<const char*, int> names[] = {
        {"page001_front.pbm", 1}, {"page012_back.ppm", 12}, {"page1234_front.pgm", 1234},
        {"page007_back.jpg.part", 7}, {"page01_front.pbm", -1}, {"page001_side.pbm", -1},
        {"page001_front.png", -1}, {"sheet-001-front.png", -1}, {"page001_front.pbm.bak", -1},
    };
    for (const auto& [name, number] : names) {
        int n = -1;
        EXPECT_EQ(onebutton::PageFolder::IsPageName(name, &n), number >= 0) << name;
        if (number >= 0) EXPECT_EQ(n, number) << name;
    }
    const std::string dir = root() + "/pages";
    std::filesystem::create_directories(dir);
    auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
    };
    auto text = [&](const std::string& name) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    put("page004_back.pgm", "mine");
    put("page006_front.ppm.part", "left over");
    put("notes.txt", "notes");
    onebutton::PageFolder folder;
    std::string problem, path;
    ASSERT_TRUE(folder.Prepare(dir, &problem)) << problem;
    EXPECT_EQ(folder.NumberedBefore(), 6);
    auto fill = [](const char* bytes) {
        return [bytes](FILE* f) { return std::fputs(bytes, f) >= 0; };
    };
    ASSERT_TRUE(folder.Write(1, false, "pbm", fill("one"), &path, &problem)) << problem;
    EXPECT_EQ(path, dir + "/page007_front.pbm");
    // Another program takes the next name before this scan writes it.
    put("page008_front.pbm", "theirs");
    ASSERT_TRUE(folder.Write(2, false, "pbm", fill("two"), &path, &problem)) << problem;
    EXPECT_EQ(path, dir + "/page009_front.pbm");
    EXPECT_EQ(text("page008_front.pbm"), "theirs");
    EXPECT_EQ(text("page009_front.pbm"), "two");
    EXPECT_EQ(text("page007_front.pbm"), "one");
    EXPECT_EQ(text("page004_back.pgm"), "mine");
    // A page that cannot be written leaves no file behind.
    ASSERT_FALSE(folder.Write(3, true, "pbm", [](FILE*) { errno = ENOSPC; return false; }, &path, &problem));
    EXPECT_NE(problem.find("No space left on device"), std::string::npos) << problem;
    EXPECT_FALSE(std::filesystem::exists(dir + "/page010_back.pbm"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/page010_back.pbm.part"));
    // A second scan numbers on after every page there now.
    onebutton::PageFolder again;
    ASSERT_TRUE(again.Prepare(dir, &problem)) << problem;
    EXPECT_EQ(again.NumberedBefore(), 9);
    // A file where the folder should be is refused.
    onebutton::PageFolder wrong;
    EXPECT_FALSE(wrong.Prepare(dir + "/notes.txt", &problem));
    EXPECT_NE(problem.find("cannot use the output folder"), std::string::npos) << problem;
}

// A press on a scanner attached by the machine tool reaches the running
// program, which selects that scanner, opens its data source and scans.
class OneButtonPress : public MachineToolTest {
protected:
    // A program of the build with its output in STEM.out and STEM.err.
    pid_t spawn(const char* program, const std::vector<std::string>& args, const std::string& stem) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (root() + "/" + stem + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (root() + "/" + stem + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    pid_t start(const std::vector<std::string>& args) { return spawn(ONEBUTTON, args, "onebutton"); }
    static int finish(pid_t pid) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    // Waits until a running program has created the named event, as it does
    // once it has listed the scanners.
    static bool EventCreated(const std::wstring& name) {
        for (int attempt = 0; attempt < 6000; ++attempt) {
            if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
                CloseHandle(event);
                return true;
            }
            Sleep(10);
        }
        return false;
    }
};

TEST_F(OneButtonPress, PressedButtonSelectsAndOpensThePressedScanner) {
    HMODULE plugin = LoadLibraryW(L"TFPX4820.dll");
    ASSERT_NE(plugin, nullptr);
    using Fn = HRESULT(STDAPICALLTYPE*)();
    ASSERT_EQ(reinterpret_cast<Fn>(GetProcAddress(plugin, "DllRegisterServer"))(), S_OK);
    FreeLibrary(plugin);
    for (const char* serial : {"SNA", "SNB"}) {
        ToolResult r = run({"attach-scanner", "--serial", serial});
        ASSERT_EQ(r.code, 0) << r.err;
        attached_.push_back(serial);
    }
    const std::wstring key = platform::device_class_key_path(platform::usb_interface_path(0x0F3C, 0x0A21, L"SNB"));
    ASSERT_FALSE(key.empty());
    // A data source that is not there: the scan gets as far as opening it.
    const std::wstring source = L"C:\\Windows\\twain_64\\Lumeran\\absent.ds";
    for (const auto& [name, text] : {std::pair<const wchar_t*, std::wstring>{L"TWAIN_DS_PATH", source},
                                     {L"INPROC_CLSID", L"{1}"}, {L"HAL_CLSID", L"{2}"}})
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_SZ, text.c_str(),
                                  DWORD((text.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);

    const std::string out = root() + "/pages";
    std::filesystem::create_directories(out);
    // Presses come only while the machine runs: the program waits on a started one.
    machine_started_ = true;
    ASSERT_EQ(run({"start"}).code, 0);
    pid_t pid = start({"--out", out, "--presses", "1", "--timeout", "60000"});
    ASSERT_GT(pid, 0);
    // The program creates the events once it has listed the scanners; the
    // HAL server opens and sets an existing one, as here.
    const std::wstring name = ButtonEventName(L"Quorval Paxline 4820 #2", ButtonFeed::Duplex, 3);
    ASSERT_TRUE(EventCreated(name)) << read_file(root() + "/onebutton.err");
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(SetEvent(event));
    CloseHandle(event);
    // The pressed scanner was selected and found; its source does not open.
    EXPECT_EQ(finish(pid), 4);
    const std::string text = read_file(root() + "/onebutton.out");
    EXPECT_NE(text.find("scanner: Quorval Paxline 4820\n"), std::string::npos) << text;
    EXPECT_NE(text.find("scanner: Quorval Paxline 4820 #2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("scan: Quorval Paxline 4820 #2 DUPLEX F3\n"), std::string::npos) << text;
    EXPECT_NE(read_file(root() + "/onebutton.err").find("scan failed at initialize"), std::string::npos)
        << read_file(root() + "/onebutton.err");
}

// The whole stack: the machine tool installs and starts the services, the
// simulated scanner holds a chart, and the program scans it duplex through
// the plug-in, the data source, the in-process HAL and the collector.
class OneButtonRealScan : public OneButtonPress {
protected:
    struct Image {
        std::string kind;
        int width = 0, height = 0;
        std::string pixels;
    };
    // A binary PNM file as the program writes it.
    static Image ReadImage(const std::string& path) {
        Image image;
        const std::string text = read_file(path);
        size_t at = 0;
        auto word = [&] {
            while (at < text.size() && isspace(static_cast<unsigned char>(text[at]))) ++at;
            const size_t start = at;
            while (at < text.size() && !isspace(static_cast<unsigned char>(text[at]))) ++at;
            return text.substr(start, at - start);
        };
        image.kind = word();
        image.width = std::atoi(word().c_str());
        image.height = std::atoi(word().c_str());
        if (image.kind != "P4") word();  // the maximum value
        image.pixels = text.substr(std::min(at + 1, text.size()));
        return image;
    }
    void SetUp() override { SetUpMachine({"install", "--all-64bit"}); }
    // The all-64-bit layout unless install names another (the 32-bit one has
    // its own test).
    void SetUpMachine(const std::vector<std::string>& install) {
        OneButtonPress::SetUp();
        ToolResult attached = run({"attach-scanner", "--serial", "OBREAL", "--sheets", "chart"});
        ASSERT_EQ(attached.code, 0) << attached.err;
        attached_.push_back("OBREAL");
        installed_ = run(install);
        ToolResult& installed = installed_;
        machine_started_ = true;
        ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
        ToolResult started = run({"start"});
        ASSERT_EQ(started.code, 0) << started.out << started.err;
        // Colour at 100 dots per inch for every function of the scanner.
        const std::string profiles = drive_c("Program Files/Lumeran/Tapflow 4.0/Profiles");
        std::filesystem::create_directories(profiles);
        write_file(profiles + "/Quorval Paxline 4820.tf", "[Default]\nDataType=4\nResolution=100\n");
        out_ = root() + "/pages";
        std::filesystem::create_directories(out_);
    }
    // The images the program reported, in order.
    std::vector<std::string> Reported() const {
        std::vector<std::string> paths;
        const std::string text = read_file(root() + "/onebutton.out");
        for (size_t at = text.find("image: "); at != std::string::npos; at = text.find("image: ", at + 1))
            paths.push_back(text.substr(at + 7, text.find('\n', at) - at - 7));
        return paths;
    }
    // The mean of one channel over a square of the image, placed in inches.
    static double Mean(const Image& i, double left, double top, double side, int channel) {
        const int x0 = int(left * kDpi), y0 = int(top * kDpi), n = int(side * kDpi);
        double sum = 0;
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x) sum += BYTE(i.pixels[(size_t(y) * i.width + x) * 3 + channel]);
        return sum / (double(n) * n);
    }
    // Both faces of the letter-size chart, in colour at 100 dpi, lines whole
    // (a line that kept the source's padding, or lost bytes, would shear the
    // marks): the front with its corner mark top-left and the red, green and
    // blue patches in their own channels, the back with its mark top-right
    // and no patches.
    void ExpectBothFacesOfTheChart() {
        const std::vector<std::string> paths = Reported();
        ASSERT_EQ(paths.size(), 2u) << read_file(root() + "/onebutton.out") << read_file(root() + "/onebutton.err");
        EXPECT_NE(paths[0].find("_front.ppm"), std::string::npos) << paths[0];
        EXPECT_NE(paths[1].find("_back.ppm"), std::string::npos) << paths[1];
        const Image front = ReadImage(paths[0]), back = ReadImage(paths[1]);
        for (const Image* i : {&front, &back}) {
            EXPECT_EQ(i->kind, "P6");
            EXPECT_EQ(i->width, 850);
            EXPECT_EQ(i->height, 1100);
            ASSERT_EQ(i->pixels.size(), size_t(850) * 1100 * 3);
        }
        using G = simulator::ChartGeometry;
        const double mark = G::kMarkOffset + G::kMarkSize / 4, side = G::kMarkSize / 2;
        const double farMark = 8.5 - G::kMarkOffset - G::kMarkSize * 3 / 4;
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_LT(Mean(front, mark, mark, side, channel), 60) << "front mark, channel " << channel;
            EXPECT_GT(Mean(front, farMark, mark, side, channel), 150) << "front, no mark top-right";
            EXPECT_LT(Mean(back, farMark, mark, side, channel), 60) << "back mark, channel " << channel;
            EXPECT_GT(Mean(back, mark, mark, side, channel), 150) << "back, no mark top-left";
        }
        const double top = G::kPatchTop + G::kPatchSize / 4, patch = G::kPatchSize / 2;
        const std::pair<double, int> patches[] = {{G::kRedLeft, 0}, {G::kGreenLeft, 1}, {G::kBlueLeft, 2}};
        for (const auto& [left, lit] : patches) {
            const double x = left + G::kPatchSize / 4;
            for (int channel = 0; channel < 3; ++channel) {
                if (channel == lit)
                    EXPECT_GT(Mean(front, x, top, patch, channel), 150) << "patch " << lit << " lit";
                else
                    EXPECT_LT(Mean(front, x, top, patch, channel), 60) << "patch " << lit << " channel " << channel;
                EXPECT_GT(Mean(back, x, top, patch, channel), 150) << "no patch on the back";
            }
        }
    }
    static constexpr int kDpi = 100;
    std::string out_;
    ToolResult installed_;
};

// As the system ships on a machine that runs 32-bit programs: the 32-bit
// one-button program loads the 32-bit plug-in, data source, in-process HAL
// and collector, and scans a sheet through the 64-bit HAL server.
class OneButtonRealScan32 : public OneButtonRealScan {
protected:
    void SetUp() override {
        SetUpMachine({"install"});
        // A 32-bit program's Program Files is the (x86) one.
        const std::string profiles = drive_c("Program Files (x86)/Lumeran/Tapflow 4.0/Profiles");
        std::filesystem::create_directories(profiles);
        write_file(profiles + "/Quorval Paxline 4820.tf", "[Default]\nDataType=4\nResolution=100\n");
    }
};

TEST_F(OneButtonRealScan32, TheThirtyTwoBitPlugInScansADuplexSheet) {
    std::string why;
    if (!InstalledThirtyTwoBit(installed_, &why)) GTEST_SKIP() << "not run, it needs 32-bit programs: " << why;
    EXPECT_NE(run({"status"}).out.find("32-bit  C:\\Program Files (x86)\\Common Files\\Lumeran\\TFPX4820.so"),
              std::string::npos);
    const std::string program = Program32(ONEBUTTON);
    pid_t pid = spawn(program.c_str(), {"--scan", "Quorval Paxline 4820", "--feed", "DUPLEX", "--out", out_},
                      "onebutton");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish(pid), 0) << read_file(root() + "/onebutton.err");
    ExpectBothFacesOfTheChart();
}

// The class is registered but its library is gone: the program says which
// part is missing instead of a bare code.
TEST_F(OneButtonRealScan, APlugInWhoseLibraryIsGoneIsReportedInWords) {
    const std::string library = drive_c("Program Files/Common Files/Lumeran/TFPX4820.so");
    ASSERT_TRUE(file_exists(library));
    ASSERT_EQ(std::remove(library.c_str()), 0);
    EXPECT_EQ(finish(start({"--list"})), 2);
    const std::string err = read_file(root() + "/onebutton.err");
    EXPECT_NE(err.find("the one-button plug-in's library is missing or not a 64-bit library (0x800401F8)"),
              std::string::npos)
        << err;
}

TEST_F(OneButtonRealScan, ADuplexSheetArrivesAsBothFacesOfTheChart) {
    pid_t pid = start({"--scan", "Quorval Paxline 4820", "--feed", "DUPLEX", "--out", out_});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish(pid), 0) << read_file(root() + "/onebutton.err");
    EXPECT_NE(read_file(root() + "/onebutton.out").find("done: 2 images"), std::string::npos)
        << read_file(root() + "/onebutton.out");
    ExpectBothFacesOfTheChart();
}

// A scan that cannot run says why in words, not only as the plug-in's code:
// an empty tray and an open cover (which the plug-in ends as a cancel, its
// prompt for paper having no one to answer) and a name no scanner has.
TEST_F(OneButtonRealScan, AFailedScanSaysWhyInWords) {
    auto sim = [&](const std::vector<std::string>& args) {
        std::vector<std::string> a = args;
        a.insert(a.begin() + 1, {"--serial", "OBREAL"});
        ASSERT_EQ(finish(spawn(SCANNERSIM, a, "sim")), 0) << read_file(root() + "/sim.err");
    };
    const struct {
        const char* what;
        std::vector<std::vector<std::string>> before, after;
        const char* name;
        const char* words;
    } cases[] = {
        {"empty tray", {{"fault", "empty-tray"}}, {{"load", "--tray", "chart"}}, "Quorval Paxline 4820", "no paper"},
        {"cover open", {{"cover", "open"}}, {{"cover", "close"}}, "Quorval Paxline 4820", "cover is open"},
        {"no such scanner", {}, {}, "Quorval Paxline 9999", "no scanner has that name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& step : c.before) sim(step);
        const pid_t pid = start({"--scan", c.name, "--out", out_});
        ASSERT_GT(pid, 0);
        EXPECT_EQ(finish(pid), 4);
        const std::string err = read_file(root() + "/onebutton.err");
        EXPECT_NE(err.find(c.words), std::string::npos) << err;
        for (const auto& step : c.after) sim(step);
    }
    // The scanner scans once the cause is gone.
    const pid_t pid = start({"--scan", "Quorval Paxline 4820", "--feed", "DUPLEX", "--out", out_});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish(pid), 0) << read_file(root() + "/onebutton.err");
}

// A second scan, right after the first emptied the tray and the tray was
// loaded again, numbers its pages on after those in the folder: the first
// scan's pages and the user's own file stay as they were.
TEST_F(OneButtonRealScan, ASecondScanNumbersItsPagesOnAndReplacesNothing) {
    write_file(out_ + "/page002_back.pgm", "my page");
    ASSERT_EQ(finish(start({"--scan", "Quorval Paxline 4820", "--feed", "DUPLEX", "--out", out_})), 0)
        << read_file(root() + "/onebutton.err");
    std::vector<std::string> paths = Reported();
    ASSERT_EQ(paths, (std::vector<std::string>{out_ + "/page003_front.ppm", out_ + "/page003_back.ppm"}))
        << read_file(root() + "/onebutton.out");
    const std::string first = read_file(paths[0]);
    ASSERT_EQ(finish(spawn(SCANNERSIM, {"load", "--serial", "OBREAL", "--tray", "chart"}, "sim")), 0);
    ASSERT_EQ(finish(start({"--scan", "Quorval Paxline 4820", "--feed", "DUPLEX", "--out", out_})), 0)
        << read_file(root() + "/onebutton.err");
    EXPECT_EQ(Reported(), (std::vector<std::string>{out_ + "/page004_front.ppm", out_ + "/page004_back.ppm"}))
        << read_file(root() + "/onebutton.out");
    EXPECT_EQ(read_file(out_ + "/page003_front.ppm"), first);
    EXPECT_EQ(read_file(out_ + "/page002_back.pgm"), "my page");
    EXPECT_NE(read_file(root() + "/onebutton.out").find("the pages up to page003 in " + out_ + " are from before"),
              std::string::npos)
        << read_file(root() + "/onebutton.out");
}

// An empty feeder is told as the scanner finds it empty, as no paper, not
// as a cancel after the plug-in's wait for a sheet: the scan names no sheet
// and writes nothing.
TEST_F(OneButtonRealScan, AnEmptyFeederIsToldAsNoPaperAtOnce) {
    ASSERT_EQ(finish(spawn(SCANNERSIM, {"fault", "--serial", "OBREAL", "empty-tray"}, "sim")), 0);
    EXPECT_EQ(finish(start({"--scan", "Quorval Paxline 4820", "--feed", "DUPLEX", "--out", out_})), 4);
    const std::string err = read_file(root() + "/onebutton.err");
    EXPECT_NE(err.find("no paper: the feeder is empty, no sheet was fed"), std::string::npos) << err;
    EXPECT_NE(err.find("(0xC0000001)"), std::string::npos) << "the feeder's own status: " << err;
    EXPECT_EQ(err.find("of this scan"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_empty(out_));
}

// SIGINT or SIGTERM while it waits for buttons ends the wait at once, with
// 128 plus the signal's number, and feeds nothing.
TEST_F(OneButtonRealScan, AStopSignalEndsTheWaitForButtons) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        const pid_t pid = start({"--out", out_, "--timeout", "600000"});
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(EventCreated(ButtonEventName(L"Quorval Paxline 4820", ButtonFeed::Simplex, 1)))
            << read_file(root() + "/onebutton.err");
        // The events are made before the wait begins: the signal may come
        // before it, and still ends it.
        ASSERT_EQ(kill(pid, sig), 0);
        EXPECT_EQ(finish(pid), 128 + sig);
        const std::string err = read_file(root() + "/onebutton.err");
        EXPECT_NE(err.find("stopped while waiting for buttons: no sheet was fed"), std::string::npos) << err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(out_));
}

// Line art keeps black black: the front's corner mark is black in the
// black-and-white file (PBM: a set bit is black) and the paper around it
// white, whatever polarity the scanner's line art has on its way up.
TEST_F(OneButtonRealScan, LineArtKeepsTheChartsMarkBlackOnWhitePaper) {
    write_file(drive_c("Program Files/Lumeran/Tapflow 4.0/Profiles") + "/Quorval Paxline 4820.tf",
               "[Default]\nDataType=1\nResolution=100\n");
    pid_t pid = start({"--scan", "Quorval Paxline 4820", "--out", out_});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(finish(pid), 0) << read_file(root() + "/onebutton.err");
    const std::vector<std::string> paths = Reported();
    ASSERT_EQ(paths.size(), 1u) << read_file(root() + "/onebutton.out");
    const Image front = ReadImage(paths[0]);
    ASSERT_EQ(front.kind, "P4");
    // The scanner sends line art 848 pixels wide of the sheet's 850.
    ASSERT_EQ(front.width, 848);
    const size_t row = (size_t(front.width) + 7) / 8;
    ASSERT_EQ(front.pixels.size(), row * size_t(front.height));
    // The share of black pixels in a square placed in inches.
    auto black = [&](double left, double top, double side) {
        const int x0 = int(left * kDpi), y0 = int(top * kDpi), n = int(side * kDpi);
        int set = 0;
        for (int y = y0; y < y0 + n; ++y)
            for (int x = x0; x < x0 + n; ++x) set += (BYTE(front.pixels[size_t(y) * row + x / 8]) >> (7 - x % 8)) & 1;
        return double(set) / (double(n) * n);
    };
    using G = simulator::ChartGeometry;
    const double mark = G::kMarkOffset + G::kMarkSize / 4, side = G::kMarkSize / 2;
    EXPECT_GT(black(mark, mark, side), 0.9) << "the corner mark";
    EXPECT_LT(black(8.5 - G::kMarkOffset - G::kMarkSize * 3 / 4, mark, side), 0.1) << "paper, top right";
}

// The scanner's second button, pressed on the simulated scanner: the HAL
// service's button poll sets the duplex event of the function the scanner's
// switch selects, and the waiting program scans that function's profile.
TEST_F(OneButtonRealScan, APressOfTheDuplexButtonScansTheSheetIntoImageFiles) {
    // A folder that is not there yet is made for the pages.
    out_ += "/pressed/today";
    pid_t pid = start({"--out", out_, "--presses", "1", "--timeout", "60000"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(EventCreated(ButtonEventName(L"Quorval Paxline 4820", ButtonFeed::Duplex, 6)))
        << read_file(root() + "/onebutton.err");
    ASSERT_EQ(finish(spawn(SCANNERSIM, {"button", "--serial", "OBREAL", "1"}, "press")), 0)
        << read_file(root() + "/press.err");
    EXPECT_EQ(finish(pid), 0) << read_file(root() + "/onebutton.err");
    const std::string text = read_file(root() + "/onebutton.out");
    EXPECT_NE(text.find("scan: Quorval Paxline 4820 DUPLEX F6\n"), std::string::npos) << text;
    EXPECT_NE(text.find("done: 2 images"), std::string::npos) << text;
    ExpectBothFacesOfTheChart();
    for (const std::string& path : Reported()) EXPECT_EQ(path.rfind(out_ + "/", 0), 0u) << path;
}

TEST_F(OneButtonPress, NoScannerAndNoPluginAreReported) {
    ASSERT_EQ(run({"init"}).code, 0);
    pid_t pid = start({"--list"});
    EXPECT_EQ(finish(pid), 2);  // nothing registered the plug-in in this root
    const std::string bits = std::to_string(sizeof(void*) * 8);
    EXPECT_NE(read_file(root() + "/onebutton.err")
                  .find("the one-button plug-in is not installed for " + bits + "-bit programs (0x80040154)"),
              std::string::npos)
        << read_file(root() + "/onebutton.err");
    HMODULE plugin = LoadLibraryW(L"TFPX4820.dll");
    ASSERT_NE(plugin, nullptr);
    using Fn = HRESULT(STDAPICALLTYPE*)();
    ASSERT_EQ(reinterpret_cast<Fn>(GetProcAddress(plugin, "DllRegisterServer"))(), S_OK);
    FreeLibrary(plugin);
    // A stopped machine is told, and left stopped; a started one without
    // a scanner is told that.
    EXPECT_EQ(finish(start({"--timeout", "0"})), 3);
    EXPECT_NE(read_file(root() + "/onebutton.err")
                  .find("the scanner services are not running: start them with machine start"),
              std::string::npos)
        << read_file(root() + "/onebutton.err");
    EXPECT_FALSE(platform::machine_running());
    machine_started_ = true;
    ASSERT_EQ(run({"start"}).code, 0);
    EXPECT_EQ(finish(start({"--timeout", "0"})), 3);
    EXPECT_NE(read_file(root() + "/onebutton.err").find("no scanner of the model is installed"), std::string::npos)
        << read_file(root() + "/onebutton.err");
    EXPECT_EQ(finish(start({"--bogus"})), 1);
    // A file where the output folder should be is refused before anything.
    const std::string file = root() + "/not-a-folder";
    { std::ofstream(file) << "x"; }
    EXPECT_EQ(finish(start({"--scan", "Quorval Paxline 4820", "--out", file})), 1);
    EXPECT_NE(read_file(root() + "/onebutton.err").find("cannot use the output folder"), std::string::npos)
        << read_file(root() + "/onebutton.err");
}

}  // namespace
