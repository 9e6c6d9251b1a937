// The scannersim command line and daemon against bad input and jams: fault
// arguments checked against what each fault takes, paper taken out of the
// path through the open cover, and image files whose headers declare more
// than any sheet, damaged files and a memory limit, none of which ends the
// daemon.
#include "crafted_images.h"
#include "daemon_child.h"

#include <simulator/sheet.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

// Drives a scannersim daemon from the command line with input it must refuse, and checks the exit
// code, the message and that the daemon still answers afterwards. Each test attaches a scanner
// under its own serial, sends commands that name that serial, and reads the effect back through
// status. The fixture's private root holds the daemon's files and the image files the tests write.
// A test waits until its daemon is up before the first command to it, and detaches at the end,
// where exit code 0 shows that the daemon lasted through everything before.
class ScannersimInput : public ::testing::Test {
protected:
    // The serial option goes in right after the subcommand, so {"fault", "thermal", "5"} is sent
    // as fault --serial INPUT001 thermal 5. The arguments need at least one element, and they are
    // a copy, so rows of a case table stay as written.
    simtest::Run cmd(simtest::DaemonChild& d, const std::string& serial, std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--serial", serial});
        return d.run(args);
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a later command opens it. Binary mode keeps image bytes unchanged.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(root_.path() + "/" + name, std::ios::binary) << bytes;
    }
    std::string file(const std::string& name) const { return root_.path() + "/" + name; }
    simtest::PrivateRoot root_;
};

// An empty part is found in every text, so rows that expect success and carry "" as message pass
// this check whatever stderr holds.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ScannersimInput, FaultArgumentsAreCheckedAgainstWhatEachFaultTakes) {
    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "INPUT001");
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;  // in stderr when refused
        const char* stuck;    // the paper's state afterwards
    };
    // The rows run in order on one daemon, so a fault set by one row is still set for the next.
    // The limits are tried from both sides: double-feed takes 10 and refuses 11. The last three
    // rows set the stuck sheet, release it, and set it again with the argument left out, which
    // counts as 1.
    const Case cases[] = {
        {{"fault", "thermal", "5"}, 2, "fault thermal: bad 0|1 '5' (0 or 1)", "stuck=no"},
        {{"fault", "stuck-sheet", "2"}, 2, "fault stuck-sheet: bad 0|1 '2' (0 or 1)", "stuck=no"},
        {{"fault", "stuck-sheet", "-1"}, 2, "bad 0|1 '-1'", "stuck=no"},
        {{"fault", "double-feed", "11"}, 2, "bad INCHES '11' (0 to 10)", "stuck=no"},
        {{"fault", "bogus"}, 2, "unknown fault 'bogus'", "stuck=no"},
        {{"fault", "bogus", "1"}, 2, "unknown fault 'bogus'", "stuck=no"},
        {{"fault", "empty-tray", "1"}, 2, "takes no argument", "stuck=no"},
        {{"fault"}, 2, "name a fault", "stuck=no"},
        {{"fault", "thermal", "0"}, 0, "", "stuck=no"},
        {{"fault", "thermal", "1"}, 0, "", "stuck=no"},
        {{"fault", "double-feed", "10"}, 0, "", "stuck=no"},
        {{"fault", "bad-ack", "1000"}, 0, "", "stuck=no"},
        {{"fault", "stuck-sheet", "1"}, 0, "", "stuck=yes"},
        {{"fault", "stuck-sheet", "0"}, 0, "", "stuck=no"},
        {{"fault", "stuck-sheet"}, 0, "", "stuck=yes"},
    };
    for (const auto& c : cases) {
        const auto r = cmd(daemon, "INPUT001", c.args);
        EXPECT_EQ(r.code, c.code) << c.args.back() << " " << r.err;
        EXPECT_TRUE(has(r.err, c.message)) << "stderr: " << r.err;
        // Status is read after refused rows too: stuck-sheet 2 must fail and also leave stuck=no.
        EXPECT_TRUE(has(cmd(daemon, "INPUT001", {"status"}).out, c.stuck)) << c.args.back();
    }
    EXPECT_EQ(daemon.detach(), 0);
}

