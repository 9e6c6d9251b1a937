// Scanning through the device object's reads: a job prepared at the first
// read, side images delivered in chunks with their boundaries and metadata,
// and the engine's failures as the adapter's codes. The settings side is the
// tests' own, giving a fixed gray window and a current form with its streams.
#include "inprocess_fixture.h"
#include "settings_double.h"

#include "device_settings_file.h"

#include <simulator/sheet.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include <png.h>

#include <vector>

namespace adaptertest {
namespace {

const wchar_t kStream[] =
    L"<Format><Pixels><Enum><Value IsCurrent=\"true\">SingleChannel</Value></Enum></Pixels>"
    L"<Interleaves><Enum><Value IsCurrent=\"true\">Pixel</Value></Enum></Interleaves>"
    L"<Alignments><Range Minimum=\"1\" Maximum=\"1\"><Value>1</Value></Range></Alignments>"
    L"<Compressions><Enum><Value IsCurrent=\"true\">None</Value></Enum></Compressions>"
    L"<LineOrders><Enum><Value IsCurrent=\"true\">TopDown</Value></Enum></LineOrders>"
    L"<PixelOrders><Enum><Value IsCurrent=\"true\">LeftRight</Value></Enum></PixelOrders>"
    L"<PixelGenders><Enum><Value>BlackIsZero</Value><Value IsCurrent=\"true\">WhiteIsZero</Value></Enum>"
    L"</PixelGenders><BitOrders><Enum><Value IsCurrent=\"true\">MSBFirst</Value></Enum></BitOrders></Format>"
    L"<Frame Scope=\"DocumentSource\"><Top>100</Top><Left>250</Left><Width>8500</Width><Length>14000</Length></Frame>";

std::wstring ImageSource(const wchar_t* id, const wchar_t* type, const wchar_t* streamId) {
    return std::wstring(L"<Item Name=\"ImageSource\" ID=\"") + id + L"\" Type=\"" + type +
           L"\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"Color9\" Type=\"Color\" BitDepth=\"24\"/>"
           L"<Item Name=\"Stream\" ID=\"" + streamId + L"\" Type=\"Gray\" BitDepth=\"8\" IsSet=\"true\">" + kStream +
           L"</Item></List></Streams></Item>";
}

std::wstring CurrentForm() {
    return L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" Type=\"ADF\" IsSet=\"true\">"
           L"<ImageSources><List>" + ImageSource(L"Front1", L"Front", L"Gray1") +
           ImageSource(L"Back1", L"Back", L"Gray2") + L"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

constexpr WORD kDpi = 200;
constexpr DWORD kLineBytes = 1700;  // 8.5 inches of gray

// One Read: its result, bytes, boundary and metadata.
struct Chunk {
    DWORD result = 0;
    size_t bytes = 0;
    DWORD boundary = 0;
    std::wstring meta;
    std::vector<BYTE> data;
};

std::wstring Field(const std::wstring& meta, const std::wstring& name) {
    const size_t at = meta.find(L"<" + name + L">");
    if (at == std::wstring::npos) return L"(none)";
    const size_t from = at + name.size() + 2;
    return meta.substr(from, meta.find(L"</" + name + L">", from) - from);
}
long Number(const std::wstring& meta, const std::wstring& name) { return std::wcstol(Field(meta, name).c_str(), nullptr, 10); }

class AdapterScan : public AdapterInProcess {
protected:
    void SetUp() override {
        AdapterInProcess::SetUp();
        DoubleScan& s = DoubleScanSettings();
        s = DoubleScan{};
        for (int i = 0; i < 256; ++i) s.gamma[i] = BYTE(i);
        s.hasWindow = true;
        s.current = CurrentForm();
    }
    void TearDown() override {
        AdapterInProcess::TearDown();
        DoubleScanSettings().hasWindow = false;
    }
    // A gray window over 14 inches that ends where the sheet ends.
    static SCANPARAMETER GrayWindow(BYTE method) {
        SCANPARAMETER w{};
        w.PixelsPerLine = WORD(kLineBytes);
        w.ScanLines = 14 * kDpi;
        w.ScanMode = 2;
        w.ScanMethod = method;
        w.BitsPerPixel = 8;
        w.HalftonePattern = 1;
        w.Highlight = 255;
        w.ScanOptions = 0x9000;
        w.XResolution = w.YResolution = kDpi;
        w.Sides = method == 4 ? 2 : 1;
        w.AdapterFlags = 0x2000;  // length detection
        w.BytesPerLine = kLineBytes;
        w.TotalLines = w.ScanLines;
        return w;
    }
    CScannerLLD* Ready(const std::string& serial, BYTE method, const std::vector<simulator::Sheet>& sheets) {
        DoubleScanSettings().windows[0] = GrayWindow(method);
        serial_ = serial;
        const std::wstring path = MachineHere(serial);
        scanner_->load_tray(sheets);
        CScannerLLD* device = OpenDevice(path);
        DWORD wait = 1;
        EXPECT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
        return device;
    }
    Chunk ReadOnce(CScannerLLD* device, size_t room = 1 << 20) {
        Chunk c;
        c.data.resize(room);
        c.bytes = room;
        BSTR meta = nullptr;
        c.result = device->Read(c.data.data(), &c.bytes, &meta, &c.boundary);
        c.data.resize(c.result == 0 ? c.bytes : 0);
        if (meta) {
            c.meta = meta;
            SysFreeString(meta);
        }
        return c;
    }
    // What a user does after a jam: opens the cover and takes the sheets out.
    // A scanner that moved a sheet forgets it only once it has seen its
    // cover open, as a user's hand takes a moment: the cover stays open
    // until the scanner's note of the sheet is gone.
    void ClearPath() {
        scanner_->set_cover_open(true);
        const std::string note = drive_c() + "/ProgramData/Lumeran/PX4820/PaperPath/" + serial_ + ".txt";
        for (int i = 0; i < 3000 && std::filesystem::exists(note); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(std::filesystem::exists(note)) << "the open cover is never seen";
        size_t taken = 0;
        EXPECT_TRUE(scanner_->take_out_sheets(&taken));
        scanner_->set_cover_open(false);
    }
    // Reads until the job ends or a read fails.
    std::vector<Chunk> ReadJob(CScannerLLD* device) {
        std::vector<Chunk> chunks;
        do chunks.push_back(ReadOnce(device));
        while (chunks.back().result == 0 && chunks.back().boundary != 6 && chunks.size() < 200);
        return chunks;
    }

    std::string serial_;  // of the scanner Ready() set up
};

TEST_F(AdapterScan, ASimplexPageIsReadInChunksUpToTheSessionEndWithItsMetadata) {
    CScannerLLD* device = Ready("SCAN01", 1, {simulator::chart_sheet()});
    const std::vector<Chunk> chunks = ReadJob(device);
    ASSERT_EQ(chunks.back().result, 0u) << chunks.back().meta;
    ASSERT_EQ(chunks.back().boundary, 6u);
    size_t total = 0;
    long expectedOffset = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        SCOPED_TRACE(i);
        EXPECT_LE(c.bytes, 0x80000u);
        EXPECT_EQ(c.bytes % kLineBytes, 0u);
        if (i + 1 < chunks.size()) {
            EXPECT_EQ(c.boundary, 1u);
        }
        total += c.bytes;
        EXPECT_EQ(Field(c.meta, L"Page"), L"1");
        EXPECT_EQ(Field(c.meta, L"Image"), L"1");
        EXPECT_EQ(Field(c.meta, L"Side"), L"Front");
        EXPECT_EQ(Field(c.meta, L"ScanMode"), L"Simplex");
        EXPECT_EQ(Field(c.meta, L"OverScan"), L"Off");
        EXPECT_EQ(Number(c.meta, L"LineOffset"), expectedOffset);
        EXPECT_EQ(size_t(Number(c.meta, L"NumberOfLines")), c.bytes / kLineBytes);
        expectedOffset += long(c.bytes / kLineBytes);
        EXPECT_EQ(Field(c.meta, L"DocumentSource"), L"ADF");
        EXPECT_EQ(Field(c.meta, L"ImageSource"), L"Front1");
        EXPECT_EQ(Field(c.meta, L"Stream"), L"Gray1");
        EXPECT_EQ(Field(c.meta, L"ImageFromTheStream"), L"1");
        EXPECT_EQ(Field(c.meta, L"Pixels"), L"SingleChannel");
        EXPECT_EQ(Field(c.meta, L"Interleave"), L"Pixel") << "a single channel keeps the template's interleave";
        EXPECT_EQ(Field(c.meta, L"PixelGender"), L"WhiteIsZero");
        EXPECT_EQ(Number(c.meta, L"BytesPerLine"), long(kLineBytes));
        EXPECT_EQ(Number(c.meta, L"BitsPerPixel"), 8);
        EXPECT_EQ(Number(c.meta, L"Width"), long(kLineBytes));
        EXPECT_EQ(Number(c.meta, L"Top"), 20);
        EXPECT_EQ(Number(c.meta, L"Left"), 50);
        EXPECT_EQ(Number(c.meta, L"Length"), i + 1 < chunks.size() ? 0 : long(11 * kDpi));
        EXPECT_EQ(Number(c.meta, L"X"), kDpi);
        EXPECT_EQ(Number(c.meta, L"EstimateLength"), 14 * kDpi);
        EXPECT_EQ(Field(c.meta, L"USB_PID"), L"0A21");
        EXPECT_EQ(c.meta.find(L"PageWasBlank"), std::wstring::npos);
        EXPECT_EQ(c.meta.find(L'\n'), std::wstring::npos);
    }
    EXPECT_EQ(total, size_t(11 * kDpi) * kLineBytes) << "the sheet's whole length and no more";
    EXPECT_EQ(device->Status(), LLD_STATE_LOCKED);
    EXPECT_FALSE(MerakOEM().JobOpen()) << "the page ended the job";
    EXPECT_EQ(chunks.front().meta.rfind(L"<Result><Address><Page>1</Page>", 0), 0u) << chunks.front().meta;

    // The background raster of the job and the last metadata are handed out.
    std::vector<BYTE> background(20 * kLineBytes);
    size_t size = background.size();
    BSTR text = nullptr;
    EXPECT_EQ(device->DoControlCode(ccGetBackgroundData, nullptr, &text, nullptr, 0, background.data(), &size), 0u);
    EXPECT_EQ(size, 20 * kLineBytes);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::wstring(text), chunks.back().meta);
    SysFreeString(text);
}

TEST_F(AdapterScan, ADuplexPageGivesTheFrontUpToAnImageBoundaryThenTheBackUpToTheSessionEnd) {
    CScannerLLD* device = Ready("SCAN02", 4, {simulator::chart_sheet()});
    const std::vector<Chunk> chunks = ReadJob(device);
    ASSERT_EQ(chunks.back().result, 0u);
    ASSERT_EQ(chunks.back().boundary, 6u);
    size_t frontEnd = 0;
    while (frontEnd < chunks.size() && chunks[frontEnd].boundary == 1) ++frontEnd;
    ASSERT_LT(frontEnd, chunks.size());
    EXPECT_EQ(chunks[frontEnd].boundary, 2u);
    size_t front = 0, back = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const bool isBack = i > frontEnd;
        const Chunk& c = chunks[i];
        (isBack ? back : front) += c.bytes;
        EXPECT_EQ(Field(c.meta, L"Side"), isBack ? L"Back" : L"Front") << i;
        EXPECT_EQ(Field(c.meta, L"ImageSource"), isBack ? L"Back1" : L"Front1");
        EXPECT_EQ(Field(c.meta, L"Stream"), isBack ? L"Gray2" : L"Gray1");
        EXPECT_EQ(Field(c.meta, L"Image"), isBack ? L"2" : L"1");
        EXPECT_EQ(Field(c.meta, L"Page"), L"1");
        EXPECT_EQ(Field(c.meta, L"ScanMode"), L"Duplex");
        if (i != frontEnd && i + 1 < chunks.size()) {
            EXPECT_EQ(c.boundary, 1u) << i;
        }
    }
    EXPECT_EQ(Number(chunks[frontEnd].meta, L"Length"), 11 * kDpi);
    EXPECT_EQ(Number(chunks.back().meta, L"Length"), 11 * kDpi);
    EXPECT_EQ(front, size_t(11 * kDpi) * kLineBytes);
    EXPECT_EQ(back, front);
}

TEST_F(AdapterScan, WithContinuousFeedingAPageEndsWithAPageBoundaryWhilePaperIsLeftAndTheJobGoesOn) {
    DoubleScanSettings().windows[0] = GrayWindow(1);
    DoubleScanSettings().windows[0].AdapterFlags |= 0x1000;
    const std::wstring path = MachineHere("CONT01");
    scanner_->load_tray({simulator::chart_sheet(), simulator::chart_sheet(8.5, 5.0)});
    CScannerLLD* device = OpenDevice(path);
    DWORD wait = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
    const std::vector<Chunk> chunks = ReadJob(device);
    ASSERT_EQ(chunks.back().result, 0u);
    ASSERT_EQ(chunks.back().boundary, 6u);
    std::vector<size_t> pageEnds;
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].boundary != 1) pageEnds.push_back(i);
    ASSERT_EQ(pageEnds.size(), 2u);
    EXPECT_EQ(chunks[pageEnds[0]].boundary, 3u) << "the second sheet waits in the feeder";
    EXPECT_EQ(Number(chunks[pageEnds[0]].meta, L"Length"), 11 * kDpi);
    EXPECT_EQ(Number(chunks[pageEnds[1]].meta, L"Length"), 5 * kDpi);
    for (size_t i = 0; i < chunks.size(); ++i) {
        const wchar_t* page = i <= pageEnds[0] ? L"1" : L"2";
        EXPECT_EQ(Field(chunks[i].meta, L"Page"), page) << i;
        EXPECT_EQ(Field(chunks[i].meta, L"Image"), page) << i;
        EXPECT_EQ(Field(chunks[i].meta, L"ImageFromTheStream"), page) << i;
    }
    EXPECT_EQ(Number(chunks[pageEnds[0] + 1].meta, L"LineOffset"), 0) << "the second page starts its own lines";
    EXPECT_EQ(device->Status(), LLD_STATE_LOCKED);
    EXPECT_FALSE(MerakOEM().JobOpen()) << "the empty feeder ended the job";
}

