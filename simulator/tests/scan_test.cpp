// Scanning at request level: stationary reads, moving reads of known sheets
// (page length, leading edge, front and back order and orientation, colour
// order), the end-count FIFO, continuous feeding, no paper, jams and a cover
// opened mid-page.
#include "chart_check.h"
#include "wire.h"

#include <platform/winerror.h>

#include <chrono>
#include <thread>

using simulator::Scanner;
using simulator::Sheet;
using simtest::decode;
using simtest::ScanPlan;
using simtest::start_scan;
using simtest::Wire;
namespace fld = simulator::fld;

namespace {

constexpr uint32_t kImage = 0x10000000;

// Reads everything the scan buffered, in the driver's chunk size.
std::vector<uint8_t> read_all(Scanner& s, Wire& w, const ScanPlan& p, uint32_t cis_lines) {
    std::vector<uint8_t> all;
    const uint32_t chunk = 150;
    for (uint32_t done = 0; done < cis_lines;) {
        const uint32_t n = std::min(chunk, cis_lines - done);
        std::vector<uint8_t> d;
        EXPECT_EQ(w.bulk_read(kImage, n * p.line_bytes(), &d), ERROR_SUCCESS) << "at line " << done;
        all.insert(all.end(), d.begin(), d.end());
        done += n;
    }
    (void)s;
    return all;
}

uint16_t end_count(Wire& w) {
    std::vector<uint8_t> d;
    EXPECT_EQ(w.bulk_read(0x1100002, 2, &d), ERROR_SUCCESS);
    return static_cast<uint16_t>(d[0] | (d[1] << 8));
}

bool buffer_empty(Wire& w) { return w.get(fld::BUFEMPTY); }
bool path_sensor_clear(Wire& w) { return w.get(fld::ADFSNR); }

}  // namespace

TEST(SimulatorStationaryRead, ReturnsTheProgrammedLinesOfBacking) {
    for (bool colour : {true, false}) {
        Scanner s;
        Wire w(s);
        ScanPlan p;
        p.colour = colour;
        p.moving = false;
        p.bits16 = true;
        p.fixed_lines = 20;
        start_scan(w, p);
        EXPECT_FALSE(buffer_empty(w));
        EXPECT_EQ(w.get(fld::SC_NUM), 0) << "no end count for a fixed read";
        const auto raw = read_all(s, w, p, p.lincnt());
        EXPECT_TRUE(buffer_empty(w));
        std::vector<uint8_t> more;
        DWORD got = 0;
        EXPECT_EQ(w.bulk_read(kImage, p.line_bytes(), &more, &got), ERROR_SEM_TIMEOUT);
        EXPECT_EQ(got, 0u);
        const auto d = decode(raw, p, {false, false});
        ASSERT_EQ(d.sides[0].size(), 20u);
        // Uniform backing: every line and pixel alike.
        const int ch = colour ? 3 : 1;
        EXPECT_EQ(d.at(0, 0, 10, 0, ch), d.at(0, 19, 2500, 0, ch));
        EXPECT_GT(d.at(0, 0, 10, 0, ch), 20000);
    }
}

