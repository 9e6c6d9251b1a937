// Scanning through the library's exports against the simulated scanner in
// this process: simplex and duplex, colour and gray, the page geometry and
// colours of the chart sheet, and the reads' page-end contract.
#include "export_fixture.h"

#include <array>

using namespace exporttest;

namespace {

// Mean of one channel over a square of the image, given in inches.
double Mean(const Image& img, double x_in, double y_in, double size_in, DWORD dpi, DWORD channel) {
    const DWORD x0 = DWORD(x_in * dpi), y0 = DWORD(y_in * dpi), n = std::max<DWORD>(1, DWORD(size_in * dpi));
    double sum = 0;
    for (DWORD y = y0; y < y0 + n; ++y)
        for (DWORD x = x0; x < x0 + n; ++x) sum += img.at(x, y)[img.bytes_per_pixel == 3 ? channel : 0];
    return sum / (double(n) * n);
}

TEST_F(ExportTest, SimplexColourScanOfAChartGivesItsMarksPatchesAndLength) {
    AttachAndCreate();
    scanner_->load_tray({simulator::chart_sheet()});
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 1u);
    const Image& img = sides[0];
    // An 11-inch sheet ends the page early: a short read, at its length.
    EXPECT_NEAR(double(img.lines()), 11.0 * 300, 30);
    using G = simulator::ChartGeometry;
    const double c = G::kMarkOffset + G::kMarkSize / 2;
    EXPECT_LT(Mean(img, c - 0.05, c - 0.05, 0.1, 300, 1), 60);              // black mark
    EXPECT_GT(Mean(img, 5.2, 5.2, 0.2, 300, 1), 150);                     // white paper
    const double py = G::kPatchTop + 0.15;
    EXPECT_GT(Mean(img, G::kRedLeft + 0.15, py, 0.2, 300, 0), Mean(img, G::kRedLeft + 0.15, py, 0.2, 300, 2) + 60);
    EXPECT_GT(Mean(img, G::kGreenLeft + 0.15, py, 0.2, 300, 1), Mean(img, G::kGreenLeft + 0.15, py, 0.2, 300, 0) + 60);
    EXPECT_GT(Mean(img, G::kBlueLeft + 0.15, py, 0.2, 300, 2), Mean(img, G::kBlueLeft + 0.15, py, 0.2, 300, 0) + 60);
}

TEST_F(ExportTest, DuplexGrayScanGivesBothFacesOfEverySheet) {
    AttachAndCreate();
    scanner_->load_tray({simulator::chart_sheet(), simulator::chart_sheet()});
    ScanRequest r;
    r.mode = 2;
    r.method = 4;
    r.dpi = 200;
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, r, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 4u);
    using G = simulator::ChartGeometry;
    const double c = G::kMarkOffset + G::kMarkSize / 2;
    for (size_t i = 0; i < sides.size(); ++i) {
        const Image& img = sides[i];
        EXPECT_EQ(img.bytes_per_pixel, 1u);
        EXPECT_NEAR(double(img.lines()), 11.0 * 200, 20) << "side " << i;
        const bool front = i % 2 == 0;
        // The front's mark is top-left, the back's top-right.
        const double left = Mean(img, c - 0.05, c - 0.05, 0.1, 200, 0);
        const double right = Mean(img, 8.5 - c - 0.05 - 0.1, c - 0.05, 0.1, 200, 0);
        if (front) EXPECT_LT(left, 60) << "side " << i;
        else EXPECT_LT(right, 60) << "side " << i;
        EXPECT_GT(front ? right : left, 150) << "side " << i;
    }
}

}  // namespace

