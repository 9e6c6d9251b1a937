// scancli end to end: a machine root with a simulated scanner loaded with
// chart sheets, scanned simplex and duplex, colour and gray, and the PNG
// files read back for size, geometry marks and colour patches.
#include <gtest/gtest.h>

#include "test_time.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Result {
    int code = -1;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Png {
    unsigned width = 0, height = 0, channels = 0;
    std::vector<unsigned char> data;
    const unsigned char* at(unsigned x, unsigned y) const { return &data[(size_t(y) * width + x) * channels]; }
};

bool read_png(const std::string& file, Png* out) {
    FILE* f = fopen(file.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    out->width = png_get_image_width(png, info);
    out->height = png_get_image_height(png, info);
    out->channels = png_get_channels(png, info);
    out->data.resize(size_t(out->width) * out->height * out->channels);
    std::vector<png_bytep> rows(out->height);
    for (unsigned y = 0; y < out->height; ++y) rows[y] = &out->data[size_t(y) * out->width * out->channels];
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return true;
}

double mean(const Png& p, double x_in, double y_in, double size_in, double dpi, unsigned channel) {
    const unsigned x0 = unsigned(x_in * dpi), y0 = unsigned(y_in * dpi), n = std::max(1u, unsigned(size_in * dpi));
    double sum = 0;
    for (unsigned y = y0; y < y0 + n; ++y)
        for (unsigned x = x0; x < x0 + n; ++x) sum += p.at(x, y)[p.channels == 3 ? channel : 0];
    return sum / (double(n) * n);
}

// Where the chart's features are (inches), as the sheet prints them.
constexpr double kMarkCentre = 1.0 / 6.0 + 1.0 / 6.0;
constexpr double kPatchTop = 2.0, kRedLeft = 1.0, kGreenLeft = 2.0, kBlueLeft = 3.0;

class ScancliTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/scancli-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(machine({"init"}).code, 0);
        const Result install = machine({"install", "--build", BUILD_BIN_DIR});
        ASSERT_EQ(install.code, 0) << install.err;
    }
    void TearDown() override {
        for (const std::string& s : attached_) machine({"detach-scanner", "--serial", s});
        for (pid_t pid : daemons_) exit_code(pid);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Result run(const std::string& program, const std::vector<std::string>& args) {
        const std::string out = root_ + "/cmd.out", err = root_ + "/cmd.err";
        std::string line = "PLATFORM_ROOT=" + quote(root_) + " " + quote(program);
        for (const std::string& a : args) line += " " + quote(a);
        line += " >" + quote(out) + " 2>" + quote(err) + " </dev/null";
        Result r;
        const int status = system(line.c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    Result machine(const std::vector<std::string>& args) { return run(MACHINE_PROGRAM, args); }
    Result scancli(std::vector<std::string> args) {
        args.insert(args.begin(), {"--out", root_ + "/out"});
        return run(SCANCLI_PROGRAM, args);
    }
    void attach(const std::string& serial, const std::vector<std::string>& sheets) {
        std::vector<std::string> args{"attach-scanner", "--serial", serial};
        if (!sheets.empty()) args.push_back("--sheets");
        args.insert(args.end(), sheets.begin(), sheets.end());
        const Result r = machine(args);
        ASSERT_EQ(r.code, 0) << r.err;
        attached_.push_back(serial);
    }
    // A program running beside the test, its output in files; stdin is a
    // pipe the test writes to.
    struct Child {
        pid_t pid = -1;
        int input = -1;
        std::string out, err;
    };
    Child spawn(const std::string& program, const std::vector<std::string>& args, const std::string& tag) {
        Child c;
        c.out = root_ + "/" + tag + ".out";
        c.err = root_ + "/" + tag + ".err";
        int pipefd[2];
        EXPECT_EQ(pipe(pipefd), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipefd[1]);
        posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env{"PLATFORM_ROOT=" + root_};
        for (char** e = environ; *e; ++e)
            if (strncmp(*e, "PLATFORM_ROOT=", 14) != 0) env.push_back(*e);
        std::vector<char*> envp, argv{const_cast<char*>(program.c_str())};
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> copies = args;
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&c.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(pipefd[0]);
        c.input = pipefd[1];
        return c;
    }
    Child spawn_scancli(std::vector<std::string> args, const std::string& tag) {
        args.insert(args.begin(), {"--out", root_ + "/out"});
        return spawn(SCANCLI_PROGRAM, args, tag);
    }
    // Waits until a child's output holds text (or the child ended), for a
    // minute stretched as the sanitizer runs stretch every limit.
    bool wait_for_output(const Child& c, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1) * testsupport::TestTimeScale();
        while (std::chrono::steady_clock::now() < deadline) {
            if (slurp(c.out).find(text) != std::string::npos) return true;
            int status = 0;
            if (waitpid(c.pid, &status, WNOHANG) == c.pid) return slurp(c.out).find(text) != std::string::npos;
            usleep(10000);
        }
        return false;
    }
    static int exit_code(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // A scanner with `sheets` letter charts whose daemon runs in real time:
    // its image data comes no faster than the sensor makes lines, so a page
    // takes seconds and a signal sent once a side was reported lands while
    // the next side is read.
    void attach_realtime(const std::string& serial, int sheets) {
        std::vector<std::string> args{"attach", "--serial", serial, "--realtime", "--sheets"};
        args.insert(args.end(), size_t(sheets), "chart");
        Child daemon = spawn(SCANNERSIM_PROGRAM, args, "daemon-" + serial);
        close(daemon.input);
        daemons_.push_back(daemon.pid);
        attached_.push_back(serial);
        for (int i = 0; i < 3000 && paper_count(serial, "tray") != sheets; ++i) usleep(10000);
        ASSERT_EQ(paper_count(serial, "tray"), sheets) << slurp(daemon.err);
    }
    // What the user does after a jam: cover open, paper out, cover closed.
    void clear_paper_path(const std::string& serial) {
        for (const char* step : {"open", "clear", "close"}) {
            const bool cover = std::string(step) != "clear";
            const Result r = run(SCANNERSIM_PROGRAM, cover ? std::vector<std::string>{"cover", "--serial", serial, step}
                                                           : std::vector<std::string>{"clear", "--serial", serial});
            ASSERT_EQ(r.code, 0) << step << ": " << r.err;
        }
        EXPECT_EQ(paper_count(serial, "path"), 0);
    }
    // What the simulated scanner holds, from its daemon ("tray=N", "path=N").
    int paper_count(const std::string& serial, const std::string& where) {
        const Result r = run(SCANNERSIM_PROGRAM, {"status", "--serial", serial});
        const size_t at = r.out.find(" " + where + "=");
        return at == std::string::npos ? -1 : atoi(r.out.c_str() + at + where.size() + 2);
    }
    std::vector<std::string> out_files() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(root_ + "/out", ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    Png load(const std::string& name) {
        Png p;
        EXPECT_TRUE(read_png(root_ + "/out/" + name, &p)) << name;
        return p;
    }

    std::string root_;
    std::vector<std::string> attached_;
    std::vector<pid_t> daemons_;  // scanner daemons run as children
};

TEST_F(ScancliTest, DuplexColourScanWritesBothFacesOfEachChartWithMarksPatchesAndSize) {
    attach("SCANT1", {"chart", "chart"});
    const Result r = scancli({"--duplex", "--mode", "color", "--dpi", "300"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("scanned 2 sheets"), std::string::npos) << r.out;
    for (int sheet = 1; sheet <= 2; ++sheet) {
        char front_name[32], back_name[32];
        snprintf(front_name, sizeof front_name, "sheet-%03d-front.png", sheet);
        snprintf(back_name, sizeof back_name, "sheet-%03d-back.png", sheet);
        const Png front = load(front_name), back = load(back_name);
        for (const Png* p : {&front, &back}) {
            ASSERT_EQ(p->channels, 3u);
            EXPECT_EQ(p->width, 2550u);                        // 8.5 inches at 300 dpi
            EXPECT_EQ(p->height, 3300u);                       // the letter sheet's length
        }
        // Front: the mark top-left and the three patches; back: the mark top-right.
        EXPECT_LT(mean(front, kMarkCentre - 0.05, kMarkCentre - 0.05, 0.1, 300, 1), 60);
        EXPECT_GT(mean(front, 8.0 - kMarkCentre, kMarkCentre - 0.05, 0.1, 300, 1), 150);
        EXPECT_LT(mean(back, 8.5 - kMarkCentre - 0.05, kMarkCentre - 0.05, 0.1, 300, 1), 60);
        EXPECT_GT(mean(back, kMarkCentre - 0.05, kMarkCentre - 0.05, 0.1, 300, 1), 150);
        const double y = kPatchTop + 0.15;
        EXPECT_GT(mean(front, kRedLeft + 0.15, y, 0.2, 300, 0), mean(front, kRedLeft + 0.15, y, 0.2, 300, 2) + 60);
        EXPECT_GT(mean(front, kGreenLeft + 0.15, y, 0.2, 300, 1), mean(front, kGreenLeft + 0.15, y, 0.2, 300, 0) + 60);
        EXPECT_GT(mean(front, kBlueLeft + 0.15, y, 0.2, 300, 2), mean(front, kBlueLeft + 0.15, y, 0.2, 300, 0) + 60);
    }
}

TEST_F(ScancliTest, SimplexGrayScanAtAConvertedResolutionKeepsThePhysicalSize) {
    attach("SCANT2", {"chart"});
    // 150 dpi is not a resolution the scanner has: the driver scales.
    const Result r = scancli({"--mode", "gray", "--dpi", "150"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Png p = load("sheet-001-front.png");
    ASSERT_EQ(p.channels, 1u);
    EXPECT_EQ(p.width, 1275u);
    EXPECT_EQ(p.height, 1650u);
    EXPECT_LT(mean(p, kMarkCentre - 0.05, kMarkCentre - 0.05, 0.1, 150, 0), 60);
    EXPECT_GT(mean(p, 5.0, 5.2, 0.2, 150, 0), 150);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/out/sheet-002-front.png"));
}

// The chart's corner mark sits where the sheet prints it, to the pixel, on
// both faces and at the sensor's own resolutions and one it scales to: the
// page is the sheet, neither a column short at the left nor a column of
// backing at the right.
TEST_F(ScancliTest, TheChartsMarksSitWhereTheSheetPutsThemAtEveryResolution) {
    // The mark spans 1/6 to 1/2 inch from the top and from the front's left
    // edge (the back's right edge as that face is read).
    constexpr double kMarkFrom = 1.0 / 6.0, kMarkTo = 0.5, kWidth = 8.5;
    attach("SCANG1", {});
    for (int dpi : {150, 300, 600}) {
        SCOPED_TRACE("at " + std::to_string(dpi) + " dpi");
        ASSERT_EQ(run(SCANNERSIM_PROGRAM, {"load", "--serial", "SCANG1", "--tray", "chart"}).code, 0);
        // Each resolution's sheet is sheet 1 of a folder of its own.
        std::filesystem::remove_all(root_ + "/out");
        const Result r = scancli({"--duplex", "--mode", "color", "--dpi", std::to_string(dpi)});
        ASSERT_EQ(r.code, 0) << r.err;
        const Png front = load("sheet-001-front.png"), back = load("sheet-001-back.png");
        const unsigned width = unsigned(kWidth * dpi + 0.5);
        const int a = int(kMarkFrom * dpi + 0.5), b = int(kMarkTo * dpi + 0.5);  // first dark, first light again
        for (const Png* p : {&front, &back}) {
            const bool is_back = p == &back;
            SCOPED_TRACE(is_back ? "back" : "front");
            ASSERT_EQ(p->width, width);
            // Columns across the mark's middle row, rows down its middle column.
            const unsigned mid_row = unsigned((a + b) / 2);
            auto column = [&](int from_left_edge) { return unsigned(is_back ? int(width) - 1 - from_left_edge : from_left_edge); };
            // A pixel is dark when the mark covers most of it: where the
            // driver scales lines (150 dpi from 200), the mark's first row
            // shows part paper.
            auto dark = [&](unsigned x, unsigned y) { return p->at(x, y)[1] < 120; };
            auto light = [&](unsigned x, unsigned y) { return p->at(x, y)[1] > 160; };
            EXPECT_TRUE(light(column(a - 1), mid_row)) << "the column before the mark";
            EXPECT_TRUE(dark(column(a), mid_row)) << "the mark's first column";
            EXPECT_TRUE(dark(column(b - 1), mid_row)) << "the mark's last column";
            EXPECT_TRUE(light(column(b), mid_row)) << "the column after the mark";
            const unsigned mid_col = column((a + b) / 2);
            EXPECT_TRUE(light(mid_col, unsigned(a - 1))) << "the row above the mark";
            EXPECT_TRUE(dark(mid_col, unsigned(a))) << "the mark's first row";
            EXPECT_TRUE(dark(mid_col, unsigned(b - 1))) << "the mark's last row";
            EXPECT_TRUE(light(mid_col, unsigned(b))) << "the row below the mark";
            // The sheet's edges are paper, not the backing beyond them.
            const int paper = p->at(width / 2, unsigned(b + 10))[1];
            EXPECT_NEAR(p->at(0, unsigned(b + 10))[1], paper, 4) << "the page's first column";
            EXPECT_NEAR(p->at(width - 1, unsigned(b + 10))[1], paper, 4) << "the page's last column";
        }
    }
}

TEST_F(ScancliTest, BadCommandLinesAndAMissingScannerFailClearly) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    } cases[] = {
        {{"--mode", "sepia"}, 2, "--mode takes color or gray"},
        {{"--dpi", "0"}, 2, "--dpi takes a whole number"},
        {{"--dpi", "72.5"}, 2, "--dpi takes a whole number"},
        {{"--dpi", "0x12c"}, 2, "--dpi takes a whole number 50 to 600, not '0x12c'"},
        {{"--width", "9"}, 2, "--width takes inches from 1 to 8.5"},
        {{"--frobnicate"}, 2, "bad argument"},
        {{"--serial"}, 2, "bad argument"},
        {{"--serial", "NOSUCH"}, 1, "no scanner with serial NOSUCH is attached"},
        {{}, 1, "no scanner attached"},
    };
    for (const Case& c : cases) {
        const Result r = scancli(c.args);
        EXPECT_EQ(r.code, c.code) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

#ifdef SCANNERSIM_PROGRAM
TEST_F(ScancliTest, OutputFolderProblemsEndTheRunBeforeAnySheetMoves) {
    attach("SCANO1", {"chart"});
    std::ofstream(root_ + "/file") << "x";
    struct Case {
        std::string out, message;
    } cases[] = {
        {root_ + "/file", "scancli: cannot use output folder " + root_ + "/file: it is a file, not a folder\n"},
        {root_ + "/file/scans", "scancli: cannot use output folder " + root_ + "/file/scans: " + root_ +
                                    "/file is a file, not a folder\n"},
    };
    for (const Case& c : cases) {
        const Result r = run(SCANCLI_PROGRAM, {"--out", c.out});
        EXPECT_EQ(r.code, 1) << c.out;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(paper_count("SCANO1", "tray"), 1);
    EXPECT_EQ(paper_count("SCANO1", "path"), 0);
}

TEST_F(ScancliTest, AnEmptyTrayFailsWithNoPaperAndLeavesNoFolderOfItsOwn) {
    attach("SCANE1", {});
    const Result r = run(SCANCLI_PROGRAM, {"--out", root_ + "/new/scans"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("scancli: no paper: the scanner fed no sheet"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("scanned"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/new"));
}

TEST_F(ScancliTest, AStuckSheetFailsWithThePaperJamInWords) {
    attach("SCANJ1", {});
    ASSERT_EQ(run(SCANNERSIM_PROGRAM, {"load", "--serial", "SCANJ1", "--path", "chart"}).code, 0);
    ASSERT_EQ(run(SCANNERSIM_PROGRAM, {"fault", "--serial", "SCANJ1", "stuck-sheet", "1"}).code, 0);
    const Result r = scancli({});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("scancli: error (103, 2013): paper jam — "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 0 sheets scanned"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(root_ + "/out"));
    // Taken out through the open cover, the stuck sheet no longer holds the
    // scanner up.
    clear_paper_path("SCANJ1");
    ASSERT_EQ(run(SCANNERSIM_PROGRAM, {"load", "--serial", "SCANJ1", "--tray", "chart"}).code, 0);
    const Result next = scancli({"--mode", "gray", "--dpi", "100"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_NE(next.out.find("scanned 1 sheet into "), std::string::npos) << next.out;
}

TEST_F(ScancliTest, AnEarlierRunsImagesStayAndTheRunNumbersItsSheetsOnAfterThem) {
    attach("SCANC1", {"chart"});
    std::filesystem::create_directories(root_ + "/out");
    for (const char* n : {"sheet-001-front.png", "sheet-005-front.png", "sheet-001-back.png.part", "keep.txt"})
        std::ofstream(root_ + "/out/" + n) << "earlier";
    const Result r = scancli({"--mode", "gray", "--dpi", "100"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("2 images in " + root_ +
                         "/out are from before this run, kept as they were; this run numbered its sheets on from "
                         "sheet-006\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(out_files(), (std::vector<std::string>{"keep.txt", "sheet-001-back.png.part", "sheet-001-front.png",
                                                     "sheet-005-front.png", "sheet-006-front.png"}));
    EXPECT_EQ(load("sheet-006-front.png").channels, 1u);
    for (const char* n : {"sheet-001-front.png", "sheet-005-front.png", "sheet-001-back.png.part", "keep.txt"}) {
        std::ifstream in(root_ + "/out/" + n);
        std::string text;
        in >> text;
        EXPECT_EQ(text, "earlier") << n;
    }
}

#ifdef ENGINE_EXPORT_HELPER
TEST_F(ScancliTest, ABusyScannerIsToldFromAMissingOne) {
    attach("SCANB1", {"chart"});
    const std::string path = "\\\\?\\usb#vid_0f3c&pid_0a21#SCANB1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    Child holder = spawn(ENGINE_EXPORT_HELPER, {PX4820_LIBRARY, "create-hold", path}, "holder");
    ASSERT_EQ(write(holder.input, "job\n", 4), 4);
    ASSERT_TRUE(wait_for_output(holder, "job 1 0 0\n")) << slurp(holder.out);
    const Result busy = scancli({"--serial", "SCANB1"});
    EXPECT_EQ(busy.code, 1);
    EXPECT_EQ(busy.err, "scancli: scanner SCANB1 is busy: another program is using it (process " +
                            std::to_string(holder.pid) + ", scanning)\n");
    EXPECT_EQ(paper_count("SCANB1", "tray"), 1);
    ASSERT_EQ(write(holder.input, "delete\n", 7), 7);
    close(holder.input);
    EXPECT_EQ(exit_code(holder.pid), 0);

    const Result missing = scancli({"--serial", "SCANB2"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "scancli: no scanner with serial SCANB2 is attached (attached: serials SCANB1)\n");
    // Once the other program is done the scanner is free again.
    const Result free = scancli({"--serial", "SCANB1", "--mode", "gray", "--dpi", "100"});
    EXPECT_EQ(free.code, 0) << free.err;
}
#endif

// A stop signal mid-page: the page stops and its sheet is ejected into the
// output tray; the sheets it did not reach stay in the tray, none at the
// paper sensor, where a freshly created device would take it for a jam. The
// next run scans the rest of the tray at once.
TEST_F(ScancliTest, SigintAndSigtermStopThePageEjectItsSheetAndLeaveTheRestInTheTray) {
    const struct {
        int signo;
        int code;
        const char* name;
    } cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string serial = "SCANS" + std::to_string(++n);
        attach_realtime(serial, 4);
        Child scan = spawn_scancli({"--serial", serial}, serial);
        close(scan.input);
        ASSERT_TRUE(wait_for_output(scan, "sheet 1 front: ")) << slurp(scan.out) << slurp(scan.err);
        // The signal must land while sheet 2 is being read, not in the gap
        // between the two pages: the simulator counts a page when its scan
        // moves, and in real time sheet 2 then takes seconds to read.
        for (int i = 0; i < 3000 && paper_count(serial, "pages") < 2; ++i) usleep(10000);
        ASSERT_GE(paper_count(serial, "pages"), 2);
        kill(scan.pid, c.signo);
        EXPECT_EQ(exit_code(scan.pid), c.code) << c.name;
        // Sheet 2 is being read as the signal is sent; on a slow machine the
        // page may end before the signal is seen, and a later one stops.
        const std::string err = slurp(scan.err), head = std::string("scancli: stopped by ") + c.name +
                                                       ": the page was stopped and its sheet ejected; ";
        ASSERT_EQ(err.rfind(head, 0), 0u) << err;
        const int done = atoi(err.c_str() + head.size());
        ASSERT_GE(done, 1) << err;
        ASSERT_LE(done, 3) << err;
        EXPECT_EQ(err, head + std::to_string(done) + (done == 1 ? " sheet" : " sheets") + " scanned\n");
        EXPECT_EQ(slurp(scan.out).find("scanned "), std::string::npos);
        EXPECT_EQ(out_files().size(), size_t(done));
        EXPECT_EQ(load("sheet-001-front.png").height, 3300u);
        // The scanned sheets and the stopped one are out; the rest wait in
        // the tray, none at the paper sensor.
        const int left = 4 - (done + 1);
        EXPECT_EQ(paper_count(serial, "output"), done + 1) << c.name;
        EXPECT_EQ(paper_count(serial, "path"), 0) << c.name;
        EXPECT_EQ(paper_count(serial, "tray"), left) << c.name;

        std::filesystem::remove_all(root_ + "/out");
        ASSERT_EQ(run(SCANNERSIM_PROGRAM, {"realtime", "--serial", serial, "off"}).code, 0);
        if (left > 0) {
            const Result next = scancli({"--serial", serial, "--mode", "gray", "--dpi", "100"});
            EXPECT_EQ(next.code, 0) << c.name << ": " << next.err;
            EXPECT_NE(next.out.find("scanned " + std::to_string(left) + (left == 1 ? " sheet" : " sheets") +
                                    " into "),
                      std::string::npos)
                << next.out;
        }
        EXPECT_EQ(paper_count(serial, "tray"), 0) << c.name;
        EXPECT_EQ(paper_count(serial, "path"), 0) << c.name;
        std::filesystem::remove_all(root_ + "/out");
    }
}

// Killed mid-page: nothing ejects the page's sheet, which stays in the path
// until the user takes it out; then the rest of the tray scans.
TEST_F(ScancliTest, AScanKilledMidPageLeavesItsSheetForTheUserToTakeOut) {
    attach_realtime("SCANK2", 3);
    Child scan = spawn_scancli({"--serial", "SCANK2"}, "kill-mid-page");
    close(scan.input);
    ASSERT_TRUE(wait_for_output(scan, "sheet 1 front: ")) << slurp(scan.out) << slurp(scan.err);
    kill(scan.pid, SIGKILL);
    EXPECT_EQ(exit_code(scan.pid), 128 + SIGKILL);
    EXPECT_EQ(paper_count("SCANK2", "output"), 1);
    EXPECT_EQ(paper_count("SCANK2", "path"), 1);
    EXPECT_EQ(paper_count("SCANK2", "tray"), 1);
    clear_paper_path("SCANK2");
    const Result next = scancli({"--serial", "SCANK2", "--mode", "gray", "--dpi", "100"});
    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_NE(next.out.find("scanned 1 sheet into "), std::string::npos) << next.out;
    // What the killed run wrote of its first sheet, if anything (whole, or
    // under its temporary name), stays, and the next run's sheet is
    // numbered after it.
    const std::vector<std::string> files = out_files();
    if (files.size() == 1) {
        EXPECT_EQ(files.front(), "sheet-001-front.png");
    } else {
        ASSERT_EQ(files.size(), 2u);
        EXPECT_TRUE(files[0] == "sheet-001-front.png" || files[0] == "sheet-001-front.png.part") << files[0];
        EXPECT_EQ(files[1], "sheet-002-front.png");
    }
    EXPECT_EQ(paper_count("SCANK2", "tray"), 0);
}

// Killed outright while images are written: every file under a final name
// is a whole image; an unfinished one only ever has the temporary name.
TEST_F(ScancliTest, AKilledRunLeavesNoPartialImageUnderAFinalName) {
    attach("SCANK1", std::vector<std::string>(10, "chart"));
    Child scan = spawn_scancli({"--duplex"}, "kill");
    close(scan.input);
    ASSERT_TRUE(wait_for_output(scan, "sheet-001-back.png  ")) << slurp(scan.out) << slurp(scan.err);
    kill(scan.pid, SIGKILL);
    EXPECT_EQ(exit_code(scan.pid), 128 + SIGKILL);
    int whole = 0;
    for (const std::string& f : out_files()) {
        if (f.size() > 5 && f.compare(f.size() - 5, 5, ".part") == 0) continue;
        const Png p = load(f);
        EXPECT_EQ(p.width, 2550u) << f;
        EXPECT_EQ(p.height, 3300u) << f;
        ++whole;
    }
    EXPECT_GE(whole, 2);
}
#endif

}  // namespace