TEST(SimulatorMovingRead, SimplexPageHasExactlyItsLinesFromLineZero) {
    Scanner s;
    Wire w(s);
    Sheet sheet = simulator::chart_sheet(6.0, 11.0);
    s.load_tray({sheet});
    ScanPlan p;
    start_scan(w, p);
    ASSERT_EQ(w.get(fld::SC_NUM), 1);
    const uint16_t c = end_count(w);
    EXPECT_EQ(c, 8832);  // trailing edge at the trail reference
    EXPECT_EQ(w.get(fld::SC_NUM), 0);
    const uint32_t h = (p.pstfed() + c + 2) / 3 * 3;
    ASSERT_EQ(h, 9900u);
    const auto raw = read_all(s, w, p, h);
    EXPECT_TRUE(buffer_empty(w));
    const auto d = decode(raw, p, {false, false});
    ASSERT_EQ(d.sides[0].size(), 3300u);
    // 6-inch sheet centred in the path: paper from pixel 376, 1.25 inches
    // right of where the widest sheet's left edge lies, one pixel into the
    // sensor line.
    const int left = simtest::sheet_left_px(6.0, 300);
    ASSERT_EQ(left, 376);
    auto green = [&](size_t line, int x) { return d.at(0, line, x, 1, 3); };
    const uint16_t paper = green(0, left + 500), backing = green(0, 100);
    EXPECT_GT(paper, backing + 20);
    EXPECT_EQ(green(3299, left + 500), paper);
    // The mark: rows and columns 50..149 from the sheet's corner.
    EXPECT_LT(green(50, left + 60), 40);
    EXPECT_LT(green(149, left + 149), 40);
    EXPECT_EQ(green(49, left + 60), paper);
    EXPECT_EQ(green(150, left + 60), paper);
    EXPECT_EQ(green(100, left + 49), paper);
    // Colour patches land in their own channels (red at x 1..1.5 in, y 2..2.5 in).
    const size_t row = 675;
    const int red_x = left + 375, blue_x = left + 975;
    EXPECT_EQ(d.at(0, row, red_x, 0, 3), paper);
    EXPECT_LT(d.at(0, row, red_x, 1, 3), 40);
    EXPECT_LT(d.at(0, row, red_x, 2, 3), 40);
    EXPECT_EQ(d.at(0, row, blue_x, 2, 3), paper);
    EXPECT_LT(d.at(0, row, blue_x, 0, 3), 40);
    // The sheet left the path sensor and waits for the eject.
    EXPECT_TRUE(path_sensor_clear(w));
    EXPECT_EQ(s.tray_count(), 0u);
}

TEST(SimulatorMovingRead, DuplexDeliversFrontAndBackInOrderAndOrientation) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::chart_sheet(6.0, 11.0)});
    ScanPlan p;
    p.method = 3;
    start_scan(w, p);
    const uint16_t c = end_count(w);
    EXPECT_EQ(c, 9282);
    const uint32_t h = (p.pstfed() + c + 2) / 3 * 3;
    ASSERT_EQ(h, 10350u);
    const auto raw = read_all(s, w, p, h);
    const auto d = decode(raw, p, {false, true});
    ASSERT_EQ(d.sides[0].size(), 3450u);
    const int left = simtest::sheet_left_px(6.0, 300);
    auto g = [&](int side, size_t line, int x) { return d.at(side, line, x, 1, 3); };
    // Each sensor has its own reference strip across the empty path.
    const uint16_t backing = g(0, 0, 100), back_backing = g(1, 0, 100);
    // Front: the sensor gap puts its leading edge on line 150.
    EXPECT_EQ(g(0, 149, left + 500), backing);
    EXPECT_GT(g(0, 150, left + 500), backing + 20);
    EXPECT_LT(g(0, 150 + 60, left + 60), 40);
    // Back: leading edge on line 0, page over after 3300 lines; its mark is
    // at the top right as a reader of that side sees it.
    EXPECT_GT(g(1, 0, left + 500), back_backing + 20);
    EXPECT_EQ(g(1, 3300, left + 500), back_backing);
    const int w_px = 1800;
    EXPECT_LT(g(1, 60, left + w_px - 60), 40);
    EXPECT_GT(g(1, 60, left + 60), back_backing);
    EXPECT_LT(g(0, 150 + 60, left + 60), 40);
    EXPECT_GT(g(0, 150 + 60, left + w_px - 60), backing);
}