TEST_F(ScannersimInput, SheetsComeOutOfThePathOnlyThroughTheOpenCover) {
    const simtest::Run help = simtest::run_scannersim(SCANNERSIM_PROGRAM, root_.path(), {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(has(help.out, "clear --serial SN")) << help.out;
    EXPECT_TRUE(has(help.out, "cover open, clear, cover close")) << help.out;

    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "INPUT002");
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    auto run = [&](std::vector<std::string> args) { return cmd(daemon, "INPUT002", std::move(args)); };
    // Two sheets in the path, one in the front slot and one in the tray give each place a count
    // that the status lines below can tell apart.
    ASSERT_EQ(run({"load", "--path", "chart", "blank"}).code, 0);
    ASSERT_EQ(run({"load", "--front", "chart"}).code, 0);
    ASSERT_EQ(run({"load", "--tray", "chart"}).code, 0);
    ASSERT_EQ(run({"fault", "stuck-sheet", "1"}).code, 0);
    std::string status = run({"status"}).out;
    EXPECT_TRUE(has(status, "tray=1 front=1 path=2")) << status;
    EXPECT_TRUE(has(status, "stuck=yes")) << status;
    EXPECT_TRUE(has(status, "2 sheet(s) in the paper path, stuck; after a jam, open the cover (scannersim cover "
                            "--serial INPUT002 open), take the sheets out (scannersim clear --serial INPUT002)"))
        << status;

    const simtest::Run closed = run({"clear"});
    EXPECT_EQ(closed.code, 1);
    EXPECT_TRUE(has(closed.err, "the cover is closed, so the paper path cannot be reached")) << closed.err;
    EXPECT_TRUE(has(run({"status"}).out, "tray=1 front=1 path=2")) << "nothing moved";
    // A surplus argument is a usage error with code 2, while the closed cover above is a refusal
    // by the running daemon with code 1.
    EXPECT_EQ(run({"clear", "now"}).code, 2);

    ASSERT_EQ(run({"cover", "open"}).code, 0);
    const simtest::Run cleared = run({"clear"});
    EXPECT_EQ(cleared.code, 0) << cleared.err;
    // Three is the two sheets in the path plus the one in the front slot; the tray sheet is not
    // taken.
    EXPECT_EQ(cleared.out, "took 3 sheet(s) out of the paper path; close the cover to go on\n");
    ASSERT_EQ(run({"cover", "close"}).code, 0);
    // The stuck state ends with the clearing itself, as no stuck-sheet 0 is sent. The sheets taken
    // out do not count as output.
    status = run({"status"}).out;
    EXPECT_TRUE(has(status, "tray=1 front=0 path=0 output=0 cover=closed")) << status;
    EXPECT_TRUE(has(status, "stuck=no")) << status;
    EXPECT_FALSE(has(status, "after a jam")) << status;
    EXPECT_EQ(daemon.detach(), 0);
}

// The daemon's peak resident memory, from its status file.
long peak_rss_kb(pid_t pid) {
    // VmHWM is the high-water mark of resident memory in kB, so memory already given back still
    // counts. The number follows the six characters of the label, and stol skips the blanks before
    // it and stops at the unit. The result is -1 when no such line can be read.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(ScannersimInput, ImagesLargerThanAnySheetAreRefusedBeforeAnythingIsAllocated) {
    using L = simulator::ImageLimits;
    // The limits are a sheet of 8.5 x 37 inches at 600 dpi: 8.5 x 600 = 5100 and 37 x 600 = 22200
    // pixels.
    EXPECT_EQ(L::kMaxSide, 22200u);
    EXPECT_EQ(L::kMaxPixels, 5100u * 22200u);
    // Each limit is tried alone: 20000 x 20000 keeps to the side limit but has 400 million pixels,
    // and 22201 x 10 has few pixels but one side too long by one. 30000 x 60000 breaks both.
    write("huge.png", simtest::png_declaring(20000, 20000));
    write("vast.png", simtest::png_declaring(30000, 60000));
    write("wide.png", simtest::png_declaring(22201, 10));
    write("huge.jpg", simtest::jpeg_declaring(20000, 20000));
    write("huge.ppm", "P6\n20000 20000\n255\nabc");
    write("huge.pgm", "P2\n30000 60000\n255\n0 0 0\n");
    // Within the limit, but far too small to hold what they declare.
    write("hollow.png", simtest::png_declaring(5100, 22200));
    // 5100 x 22200 lies exactly on both limits, so the size check passes and the missing data must
    // give the other error.
    write("hollow.ppm", "P6\n5100 22200\n255\nabc");
    write("hollow.pgm", "P2\n5100 22200\n255\n0 0 0\n");
    // A good image with its data damaged.
    std::string damaged = simtest::png_declaring(1, 1);
    // The header still declares 1 x 1, so only the changed byte can cause the refusal.
    damaged[damaged.size() - 16] ^= 0x55;
    write("damaged.png", damaged);
    EXPECT_LT(simtest::png_declaring(20000, 20000).size(), 80u);

    struct Case {
        const char* name;
        DWORD expected;
    };
    const Case cases[] = {
        {"huge.png", ERROR_NOT_SUPPORTED}, {"vast.png", ERROR_NOT_SUPPORTED}, {"wide.png", ERROR_NOT_SUPPORTED},
        {"huge.jpg", ERROR_NOT_SUPPORTED}, {"huge.ppm", ERROR_NOT_SUPPORTED}, {"huge.pgm", ERROR_NOT_SUPPORTED},
        {"hollow.png", ERROR_BAD_FORMAT},  {"hollow.ppm", ERROR_BAD_FORMAT},  {"hollow.pgm", ERROR_BAD_FORMAT},
        {"damaged.png", ERROR_BAD_FORMAT},
    };
    for (const auto& c : cases) {
        std::shared_ptr<const simulator::Face> f;
        EXPECT_EQ(simulator::load_image_face(file(c.name), 8.5, 11, &f), c.expected) << c.name;
        EXPECT_FALSE(f) << c.name;
    }

    simtest::DaemonChild daemon(SCANNERSIM_PROGRAM, root_.path(), "INPUT003");
    ASSERT_TRUE(daemon.ready()) << daemon.log();
    for (const auto& c : cases) {
        // The same files now go through the daemon, where both kinds of refusal exit with 1 and
        // only the message tells them apart.
        const auto r = cmd(daemon, "INPUT003", {"load", "--tray", file(c.name) + "@letter"});
        EXPECT_EQ(r.code, 1) << c.name;
        if (c.expected == ERROR_NOT_SUPPORTED)
            EXPECT_TRUE(has(r.err, "declares an image larger than any sheet: at most 22200 pixels a side and "
                                   "113220000 in all (8.5 x 37 in at 600 dpi"))
                << c.name << ": " << r.err;
        else
            EXPECT_TRUE(has(r.err, "is not a readable PNG, JPEG or PNM image")) << c.name << ": " << r.err;
        // Asking after every file ties a dead daemon to the image that ended it.
        ASSERT_EQ(cmd(daemon, "INPUT003", {"status"}).code, 0) << "daemon gone after " << c.name;
    }
    // Nothing the size of what they declared was ever touched.
    EXPECT_LT(peak_rss_kb(daemon.pid()), 150 * 1024);
    EXPECT_TRUE(has(cmd(daemon, "INPUT003", {"status"}).out, "tray=0"));
    EXPECT_EQ(daemon.detach(), 0);
}

TEST_F(ScannersimInput, UnderAMemoryLimitAnImageThatDoesNotFitIsAnErrorReplyAndTheDaemonServesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
#else
    // As large an image as a sheet shows: 340 MB of pixels, which the daemon
    // cannot have under a 256 MB address-space limit.
    ASSERT_TRUE(simtest::write_uniform_png(file("full.png"), 5100, 22200));
    write("vast.png", simtest::png_declaring(30000, 60000));
    // The limit is in units of 1024 bytes, so 262144 is 256 MiB, and it binds only this shell and
    // what it becomes. Through exec the daemon keeps the shell's pid, so the wait at the end gets
    // the daemon's own exit code.
    const std::string limited = "ulimit -v 262144 && exec '" + std::string(SCANNERSIM_PROGRAM) +
                                "' attach --serial INPUT004";
    const pid_t pid = simtest::spawn_program("/bin/sh", {"-c", limited}, file("limited.out"), file("limited.err"));
    ASSERT_GT(pid, 0);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--serial", "INPUT004"});
        return simtest::run_scannersim(SCANNERSIM_PROGRAM, root_.path(), args);
    };
    bool up = false;
    // Up to 500 tries with 20 ms between them allow at least ten seconds for the start; the first
    // status that succeeds ends the wait.
    for (int i = 0; i < 500 && !up; ++i) {
        up = run({"status"}).code == 0;
        if (!up) usleep(20000);
    }
    ASSERT_TRUE(up) << simtest::slurp(file("limited.err"));
    const simtest::Run vast = run({"load", "--tray", file("vast.png") + "@letter"});
    EXPECT_EQ(vast.code, 1);
    EXPECT_TRUE(has(vast.err, "larger than any sheet")) << vast.err;
    // This image is within the size limits, so unlike the one before it gets past the header check
    // and fails for lack of memory.
    const simtest::Run full = run({"load", "--tray", file("full.png") + "@8.5x37in"});
    EXPECT_EQ(full.code, 1);
    EXPECT_TRUE(has(full.err, "not enough memory to load image")) << full.err;
    // Still there, and still taking sheets.
    const simtest::Run chart = run({"load", "--tray", "chart"});
    EXPECT_EQ(chart.code, 0) << chart.err;
    // One sheet in the tray is the chart alone; neither refused image left a sheet behind.
    EXPECT_TRUE(has(run({"status"}).out, "tray=1"));
    EXPECT_EQ(run({"detach"}).code, 0);
    EXPECT_EQ(simtest::wait_exit(pid), 0);
#endif
}

}  // namespace