namespace {

TEST_F(ExportTest, ASheetSkewedBeyondTheLimitEndsItsPageWithTheSkewPair) {
    AttachAndCreate();
    SCANNERABILITYEX ex{};
    ASSERT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(device_, &ex));
    ASSERT_TRUE(ex.ScannerCapability & 0x1000) << "the skew detector library SkewFix.so beside the engine";
    scanner_->load_tray({simulator::skewed_sheet(20.0)});
    ScanRequest r;
    r.mode = 2;
    SCANPARAMETER w = Window(r);
    w.ScanFlags = SCANFLAG_SKEW_DETECT;
    SKEW_PARAM skew{};
    skew.SkewTolerance = 25;
    skew.SkewLimit = 5;
    skew.SkewBackgroundLines = 150 * r.dpi / 1000;
    ASSERT_TRUE(lib_->Call0("ExtStartScanJob", device_));
    BYTE status = 0;
    ASSERT_TRUE(lib_->fn<PFN_ExtGetADFStatus>("ExtGetADFStatus")(device_, &status));
    ASSERT_TRUE(lib_->fn<PFN_ExtSetScanParameter>("ExtSetScanParameter")(device_, &w)) << lib_->last();
    ASSERT_TRUE(lib_->fn<PFN_ExtSetSkewDetectParam>("ExtSetSkewDetectParam")(device_, &skew));
    ASSERT_TRUE(lib_->Call0("ExtStartScan", device_)) << lib_->last();
    auto readEx = lib_->fn<PFN_ExtReadScanEx>("ExtReadScanEx");
    const DWORD lineBytes = w.PixelsPerLine;
    std::vector<BYTE> chunk(lineBytes * 64);
    BOOL failed = FALSE;
    for (DWORD got = 0; got < lineBytes * w.ScanLines && !failed;) {
        IO_STATUS io{};
        io.pBuffer = chunk.data();
        io.dwRequestedBytes = DWORD(chunk.size());
        if (!readEx(device_, &io)) failed = TRUE;
        else if (io.dwReturnedBytes < io.dwRequestedBytes) break;
        else got += io.dwReturnedBytes;
    }
    ASSERT_TRUE(failed);
    EXPECT_EQ(lib_->last(), (Pair{253, 2033}));
    // The failed read ended the page and the job for the caller.
    EXPECT_TRUE(lib_->Call0("ExtEndScanJob", device_));
    HMEKDEVICE opener = lib_->Open(Identity().c_str());
    EXPECT_NE(opener, nullptr);
    lib_->Close(opener);
}

// With the skew detector watching, a straight sheet scans whole on both
// sides in every mode and a skewed one ends its page with the skew pair.
TEST_F(ExportTest, TheSkewDetectorPassesStraightSheetsAndStopsSkewedOnesSimplexAndDuplex) {
    AttachAndCreate();
    SCANNERABILITYEX ex{};
    ASSERT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(device_, &ex));
    ASSERT_TRUE(ex.ScannerCapability & 0x1000) << "the skew detector library SkewFix.so beside the engine";
    struct Case {
        const char* name;
        BYTE mode, method;
        bool skewed;
    } cases[] = {
        {"straight colour simplex", 4, 1, false}, {"straight colour duplex", 4, 4, false},
        {"straight gray duplex", 2, 4, false},    {"skewed colour simplex", 4, 1, true},
        {"skewed colour duplex", 4, 4, true},
    };
    for (const Case& c : cases) {
        scanner_->load_tray({c.skewed ? simulator::skewed_sheet(20.0) : simulator::chart_sheet()});
        ScanRequest r;
        r.mode = c.mode;
        r.method = c.method;
        r.skew_limit = 13;
        std::vector<Image> sides;
        std::string problem;
        const BOOL ok = ScanTray(*lib_, device_, r, &sides, &problem);
        if (c.skewed) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(problem, "ExtReadScanEx failed with (253, 2033)") << c.name;
            // Whatever of the sheet is left goes, as the user takes it out.
            scanner_->set_cover_open(true);
            size_t taken = 0;
            scanner_->take_out_sheets(&taken);
            scanner_->set_cover_open(false);
        } else {
            ASSERT_TRUE(ok) << c.name << ": " << problem;
            ASSERT_EQ(sides.size(), c.method == 4 ? 2u : 1u) << c.name;
            for (const Image& side : sides) EXPECT_NEAR(double(side.lines()), 11.0 * 300, 30) << c.name;
        }
    }
}

