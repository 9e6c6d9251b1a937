// scancli end to end: a machine root with a simulated scanner loaded with
// chart sheets, scanned simplex and duplex, colour and gray, and the PNG
// files read back for size, geometry marks and colour patches.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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
        std::vector<std::string> args{"attach-scanner", "--serial", serial, "--sheets"};
        args.insert(args.end(), sheets.begin(), sheets.end());
        const Result r = machine(args);
        ASSERT_EQ(r.code, 0) << r.err;
        attached_.push_back(serial);
    }
    Png load(const std::string& name) {
        Png p;
        EXPECT_TRUE(read_png(root_ + "/out/" + name, &p)) << name;
        return p;
    }

    std::string root_;
    std::vector<std::string> attached_;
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
            EXPECT_EQ(p->width, 2544u);                        // 8.5 inches at 300 dpi, whole bytes of 8
            EXPECT_NEAR(double(p->height), 11.0 * 300, 30);     // the letter sheet's length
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
    EXPECT_EQ(p.width, 1272u);
    EXPECT_NEAR(double(p.height), 11.0 * 150, 20);
    EXPECT_LT(mean(p, kMarkCentre - 0.05, kMarkCentre - 0.05, 0.1, 150, 0), 60);
    EXPECT_GT(mean(p, 5.0, 5.2, 0.2, 150, 0), 150);
    EXPECT_FALSE(std::filesystem::exists(root_ + "/out/sheet-002-front.png"));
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
        {{"--width", "9"}, 2, "--width takes inches"},
        {{"--frobnicate"}, 2, "bad argument"},
        {{"--serial"}, 2, "bad argument"},
        {{"--serial", "NOSUCH"}, 1, "no scanner with serial NOSUCH"},
    };
    for (const Case& c : cases) {
        const Result r = scancli(c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