// The device object's metadata writer on its own, with counters a test sets.
class MetadataProbe : public CScannerLLD {
public:
    using CScannerLLD::CScannerLLD;
    struct Counters {
        int page = 1, image = 1, trayPages = 0;
        bool back = false, swapped = false;
        DWORD frontLines = 0, backLines = 0;
    };
    bool Generate(const Counters& c, DWORD lines, bool end, std::wstring& meta) {
        m_nPageNumber = c.page;
        m_nImageNumber = c.image;
        m_nTrayPages = c.trayPages;
        m_bBackSideActive = c.back;
        m_bSidesSwapped = c.swapped;
        m_dwFrontLines = c.frontLines;
        m_dwBackLines = c.backLines;
        BSTR text = nullptr;
        const bool ok = GenerateMetaData(GrayWindow(), lines, end, &text, L"ADF");
        meta = text ? text : L"";
        SysFreeString(text);
        return ok;
    }
    static SCANPARAMETER GrayWindow() {
        SCANPARAMETER w{};
        w.ScanLines = 2000;
        w.TopOverscanLines = 30;
        w.BottomOverscanLines = 40;
        w.ScanMethod = 4;
        w.BytesPerLine = kLineBytes;
        w.XResolution = w.YResolution = kDpi;
        return w;
    }
};

