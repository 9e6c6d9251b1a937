// The scan engine's page flow against the simulated scanner: geometry,
// colour channels and mirroring of simplex and duplex sheets, a continuous
// batch without a lost or repeated line, and the paper faults.
#include "scan_engine_fixture.h"

#include <cmath>

using namespace enginetest;

namespace {

// A face that prints, on every row of the sheet, that row's number and the
// sheet's number in black and white blocks of 1/15 inch, so every delivered
// line says where on which sheet it came from.
class RowCodeFace : public simulator::Face {
public:
    explicit RowCodeFace(int sheet) : sheet_(sheet) {}
    simulator::Rgb at(double x_in, double y_in) const override {
        const int block = int(std::floor(x_in * 15.0)) - 15;  // blocks start an inch in
        if (block < 0 || block >= kBits + 4) return {simulator::kPaperWhite, simulator::kPaperWhite, simulator::kPaperWhite};
        const int row = int(std::floor(y_in * 300.0));
        const int value = block < kBits ? (row >> block) & 1 : (sheet_ >> (block - kBits)) & 1;
        const double rho = value ? simulator::kInkBlack : simulator::kPaperWhite;
        return {rho, rho, rho};
    }
    static constexpr int kBits = 13;

private:
    int sheet_;
};

// Reads the row and sheet numbers back from a 300 dpi gray or colour line.
struct Decoded {
    int row;
    int sheet;
};
Decoded Decode(const SideImage& img, DWORD y, DWORD left_px) {
    auto dark = [&](int block) {
        const DWORD x = left_px + DWORD(300 + block * 20 + 10);
        return img.pixel(x, y)[0] < 80;
    };
    Decoded d{0, 0};
    for (int b = 0; b < RowCodeFace::kBits; ++b) d.row |= dark(b) ? 1 << b : 0;
    for (int b = 0; b < 4; ++b) d.sheet |= dark(RowCodeFace::kBits + b) ? 1 << b : 0;
    return d;
}

// The left edge of a sheet of the given width, centred on the path.
DWORD SheetLeft(DWORD pixels, DWORD xres, double width_in) {
    return DWORD(std::lround(pixels / 2.0 - width_in * xres / 2.0));
}

bool Dark(const BYTE* px, DWORD bpp) {
    int sum = 0;
    for (DWORD i = 0; i < bpp; ++i) sum += px[i];
    return sum / int(bpp) < 70;
}

struct GeometryCase {
    DWORD method, mode, xres, yres;
};

class PageGeometry : public ScanEngineTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(PageGeometry, ChartLandsWhereItBelongsOnEverySide) {
    const GeometryCase c = GetParam();
    scanner_->load_tray({simulator::chart_sheet()});
    PageRequest r;
    r.method = c.method;
    r.mode = c.mode;
    r.xres = c.xres;
    r.yres = c.yres;
    SideImage front, back;
    ASSERT_TRUE(ScanSheet(r, &front, &back)) << codes(*engine_).text;
    const DWORD W = front.width;
    const double sx = c.xres, sy = c.yres;
    const DWORD left = SheetLeft(W, c.xres, 8.5);
    // The page ends with the 11-inch sheet, to within a line.
    EXPECT_NEAR(double(front.lines()), 11.0 * sy, 2.0);
    // The mark square: its centre is dark, the same spot across the sheet
    // (where a mirrored image would put it) is not.
    const DWORD my = DWORD((1.0 / 6 + 1.0 / 6) * sy);
    const DWORD mx = left + DWORD((1.0 / 6 + 1.0 / 6) * sx);
    const DWORD mirrored = W - 1 - mx;
    EXPECT_TRUE(Dark(front.pixel(mx, my), front.bpp));
    EXPECT_FALSE(Dark(front.pixel(mirrored, my), front.bpp));
    EXPECT_FALSE(Dark(front.pixel(mx, DWORD(1.0 * sy) + 20), front.bpp));
    if (c.mode == kColor) {
        // Patches: red, green and blue each bright in its own channel only.
        const DWORD py = DWORD(2.25 * sy);
        const double lefts[3] = {1.0, 2.0, 3.0};
        for (int ch = 0; ch < 3; ++ch) {
            const BYTE* px = front.pixel(left + DWORD((lefts[ch] + 0.25) * sx), py);
            for (int other = 0; other < 3; ++other) {
                if (other == ch)
                    EXPECT_GT(px[other], 90) << "patch " << ch << " channel " << other;
                else
                    EXPECT_LT(px[other], 60) << "patch " << ch << " channel " << other;
            }
        }
    }
    if (c.method == kDuplex) {
        ASSERT_EQ(back.lines(), front.lines());
        // The back's square sits at the top right as a reader of the back sees it.
        EXPECT_TRUE(Dark(back.pixel(mirrored, my), back.bpp));
        EXPECT_FALSE(Dark(back.pixel(mx, my), back.bpp));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, PageGeometry,
    ::testing::Values(GeometryCase{kSimplexDown, kColor, 300, 300}, GeometryCase{kSimplexDown, kGray, 300, 300},
                      GeometryCase{kDuplex, kColor, 300, 300}, GeometryCase{kDuplex, kGray, 300, 200},
                      GeometryCase{kSimplexDown, kColor, 300, 200}, GeometryCase{kDuplex, kColor, 600, 600},
                      GeometryCase{kSimplexDown, kGray, 600, 600}));

TEST_F(ScanEngineTest, ContinuousDuplexBatchDeliversEveryLineOnceInOrder) {
    constexpr int kSheets = 4;
    std::vector<simulator::Sheet> sheets;
    for (int i = 0; i < kSheets; ++i) {
        simulator::Sheet s;
        s.width_in = 8.5;
        s.length_in = 5.0;
        s.front = std::make_shared<RowCodeFace>(i + 1);
        s.back = std::make_shared<RowCodeFace>(i + 9);
        sheets.push_back(s);
    }
    scanner_->load_tray(sheets);
    PageRequest r;
    r.method = kDuplex;
    r.mode = kGray;
    r.continuous = TRUE;
    BYTE present = 0;
    DWORD source = 0;
    ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source)) << codes(*engine_).text;
    ASSERT_EQ(present, 1);
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(Prepare(p, r)) << codes(*engine_).text;
    int scanned = 0;
    for (;;) {
        ASSERT_TRUE(engine_->SCAN_StartScan()) << codes(*engine_).text;
        SideImage front, back;
        ASSERT_TRUE(ReadSide(&front, 50000)) << codes(*engine_).text;
        ASSERT_TRUE(ReadSide(&back, 70000)) << codes(*engine_).text;
        ASSERT_TRUE(engine_->SCAN_EndPage(FALSE, FALSE)) << codes(*engine_).text;
        ++scanned;
        const DWORD left = SheetLeft(front.width, 300, 8.5);
        for (const SideImage* side : {&front, &back}) {
            const int sheet = side == &front ? scanned : scanned + 8;
            ASSERT_NEAR(double(side->lines()), 1500.0, 1.0);
            // The engine turns the back the right way round, so both faces
            // decode the same way.
            for (DWORD y = 0; y < side->lines(); ++y) {
                const Decoded d = Decode(*side, y, left);
                ASSERT_EQ(d.sheet, sheet) << "line " << y;
                ASSERT_EQ(d.row, int(y)) << "sheet " << sheet << " line " << y;
            }
        }
        ASSERT_TRUE(engine_->IsBatchRunning());
        ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source)) << codes(*engine_).text;
        if (!present) break;
        ASSERT_LT(scanned, kSheets);
    }
    EXPECT_EQ(scanned, kSheets);
    EXPECT_FALSE(engine_->IsBatchRunning());
    EXPECT_EQ(scanner_->tray_count(), 0u);
}