TEST_F(ExportTest, TheBackgroundRasterIsScannedWithTheJobsSettingsAsColourPlanes) {
    AttachAndCreate();
    ScanRequest r;
    r.method = 4;
    SCANPARAMETER w = Window(r);
    w.BackgroundLines = 20;
    ASSERT_TRUE(lib_->Call0("ExtStartScanJob", device_));
    ASSERT_TRUE(lib_->fn<PFN_ExtSetScanParameter>("ExtSetScanParameter")(device_, &w));
    const DWORD side = DWORD(w.PixelsPerLine) * 3 * 20;
    std::vector<BYTE> raster(2 * side + 100, 0xEE);
    ASSERT_TRUE(lib_->fn<PFN_ExtGetBackgroundRaster>("ExtGetBackgroundRaster")(device_, raster.data(),
                                                                                            DWORD(raster.size())))
        << lib_->last();
    EXPECT_EQ(raster[2 * side], 0xEE);  // no more than two sides of 20 lines
    // Each line is three planes: a plane of one channel is even across.
    const DWORD px = w.PixelsPerLine;
    for (DWORD plane = 0; plane < 3; ++plane) {
        const BYTE* p = &raster[plane * px];
        EXPECT_NEAR(double(p[px / 4]), double(p[3 * px / 4]), 40.0) << plane;
    }
    EXPECT_TRUE(lib_->Call0("ExtEndScanJob", device_));
}

}  // namespace