// A sheet from the front slot goes in face up, top first, with the motor
// backwards: the down sensor (168/300 inch in) meets it first and reads its
// back, the up sensor (312 in) its front, both mirrored as the driver's
// front-feed sensor select undoes. Each side holds the whole sheet from its
// first line, the down sensor's exactly; and an eject forwards hands the
// sheet back out of the slot, one backwards carries it out at the back.
TEST(SimulatorMovingRead, AFrontSlotSheetShowsItsBackToTheDownSensorAndItsFrontToTheUpOne) {
    struct Case {
        const char* name;
        int method;
        uint16_t end_count;
        uint32_t lines;
        std::vector<bool> front;  // per side: the sheet's front
        std::vector<size_t> top;  // per side: the line of the sheet's top edge
    } cases[] = {
        // Trailing edge 57/300 inch short of the slot's reference when the
        // count is taken: (3300 - 57 - 168) x 3.
        {"duplex", 3, 9225, 10368, {false, true}, {0, 144}},
        // The up sensor alone: its own reference, 69 short: (3300 - 69 - 312) x 3.
        {"simplex up", 2, 8757, 9900, {true}, {0}},
        {"simplex down", 1, 9225, 9900, {false}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scanner s;
        Wire w(s);
        s.load_tray({simulator::chart_sheet(6.0, 11.0)});
        ASSERT_TRUE(s.load_front_slot(simulator::chart_sheet(6.0, 11.0)));
        ScanPlan p;
        p.method = c.method;
        p.front_feed = true;
        start_scan(w, p);
        ASSERT_EQ(w.get(fld::SC_NUM), 1);
        EXPECT_EQ(end_count(w), c.end_count);
        const uint32_t h = (p.pstfed() + c.end_count + 2) / 3 * 3;
        ASSERT_EQ(h, c.lines);
        EXPECT_FALSE(s.front_slot_loaded());
        EXPECT_EQ(s.sheets_in_path(), 1u);
        EXPECT_EQ(s.tray_count(), 1u) << "nothing is picked from the tray";
        const std::array<bool, 2> mirror{p.method == 2 ? false : true, false};
        const auto d = decode(read_all(s, w, p, h), p, mirror);
        const int left = simtest::sheet_left_px(6.0, 300), w_px = 1800;
        for (size_t side = 0; side < c.front.size(); ++side) {
            SCOPED_TRACE("side " + std::to_string(side));
            auto g = [&](size_t line, int x, int ch = 1) { return d.at(int(side), line, x, ch, 3); };
            const size_t top = c.top[side];
            const uint16_t backing = g(0, 100), paper = g(top + 500, left + 500);
            EXPECT_GT(paper, backing + 20);
            if (top > 0) {
                EXPECT_EQ(g(top - 1, left + 500), backing);
            }
            EXPECT_EQ(g(top, left + 500), paper);
            ASSERT_EQ(d.sides[side].size(), size_t(c.lines / 3));
            EXPECT_EQ(g(top + 3299, left + 500), paper);
            if (top + 3300 < d.sides[side].size()) {
                EXPECT_EQ(g(top + 3300, left + 500), backing);
            }
            // The front's mark is top-left with the colour patches below it;
            // the back's mark top-right, and no patches.
            const bool front = c.front[side];
            EXPECT_LT(g(top + 60, front ? left + 60 : left + w_px - 60), 40);
            EXPECT_EQ(g(top + 60, front ? left + w_px - 60 : left + 60), paper);
            const uint16_t red_patch_green = g(top + 675, left + 375);
            if (front) {
                EXPECT_LT(red_patch_green, 40);
            } else {
                EXPECT_EQ(red_patch_green, paper);
            }
        }
        w.set(fld::SCAN, 0);
        w.port(3, 3);
        if (c.method != 1) {
            // The driver hands the sheet back out of the slot with the motor
            // forwards.
            w.set(fld::FEEDL, 2000);
            w.set(fld::MTRPWR.reg, 0x10);
            w.set(fld::MOVE, 0xFF);
        } else {
            // Or, asked to eject through the back, takes it on backwards
            // until the slot's sensor is clear, and then a feed length more.
            w.port(2, 0);
            w.set(fld::FEEDL, 0xFFFFF);
            w.set(fld::MTRPWR.reg, 0x14);
            w.set(fld::MOVE, 0xFF);
            EXPECT_TRUE(path_sensor_clear(w));
            w.set(fld::FEEDL, 6000);
        }
        EXPECT_EQ(s.sheets_in_path(), 0u);
        EXPECT_EQ(s.output_count(), 1u);
        EXPECT_EQ(s.tray_count(), 1u);
    }
}

// The sensors report the mean over each pixel's footprint: a 2/300-inch
// ruler across the sheet spans 1 1/3 lines at 200 lines per inch and 2 at
// 300, and the darkness it adds over the lines it touches is its width in
// lines, however it falls on them (a point sample sees whole lines or none).
TEST(SimulatorMovingRead, AThinRulerDarkensTheLinesItCoversByItsShare) {
    for (const int yres : {200, 300}) {
        SCOPED_TRACE(std::to_string(yres) + " lines per inch");
        Scanner s;
        Wire w(s);
        s.load_tray({simulator::chart_sheet(8.5, 2.0)});
        ScanPlan p;
        p.colour = false;
        p.yres = yres;
        start_scan(w, p);
        const uint16_t c = end_count(w);
        const auto d = decode(read_all(s, w, p, c + p.pstfed()), p, {false, false});
        ASSERT_EQ(d.sides[0].size(), static_cast<size_t>(2 * yres));
        // All in the first sensor segment: the mark at x 1/3 inch, paper and
        // the ruler at x 7/3 inches.
        auto v = [&](double y_in, int x) { return d.at(0, static_cast<size_t>(y_in * yres), x, 0, 1); };
        const double paper = v(0.3, 700), ink = v(1.0 / 3, 100);
        ASSERT_GT(paper, ink + 100);
        double spent = 0;
        for (int row = yres - 3; row < yres + 4; ++row) spent += paper - d.at(0, row, 700, 0, 1);
        EXPECT_NEAR(spent / (paper - ink), simulator::ChartGeometry::kRulerWidth * yres, 0.05);
    }
}

// A sheet's cut side edges shade the backing beside them in a line about
// 1/300 inch wide, on both faces, straight or skewed and whatever is printed
// by the edge, so that the edge shows where the print is as grey as the
// backing (a full-bleed photo).
TEST(SimulatorMovingRead, ASheetsSideEdgesShadeTheBackingBesideThem) {
    struct Case {
        const char* name;
        Sheet sheet;
        bool colour;
        int method, xres;
        size_t line;        // an image line with both side edges on it
        int min_px, max_px;  // width of the shadow across the line
    } cases[] = {
        {"full-bleed photo, gray 300", simulator::photo_sheet(8.5, 2.0), false, 1, 300, 300, 1, 1},
        {"blank, colour 600 duplex", simulator::blank_sheet(6.0, 2.0), true, 3, 600, 400, 2, 2},
        {"skewed 10 degrees, gray 300", simulator::skewed_sheet(10, 4, 6), false, 1, 300, 1000, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scanner s;
        Wire w(s);
        s.load_tray({c.sheet});
        ScanPlan p;
        p.colour = c.colour;
        p.method = c.method;
        p.xres = c.xres;
        start_scan(w, p);
        const uint32_t lines = (c.line + 1) * p.L();
        const auto d = decode(read_all(s, w, p, lines), p, {false, c.method == 3});
        const int channels = c.colour ? 3 : 1;
        for (int side = 0; side < p.sides(); ++side) {
            auto v = [&](int x) { return d.at(side, c.line, x, channels == 3 ? 1 : 0, channels); };
            const uint16_t backing = v(d.width - 1);
            // From each end inwards: backing, then the shadow, then the sheet.
            int shadow_at[2] = {-1, -1};
            for (int end = 0; end < 2; ++end) {
                const int step = end == 0 ? 1 : -1;
                int x = end == 0 ? 0 : d.width - 1;
                while (x >= 0 && x < d.width && v(x) == backing) x += step;
                shadow_at[end] = x;
                int width = 0;
                while (x >= 0 && x < d.width && v(x) < backing * 2 / 3) x += step, ++width;
                EXPECT_GE(width, c.min_px) << "side " << side << (end ? ", right" : ", left") << " edge at " << x;
                EXPECT_LE(width, c.max_px) << "side " << side << (end ? ", right" : ", left") << " edge at " << x;
            }
            if (c.xres == 300 && c.sheet.skew_deg == 0) {
                const int left = simtest::sheet_left_px(c.sheet.width_in, 300);
                EXPECT_EQ(shadow_at[0], left - 1);
                EXPECT_EQ(shadow_at[1], left + static_cast<int>(c.sheet.width_in * 300));
            }
        }
    }
}

TEST(SimulatorMovingRead, GrayAt300By200EndsOnTheExpectedLine) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(8.0, 11.0)});
    ScanPlan p;
    p.colour = false;
    p.yres = 200;
    start_scan(w, p);
    const uint16_t c = end_count(w);
    EXPECT_EQ(c, 1963);
    EXPECT_EQ(c + p.pstfed(), 2200u);  // 11 inches at 200 lines per inch
}