// An ADF eject ends once it has taken the next tray sheet to the path
// sensor; the sheet it ejects is in the output tray by then, whether its page
// ended or was stopped after one read.
TEST_F(ScanEngineTest, AnEndedOrStoppedPageLeavesOnlyTheNextSheetInThePath) {
    const struct {
        const char* name;
        BOOL stop;
    } cases[] = {{"page ended", FALSE}, {"page stopped", TRUE}};
    for (const auto& c : cases) {
        // What the case before left is taken out, as a user would.
        scanner_->set_cover_open(true);
        ASSERT_TRUE(scanner_->take_out_sheets(nullptr));
        scanner_->set_cover_open(false);
        scanner_->clear_tray();
        scanner_->load_tray({simulator::chart_sheet(), simulator::chart_sheet(), simulator::chart_sheet()});
        const size_t output_before = scanner_->output_count();
        BYTE present = 0;
        DWORD source = 0;
        ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source)) << c.name;
        ASSERT_EQ(present, 1) << c.name;
        PageRequest r;
        VU50_SCANPARAMETER p = Parameter(r);
        ASSERT_TRUE(Prepare(p, r)) << c.name;
        ASSERT_TRUE(engine_->SCAN_StartScan()) << c.name << ": " << codes(*engine_).text;
        if (c.stop) {
            std::vector<BYTE> buf(65536);
            DWORD got = 0;
            BOOL complete = FALSE, mf = FALSE;
            ASSERT_TRUE(engine_->SCAN_ReadWindow(buf.data(), DWORD(buf.size()), &got, &complete, &mf)) << c.name;
            ASSERT_FALSE(complete) << c.name;
        } else {
            SideImage front;
            ASSERT_TRUE(ReadSide(&front)) << c.name;
        }
        ASSERT_TRUE(engine_->SCAN_EndPage(c.stop, FALSE)) << c.name << ": " << codes(*engine_).text;
        EXPECT_EQ(scanner_->output_count(), output_before + 1) << c.name;
        EXPECT_EQ(scanner_->sheets_in_path(), 1u) << c.name;
        EXPECT_EQ(scanner_->tray_count(), 1u) << c.name;
        DWORD sensor = 1;
        ASSERT_TRUE(engine_->SetPaperSensorSelect(1) && engine_->ReadPaperSensor(&sensor)) << c.name;
        EXPECT_EQ(sensor, 0u) << c.name << ": the next sheet waits at the path sensor";
    }
}

