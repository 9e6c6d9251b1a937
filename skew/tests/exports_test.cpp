// The library as the engine uses it: its exports, the handle map, the log
// file and unloading with detectors still alive.
#include "skew_library.h"
#include "synthetic_sheet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKEW_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, while Clang answers __has_feature. Should
// both branches apply, the repeated definition is identical and therefore allowed.
#define SKEW_TEST_SANITIZED 1
#endif
#ifdef SKEW_TEST_SANITIZED
// Provided by the sanitizer runtimes: bytes the program holds right now.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

namespace fs = std::filesystem;
using skewtest::SheetSpec;
using skewtest::SyntheticSheet;

// The sheets keep paper and backing further apart than this: 50 levels in gray, and at least 45 in
// each RGB channel.
constexpr DWORD kThreshold = 25;
// Largest accepted skew in degrees; it also appears as the right-hand number of the logged
// verdict.
constexpr DWORD kLimit = 13;

size_t HeapInUse() {
#ifdef SKEW_TEST_SANITIZED
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 info = mallinfo2();
    // glibc maps large blocks directly and counts them in hblkhd only, so uordblks alone could
    // miss the big column arrays.
    return info.uordblks + info.hblkhd;
#endif
}

class SkewFixTest : public ::testing::Test {
protected:
    // The lib_ member has already loaded the library when this runs, so PLATFORM_ROOT is set after
    // loading but before the first exported call. Only drive_c is created here; tests that want a
    // log add the Log folder themselves.
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/skewfix-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
        fs::create_directories(root_ / "drive_c");
        ASSERT_TRUE(lib_.loaded());
    }
    // Unloading comes first because several tests leave detectors registered and rely on it to
    // free them. The error_code overload keeps a failed cleanup from throwing.
    void TearDown() override {
        lib_.Unload();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    fs::path LogDir() const { return root_ / "drive_c" / "Log"; }
    fs::path LogFile() const { return LogDir() / "SkewFix.log"; }
    void CreateLogFolder() { fs::create_directories(LogDir()); }
    // A missing log file yields an empty string. Some tests call this while their detector is
    // still alive, so lines have to reach the file during the scan, not at release.
    std::string LogText() const {
        std::ifstream in(LogFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Creates a detector for the sheet; the background raster is discarded
    // right after, as the engine frees it.
    SKEW_HANDLE NewDetector(const SyntheticSheet& sheet, DWORD limit = kLimit, DWORD expected = 0) {
        std::vector<BYTE> backing = sheet.Backing(45);
        SKEW_DETECT_PARAMS p = sheet.Params(backing, kThreshold, limit, expected);
        // These are EXPECT checks because gtest's fatal ASSERT macros cannot be used in a function
        // that returns a value.
        EXPECT_EQ(lib_.Initialize(&p), TFSKEW_NO_ERROR);
        EXPECT_NE(p.hDetector, 0u);
        return p.hDetector;
    }

    // Starts a sheet and feeds it line by line; the 1-based line that was
    // reported skewed, or 0.
    uint32_t ScanSheet(SKEW_HANDLE h, const SyntheticSheet& sheet, uint32_t lines) {
        EXPECT_EQ(lib_.Start(h), TFSKEW_NO_ERROR);
        for (uint32_t k = 0; k < lines; ++k) {
            // Each line gets a buffer of exactly one stride that dies after the call, so the
            // detector cannot rely on earlier lines staying in memory.
            std::vector<BYTE> line = sheet.Lines(k, 1);
            int rc = lib_.ProcessScanBuffer(h, line.data(), static_cast<DWORD>(line.size()));
            // k counts from 0 and the result from 1, which leaves 0 free to mean that nothing was
            // reported. Lines after the report are not fed.
            if (rc == TFSKEW_DETECTED) return k + 1;
            EXPECT_EQ(rc, TFSKEW_NO_ERROR) << "line " << k + 1;
            if (rc != TFSKEW_NO_ERROR) return 0;
        }
        return 0;
    }

    fs::path root_;
    SkewLibrary lib_;
};

// Angles the detector logged at its decisions, in order.
std::vector<double> LoggedAngles(const std::string& log) {
    std::vector<double> angles;
    // The colon right after SKEW keeps this tag from matching the verdict lines, which continue
    // with DETECTED.
    const std::string tag = "REAL TIME SKEW: ";
    for (size_t pos = log.find(tag); pos != std::string::npos; pos = log.find(tag, pos + 1))
        angles.push_back(std::strtod(log.c_str() + pos + tag.size(), nullptr));
    return angles;
}

// Reads the measured degrees from each verdict; atoi stops at the blank, so "30 > 13" gives 30 and
// the limit is ignored.
std::vector<int> LoggedDetections(const std::string& log) {
    std::vector<int> degrees;
    const std::string tag = "REAL TIME SKEW DETECTED: ";
    for (size_t pos = log.find(tag); pos != std::string::npos; pos = log.find(tag, pos + 1))
        degrees.push_back(std::atoi(log.c_str() + pos + tag.size()));
    return degrees;
}

// ---------------------------------------------------------------------------
// Parameter blocks and handles

TEST_F(SkewFixTest, NullBlockIsInvalid) { EXPECT_EQ(lib_.Initialize(nullptr), TFSKEW_INVALID_PARAMETER); }

struct BadBlockCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the case list capture nothing.
    void (*spoil)(SKEW_DETECT_PARAMS&);
};

// gtest prints parameters through this overload; without it a failure would show the struct as raw
// bytes.
void PrintTo(const BadBlockCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from SkewFixTest.
class SkewFixBadBlock : public SkewFixTest, public ::testing::WithParamInterface<BadBlockCase> {};

TEST_P(SkewFixBadBlock, HandleIsIssuedButTheDetectorRefusesWorkUntilReleased) {
    SyntheticSheet sheet(SheetSpec{});
    std::vector<BYTE> backing = sheet.Backing(45);
    SKEW_DETECT_PARAMS p = sheet.Params(backing, kThreshold, kLimit);
    p.hDetector = 0x1234;  // stale value from an earlier page
    GetParam().spoil(p);
    // A rejected block still gets a new handle written into it, and the caller has to release that
    // handle like any other.
    EXPECT_EQ(lib_.Initialize(&p), TFSKEW_INVALID_PARAMETER);
    const SKEW_HANDLE h = p.hDetector;
    ASSERT_NE(h, 0u);
    EXPECT_NE(h, 0x1234u);
    std::vector<BYTE> line = sheet.Lines(0, 1);
    // The two error codes tell the states apart: NOT_INITIALIZED for a handle that is registered
    // but unusable, INVALID_PARAMETER once it has been released.
    EXPECT_EQ(lib_.Start(h), TFSKEW_NOT_INITIALIZED);
    EXPECT_EQ(lib_.ProcessScanBuffer(h, line.data(), static_cast<DWORD>(line.size())), TFSKEW_NOT_INITIALIZED);
    EXPECT_EQ(lib_.UnInitialize(h), TFSKEW_NO_ERROR);
    EXPECT_EQ(lib_.Start(h), TFSKEW_INVALID_PARAMETER);
}

// Each case breaks one field of a block that is otherwise accepted. The raster holds 45 x 2600 =
// 117000 bytes, so claiming 46 lines asks for 119600. RGB24 needs 3 x 2600 = 7800 bytes per line
// where the block states 2600. One background line is refused, while the unloading test below
// succeeds with two.
INSTANTIATE_TEST_SUITE_P(
    SkewFix, SkewFixBadBlock,
    ::testing::Values(
        BadBlockCase{"NullBackground", [](SKEW_DETECT_PARAMS& p) { p.pBackground = nullptr; }},
        BadBlockCase{"ZeroBackgroundBytes", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundBytes = 0; }},
        BadBlockCase{"ZeroBackgroundLines", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundLines = 0; }},
        BadBlockCase{"OneBackgroundLine", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundLines = 1; }},
        BadBlockCase{"BackgroundSmallerThanItsLines", [](SKEW_DETECT_PARAMS& p) { p.dwBackgroundLines += 1; }},
        BadBlockCase{"ZeroPixels", [](SKEW_DETECT_PARAMS& p) { p.dwPixelsPerLine = 0; }},
        BadBlockCase{"ZeroBytesPerLine", [](SKEW_DETECT_PARAMS& p) { p.dwBytesPerLine = 0; }},
        BadBlockCase{"BytesPerLineTooSmall", [](SKEW_DETECT_PARAMS& p) { p.dwPixelType = TFSKEW_PIXEL_RGB24; }},
        BadBlockCase{"UnknownPixelType", [](SKEW_DETECT_PARAMS& p) { p.dwPixelType = 7; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkewFixTest, HandlesNeverIssuedOrAlreadyReleasedAreInvalid) {
    SyntheticSheet sheet(SheetSpec{});
    SKEW_HANDLE released = NewDetector(sheet);
    SKEW_HANDLE kept = NewDetector(sheet);
    ASSERT_NE(released, kept);
    ASSERT_EQ(lib_.UnInitialize(released), TFSKEW_NO_ERROR);

    int local = 0;
    // The list mixes null, arbitrary numbers, a readable address that is no detector, a value just
    // beside a live handle and a released one. The library therefore has to look handles up and
    // must not treat them as pointers first.
    const SKEW_HANDLE bad[] = {0, 1, ~SKEW_HANDLE(0), reinterpret_cast<SKEW_HANDLE>(&local), kept + 8, released};
    std::vector<BYTE> line = sheet.Lines(0, 1);
    for (SKEW_HANDLE h : bad) {
        EXPECT_EQ(lib_.Start(h), TFSKEW_INVALID_PARAMETER) << std::hex << h;
        EXPECT_EQ(lib_.ProcessScanBuffer(h, line.data(), static_cast<DWORD>(line.size())), TFSKEW_INVALID_PARAMETER)
            << std::hex << h;
        EXPECT_EQ(lib_.UnInitialize(h), TFSKEW_INVALID_PARAMETER) << std::hex << h;
    }
    // The other detector is untouched by all of that.
    EXPECT_EQ(lib_.Start(kept), TFSKEW_NO_ERROR);
    EXPECT_EQ(lib_.UnInitialize(kept), TFSKEW_NO_ERROR);
    EXPECT_EQ(lib_.UnInitialize(kept), TFSKEW_INVALID_PARAMETER);
}

TEST_F(SkewFixTest, NullOrShortBuffersAreHandledWithoutReading) {
    SyntheticSheet sheet(SheetSpec{});
    SKEW_HANDLE h = NewDetector(sheet);
    ASSERT_EQ(lib_.Start(h), TFSKEW_NO_ERROR);
    EXPECT_EQ(lib_.ProcessScanBuffer(h, nullptr, 0), TFSKEW_NO_ERROR);
    // Length is judged before the pointer: anything shorter than a stride is ignored without
    // error, even when null, while a null buffer that claims a full stride or more is an invalid
    // parameter.
    EXPECT_EQ(lib_.ProcessScanBuffer(h, nullptr, sheet.stride() - 1), TFSKEW_NO_ERROR);
    EXPECT_EQ(lib_.ProcessScanBuffer(h, nullptr, sheet.stride()), TFSKEW_INVALID_PARAMETER);
    EXPECT_EQ(lib_.ProcessScanBuffer(h, nullptr, 0xFFFFFFFF), TFSKEW_INVALID_PARAMETER);
    // Allocated at exactly one byte less than a stride, so an address sanitizer build catches a
    // read of the missing byte.
    auto shorter = std::make_unique<BYTE[]>(sheet.stride() - 1);
    EXPECT_EQ(lib_.ProcessScanBuffer(h, shorter.get(), sheet.stride() - 1), TFSKEW_NO_ERROR);
    EXPECT_EQ(lib_.UnInitialize(h), TFSKEW_NO_ERROR);
}

TEST_F(SkewFixTest, DetectorDoesNotNeedTheCallersBlockAfterInitialize) {
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet sheet(spec);
    SKEW_HANDLE h;
    {
        // Raster and block live on the heap and are freed at the end of this scope, before the
        // first line is scanned. A detector that kept either pointer would then read freed memory.
        auto backing = std::make_unique<std::vector<BYTE>>(sheet.Backing(45));
        auto block = std::make_unique<SKEW_DETECT_PARAMS>(sheet.Params(*backing, kThreshold, kLimit));
        ASSERT_EQ(lib_.Initialize(block.get()), TFSKEW_NO_ERROR);
        h = block->hDetector;
    }
    EXPECT_EQ(ScanSheet(h, sheet, 400), 264u);
    EXPECT_EQ(lib_.UnInitialize(h), TFSKEW_NO_ERROR);
}

// ---------------------------------------------------------------------------
// Sheets

struct SheetCase {
    std::string name;
    DWORD pixel_type;
    // Positive angles move the edges towards higher columns, negative ones towards column 0.
    double degrees;         // true drift angle of both edges
    bool like_backing;      // paper indistinguishable from the backing
    DWORD expected_lines;   // 0: unknown length
    uint32_t lines;         // lines fed
    uint32_t reported_at;   // line reported skewed, 0 for never
};

void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name; }

class SkewFixSheet : public SkewFixTest, public ::testing::WithParamInterface<SheetCase> {};

SheetSpec SpecFor(const SheetCase& c) {
    SheetSpec s;
    s.pixel_type = c.pixel_type;
    s.drift = skewtest::DriftForDegrees(c.degrees);
    if (c.pixel_type == TFSKEW_PIXEL_RGB24) {
        s.backing = {170, 185, 160};
        s.paper = {235, 230, 225};
    }
    if (c.like_backing) {
        s.paper = s.backing;
        // One-bit lines ignore the colours and set bits by paper position alone, so equal colours
        // would change nothing. An empty band from 0 to 0 leaves no paper pixel at all.
        if (c.pixel_type == TFSKEW_PIXEL_1BIT) s.left = s.right = 0;
    }
    return s;
}

TEST_P(SkewFixSheet, ReportsOnlySheetsBeyondTheLimit) {
    const SheetCase& c = GetParam();
    CreateLogFolder();
    SyntheticSheet sheet(SpecFor(c));
    SKEW_HANDLE h = NewDetector(sheet, kLimit, c.expected_lines);
    EXPECT_EQ(ScanSheet(h, sheet, c.lines), c.reported_at);
    EXPECT_EQ(lib_.UnInitialize(h), TFSKEW_NO_ERROR);

    const std::string log = LogText();
    std::vector<double> angles = LoggedAngles(log);
    std::vector<int> detections = LoggedDetections(log);
    // Decisions stop where the last quarter begins. With 300 expected lines that is after 300 - 75
    // = 225, before the first possible decision at 264, so the log may hold edges but no angle.
    if (c.expected_lines != 0 && c.expected_lines - c.expected_lines / 4 <= 264) {
        EXPECT_TRUE(angles.empty()) << "no decision may fall into the last quarter of the sheet";
        return;
    }
    ASSERT_FALSE(angles.empty());
    if (c.degrees == 0 || c.like_backing) {
        // Vertical edges give no usable fit at all.
        for (double a : angles) EXPECT_EQ(a, 0.0);
        EXPECT_TRUE(detections.empty());
        return;
    }
    // The logged angle measures the edges' real drift.
    EXPECT_NEAR(angles.back(), c.degrees, 1.0);
    // The extra degree matches the tolerance above and keeps cases too near the limit out of this
    // branch. Verdicts carry the absolute angle, hence fabs on the next check.
    if (std::fabs(c.degrees) > kLimit + 1) {
        ASSERT_FALSE(detections.empty());
        EXPECT_NEAR(detections.back(), std::fabs(c.degrees), 1.0);
    } else {
        EXPECT_TRUE(detections.empty());
    }
}

std::vector<SheetCase> SheetCases() {
    std::vector<SheetCase> cases;
    const std::pair<const char*, DWORD> types[] = {
        {"Gray", TFSKEW_PIXEL_GRAY8}, {"Rgb", TFSKEW_PIXEL_RGB24}, {"OneBit", TFSKEW_PIXEL_1BIT}};
    for (const auto& entry : types) {
        const std::string name = entry.first;
        const DWORD type = entry.second;
        // Prefixes the name with the pixel type, which keeps the test names unique as gtest
        // requires; nine cases for each of three types make 27.
        auto add = [&](const char* what, double deg, bool like, DWORD expected, uint32_t lines, uint32_t at) {
            cases.push_back({name + what, type, deg, like, expected, lines, at});
        };
        add("Straight", 0, false, 0, 1500, 0);
        // Below the limit of 13 degrees, so angles are logged over 800 lines but no verdict is.
        add("Drifting8Degrees", 8, false, 0, 800, 0);
        add("Drifting20Degrees", 20, false, 0, 400, 264);
        add("Drifting30Degrees", 30, false, 0, 400, 264);
        add("Drifting45Degrees", 45, false, 0, 400, 264);
        add("DriftingLeft30Degrees", -30, false, 0, 400, 264);
        // The scan must return no detection for this angle, yet the test above still expects a
        // verdict in the log, because 55 lies beyond the limit.
        add("Steep55Degrees", 55, false, 0, 600, 0);
        add("LikeTheBacking", 0, true, 0, 800, 0);
        // More lines are fed than the block announces, which shows that passing the expected end
        // does not bring decisions back.
        add("Drifting30DegreesOnAShortSheet", 30, false, 300, 400, 0);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(SkewFix, SkewFixSheet, ::testing::ValuesIn(SheetCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(SkewFixTest, NoDecisionInTheLastQuarterOfASheetOfKnownLength) {
    // Straight for 700 lines, then running off at 35 degrees.
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(35);
    spec.drift_from = 700;
    SyntheticSheet sheet(spec);

    SKEW_HANDLE unknown_length = NewDetector(sheet, kLimit, 0);
    const uint32_t reported = ScanSheet(unknown_length, sheet, 2000);
    // 750 is where the last quarter of a 1000-line sheet begins. Reporting later than that proves
    // that only the known length can silence the second detector, not a lack of skew.
    EXPECT_GT(reported, 750u);
    EXPECT_NE(reported, 0u);

    // Created only after the first scan, so the decisions of the detector with unknown length are
    // not in the log that is counted below.
    CreateLogFolder();
    SKEW_HANDLE known_length = NewDetector(sheet, kLimit, 1000);
    EXPECT_EQ(ScanSheet(known_length, sheet, 2000), 0u);
    // Decisions at lines 264, 286, ..., 748 only.
    EXPECT_EQ(LoggedAngles(LogText()).size(), 23u);
}

// ---------------------------------------------------------------------------
// Log file

TEST_F(SkewFixTest, NothingIsLoggedWithoutTheLogFolder) {
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet sheet(spec);
    SKEW_HANDLE h = NewDetector(sheet);
    // Detection must not depend on logging: the verdict comes at the usual line although there is
    // nowhere to write it.
    EXPECT_EQ(ScanSheet(h, sheet, 400), 264u);
    EXPECT_FALSE(fs::exists(LogDir()));
    EXPECT_TRUE(fs::is_empty(root_ / "drive_c"));
}

TEST_F(SkewFixTest, LogsEachGroupsEdgesAndEachDecision) {
    CreateLogFolder();
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet sheet(spec);
    SKEW_HANDLE h = NewDetector(sheet);
    EXPECT_EQ(ScanSheet(h, sheet, 400), 264u);
    const std::string log = LogText();

    char first[128];
    // Only the length of this text matters. Each field is padded to five places, so zeros give the
    // same line length as real columns would.
    snprintf(first, sizeof first, "RealTime Skew detector: %5d .. %5d at %5d\r\n", 0, 0, 33);
    const std::string prefix = "RealTime Skew detector: ";
    ASSERT_EQ(log.compare(0, prefix.size(), prefix), 0) << log.substr(0, 80);
    EXPECT_EQ(log.find("\r\n"), strlen(first) - 2) << "fixed-width fields";
    size_t groups = 0;
    for (size_t pos = log.find(prefix); pos != std::string::npos; pos = log.find(prefix, pos + 1)) ++groups;
    EXPECT_EQ(groups, 11u);
    ASSERT_EQ(LoggedAngles(log).size(), 1u);
    const std::vector<int> detected = LoggedDetections(log);
    ASSERT_EQ(detected.size(), 1u);
    char verdict[64];
    // Built from the degrees found in the log, so the test fixes the wording and the limit but not
    // how the angle is rounded.
    snprintf(verdict, sizeof verdict, "REAL TIME SKEW DETECTED: %i > %i\r\n", detected[0], 13);
    EXPECT_NE(log.find(verdict), std::string::npos);
    EXPECT_EQ(log.size(), log.rfind(verdict) + strlen(verdict)) << "the verdict is the last line";
}

TEST_F(SkewFixTest, StraightSheetLogsItsExactEdges) {
    CreateLogFolder();
    SyntheticSheet sheet(SheetSpec{});
    SKEW_HANDLE h = NewDetector(sheet);
    EXPECT_EQ(ScanSheet(h, sheet, 44), 0u);
    // The sheet's right edge of 1500 is the first backing column, so the log must name 1499, the
    // last column of paper. Feeding 44 lines completes exactly one group.
    EXPECT_EQ(LogText(), "RealTime Skew detector:   300 ..  1499 at    33\r\n");
}

TEST_F(SkewFixTest, LogStopsGrowingAtItsCapWhileScanningGoesOn) {
    CreateLogFolder();
    const std::string first_line = "RealTime Skew detector:   300 ..  1499 at    33\r\n";
    SheetSpec spec;
    spec.drift = skewtest::DriftForDegrees(30);
    SyntheticSheet skewed(spec);
    SyntheticSheet straight(SheetSpec{});

    struct {
        size_t initial;
        size_t expected;
    } cases[] = {{511990, 511990 + first_line.size()}, {512000, 512000}, {600000, 600000}};
    for (const auto& c : cases) {
        {
            // Truncating starts each case from its own size, whatever the case before left behind.
            std::ofstream out(LogFile(), std::ios::binary | std::ios::trunc);
            out << std::string(c.initial, 'x');
        }
        SKEW_HANDLE h = NewDetector(straight);
        EXPECT_EQ(ScanSheet(h, straight, 400), 0u);
        EXPECT_EQ(fs::file_size(LogFile()), c.expected) << "starting at " << c.initial;
        // When nothing may be added the expected tail has length 0, so both sides are empty
        // strings.
        EXPECT_EQ(LogText().substr(c.initial), first_line.substr(0, c.expected - c.initial));
        SKEW_HANDLE s = NewDetector(skewed);
        EXPECT_EQ(ScanSheet(s, skewed, 400), 264u);
        EXPECT_EQ(fs::file_size(LogFile()), c.expected);
        EXPECT_EQ(lib_.UnInitialize(h), TFSKEW_NO_ERROR);
        EXPECT_EQ(lib_.UnInitialize(s), TFSKEW_NO_ERROR);
    }
}

// ---------------------------------------------------------------------------
// Several detectors, threads and unloading

TEST_F(SkewFixTest, DetectorsOnSeveralThreadsStayIndependent) {
    SheetSpec skewed_spec;
    skewed_spec.drift = skewtest::DriftForDegrees(25);
    const SyntheticSheet skewed(skewed_spec);
    const SyntheticSheet straight(SheetSpec{});
    const std::vector<BYTE> skewed_lines = skewed.Lines(0, 400);
    const std::vector<BYTE> straight_lines = straight.Lines(0, 400);

    constexpr int kThreads = 6;
    std::vector<SKEW_HANDLE> handles;
    for (int t = 0; t < kThreads; ++t) handles.push_back(NewDetector(t % 2 ? straight : skewed));
    // Each thread writes only its own element, so the vector needs no lock, and it is read after
    // the joins.
    std::vector<uint32_t> reported(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; everything else taken by reference
        // outlives the threads.
        threads.emplace_back([&, t] {
            const std::vector<BYTE>& lines = t % 2 ? straight_lines : skewed_lines;
            // Holds for both sheets, which share width and pixel type.
            const uint32_t stride = skewed.stride();
            for (int sheet = 0; sheet < 2; ++sheet) {
                if (lib_.Start(handles[t]) != TFSKEW_NO_ERROR) return;
                for (uint32_t k = 0; k < 400; ++k) {
                    int rc = lib_.ProcessScanBuffer(handles[t], lines.data() + size_t(k) * stride, stride);
                    if (rc == TFSKEW_DETECTED) {
                        // Adds up over two sheets on the same handle. The second Start has to
                        // clear the first sheet's points, or the total would not be 2 x 264 = 528.
                        reported[t] += k + 1;
                        break;
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(reported[t], t % 2 ? 0u : 2 * 264u) << "thread " << t;
        EXPECT_EQ(lib_.UnInitialize(handles[t]), TFSKEW_NO_ERROR);
    }
}

TEST_F(SkewFixTest, UnloadingFreesDetectorsStillRegistered) {
    // Wide lines make each detector's two column arrays large enough to see.
    SheetSpec spec;
    spec.width = 1u << 20;
    spec.right = 900000;
    SyntheticSheet sheet(spec);
    // 2 x 4 x 1048576 bytes, that is 8 MiB per detector and 32 MiB for the four, far above the
    // small allocations around them.
    const size_t per_detector = 2 * sizeof(uint32_t) * spec.width;
    constexpr int kDetectors = 4;

    std::vector<BYTE> backing = sheet.Backing(2);
    std::vector<SKEW_HANDLE> handles;
    // Taken after the background raster exists, so its memory is part of the baseline.
    const size_t before = HeapInUse();
    for (int i = 0; i < kDetectors; ++i) {
        SKEW_DETECT_PARAMS p = sheet.Params(backing, kThreshold, kLimit);
        ASSERT_EQ(lib_.Initialize(&p), TFSKEW_NO_ERROR);
        handles.push_back(p.hDetector);
    }
    // A detector whose setup failed is registered too, and its handle must vanish with the library
    // like the others.
    SKEW_DETECT_PARAMS failed = sheet.Params(backing, kThreshold, kLimit);
    failed.pBackground = nullptr;
    ASSERT_EQ(lib_.Initialize(&failed), TFSKEW_INVALID_PARAMETER);
    const size_t loaded = HeapInUse();
    ASSERT_GE(loaded, before + kDetectors * per_detector);

    lib_.Unload();
    // dlclose only drops a reference. While the library stays mapped its static objects are not
    // destroyed, and the heap comparison would mean nothing.
    ASSERT_FALSE(SkewLibrary::IsMapped()) << "the library must really leave the process";
    const size_t after = HeapInUse();
    // Written as a sum to avoid unsigned subtraction; at least the 32 MiB of column arrays must be
    // gone.
    EXPECT_LE(after + kDetectors * per_detector, loaded);

    // A fresh load starts with an empty map: old handles mean nothing.
    SkewLibrary again;
    ASSERT_TRUE(again.loaded());
    for (SKEW_HANDLE h : handles) EXPECT_EQ(again.Start(h), TFSKEW_INVALID_PARAMETER);
    EXPECT_EQ(again.UnInitialize(failed.hDetector), TFSKEW_INVALID_PARAMETER);
}

}  // namespace
