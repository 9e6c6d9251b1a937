// Scan windows derived from the current form, checked against the geometry
// worked out by hand for each case.
#include "request_builder.h"
#include "settings_fixture.h"

#include <gtest/gtest.h>

using namespace settings_test;

namespace {

// Filled by position, so the order of the fields must match every initialiser below. Frame fields
// count 1/300 inch whatever the resolution, while pixels, lines and overscan count at the scan
// resolution: 2200 lines at 200 dpi are a frame length of 3300. The one resolution is expected in
// both directions.
struct Window {
    int scanMode, bits, scanMethod, resolution, pixels, bytesPerLine;
    int frameLeft, frameTop, frameWidth, frameLength, scanLines, totalLines;
    unsigned flags;
    int halftone, topOverscan, bottomOverscan;
};

// The window is packed: fields are read by value (unary +), never bound to
// references.
void ExpectWindow(const SCANPARAMETER& w, const Window& e, const std::string& name) {
    EXPECT_EQ(+w.ScanMode, e.scanMode) << name;
    EXPECT_EQ(+w.BitsPerPixel, e.bits) << name;
    EXPECT_EQ(+w.ScanMethod, e.scanMethod) << name;
    EXPECT_EQ(+w.XResolution, e.resolution) << name;
    EXPECT_EQ(+w.YResolution, e.resolution) << name;
    EXPECT_EQ(+w.PixelsPerLine, e.pixels) << name;
    // Pixels times bits per pixel over 8: 1696 one-bit pixels take 212 bytes, 1700 pixels of 24
    // bits take 5100. The cast keeps the comparison unsigned on both sides.
    EXPECT_EQ(+w.BytesPerLine, static_cast<uint32_t>(e.bytesPerLine)) << name;
    EXPECT_EQ(+w.FrameLeft, e.frameLeft) << name;
    EXPECT_EQ(+w.FrameTop, e.frameTop) << name;
    EXPECT_EQ(+w.FrameWidth, e.frameWidth) << name;
    EXPECT_EQ(+w.FrameLength, e.frameLength) << name;
    // The longest page in the cases gives 10800 here and 21600 scan lines, and even then the high
    // parts stay zero.
    EXPECT_EQ(+w.FrameLengthHigh, 0) << name;
    EXPECT_EQ(+w.ScanLines, e.scanLines) << name;
    EXPECT_EQ(+w.ScanLinesHigh, 0) << name;
    EXPECT_EQ(+w.TotalLines, static_cast<uint32_t>(e.totalLines)) << name;
    // Compared as a whole, so an extra bit fails as surely as a missing one. In the cases 0x0003
    // comes with overscan at top and bottom and 0x000F with overscan on four sides.
    EXPECT_EQ(+w.AdapterFlags, e.flags) << name;
    EXPECT_EQ(+w.HalftonePattern, e.halftone) << name;
    EXPECT_EQ(+w.TopOverscanLines, static_cast<uint32_t>(e.topOverscan)) << name;
    EXPECT_EQ(+w.BottomOverscanLines, static_cast<uint32_t>(e.bottomOverscan)) << name;
    // Fixed parts of every window.
    EXPECT_EQ(+w.ScanOptions, 0x9000) << name;
    EXPECT_EQ(+w.wReserved65, 1) << name;
    EXPECT_EQ(+w.wReserved67, 2) << name;
    EXPECT_EQ(+w.Contrast, 0) << name;
    EXPECT_EQ(+w.Brightness, 0) << name;
    EXPECT_EQ(+w.Highlight, 255) << name;
    EXPECT_EQ(+w.Shadow, 0) << name;
    EXPECT_EQ(+w.ExposureRed, 100) << name;
    EXPECT_EQ(+w.ColorFilter, 0) << name;
}

// Line art at 200 dpi on a letter frame: centred to 5, 1700 pixels rounded
// to 1696 (line-art granularity 8), 2200 lines.
const Window kDefaultMono = {0, 1, 1, 200, 1696, 212, 1, 0, 2544, 3300, 2200, 2200, 0x3000, 1, 0, 0};

// After a reset both sources have a window, and slot 0 belongs to the tray. A request for a single
// source is different: its window goes to slot 0 even when that source is the feeder, as
// RequestsGiveTheWindowsWorkedByHand checks.
TEST_F(SettingsTest, ResetGivesTheTrayFirstAndTheFeederSecond) {
    EXPECT_TRUE(settings->m_HasSecondSource);
    EXPECT_EQ(settings->m_SourceID[0], L"Tray");
    EXPECT_EQ(settings->m_SourceID[1], L"ADF");
    Window tray = kDefaultMono;
    tray.flags = 0x2000;  // single sheets only: no continuous feeding
    ExpectWindow(settings->m_Windows[0], tray, "Tray");
    ExpectWindow(settings->m_Windows[1], kDefaultMono, "ADF");
    EXPECT_EQ(settings->GetWindowDescription(), &settings->m_Windows[0]);
    // Setting the flag is enough: the window pointer and the source ID follow it at the next call,
    // without a new conversion.
    settings->m_UseSecondSource = true;
    EXPECT_EQ(settings->GetWindowDescription(), &settings->m_Windows[1]);
    EXPECT_EQ(settings->GetDocumentSourceID(), L"ADF");
    // Line art: brightness 128 with threshold 128 folds to 127.
    BYTE *red, *green, *blue;
    WORD size = 0;
    // The call hands out pointers to three tables and their entry count.
    // DuplexToneMapsTheBackTables passes false as the last argument and null for the size, so a
    // caller that does not need the count may leave it out.
    settings->GetGammaTable(&red, &green, &blue, &size, true);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(red[128], 127);
    // The same number as ApplyToneCurve gives for level 255 at brightness 127, contrast 128 and
    // gamma 1.
    EXPECT_EQ(red[255], 253);
    EXPECT_EQ(green[255], 253);
    EXPECT_EQ(blue[0], 0);
    WORD matrix[9];
    // Nine words are written into the caller's array. The first three, 212, 715 and 72, are 0x0D4,
    // 0x2CB and 0x048 in hexadecimal.
    settings->GetMartix(matrix);
    EXPECT_EQ(matrix[0], 212);
    EXPECT_EQ(matrix[1], 715);
    EXPECT_EQ(matrix[2], 72);
}

struct WindowCase {
    const char* name;
    StreamChoice request;
    // What SetCurrent must return for the request; 0 in each case of this table.
    DWORD code;
    Window window;
};

std::vector<WindowCase> WindowCases() {
    std::vector<WindowCase> cases;
    // The edit starts from a default StreamChoice, so a case states only what differs from a 200
    // dpi line-art letter page on the feeder. The auto parameter is needed because each lambda has
    // a type of its own.
    auto add = [&](const char* name, auto edit, DWORD code, Window w) {
        StreamChoice c;
        edit(c);
        cases.push_back({name, c, code, w});
    };
    add("mono 200 dpi", [](StreamChoice&) {}, 0, kDefaultMono);
    // Pixels are not rounded to a multiple of 8 here as they are for line art: 8.5 inches stay
    // 1700 pixels, so the frame is 2550 wide instead of 2544.
    add("colour 200 dpi", [](StreamChoice& c) { c.stream = L"Color1"; }, 0,
        Window{4, 24, 1, 200, 1700, 5100, 1, 0, 2550, 3300, 2200, 2200, 0x3000, 1, 0, 0});
    add("gray 300 dpi, top and bottom overscan", [](StreamChoice& c) {
            c.stream = L"Gray1";
            c.resolution = L"300";
            c.frame = L"<Top OverScan=\"On\">0</Top><Left>0</Left><Width>8500</Width><Length OverScan=\"On\">11000</Length>";
        }, 0,
        // 3300 lines + 200 x 300 / 600 above + 180 x 300 / 600 below.
        Window{2, 8, 1, 300, 2550, 2550, 1, 0, 2550, 3490, 3490, 3490, 0x3003, 1, 100, 90});
    // The scan stops at 21600 lines, but the overscan line counts are still reported as 200 and
    // 180 and the two flag bits stay set. Code that subtracts them from the scan lines must allow
    // for this.
    add("colour 600 dpi, longest page with overscan", [](StreamChoice& c) {
            c.stream = L"Color1";
            c.resolution = L"600";
            c.frame = L"<Top OverScan=\"On\">0</Top><Left>0</Left><Width>8500</Width><Length OverScan=\"On\">36000</Length>";
        }, 0,
        // 21600 lines already reach the 36-inch limit: overscan adds nothing.
        Window{4, 24, 1, 600, 5100, 15300, 1, 0, 2550, 10800, 21600, 21600, 0x3003, 1, 200, 180});
    // The fractions are cut: 200 x 200 / 600 = 66.7 gives 66 lines above, and 180 x 200 / 600
    // gives 60 below. The frame length follows from the sum, 2326 x 300 / 200 = 3489.
    add("overscan Auto on the length sets all four sides", [](StreamChoice& c) {
            c.frame = L"<Top>0</Top><Left>0</Left><Width>8500</Width><Length OverScan=\"Auto\">11000</Length>";
        }, 0,
        // 2200 + 66 + 60 lines; no side margin on this scanner.
        Window{0, 1, 1, 200, 1696, 212, 1, 0, 2544, 3489, 2326, 2326, 0x300F, 1, 66, 60});
    // Error diffusion and halftone share scan mode 1 and differ only in the pattern number, 6
    // against 1. Plain threshold has pattern 1 as well, but with scan mode 0.
    add("error diffusion", [](StreamChoice& c) { c.streamExtra = L"<ImageQuality>" + Enum(L"BitDepthReductions", L"ErrorDiffusion") + L"</ImageQuality>"; },
        0, Window{1, 1, 1, 200, 1696, 212, 1, 0, 2544, 3300, 2200, 2200, 0x3000, 6, 0, 0});
    add("halftone", [](StreamChoice& c) { c.streamExtra = L"<ImageQuality>" + Enum(L"BitDepthReductions", L"Halftone") + L"</ImageQuality>"; },
        0, Window{1, 1, 1, 200, 1696, 212, 1, 0, 2544, 3300, 2200, 2200, 0x3000, 1, 0, 0});
    // Only the frames with a left edge of 0 are centred in these cases. Centring this one would
    // give (8510 - 8000) / 2 = 255 instead of the requested 100.
    add("frame at 100 is not centred", [](StreamChoice& c) {
            c.frame = L"<Top>500</Top><Left>100</Left><Width>8000</Width><Length>11000</Length>";
        }, 0,
        // left 100 -> 30/300 inch; top 500 -> 100 lines -> 150/300 inch.
        Window{0, 1, 1, 200, 1600, 200, 30, 150, 2400, 3300, 2200, 2200, 0x3000, 1, 0, 0});
    // The tray window, also single sheet, keeps 0x2000. Turning length detection off as well is
    // what brings the flags down to 0.
    add("single-sheet mode without length detection", [](StreamChoice& c) {
            c.sourceExtra = Enum(L"OperatingModes", L"Single") + Enum(L"LengthDetection", L"Off");
        }, 0, Window{0, 1, 1, 200, 1696, 212, 1, 0, 2544, 3300, 2200, 2200, 0, 1, 0, 0});
    // A narrow page shows the centring clearly. The left edge is 2255 x 300 / 1000 = 676.5, cut to
    // 676, and the width is 600 pixels x 300 / 150 = 1200.
    add("a long 150 dpi gray page", [](StreamChoice& c) {
            c.stream = L"Gray1";
            c.resolution = L"150";
            c.sourceExtra = Enum(L"LongLengthEnabled", L"On");
            c.frame = L"<Top>0</Top><Left>0</Left><Width>4000</Width><Length>30000</Length>";
        }, 0,
        // left (8510 - 4000) / 2 = 2255 -> 676/300 inch; 600 px; 4500 lines.
        Window{2, 8, 1, 150, 600, 600, 676, 0, 1200, 9000, 4500, 4500, 0x3000, 1, 0, 0});
    add("tray, colour 100 dpi", [](StreamChoice& c) {
            c.source = L"Tray";
            c.image = L"Front2";
            c.stream = L"Color3";
            c.resolution = L"100";
        }, 0,
        // Centred 5/1000 inch in, 1/300 inch as at every finer resolution: a
        // frame edge taken through whole 100 dpi pixels would start at 0, on
        // the backing left of the sheet.
        Window{4, 24, 1, 100, 850, 2550, 1, 0, 2550, 3300, 1100, 1100, 0x2000, 1, 0, 0});
    // One window describes both sides: it keeps the geometry of the front, and only the scan
    // method changes from 1 to 4.
    add("duplex mono", [](StreamChoice& c) {
            c.backImage = L"Back1";
            c.backStream = L"Mono2";
        }, 0, Window{0, 1, 4, 200, 1696, 212, 1, 0, 2544, 3300, 2200, 2200, 0x3000, 1, 0, 0});
    // BuildRequest writes the back item without a stream list when backStream is empty. The
    // request is still accepted with code 0 and gives the plain window.
    add("a back side set without any stream stays simplex", [](StreamChoice& c) { c.backImage = L"Back1"; }, 0,
        kDefaultMono);
    // The front is gray and the back is line art. The back side is dropped without an error, and
    // the window describes the gray front alone.
    add("duplex without a back stream of the same kind is simplex", [](StreamChoice& c) {
            c.stream = L"Gray1";
            c.backImage = L"Back1";
            c.backStream = L"Mono2";
        }, 0, Window{2, 8, 1, 200, 1700, 1700, 1, 0, 2550, 3300, 2200, 2200, 0x3000, 1, 0, 0});
    // Scan method 5 stands for the back without the front, so there are three values to keep
    // apart: 1 front, 4 both, 5 back.
    add("the back side alone", [](StreamChoice& c) {
            c.image = L"Back1";
            c.stream = L"Color2";
        }, 0, Window{4, 24, 5, 200, 1700, 5100, 1, 0, 2550, 3300, 2200, 2200, 0x3000, 1, 0, 0});
    add("letter paper width at 400 dpi, legal length", [](StreamChoice& c) {
            c.stream = L"Color1";
            c.resolution = L"400";
            c.frame = L"<Top>0</Top><Left>0</Left><Width>8500</Width><Length>14000</Length>";
        }, 0, Window{4, 24, 1, 400, 3400, 10200, 1, 0, 2550, 4200, 5600, 5600, 0x3000, 1, 0, 0});
    // Fractions are cut at each step: 121 x 0.3 = 36.3 gives 36, 2480.4 gives 2480 pixels and
    // 3507.9 gives 3507 lines. 2480 is already a multiple of 8, so line art loses nothing more.
    add("A4 at 300 dpi", [](StreamChoice& c) {
            c.frame = L"<Top>0</Top><Left>0</Left><Width>8268</Width><Length>11693</Length>";
            c.resolution = L"300";
        }, 0,
        // left (8510 - 8268) / 2 = 121 -> 36/300 inch; 2480 px -> 2480; 3507 lines.
        Window{0, 1, 1, 300, 2480, 310, 36, 0, 2480, 3507, 3507, 3507, 0x3000, 1, 0, 0});
    return cases;
}

TEST_F(SettingsTest, RequestsGiveTheWindowsWorkedByHand) {
    for (const WindowCase& c : WindowCases()) {
        // GoogleTest runs SetUp once for the whole test. Calling it again before each case matters
        // because SetCurrent changes the settings object that the cases would otherwise share.
        SetUp();
        std::wstring request = BuildRequest(c.request);
        ASSERT_EQ(settings->SetCurrent(request.c_str()), c.code) << c.name;
        EXPECT_FALSE(settings->m_HasSecondSource) << c.name;
        EXPECT_EQ(settings->m_SourceID[0], c.request.source) << c.name;
        ExpectWindow(settings->m_Windows[0], c.window, c.name);
    }
}

// The front and the back must both be line art for a duplex scan. The expected levels are those of
// the front tables after a reset, 127 for 128 and 253 for 255.
TEST_F(SettingsTest, DuplexToneMapsTheBackTables) {
    StreamChoice c;
    c.backImage = L"Back1";
    c.backStream = L"Mono2";
    ASSERT_EQ(settings->SetCurrent(BuildRequest(c).c_str()), 0u);
    BYTE *red, *green, *blue;
    settings->GetGammaTable(&red, &green, &blue, nullptr, false);
    EXPECT_EQ(red[128], 127);
    EXPECT_EQ(blue[255], 253);
}

// Edits of a current form that no request can make (the document offers no
// such value) go straight to the conversion.
TEST_F(SettingsTest, ConversionOfEditedCurrentForms) {
    struct Case {
        const char* name;
        const wchar_t* from;
        const wchar_t* to;
        // When this is false the three numbers behind it are unused, and the window must stay as
        // it was.
        bool ok;
        int scanMode, halftone, filter;
    } cases[] = {
        {"halftone 3", L"IsDefault=\"true\">Threshold</Value>", L"IsDefault=\"true\">Halftone3</Value>", true, 1, 4, 0},
        {"halftone 4 is the last pattern", L"IsDefault=\"true\">Threshold</Value>", L"IsDefault=\"true\">Halftone4</Value>", true, 1, 5, 0},
        {"halftone 5 is beyond the patterns", L"IsDefault=\"true\">Threshold</Value>",
         L"IsDefault=\"true\">Halftone5</Value>", false, 0, 0, 0},
        {"unknown reduction", L"IsDefault=\"true\">Threshold</Value>", L"IsDefault=\"true\">Dither</Value>", false, 0, 0, 0},
        {"green filter on line art", L"<Filters><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">None",
         L"<Filters><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">Green", true, 0, 1, 2},
        {"blue filter on line art", L"<Filters><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">None",
         L"<Filters><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">Blue", true, 0, 1, 3},
        {"no resolution", L"<Resolutions Scope=\"DocumentSource\"><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">200",
         L"<Resolutions Scope=\"DocumentSource\"><Enum><Value IsDefault=\"true\">200", false, 0, 0, 0},
        {"bad gamma", L"0x80 0x81", L"0x80 0x8", false, 0, 0, 0},
    };
    // Taken once before the loop. Each case edits its own copy, so the edits do not add up.
    const std::wstring current = Current();
    for (const Case& c : cases) {
        std::wstring edited = current;
        size_t at = edited.find(c.from);
        // Without this check a changed document would leave the form unedited, and the case would
        // test nothing.
        ASSERT_NE(at, std::wstring::npos) << c.name;
        // Edit every occurrence so both sources see the change.
        while (at != std::wstring::npos) {
            edited.replace(at, wcslen(c.from), c.to);
            // The search goes on behind the inserted text, so a replacement is not searched again
            // and the loop must end.
            at = edited.find(c.from, at + wcslen(c.to));
        }
        // The cases share one settings object, so this is the window the case before left behind,
        // not always the one from the reset. A refused form must keep it byte for byte, which
        // means the conversion may not fill the window in place and fail halfway.
        SCANPARAMETER before = settings->m_Windows[0];
        EXPECT_EQ(settings->ConvertXmlToSettings(edited.c_str()), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(settings->m_Windows[0].ScanMode, c.scanMode) << c.name;
            EXPECT_EQ(settings->m_Windows[0].HalftonePattern, c.halftone) << c.name;
            EXPECT_EQ(settings->m_Windows[0].ColorFilter, c.filter) << c.name;
        } else {
            EXPECT_EQ(std::memcmp(&before, &settings->m_Windows[0], sizeof(before)), 0) << c.name << ": window kept";
        }
    }
}

// The same green edit gives filter 2 on line art in the test above. On a colour stream the
// conversion succeeds and leaves the filter at 0.
TEST_F(SettingsTest, ColourIgnoresTheFilter) {
    StreamChoice c;
    c.stream = L"Color1";
    ASSERT_EQ(settings->SetCurrent(BuildRequest(c).c_str()), 0u);
    std::wstring edited = Current();
    std::wstring from = L"<Filters><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">None";
    // One replacement is enough, as the request names a single source with a single stream. If the
    // text were not found, replace would throw and fail the test.
    edited.replace(edited.find(from), from.size(), L"<Filters><Enum><Value IsCurrent=\"true\" IsDefault=\"true\">Green");
    ASSERT_TRUE(settings->ConvertXmlToSettings(edited.c_str()));
    EXPECT_EQ(settings->m_Windows[0].ColorFilter, 0);
    EXPECT_EQ(settings->m_Windows[0].ScanMode, 4);
}

}  // namespace