TEST(SimulatorMovingRead, SixHundredDpiSixteenBitLinesHaveTheWideLayout) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(4.0, 2.0)});
    ScanPlan p;
    p.xres = p.yres = 600;
    p.bits16 = true;
    start_scan(w, p);
    const uint16_t c = end_count(w);
    const uint32_t h = (p.pstfed() + c + 2) / 3 * 3;
    EXPECT_EQ(h / 3, 1200u);  // 2 inches at 600 dpi
    std::vector<uint8_t> d;
    ASSERT_EQ(w.bulk_read(kImage, 3 * p.line_bytes(), &d), ERROR_SUCCESS);
    EXPECT_EQ(p.line_bytes(), 1872u * 6);
    const auto dec = decode(d, p, {false, false});
    ASSERT_EQ(dec.width, 5107);
    EXPECT_GT(dec.at(0, 0, 2553, 1, 3), dec.at(0, 0, 10, 1, 3));  // paper in the middle, backing at the edge
}

TEST(SimulatorMovingRead, EndCountsQueueForContinuousFeeding) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(6.0, 5.0), simulator::blank_sheet(6.0, 7.0)});
    ScanPlan p;
    p.continuous = true;
    start_scan(w, p);
    std::vector<uint32_t> pages;
    for (int page = 0; page < 2; ++page) {
        ASSERT_FALSE(buffer_empty(w)) << page;
        ASSERT_EQ(w.get(fld::SC_NUM), 1);
        const uint16_t c = end_count(w);
        const uint32_t h = (p.pstfed() + c + 2) / 3 * 3;
        read_all(s, w, p, h);
        pages.push_back(h / 3);
    }
    EXPECT_EQ(pages, (std::vector<uint32_t>{1500, 2100}));
    // Tray empty: the next sheet never comes, and the feed that looked for it
    // carried the last one out, so no paper is left in the path.
    EXPECT_TRUE(buffer_empty(w));
    EXPECT_TRUE(w.get(fld::DOCJAM));
    EXPECT_EQ(s.sheets_in_path(), 0u);
    EXPECT_EQ(s.output_count(), 2u);
}

