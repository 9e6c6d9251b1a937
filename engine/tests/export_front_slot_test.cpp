// A sheet fed from the front slot, through the library's exports against the
// simulated scanner in this process: which face each sensor reads, how long
// each side is, and that the skew detector passes a straight sheet.
#include "export_fixture.h"

using namespace exporttest;

namespace {

double Mean(const Image& img, double x_in, double y_in, double size_in, DWORD dpi, DWORD channel) {
    const DWORD x0 = DWORD(x_in * dpi), y0 = DWORD(y_in * dpi), n = std::max<DWORD>(1, DWORD(size_in * dpi));
    double sum = 0;
    for (DWORD y = y0; y < y0 + n; ++y)
        for (DWORD x = x0; x < x0 + n; ++x) sum += img.at(x, y)[img.bytes_per_pixel == 3 ? channel : 0];
    return sum / (double(n) * n);
}

// Empty when the image is the chart's front (mark top-left, colour patches)
// or back (mark top-right, no patches), upright and unmirrored, and as long
// as the 11-inch sheet; otherwise what is wrong.
std::string FaceProblem(const Image& img, bool front, DWORD dpi) {
    using G = simulator::ChartGeometry;
    if (std::fabs(double(img.lines()) - 11.0 * dpi) > 15)
        return std::to_string(img.lines()) + " lines, the sheet is " + std::to_string(int(11.0 * dpi));
    const double c = G::kMarkOffset + G::kMarkSize / 2;
    const double left = Mean(img, c - 0.05, c - 0.05, 0.1, dpi, 1);
    const double right = Mean(img, 8.5 - c - 0.05, c - 0.05, 0.1, dpi, 1);
    const double dark = front ? left : right, light = front ? right : left;
    if (dark > 60 || light < 150)
        return "mark left " + std::to_string(left) + ", right " + std::to_string(right) + " (wanted the " +
               (front ? "front's" : "back's") + ")";
    const double py = G::kPatchTop + 0.15;
    const double red = Mean(img, G::kRedLeft + 0.15, py, 0.2, dpi, 0) - Mean(img, G::kRedLeft + 0.15, py, 0.2, dpi, 2);
    if (front != (red > 60)) return "red patch " + std::string(front ? "missing" : "on the back");
    // Nothing of the backing (darker than paper) above the sheet's top edge.
    if (Mean(img, 4.5, 0.0, 0.01, dpi, 1) < 215) return "the first lines are not paper";
    return {};
}

TEST_F(ExportTest, AFrontSlotSheetShowsEachFaceToTheSensorOfItsPathAtTheSheetsLength) {
    AttachAndCreate();
    SCANNERABILITYEX ex{};
    ASSERT_TRUE(lib_->fn<PFN_ExtGetScannerAbilityEx>("ExtGetScannerAbilityEx")(device_, &ex));
    ASSERT_TRUE(ex.ScannerCapability & 0x1000) << "the skew detector library SkewFix.so beside the engine";
    auto adfEx = lib_->fn<PFN_ExtGetADFStatusEx>("ExtGetADFStatusEx");
    const auto preloaded = [&] {
        ADFSTATUSEX s{sizeof(ADFSTATUSEX), 4, 0};
        return adfEx(device_, &s) && (s.dwStatus & 1) != 0;
    };
    // The faces in reading order: the down sensor meets a front-slot sheet
    // first and reads its back; the up sensor reads its front.
    struct Case {
        const char* name;
        BYTE method;
        DWORD skew_limit;
        std::vector<bool> faces;  // true: the front
    } cases[] = {
        {"duplex", 4, 0, {false, true}},
        {"duplex, skew detection on", 4, 13, {false, true}},
        {"simplex with the up sensor", 5, 0, {true}},
        {"simplex with the up sensor, skew detection on", 5, 13, {true}},
        {"simplex with the down sensor", 1, 0, {false}},
    };
    // A sheet in the tray stays there: the front slot feeds one sheet a job.
    scanner_->load_tray({simulator::chart_sheet()});
    size_t out = scanner_->output_count();
    for (const Case& c : cases) {
        ASSERT_TRUE(scanner_->load_front_slot(simulator::chart_sheet())) << c.name;
        ASSERT_TRUE(Eventually(preloaded)) << c.name << ": the front slot's sheet was not pre-loaded";
        ScanRequest r;
        r.method = c.method;
        r.skew_limit = c.skew_limit;
        std::vector<Image> sides;
        std::string problem;
        ASSERT_TRUE(ScanTray(*lib_, device_, r, &sides, &problem)) << c.name << ": " << problem;
        ASSERT_EQ(sides.size(), c.faces.size()) << c.name;
        for (size_t i = 0; i < sides.size(); ++i)
            EXPECT_EQ(FaceProblem(sides[i], c.faces[i], 300), "") << c.name << ", side " << i;
        EXPECT_FALSE(scanner_->front_slot_loaded()) << c.name;
        EXPECT_EQ(scanner_->sheets_in_path(), 0u) << c.name;
        EXPECT_EQ(scanner_->output_count(), ++out) << c.name;
        EXPECT_EQ(scanner_->tray_count(), 1u) << c.name;
        ASSERT_TRUE(Eventually([&] { return !preloaded(); })) << c.name;
    }
}

// The status thread looks at the front slot a few times a second and only
// while no job runs. A sheet put in the slot after it last looked, as the job
// starts, is still the job's sheet; and the job right after it, from the
// feeder, does not take the scanned sheet's pre-load for a sheet still there.
TEST_F(ExportTest, AFrontSlotSheetPutInAsTheJobStartsIsScannedAndTheNextJobFeedsFromTheTray) {
    AttachAndCreate();
    struct Case {
        const char* name;
        BYTE method;
        std::vector<bool> faces;  // true: the front
    } cases[] = {
        {"simplex", 5, {true}},
        {"duplex", 4, {false, true}},
    };
    size_t out = scanner_->output_count();
    for (const Case& c : cases) {
        ScanRequest r;
        r.method = c.method;
        std::vector<Image> sides;
        std::string problem;
        // A started job keeps the status thread from looking: only the job
        // itself can find the sheet.
        ASSERT_TRUE(ScanTray(*lib_, device_, r, &sides, &problem, {},
                             [&] { ASSERT_TRUE(scanner_->load_front_slot(simulator::chart_sheet())); }))
            << c.name << ": " << problem;
        ASSERT_EQ(sides.size(), c.faces.size()) << c.name << ": the front slot's sheet was not scanned";
        for (size_t i = 0; i < sides.size(); ++i)
            EXPECT_EQ(FaceProblem(sides[i], c.faces[i], 300), "") << c.name << ", side " << i;
        EXPECT_FALSE(scanner_->front_slot_loaded()) << c.name;
        EXPECT_EQ(scanner_->output_count(), ++out) << c.name;

        scanner_->load_tray({simulator::chart_sheet()});
        ScanRequest tray;
        sides.clear();
        ASSERT_TRUE(ScanTray(*lib_, device_, tray, &sides, &problem)) << c.name << ", then the tray: " << problem;
        EXPECT_EQ(sides.size(), 1u) << c.name << ", then the tray";
        EXPECT_EQ(scanner_->tray_count(), 0u) << c.name << ", then the tray";
        EXPECT_EQ(scanner_->sheets_in_path(), 0u) << c.name << ", then the tray";
        EXPECT_EQ(scanner_->output_count(), ++out) << c.name << ", then the tray";
    }
}

}  // namespace