TEST_F(ScanEngineTest, EmptyTrayIsNoPaper) {
    BYTE present = 7;
    DWORD source = 99;
    ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source)) << codes(*engine_).text;
    EXPECT_EQ(present, 0);
    // Starting anyway: the scan finds no sheet and reports no paper.
    PageRequest r;
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(Prepare(p, r));
    ASSERT_FALSE(engine_->SCAN_StartScan());
    const Codes c = codes(*engine_);
    EXPECT_EQ(c.s, 105);
    EXPECT_EQ(c.l, 2015u);
}

TEST_F(ScanEngineTest, SheetLongerThanThePageLimitIsAJam) {
    scanner_->load_tray({simulator::long_sheet(20.0)});
    PageRequest r;
    SideImage front, back;
    BYTE present = 0;
    DWORD source = 0;
    ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source));
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(Prepare(p, r));
    ASSERT_TRUE(engine_->SCAN_StartScan()) << codes(*engine_).text;
    EXPECT_FALSE(ReadSide(&front));
    const Codes c = codes(*engine_);
    EXPECT_EQ(c.s, 103);
    EXPECT_EQ(c.l, 2013u);
    EXPECT_EQ(c.i, 31u);
    DWORD flag = 0, port = 0;
    ASSERT_TRUE(engine_->GetJamState(&flag, &port));
    EXPECT_EQ(flag, 1u);
    EXPECT_TRUE(engine_->SCAN_EndPage(TRUE, TRUE));
}

TEST_F(ScanEngineTest, StuckSheetIsAJamAfterTheProtectionSteps) {
    // A sheet left over the path sensor that no longer moves: the watched
    // eject gives up once the motor has run the protection steps.
    PageRequest r;
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(Prepare(p, r));
    scanner_->place_sheet_in_path(simulator::chart_sheet(8.5, 3.0));
    scanner_->set_paper_stuck(true);
    EXPECT_FALSE(engine_->SCAN_EjectPaper(TRUE));
    const Codes c = codes(*engine_);
    EXPECT_EQ(c.s, 103);
    EXPECT_EQ(c.l, 2013u);
    EXPECT_EQ(c.i, 31u);
    DWORD flag = 0, port = 0;
    ASSERT_TRUE(engine_->GetJamState(&flag, &port));
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(port, 1u);
    // Once it moves again the same eject clears the path.
    scanner_->set_paper_stuck(false);
    EXPECT_TRUE(engine_->SCAN_EjectPaper(TRUE)) << codes(*engine_).text;
}

TEST_F(ScanEngineTest, CoverOpenedMidPageStopsThePage) {
    scanner_->load_tray({simulator::chart_sheet()});
    PageRequest r;
    BYTE present = 0;
    DWORD source = 0;
    ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source));
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(Prepare(p, r));
    scanner_->open_cover_after_lines(1200);
    ASSERT_TRUE(engine_->SCAN_StartScan()) << codes(*engine_).text;
    SideImage front;
    EXPECT_FALSE(ReadSide(&front));
    const Codes c = codes(*engine_);
    EXPECT_EQ(c.s, 104);
    EXPECT_EQ(c.l, 2014u);
    EXPECT_LT(front.lines(), 3300u);
    EXPECT_TRUE(engine_->SCAN_EndPage(TRUE, TRUE));
}

TEST_F(ScanEngineTest, DeviceThatStopsAnsweringFailsThePage) {
    scanner_->load_tray({simulator::chart_sheet()});
    PageRequest r;
    BYTE present = 0;
    DWORD source = 0;
    ASSERT_TRUE(engine_->SCAN_GetADFStatus(&present, &source));
    VU50_SCANPARAMETER p = Parameter(r);
    ASSERT_TRUE(Prepare(p, r));
    scanner_->unplug_after_lines(900);
    ASSERT_TRUE(engine_->SCAN_StartScan()) << codes(*engine_).text;
    SideImage front;
    EXPECT_FALSE(ReadSide(&front));
    EXPECT_NE(codes(*engine_).s, 0);
    EXPECT_TRUE(engine_->SCAN_EndPage(TRUE, TRUE));
}

}  // namespace