// A sheet too long for the scan length fills it; the feeder that then finds
// the tray empty starts a scan of no lines, so the counter no longer shows
// the length reached and the empty tray reads as such, not as a sheet that
// is still running.
TEST(SimulatorMovingRead, EmptyTrayAfterASheetBeyondTheScanLengthIsNoPaper) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(8.5, 15.5)});
    ScanPlan p;
    p.continuous = true;
    start_scan(w, p);
    ASSERT_EQ(w.get(fld::SC_NUM), 0);
    ASSERT_EQ(w.get(fld::SCANCNT), p.scanlen());
    read_all(s, w, p, p.lincnt());
    EXPECT_TRUE(buffer_empty(w));  // the controller looks for the next sheet
    EXPECT_EQ(s.sheets_in_path(), 0u);
    EXPECT_TRUE(w.get(fld::DOCJAM));
    EXPECT_NE(w.get(fld::SCANCNT), w.get(fld::SCANLEN));
}

TEST(SimulatorMovingRead, ClearLineCountEmptiesTheEndCountFifo) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(6.0, 5.0)});
    ScanPlan p;
    start_scan(w, p);
    EXPECT_EQ(s.end_counts_pending(), 1u);
    EXPECT_GT(w.get(fld::SCANCNT), 0u);
    w.set(fld::CLRLNCNT.reg, 0x01);
    EXPECT_EQ(w.get(fld::SC_NUM), 0);
    EXPECT_EQ(w.get(fld::SCANCNT), 0u);
    // An empty FIFO answers 0.
    EXPECT_EQ(end_count(w), 0);
}

TEST(SimulatorPaperFaults, EmptyTraySetsDocumentJam) {
    Scanner s;
    Wire w(s);
    ScanPlan p;
    start_scan(w, p);
    EXPECT_TRUE(w.get(fld::DOCJAM));
    EXPECT_TRUE(buffer_empty(w));
    EXPECT_NE(w.get(fld::SCANCNT), w.get(fld::SCANLEN));
    w.set(fld::CLRDOCJM.reg, 0x02);
    EXPECT_FALSE(w.get(fld::DOCJAM));
}

TEST(SimulatorPaperFaults, LongSheetRunsToTheLineCountWithoutAnEnd) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::double_feed(simulator::blank_sheet(), simulator::blank_sheet(), 3.0)});
    ScanPlan p;
    start_scan(w, p);
    EXPECT_EQ(w.get(fld::SC_NUM), 0);
    EXPECT_EQ(w.get(fld::SCANCNT), w.get(fld::SCANLEN));  // scan length reached
    EXPECT_FALSE(path_sensor_clear(w));
}