namespace {

TEST_F(ExportTest, LineArtScanGivesBlackBitsForTheMarkAndWhiteForThePaper) {
    AttachAndCreate();
    struct Case {
        BYTE mode, pattern;
    } cases[] = {{0, 1}, {1, 3}, {1, 6}};  // threshold, halftone, error diffusion
    for (const Case& c : cases) {
        scanner_->load_tray({simulator::chart_sheet()});
        ScanRequest r;
        r.mode = c.mode;
        r.pattern = c.pattern;
        r.dpi = 300;
        std::vector<Image> sides;
        std::string problem;
        // Window() gives 1 bit per pixel for modes 0 and 1; the halftone
        // pattern comes from the window.
        ASSERT_TRUE(ScanTray(*lib_, device_, r, &sides, &problem)) << problem;
        ASSERT_EQ(sides.size(), 1u);
        const std::vector<BYTE>& bits = sides[0].data;
        const DWORD stride = DWORD(8.5 * 300) / 8 * 8 / 8;
        EXPECT_NEAR(double(bits.size() / stride), 11.0 * 300, 30);
        auto black = [&](double x_in, double y_in) {
            const DWORD x = DWORD(x_in * 300), y = DWORD(y_in * 300);
            return (bits[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1;
        };
        const double mark = (1.0 / 6.0) + (1.0 / 6.0);
        int inMark = 0, onPaper = 0;
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                inMark += black(mark - 0.05 + i * 0.01, mark - 0.05 + j * 0.01);
                onPaper += black(5.2 + i * 0.01, 5.2 + j * 0.01);
            }
        EXPECT_GT(inMark, 75) << int(c.mode);  // dithering leaves a few light dots
        EXPECT_LT(onPaper, 10) << int(c.mode);
    }
}

}  // namespace

namespace {

// The shading reference lines of a page are read the way calibration reads
// the empty path, front-feed settings included, whatever source the page
// comes from: every 16-bit read starts with the motor direction of the front
// feed, the page itself (from the feeder) with the feeder's.
TEST_F(ExportTest, ShadingReferenceOfAFeederPageIsReadWithTheFrontFeedSettings) {
    AttachAndCreate();
    scanner_->load_tray({simulator::blank_sheet()});
    scanner_->set_trace_enabled(true);
    scanner_->clear_trace();
    std::vector<Image> sides;
    std::string problem;
    ASSERT_TRUE(ScanTray(*lib_, device_, ScanRequest{}, &sides, &problem)) << problem;
    ASSERT_EQ(sides.size(), 1u);
    // Replay the register writes; at each start (MOVE) note the sample
    // width (BITSET, register 0x04 bit 6) and the motor direction (MTRREV,
    // register 0x02 bit 2).
    std::array<BYTE, 256> regs{};
    int reference_starts = 0, page_starts = 0;
    for (const simulator::TraceEntry& e : scanner_->trace()) {
        if (e.kind != simulator::RequestKind::Control || e.request_type != 0x40 || e.value != 0x83 || e.index != 0 ||
            e.result != 0)
            continue;
        for (size_t i = 0; i + 1 < e.data.size(); i += 2) {
            regs[e.data[i]] = e.data[i + 1];
            if (e.data[i] != 0x0F) continue;
            const bool bits16 = regs[0x04] & 0x40, reverse = regs[0x02] & 0x04;
            if (bits16) {
                ++reference_starts;
                EXPECT_TRUE(reverse) << "reference read " << reference_starts;
            } else {
                ++page_starts;
                EXPECT_FALSE(reverse) << "page start " << page_starts;
            }
        }
    }
    EXPECT_EQ(reference_starts, 2);  // dark, then lit
    EXPECT_GE(page_starts, 1);
}

}  // namespace

namespace {

// The chart at every resolution callers ask for, the scanner's own and the
// scaled ones: the page is the sheet's size in whole pixels and lines, its
// edges are paper (no backing at the left, nothing cut at the right), and
// the corner mark's edges lie within a pixel of where the chart prints them.
// One test per sheet size, each within its own time limit.
struct SheetSize {
    const char* name;
    double length_in;
};

class ExportEveryResolution : public ExportTest, public testing::WithParamInterface<SheetSize> {};

TEST_P(ExportEveryResolution, GivesTheSheetsExactSizeWithTheChartWhereItPrintsIt) {
    AttachAndCreate();
    using G = simulator::ChartGeometry;
    const SheetSize sheet = GetParam();
    const WORD dpis[] = {50, 75, 100, 150, 200, 240, 300, 400, 600};
    for (const WORD dpi : dpis) {
        SCOPED_TRACE(std::string(sheet.name) + " at " + std::to_string(dpi) + " dpi");
        scanner_->load_tray({simulator::chart_sheet(8.5, sheet.length_in)});
        ScanRequest r;
        r.mode = 2;
        r.method = 4;
        r.dpi = dpi;  // the window is 14 inches: the sheet's end ends the page
        std::vector<Image> sides;
        std::string problem;
        ASSERT_TRUE(ScanTray(*lib_, device_, r, &sides, &problem)) << problem;
        ASSERT_EQ(sides.size(), 2u);
        const DWORD width = WholePixels(8.5, dpi), lines = WholePixels(sheet.length_in, dpi);
        for (size_t s = 0; s < 2; ++s) {
            SCOPED_TRACE(s == 0 ? "front" : "back");
            const Image& img = sides[s];
            ASSERT_EQ(img.width, width);
            ASSERT_EQ(img.lines(), lines);
            auto px = [&](double x, double y) { return int(*img.at(DWORD(x), DWORD(y))); };
            const int paper = px(5.5 * dpi, 0.75 * dpi);
            // Mark centre: top-left on the front, top-right on the back.
            const double c = G::kMarkOffset + G::kMarkSize / 2;
            const double mark_left = s == 0 ? G::kMarkOffset : 8.5 - G::kMarkOffset - G::kMarkSize;
            const int ink = px((mark_left + G::kMarkSize / 2) * dpi, c * dpi);
            ASSERT_GT(paper, ink + 100);
            const int mid = (paper + ink) / 2;
            // Both edge columns are paper across the page.
            for (double y : {0.75, 4.5, sheet.length_in - 0.5}) {
                EXPECT_GT(px(0, y * dpi), paper - 12) << "first column at " << y << " in";
                EXPECT_GT(px(width - 1, y * dpi), paper - 12) << "last column at " << y << " in";
            }
            // The mark's edges, across and down through its centre.
            int first = -1, last = -1;
            // Searched a quarter inch either side of it, clear of the rulers.
            const DWORD from = DWORD(std::max(0.0, (mark_left - 0.25) * dpi));
            const DWORD to = std::min(width, DWORD((mark_left + G::kMarkSize + 0.25) * dpi));
            for (DWORD x = from; x < to; ++x)
                if (px(x, c * dpi) < mid) {
                    if (first < 0) first = int(x);
                    last = int(x);
                }
            EXPECT_NEAR(first, mark_left * dpi, 1.0);
            EXPECT_NEAR(last + 1, (mark_left + G::kMarkSize) * dpi, 1.0);
            int top = -1, bottom = -1;
            for (DWORD y = 0; y < DWORD(0.75 * dpi); ++y)
                if (px((mark_left + G::kMarkSize / 2) * dpi, y) < mid) {
                    if (top < 0) top = int(y);
                    bottom = int(y);
                }
            EXPECT_NEAR(top, G::kMarkOffset * dpi, 1.0);
            EXPECT_NEAR(bottom + 1, (G::kMarkOffset + G::kMarkSize) * dpi, 1.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, ExportEveryResolution,
                         testing::Values(SheetSize{"letter", 11.0}, SheetSize{"legal", 14.0}),
                         [](const testing::TestParamInfo<SheetSize>& info) { return std::string(info.param.name); });

}  // namespace