TEST_F(AdapterScan, MetadataNamesSidesCountsStreamPagesAndMarksABlankSide) {
    MetadataProbe probe(L"\\\\?\\usb#vid_0f3c&pid_0a21#meta#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    const struct {
        const char* name;
        MetadataProbe::Counters counters;
        DWORD lines;
        bool end;
        const wchar_t* side;
        const wchar_t* imageSource;
        long offset, length, fromStream;
        bool blank;
    } rows[] = {
        {"front chunk", {2, 3, 0, false, false, 300, 0}, 100, false, L"Front", L"Front1", 200, 0, 2, false},
        {"back side end", {2, 4, 0, true, false, 0, 900}, 50, true, L"Back", L"Back1", 850, 900, 2, false},
        {"tray job's first side", {1, 1, 0, false, true, 10, 0}, 10, false, L"Back", L"Back1", 0, 0, 1, false},
        {"tray job's second side", {1, 2, 0, true, true, 0, 10}, 10, true, L"Front", L"Front1", 0, 10, 1, false},
        {"pages fed from the tray", {5, 5, 3, false, false, 10, 0}, 10, false, L"Front", L"Front1", 0, 0, 2, false},
        {"blank side", {1, 1, 0, false, false, 0, 0}, 0, true, L"Front", L"Front1", 0, 0, 1, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::wstring meta;
        ASSERT_TRUE(probe.Generate(r.counters, r.lines, r.end, meta));
        EXPECT_EQ(Field(meta, L"Side"), r.side);
        EXPECT_EQ(Field(meta, L"ImageSource"), r.imageSource);
        EXPECT_EQ(Number(meta, L"Page"), r.counters.page);
        EXPECT_EQ(Number(meta, L"Image"), r.counters.image);
        EXPECT_EQ(Number(meta, L"LineOffset"), r.offset);
        EXPECT_EQ(Number(meta, L"NumberOfLines"), long(r.lines));
        EXPECT_EQ(Number(meta, L"Length"), r.length);
        EXPECT_EQ(Number(meta, L"ImageFromTheStream"), r.fromStream);
        EXPECT_EQ(Number(meta, L"EstimateLength"), 2070) << "both overscan margins count";
        EXPECT_EQ(Field(meta, L"ScanMode"), L"Duplex");
        EXPECT_EQ(meta.find(L"<PageWasBlank/>") != std::wstring::npos, r.blank) << meta;
        EXPECT_EQ(meta.find(L"<Page>"), meta.rfind(L"<Page>")) << "one page number, under Address";
    }
    // A stream without its bit depth gives no document.
    std::wstring broken = CurrentForm();
    const size_t at = broken.find(L" BitDepth=\"8\"");
    broken.erase(at, 13);
    DoubleScanSettings().current = broken;
    std::wstring meta = L"untouched";
    EXPECT_FALSE(probe.Generate({}, 10, false, meta));
    EXPECT_EQ(meta, L"");
}

// A gray PNG as scancli writes it: its rows of 8-bit pixels.
bool ReadGrayPng(const std::string& file, unsigned& width, std::vector<BYTE>& pixels) {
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
    width = png_get_image_width(png, info);
    const unsigned height = png_get_image_height(png, info);
    const bool gray = png_get_channels(png, info) == 1 && png_get_bit_depth(png, info) == 8;
    if (gray) {
        pixels.resize(size_t(width) * height);
        std::vector<png_bytep> rows(height);
        for (unsigned y = 0; y < height; ++y) rows[y] = &pixels[size_t(y) * width];
        png_read_image(png, rows.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return gray;
}

TEST_F(AdapterScan, APageReadThroughTheAdapterHasThePixelsTheEngineFrontEndGetsForTheSameSheet) {
    // The window the settings conversion makes of an 8.5-inch frame: centred
    // in the 8.51-inch feeder, 1/300 inch from its left edge.
    SCANPARAMETER window = GrayWindow(1);
    window.FrameLeft = 1;
    DoubleScanSettings().windows[0] = window;
    const std::wstring path = MachineHere("SAME01");
    scanner_->load_tray({simulator::chart_sheet()});
    const std::string out = root() + "/scancli";
    const pid_t pid = simtest::spawn_program(SCANCLI_PROGRAM,
                                             {"--root", root(), "--serial", "SAME01", "--mode", "gray", "--dpi", "200",
                                              "--width", "8.5", "--length", "14", "--out", out},
                                             root() + "/scancli.out", root() + "/scancli.err");
    ASSERT_EQ(simtest::wait_exit(pid), 0) << simtest::slurp(root() + "/scancli.err");
    unsigned width = 0;
    std::vector<BYTE> expected;
    ASSERT_TRUE(ReadGrayPng(out + "/sheet-001-front.png", width, expected));
    ASSERT_EQ(width, kLineBytes);
    ASSERT_EQ(expected.size(), size_t(11 * kDpi) * kLineBytes);
    ASSERT_LT(*std::min_element(expected.begin(), expected.end()), 64) << "the chart's dark marks are on the page";

    scanner_->load_tray({simulator::chart_sheet()});
    CScannerLLD* device = OpenDevice(path);
    DWORD wait = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
    std::vector<BYTE> got;
    for (const Chunk& c : ReadJob(device)) {
        ASSERT_EQ(c.result, 0u);
        got.insert(got.end(), c.data.begin(), c.data.end());
    }
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the adapter's page differs from the engine front end's";
}

// A job whose end the engine refused leaves the binding asking for a reload;
// the next sensor poll reloads the engine, answers from the scanner, and the
// next job runs on the reloaded engine.
TEST_F(AdapterScan, ASensorPollAfterAFailedEndOfJobReloadsTheEngineAndReadsTheScanner) {
    CScannerLLD* device = Ready("RELOAD01", 1, {simulator::chart_sheet()});
    ASSERT_TRUE(MerakOEM().IsLoaded());
    const int loads = MerakOEM().LoadCount();
    MerakOEM().RequestReload();
    DWORD state = 7;
    size_t size = 4;
    EXPECT_EQ(device->DoControlCode(ccPollSensor, L"//Item[@ID=\"PaperPresentADF\"]", nullptr, nullptr, 0, &state,
                                    &size),
              0u);
    EXPECT_EQ(size, 4u);
    EXPECT_FALSE(MerakOEM().ReloadRequested());
    EXPECT_TRUE(MerakOEM().IsLoaded());
    EXPECT_EQ(MerakOEM().LoadCount(), loads);
    // The reloaded engine reports paper once its delay after the load has passed.
    EXPECT_TRUE(mstest::Eventually([&] {
        size = 4;
        return device->DoControlCode(ccPollSensor, L"//Item[@ID=\"PaperPresentADF\"]", nullptr, nullptr, 0, &state,
                                     &size) == 0 &&
               state == 1;
    })) << "the sheet waits in the tray";
    const std::vector<Chunk> chunks = ReadJob(device);
    EXPECT_EQ(chunks.back().result, 0u) << chunks.back().meta;
    EXPECT_EQ(chunks.back().boundary, 6u);
}

// The HAL server's own scanner object gives the engine back on a session
// change (a forced release) while a client's scan reads on another thread,
// again and again. The release waits for the engine calls under way; the
// reads after it fail as without an engine, in the adapter's codes, and the
// binding comes back whole for the next command.
TEST_F(AdapterScan, ReleasingTheEngineWhileAnotherThreadScansFailsItsReadsInWordsAndNeverUnderACall) {
    std::vector<simulator::Sheet> sheets(40, simulator::chart_sheet(8.5, 4.0));
    CScannerLLD* client = Ready("RACE01", 1, sheets);
    CScannerLLD* service = OpenDevice(client->DevicePath());
    ASSERT_TRUE(MerakOEM().IsLoaded());

    // Each read of the client starts as a release and reload begins on the
    // other thread, and the next release waits for that read to return.
    constexpr int kReads = 8;
    std::atomic<int> reads{0}, releasing{0};
    std::thread releaser([&] {
        for (int k = 1; k <= kReads; ++k) {
            while (reads < k - 1) std::this_thread::yield();
            releasing = k;
            DWORD event = SESSION_EVENT_RELEASE_DEVICE;
            EXPECT_EQ(Run(service, ccSessionStateChanged, nullptr, &event), 0u);
            // Any device command brings the engine back.
            DWORD status = 0;
            Run(service, ccGetStatus, nullptr, &status);
        }
    });
    // What a read may answer while the engine comes and goes under it: the
    // scanner unreachable, or the sheet a release stopped in the path.
    const std::set<DWORD> expected = {LLD_ERR_NONE, LLD_ERR_CONNECT_FAILED, LLD_ERR_PAPER_JAM, LLD_ERR_NO_PAPER};
    while (reads < kReads) {
        while (releasing <= reads) std::this_thread::yield();
        const Chunk c = ReadOnce(client, 64 * kLineBytes);
        EXPECT_TRUE(expected.count(c.result)) << "read " << reads << " answered 0x" << std::hex << c.result;
        if (c.result != 0) {
            EXPECT_EQ(c.boundary, 6u) << "a failed read ends the job";
            EXPECT_EQ(c.bytes, 0u);
        }
        if (c.result == LLD_ERR_PAPER_JAM) ClearPath();
        ++reads;
    }
    releaser.join();

    // Given back between two reads of a page, the engine's job is lost: the
    // next read says so in the adapter's words and ends the job.
    DWORD status = 0;
    ClearPath();
    ASSERT_EQ(Run(client, ccCancelOperation), 0u);
    EXPECT_EQ(Run(client, ccGetStatus, nullptr, &status), 0u);
    ASSERT_TRUE(MerakOEM().IsLoaded());
    Chunk first = ReadOnce(client, 64 * kLineBytes);
    if (first.result == LLD_ERR_PAPER_JAM) {
        // The engine was loaded with the last sheet of the stress in the path.
        ClearPath();
        EXPECT_EQ(Run(client, ccGetStatus, nullptr, &status), 0u);
        first = ReadOnce(client, 64 * kLineBytes);
    }
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(first.boundary, 1u);
    DWORD event = SESSION_EVENT_RELEASE_DEVICE;
    EXPECT_EQ(Run(service, ccSessionStateChanged, nullptr, &event), 0u);
    EXPECT_EQ(Run(service, ccGetStatus, nullptr, &status), 0u) << "the next command brings the engine back";
    ASSERT_TRUE(MerakOEM().IsLoaded());
    const Chunk lost = ReadOnce(client, 64 * kLineBytes);
    EXPECT_EQ(lost.result, LLD_ERR_CONNECT_FAILED) << "a reloaded engine does not go on with the lost job";
    EXPECT_EQ(lost.boundary, 6u);
    EXPECT_FALSE(MerakOEM().JobOpen());

    // With the stopped sheet taken out the next job reads its page whole.
    ClearPath();
    const std::vector<Chunk> job = ReadJob(client);
    EXPECT_EQ(job.back().result, 0u) << job.back().meta;
    EXPECT_EQ(job.back().boundary, 6u);
    size_t total = 0;
    for (const Chunk& c : job) total += c.bytes;
    EXPECT_EQ(total, size_t(4 * kDpi) * kLineBytes);
}

// A read that comes after the engine was given back, before any command
// brought it again: nothing read, no byte counted, and the job it belonged to
// over, in the same words as a read the release cut short.
TEST_F(AdapterScan, AReadAfterTheEngineWasGivenBackReadsNothingAndEndsItsJob) {
    CScannerLLD* client = Ready("GONE01", 1, {simulator::chart_sheet(8.5, 4.0), simulator::chart_sheet(8.5, 4.0)});
    CScannerLLD* service = OpenDevice(client->DevicePath());
    const Chunk first = ReadOnce(client, 64 * kLineBytes);
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(first.boundary, 1u);
    DWORD event = SESSION_EVENT_RELEASE_DEVICE;
    ASSERT_EQ(Run(service, ccSessionStateChanged, nullptr, &event), 0u);
    ASSERT_FALSE(MerakOEM().IsLoaded());

    const Chunk gone = ReadOnce(client, 64 * kLineBytes);
    EXPECT_EQ(gone.result, LLD_ERR_CONNECT_FAILED);
    EXPECT_EQ(gone.bytes, 0u) << "a failed read hands out no bytes";
    EXPECT_EQ(gone.boundary, 6u) << "the job is over";

    // The next command brings the engine back, and with the stopped sheet
    // taken out a new job reads its page whole.
    DWORD status = 0;
    EXPECT_EQ(Run(client, ccGetStatus, nullptr, &status), 0u);
    ASSERT_TRUE(MerakOEM().IsLoaded());
    ClearPath();
    scanner_->load_tray({simulator::chart_sheet(8.5, 4.0)});
    const std::vector<Chunk> job = ReadJob(client);
    EXPECT_EQ(job.back().result, 0u) << job.back().meta;
    EXPECT_EQ(job.back().boundary, 6u);
    size_t total = 0;
    for (const Chunk& c : job) total += c.bytes;
    EXPECT_EQ(total, size_t(4 * kDpi) * kLineBytes);
}

// A failing job: what the scanner meets, and the code the read answers.
struct Fault {
    const char* name;
    std::function<void(simulator::Scanner&, SCANPARAMETER&, const std::wstring& path)> arrange;
    DWORD code;
};

class AdapterScanFault : public AdapterScan, public ::testing::WithParamInterface<Fault> {};

TEST_P(AdapterScanFault, EndsTheJobWithTheAdaptersCodeAndLeavesTheDeviceLockedForTheNextJob) {
    const Fault& f = GetParam();
    DoubleScanSettings().windows[0] = GrayWindow(1);
    const std::wstring path = MachineHere(std::string("FAULT") + f.name);
    f.arrange(*scanner_, DoubleScanSettings().windows[0], path);
    CScannerLLD* device = OpenDevice(path);
    DWORD wait = 1;
    ASSERT_EQ(Run(device, ccLockScanner, nullptr, &wait), 0u);
    if (f.code == LLD_ERR_SKEW) {
        ASSERT_TRUE(MerakOEM().Ability().ScannerCapability & 0x1000)
            << "the skew detector library SkewFix.so beside the engine";
    }
    const std::vector<Chunk> chunks = ReadJob(device);
    const Chunk& last = chunks.back();
    EXPECT_EQ(last.result, f.code) << f.name;
    EXPECT_EQ(last.boundary, 6u);
    EXPECT_EQ(last.bytes, 0u);
    EXPECT_TRUE(last.meta.empty());
    EXPECT_EQ(device->Status(), LLD_STATE_LOCKED);
    EXPECT_FALSE(MerakOEM().JobOpen()) << "the engine job was ended";
}

void Load(simulator::Scanner& s, const simulator::Sheet& sheet) { s.load_tray({sheet}); }

INSTANTIATE_TEST_SUITE_P(
    Faults, AdapterScanFault,
    ::testing::Values(
        Fault{"NoPaper", [](simulator::Scanner&, SCANPARAMETER&, const std::wstring&) {}, LLD_ERR_NO_PAPER},
        Fault{"CoverOpen",
              [](simulator::Scanner& s, SCANPARAMETER&, const std::wstring&) {
                  Load(s, simulator::chart_sheet());
                  s.open_cover_after_lines(300);
              },
              LLD_ERR_COVER_OPEN},
        Fault{"Jam",
              [](simulator::Scanner& s, SCANPARAMETER&, const std::wstring&) {
                  // Longer than the window allows: the paper is still over
                  // the sensor when the page must have ended.
                  Load(s, simulator::long_sheet(20.0));
              },
              LLD_ERR_PAPER_JAM},
        Fault{"MultiFeed",
              [](simulator::Scanner& s, SCANPARAMETER& w, const std::wstring&) {
                  Load(s, simulator::double_feed(simulator::chart_sheet(), simulator::chart_sheet(), 3.0));
                  w.MultiFeedDetect = 12 * 1200;  // longest single sheet, 1/1200 inch
              },
              LLD_ERR_MULTIFEED},
        Fault{"Skew",
              [](simulator::Scanner& s, SCANPARAMETER&, const std::wstring& path) {
                  Load(s, simulator::skewed_sheet(20.0));
                  DeviceSettingsFile file(CKirnBaseLLD::ReadDeviceClassValue(L"FriendlyName", path));
                  file.WriteInt(L"EnableSkewDetect", 1);
                  file.WriteInt(L"SkewLimit", 5);
              },
              LLD_ERR_SKEW}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace adaptertest