TEST(SimulatorPaperFaults, StuckSheetNeverClearsTheSensorWhileStepsCount) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(6.0, 5.0)});
    ScanPlan p;
    start_scan(w, p);
    read_all(s, w, p, (p.pstfed() + end_count(w) + 2) / 3 * 3);
    w.set(fld::SCAN, 0);
    // Watched eject of a sheet that no longer moves: each poll steps the
    // motor, the sensor stays covered.
    s.place_sheet_in_path(simulator::blank_sheet());
    s.set_paper_stuck(true);
    w.port(3, 3);
    w.set(fld::FEEDL, 0xFFFFF);
    w.set(fld::CLRMCNT.reg, 0x04);
    w.set(fld::MTRPWR, 1);
    w.set(fld::MOVE, 0xFF);
    uint32_t last = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(path_sensor_clear(w));
        EXPECT_TRUE(w.get(fld::MOTORENB));  // motor running
        const uint32_t fed = w.get(fld::FEDCNT);
        EXPECT_GT(fed, last);
        last = fed;
    }
    w.set(fld::FEEDL, 0);
    EXPECT_FALSE(w.get(fld::MOTORENB));
}

TEST(SimulatorPaperFaults, ASheetStoppedMidPageStaysOverTheSensorWhereItsLinesBroughtIt) {
    // The page's stream is made when the scan starts; a sheet that sticks,
    // or whose cover opens, after 300 of its lines were read has moved only
    // that far, so the sensor still sees it once the page is read, while one
    // that kept moving has left the sensor clear. A scan switched off after
    // those lines (its reader gone) stops the sheet there too.
    enum class Stop { None, Stuck, Cover, ScanOff };
    for (const Stop stop : {Stop::None, Stop::Stuck, Stop::Cover, Stop::ScanOff}) {
        SCOPED_TRACE(int(stop));
        Scanner s;
        Wire w(s);
        s.load_tray({simulator::blank_sheet(6.0, 11.0)});
        if (stop == Stop::Cover) s.open_cover_after_lines(300);
        ScanPlan p;
        start_scan(w, p);
        const uint32_t h = (p.pstfed() + end_count(w) + 2) / 3 * 3;
        std::vector<uint8_t> d;
        ASSERT_EQ(w.bulk_read(kImage, 300 * p.line_bytes(), &d), ERROR_SUCCESS);
        if (stop == Stop::Stuck) s.set_paper_stuck(true);
        if (stop != Stop::ScanOff) read_all(s, w, p, h - 300);
        w.set(fld::SCAN, 0);
        EXPECT_EQ(path_sensor_clear(w), stop == Stop::None);
        EXPECT_EQ(s.sheets_in_path(), 1u);
    }
}

// Two short sheets in the tray, the first one's page read whole.
void read_first_of_two(Scanner& s, Wire& w) {
    s.load_tray({simulator::blank_sheet(6.0, 5.0), simulator::blank_sheet(6.0, 5.0)});
    ScanPlan p;
    start_scan(w, p);
    read_all(s, w, p, (p.pstfed() + end_count(w) + 2) / 3 * 3);
    w.set(fld::SCAN, 0);
}

TEST(SimulatorPaperFaults, WatchedEjectClearsTheSensorAndStagesTheNextSheet) {
    Scanner s;
    Wire w(s);
    read_first_of_two(s, w);
    w.port(3, 3);
    w.set(fld::FEEDL, 0xFFFFF);
    w.set(fld::MTRPWR, 1);
    w.set(fld::MOVE, 0xFF);
    EXPECT_TRUE(path_sensor_clear(w));
    // Sensor clear: finish with a pick-to-sensor feed.
    w.port(3, 1);
    w.set(fld::FEEDL, 6000);
    EXPECT_FALSE(w.get(fld::MOTORENB));
    EXPECT_FALSE(path_sensor_clear(w));  // the next sheet waits at the sensor
    EXPECT_EQ(s.tray_count(), 0u);
    EXPECT_EQ(s.output_count(), 1u);
}

// A sheet that sticks once its trailing edge has passed the path sensor
// leaves the sensor clear; the next pick takes the top tray sheet up to the
// sensor, where it runs up against the stuck one and stays, covering it.
TEST(SimulatorPaperFaults, TheNextSheetRunsUpAgainstOneStuckPastTheSensor) {
    Scanner s;
    Wire w(s);
    read_first_of_two(s, w);
    ASSERT_TRUE(path_sensor_clear(w));
    s.set_paper_stuck(true);
    for (int feed = 0; feed < 2; ++feed) {
        SCOPED_TRACE(feed);
        w.port(3, 1);
        w.set(fld::FEEDL, 6000);
        w.set(fld::CLRMCNT.reg, 0x04);
        w.set(fld::MTRPWR, 1);
        w.set(fld::MOVE, 0xFF);
        EXPECT_FALSE(path_sensor_clear(w));
        EXPECT_EQ(s.tray_count(), 0u);
        EXPECT_EQ(s.sheets_in_path(), 2u);
        EXPECT_EQ(s.output_count(), 0u);
    }
}

// A sheet a pick took only to the path sensor goes back onto the tray when
// the pick roller turns backwards a pick's travel; a sheet that went
// further in, or one that is stuck, does not.
TEST(SimulatorFeed, ReversePickTurnsAStagedSheetBackIntoTheTray) {
    auto reverse_pick = [](Wire& w, uint32_t steps) {
        w.port(3, 1);
        w.set(fld::FEEDL, steps);
        w.set(fld::MTRREV, 1);
        w.set(fld::MTRPWR, 1);
        w.set(fld::MOVE, 0xFF);
        w.set(fld::MTRREV, 0);
    };
    auto pull_in = [](Wire& w) {
        w.port(3, 1);
        w.set(fld::FEEDL, 6000);
        w.set(fld::MTRPWR, 1);
        w.set(fld::MOVE, 0xFF);
    };
    const struct {
        const char* what;
        bool stuck;
        uint32_t steps;
        bool returned;
    } cases[] = {
        {"a pick's travel", false, 1200, true},
        {"less than a pick's travel", false, 600, false},
        {"a stuck sheet", true, 1200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scanner s;
        Wire w(s);
        s.load_tray({simulator::blank_sheet(), simulator::blank_sheet()});
        w.port(2, 1);
        pull_in(w);
        ASSERT_FALSE(path_sensor_clear(w));
        ASSERT_EQ(s.tray_count(), 1u);
        s.set_paper_stuck(c.stuck);
        reverse_pick(w, c.steps);
        EXPECT_EQ(path_sensor_clear(w), c.returned);
        EXPECT_EQ(s.tray_count(), c.returned ? 2u : 1u);
        EXPECT_EQ(s.sheets_in_path(), c.returned ? 0u : 1u);
    }
    // A sheet that was scanned is past the sensor's pick position: a reverse
    // pick leaves it where it is.
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(6.0, 5.0)});
    ScanPlan p;
    start_scan(w, p);
    read_all(s, w, p, (p.pstfed() + end_count(w) + 2) / 3 * 3);
    w.set(fld::SCAN, 0);
    reverse_pick(w, 1200);
    EXPECT_EQ(s.tray_count(), 0u);
    EXPECT_EQ(s.sheets_in_path(), 1u);
}

TEST(SimulatorPaperFaults, CoverOpensMidPage) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(6.0, 11.0)});
    s.open_cover_after_lines(300);
    ScanPlan p;
    start_scan(w, p);
    EXPECT_TRUE(w.get(fld::COVERSNR));
    std::vector<uint8_t> d;
    ASSERT_EQ(w.bulk_read(kImage, 150 * p.line_bytes(), &d), ERROR_SUCCESS);
    EXPECT_TRUE(w.get(fld::COVERSNR));
    ASSERT_EQ(w.bulk_read(kImage, 150 * p.line_bytes(), &d), ERROR_SUCCESS);
    EXPECT_FALSE(w.get(fld::COVERSNR));
    EXPECT_TRUE(s.cover_open());
}

TEST(SimulatorPaperFaults, UnplugMidScanFailsTheRest) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::blank_sheet(6.0, 11.0)});
    s.unplug_after_lines(150);
    ScanPlan p;
    start_scan(w, p);
    std::vector<uint8_t> d;
    ASSERT_EQ(w.bulk_read(kImage, 150 * p.line_bytes(), &d), ERROR_SUCCESS);
    EXPECT_EQ(w.bulk_read(kImage, 150 * p.line_bytes(), &d), ERROR_DEVICE_NOT_CONNECTED);
}

TEST(SimulatorPaperFaults, AHeldPageGivesNoMoreDataUntilTheHoldIsLiftedOrTheScannerGoes) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "lifted");
        Scanner s;
        Wire w(s);
        s.load_tray({simulator::blank_sheet(6.0, 11.0)});
        s.hold_after_lines(150);
        ScanPlan p;
        start_scan(w, p);
        std::vector<uint8_t> d;
        ASSERT_EQ(w.bulk_read(kImage, 150 * p.line_bytes(), &d), ERROR_SUCCESS);
        EXPECT_FALSE(s.holding());
        DWORD held_read = ERROR_GEN_FAILURE;
        std::vector<uint8_t> rest;
        std::thread reader([&] { held_read = w.bulk_read(kImage, 150 * p.line_bytes(), &rest); });
        while (!s.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(s.page_lines_started(), 150u);
        if (unplug)
            s.unplug();
        else
            s.hold_after_lines(-1);
        reader.join();
        EXPECT_EQ(held_read, unplug ? DWORD(ERROR_DEVICE_NOT_CONNECTED) : DWORD(ERROR_SUCCESS));
        EXPECT_FALSE(s.holding());
        if (!unplug) {
            EXPECT_EQ(s.page_lines_started(), 300u);
        }
    }
}

TEST(SimulatorPaperFaults, SheetLeftInThePathCoversTheSensorAtPowerUp) {
    Scanner s;
    Wire w(s);
    w.port(2, 1);
    EXPECT_TRUE(path_sensor_clear(w));
    s.place_sheet_in_path(simulator::blank_sheet());
    EXPECT_FALSE(path_sensor_clear(w));
    w.port(2, 0);
    EXPECT_TRUE(path_sensor_clear(w));  // front slot empty
    s.load_front_slot(simulator::blank_sheet());
    EXPECT_FALSE(path_sensor_clear(w));
}

TEST(SimulatorFeed, PullInStagesTheTopSheetOrFindsNone) {
    for (bool loaded : {true, false}) {
        Scanner s;
        Wire w(s);
        if (loaded) s.load_tray({simulator::blank_sheet()});
        w.port(2, 1);
        w.port(3, 1);
        w.set(fld::FEEDL, 6000);
        w.set(fld::CLRMCNT.reg, 0x04);
        w.set(fld::MTRPWR, 1);
        w.set(fld::MOVE, 0xFF);
        EXPECT_EQ(path_sensor_clear(w), !loaded);
        EXPECT_FALSE(w.get(fld::MOTORENB));
        EXPECT_EQ(w.get(fld::FEDCNT), loaded ? 1200u : 6000u);
    }
}

// The page's mechanics at the set-up's line period (LPERIOD 2200 pixel times
// of 200 ns): the pre-feed travel (516/300 inch at one image line, three
// sensor lines, per 1/300 inch) and then every sensor line of the page.
TEST(SimulatorScanTiming, MechanicalTimeOfAPageFollowsTheLinePeriod) {
    Scanner s;
    Wire w(s);
    s.load_tray({simulator::chart_sheet(6.0, 11.0)});
    ScanPlan p;
    start_scan(w, p);
    const simulator::ScanTiming t = s.scan_timing();
    EXPECT_TRUE(t.moving);
    EXPECT_DOUBLE_EQ(t.line_period_ns, 440000.0);
    EXPECT_EQ(t.cis_lines, 9900u);
    EXPECT_NEAR(t.mechanical_ms(), (516 * 3 + 9900) * 0.44, 1e-6);

    p.moving = false;
    start_scan(w, p);
    EXPECT_FALSE(s.scan_timing().moving);
    EXPECT_NEAR(s.scan_timing().mechanical_ms(), p.lincnt() * 0.44, 1e-6);
    // Only the moving scan is a page of the totals.
    EXPECT_EQ(s.scan_totals().pages, 1u);
    EXPECT_NEAR(s.scan_totals().mechanical_ms, t.mechanical_ms(), 1e-6);
}

// The totals add up every page's own mechanical time.
TEST(SimulatorScanTiming, TotalsSumEveryPagesMechanicalTime) {
    Scanner s;
    Wire w(s);
    EXPECT_EQ(s.scan_totals().pages, 0u);
    EXPECT_EQ(s.scan_totals().mechanical_ms, 0.0);
    const double lengths[] = {11.0, 5.0, 8.0};
    double sum = 0;
    for (double length : lengths) {
        s.load_tray({simulator::chart_sheet(6.0, length)});
        start_scan(w, ScanPlan{});
        sum += s.scan_timing().mechanical_ms();
        w.set(fld::SCAN, 0);
    }
    EXPECT_EQ(s.scan_totals().pages, 3u);
    EXPECT_NEAR(s.scan_totals().mechanical_ms, sum, 1e-6);
}
