// Jobs through the two exports with the adapter's own settings library, in
// this process against the engine, a simulated scanner and the multi-scanner
// service: the settings are set with ccSetScannerCurrentString as the HAL
// server sets them, and the job is read with Read to the end, with the
// boundaries and metadata each read reports; and the power-off rule of the
// region the system is in.
#include "engine_binding.h"
#include "inprocess_fixture.h"

#include <simulator/sheet.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" BOOL Control(void*, DWORD, const wchar_t*, BSTR*, void*, size_t, void*, size_t*, BSTR*);
extern "C" BOOL Read(void*, BYTE*, size_t*, BSTR*, DWORD*);

namespace adaptertest {
namespace {

// A request that sets one document source with a front stream and, when
// given, a back stream, at a resolution and over a frame.
struct Job {
    std::wstring source = L"ADF", front = L"Front1", frontStream, back, backStream;
    std::wstring resolution = L"200";
    std::wstring mode = L"Continuous";
    std::wstring Request() const {
        std::wstring images = L"<Item Name=\"ImageSource\" ID=\"" + front + L"\" IsSet=\"true\"><Streams><List>"
                              L"<Item Name=\"Stream\" ID=\"" + frontStream + L"\" IsSet=\"true\"><Frame><Top>0</Top>"
                              L"<Left>0</Left><Width>8500</Width><Length>14000</Length></Frame><Resolutions><Enum>"
                              L"<Value IsCurrent=\"true\">" + resolution + L"</Value></Enum></Resolutions></Item>"
                              L"</List></Streams></Item>";
        if (!back.empty())
            images += L"<Item Name=\"ImageSource\" ID=\"" + back + L"\" IsSet=\"true\"><Streams><List><Item "
                      L"Name=\"Stream\" ID=\"" + backStream + L"\" IsSet=\"true\"/></List></Streams></Item>";
        const std::wstring operating =
            mode.empty() ? L""
                         : L"<OperatingModes><Enum><Value IsCurrent=\"true\">" + mode + L"</Value></Enum></OperatingModes>";
        return L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"" + source + L"\" IsSet=\"true\">" +
               operating + L"<ImageSources><List>" + images + L"</List></ImageSources></Item></List></DocumentSources></Scanner>";
    }
};

struct Chunk {
    BOOL ok = FALSE;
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

class AdapterRoad : public AdapterInProcess {
protected:
    void TearDown() override {
        for (void* handle : handles_) Answer(handle, ccCloseDevice);
        AdapterInProcess::TearDown();
    }
    // The code of the call's result document.
    long Answer(void* handle, DWORD code, const wchar_t* in = nullptr, void* pIn = nullptr, size_t sizeIn = 0,
                void* pOut = nullptr, size_t* outSize = nullptr) {
        BSTR result = nullptr;
        const BOOL ok = ::Control(handle, code, in, nullptr, pIn, sizeIn, pOut, outSize, &result);
        long value = -1;
        if (result) {
            const std::wstring text = result;
            SysFreeString(result);
            value = std::wcstol(text.c_str() + std::wstring(L"<Result><ErrorCode>").size(), nullptr, 10);
        }
        EXPECT_EQ(ok != FALSE, value == 0);
        return value;
    }
    // Opens the scanner, sets the job's settings and locks it.
    void* Ready(const std::wstring& path, const Job& job) {
        void* handle = nullptr;
        size_t size = sizeof handle;
        EXPECT_EQ(Answer(nullptr, ccOpenDevice, path.c_str(), nullptr, 0, &handle, &size), 0);
        if (!handle) return nullptr;
        handles_.push_back(handle);
        EXPECT_EQ(Answer(handle, ccSetScannerCurrentString, job.Request().c_str()), 0);
        DWORD wait = 1000;
        EXPECT_EQ(Answer(handle, ccLockScanner, nullptr, &wait, 4), 0);
        return handle;
    }
    std::vector<Chunk> ReadSession(void* handle) {
        std::vector<Chunk> chunks;
        do {
            Chunk c;
            c.data.resize(0x80000);
            size_t size = c.data.size();
            BSTR meta = nullptr;
            c.ok = ::Read(handle, c.data.data(), &size, &meta, &c.boundary);
            c.data.resize(c.ok ? size : 0);
            if (meta) {
                c.meta = meta;
                SysFreeString(meta);
            }
            chunks.push_back(std::move(c));
        } while (chunks.back().ok && chunks.back().boundary != 6 && chunks.size() < 400);
        return chunks;
    }
    std::vector<void*> handles_;
};

// What a side's reads must say, read by read.
struct SideExpect {
    const wchar_t *side, *imageSource, *stream, *pixels;
    long bitsPerPixel;
};

// Checks the reads of one side from `from`, up to the read that ends it;
// returns the index after it and adds the side's bytes.
size_t CheckSide(const std::vector<Chunk>& chunks, size_t from, const SideExpect& e, const wchar_t* source,
                 const wchar_t* scanMode, long page, long image, long dpi, long lineBytes, DWORD endBoundary,
                 std::vector<BYTE>* pixels) {
    long offset = 0;
    size_t i = from;
    for (; i < chunks.size(); ++i) {
        const Chunk& c = chunks[i];
        SCOPED_TRACE(i);
        EXPECT_TRUE(c.ok) << c.meta;
        EXPECT_EQ(c.data.size() % size_t(lineBytes), 0u);
        EXPECT_EQ(Field(c.meta, L"Side"), e.side);
        EXPECT_EQ(Field(c.meta, L"ImageSource"), e.imageSource);
        EXPECT_EQ(Field(c.meta, L"Stream"), e.stream);
        EXPECT_EQ(Field(c.meta, L"DocumentSource"), source);
        EXPECT_EQ(Field(c.meta, L"ScanMode"), scanMode);
        EXPECT_EQ(Field(c.meta, L"Pixels"), e.pixels);
        EXPECT_EQ(Number(c.meta, L"BitsPerPixel"), e.bitsPerPixel);
        EXPECT_EQ(Number(c.meta, L"BytesPerLine"), lineBytes);
        EXPECT_EQ(Number(c.meta, L"Width"), lineBytes * 8 / e.bitsPerPixel);
        EXPECT_EQ(Number(c.meta, L"X"), dpi);
        EXPECT_EQ(Number(c.meta, L"Y"), dpi);
        EXPECT_EQ(Number(c.meta, L"EstimateLength"), 14 * dpi);
        EXPECT_EQ(Number(c.meta, L"Page"), page);
        EXPECT_EQ(Number(c.meta, L"Image"), image);
        EXPECT_EQ(Number(c.meta, L"LineOffset"), offset);
        EXPECT_EQ(Number(c.meta, L"NumberOfLines"), long(c.data.size()) / lineBytes);
        offset += long(c.data.size()) / lineBytes;
        if (pixels) pixels->insert(pixels->end(), c.data.begin(), c.data.end());
        if (c.boundary != 1) {
            EXPECT_EQ(c.boundary, endBoundary);
            EXPECT_EQ(Number(c.meta, L"Length"), offset) << "the side's end gives its length";
            return i + 1;
        }
        EXPECT_EQ(Number(c.meta, L"Length"), 0);
    }
    ADD_FAILURE() << "the side did not end";
    return i;
}

TEST_F(AdapterRoad, AColourDuplexJobGivesFrontThenBackWithTheirStreamsUpToTheSessionEnd) {
    const std::wstring path = MachineHere("ROAD01");
    scanner_->load_tray({simulator::chart_sheet()});
    Job job;
    job.frontStream = L"Color1";
    job.back = L"Back1";
    job.backStream = L"Color2";
    job.resolution = L"300";
    void* handle = Ready(path, job);
    ASSERT_NE(handle, nullptr);
    const std::vector<Chunk> chunks = ReadSession(handle);
    ASSERT_TRUE(chunks.back().ok) << chunks.back().meta;
    ASSERT_EQ(chunks.back().boundary, 6u);
    const long lineBytes = 2550 * 3;
    std::vector<BYTE> front, back;
    const size_t backFrom = CheckSide(chunks, 0, {L"Front", L"Front1", L"Color1", L"RGB", 24}, L"ADF", L"Duplex", 1, 1,
                                      300, lineBytes, 2, &front);
    const size_t end = CheckSide(chunks, backFrom, {L"Back", L"Back1", L"Color2", L"RGB", 24}, L"ADF", L"Duplex", 1, 2,
                                 300, lineBytes, 6, &back);
    EXPECT_EQ(end, chunks.size());
    EXPECT_EQ(front.size(), size_t(11 * 300) * size_t(lineBytes)) << "length detection ends each side with the sheet";
    EXPECT_EQ(back.size(), front.size());
    EXPECT_EQ(Field(chunks.front().meta, L"Interleave"), L"Pixel");
    // Both sides of the chart carry its dark marks in all three channels.
    EXPECT_LT(*std::min_element(front.begin(), front.end()), 64);
    EXPECT_LT(*std::min_element(back.begin(), back.end()), 64);
}

TEST_F(AdapterRoad, AGraySimplexJobOverTwoSheetsEndsThePageThenTheSessionAndFollowsANewRequest) {
    const std::wstring path = MachineHere("ROAD02");
    scanner_->load_tray({simulator::chart_sheet(), simulator::chart_sheet(8.5, 5.0)});
    Job job;
    job.frontStream = L"Gray1";
    void* handle = Ready(path, job);
    ASSERT_NE(handle, nullptr);
    const std::vector<Chunk> chunks = ReadSession(handle);
    ASSERT_TRUE(chunks.back().ok) << chunks.back().meta;
    const SideExpect gray{L"Front", L"Front1", L"Gray1", L"SingleChannel", 8};
    std::vector<BYTE> first, second;
    const size_t next = CheckSide(chunks, 0, gray, L"ADF", L"Simplex", 1, 1, 200, 1700, 3, &first);
    EXPECT_EQ(CheckSide(chunks, next, gray, L"ADF", L"Simplex", 2, 2, 200, 1700, 6, &second), chunks.size());
    EXPECT_EQ(first.size(), size_t(11 * 200) * 1700);
    EXPECT_EQ(second.size(), size_t(5 * 200) * 1700);
    EXPECT_EQ(Field(chunks.front().meta, L"PixelGender"), L"BlackIsZero");

    // Between jobs the settings change, and the next job's reads follow them.
    Job colour;
    colour.frontStream = L"Color1";
    ASSERT_EQ(Answer(handle, ccSetScannerCurrentString, colour.Request().c_str()), 0);
    scanner_->load_tray({simulator::chart_sheet(8.5, 5.0)});
    const std::vector<Chunk> again = ReadSession(handle);
    ASSERT_TRUE(again.back().ok) << again.back().meta;
    EXPECT_EQ(CheckSide(again, 0, {L"Front", L"Front1", L"Color1", L"RGB", 24}, L"ADF", L"Simplex", 1, 1, 200, 5100, 6,
                        nullptr),
              again.size());
}

TEST_F(AdapterRoad, ASheetInTheFrontSlotIsReadFromTheTraySourceOnceTheScannerHasItReady) {
    const std::wstring path = MachineHere("ROAD03");
    Job job;
    job.source = L"Tray";
    job.front = L"Front2";
    job.frontStream = L"Gray3";
    job.mode.clear();  // the tray source has no operating modes
    void* handle = Ready(path, job);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(scanner_->load_front_slot(simulator::chart_sheet()));
    // The scanner takes a sheet in the slot a moment after it is put there,
    // and the tray's sensor then reports it.
    DWORD present = 0;
    ASSERT_TRUE(mstest::Eventually([&] {
        size_t size = 4;
        return Answer(handle, ccPollSensor, L"//Item[@ID=\"PaperPresentFront\"]", nullptr, 0, &present, &size) == 0 &&
               present == 1;
    }));
    const std::vector<Chunk> chunks = ReadSession(handle);
    ASSERT_TRUE(chunks.back().ok) << chunks.back().meta;
    std::vector<BYTE> pixels;
    EXPECT_EQ(CheckSide(chunks, 0, {L"Front", L"Front2", L"Gray3", L"SingleChannel", 8}, L"Tray", L"Simplex", 1, 1, 200,
                        1700, 6, &pixels),
              chunks.size());
    const size_t lines = pixels.size() / 1700;
    EXPECT_GE(lines, size_t(11 * 200)) << "the whole sheet";
    EXPECT_LT(lines, size_t(14 * 200)) << "length detection ends the image before the window does";
    EXPECT_LT(*std::min_element(pixels.begin(), pixels.end()), 64) << "the chart's dark marks are on the page";
    EXPECT_FALSE(scanner_->front_slot_loaded());
    EXPECT_EQ(scanner_->tray_count(), 0u);
}

TEST_F(AdapterRoad, APageHasThePixelsTheEnginesOwnReadGetsWithTheSameScanParameters) {
    const std::wstring path = MachineHere("ROAD04");
    scanner_->load_tray({simulator::photo_sheet()});
    Job job;
    job.frontStream = L"Gray1";
    void* handle = Ready(path, job);
    ASSERT_NE(handle, nullptr);
    std::vector<BYTE> adapter;
    for (const Chunk& c : ReadSession(handle)) {
        ASSERT_TRUE(c.ok) << c.meta;
        adapter.insert(adapter.end(), c.data.begin(), c.data.end());
    }
    SCANPARAMETER window = MerakOEM().SentWindow();
    const DWORD lineBytes = window.BytesPerLine;  // a field of a packed record
    ASSERT_EQ(lineBytes, 1700u);
    // The adapter lets the scanner go; the engine-level read then has it.
    ASSERT_EQ(Answer(handle, ccCloseDevice), 0);
    handles_.clear();

    scanner_->load_tray({simulator::photo_sheet()});
    scancli::Engine engine;
    std::string problem;
    ASSERT_TRUE(engine.load(SystemFolder() + "/PX4820.so", &problem)) << problem;
    ASSERT_TRUE(engine.open("ROAD04", &problem)) << problem;
    std::vector<BYTE> direct(size_t(window.BytesPerLine) * window.ScanLines);
    size_t got = 0;
    bool present = false;
    ASSERT_TRUE(engine.start_job());
    ASSERT_TRUE(engine.paper_present(&present) && present);
    ASSERT_TRUE(engine.set_scan_parameter(&window));
    ASSERT_TRUE(engine.start_side());
    for (;;) {
        const DWORD want = DWORD(std::min<size_t>(0x80000 / 1700 * 1700, direct.size() - got));
        DWORD returned = 0;
        ASSERT_TRUE(engine.read(direct.data() + got, want, &returned));
        got += returned;
        if (returned < want || got == direct.size()) break;
    }
    EXPECT_TRUE(engine.stop_side());
    EXPECT_TRUE(engine.end_job());
    EXPECT_TRUE(engine.release(&problem)) << problem;
    direct.resize(got);

    ASSERT_EQ(adapter.size(), size_t(11 * 200) * 1700);
    ASSERT_EQ(direct.size(), adapter.size());
    EXPECT_TRUE(direct == adapter) << "the adapter's page differs from the engine's own read";
    EXPECT_GT(*std::max_element(adapter.begin(), adapter.end()) - *std::min_element(adapter.begin(), adapter.end()), 128)
        << "a page of varied content";
}

// The settings object inside a device the exports opened.
struct SettingsOf : CScannerLLD {
    static ISettingsPort* Port(void* handle) {
        return (static_cast<CScannerLLD*>(handle)->*(&SettingsOf::m_Settings)).get();
    }
};

// An overscan request for the gray front stream of the feeder: the length
// always with its overscan, the top margin with its own when asked.
std::wstring OverscanRequest(int top, bool topOverscan, int length, int dpi) {
    return L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\"><ImageSources>"
           L"<List><Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" "
           L"ID=\"Gray1\" IsSet=\"true\"><Frame><Top OverScan=\"" +
           std::wstring(topOverscan ? L"On" : L"Off") + L"\">" + std::to_wstring(top) +
           L"</Top><Left>0</Left><Width>8500</Width><Length OverScan=\"On\">" + std::to_wstring(length) +
           L"</Length></Frame><Resolutions><Enum><Value IsCurrent=\"true\">" + std::to_wstring(dpi) +
           L"</Value></Enum></Resolutions></Item></List></Streams></Item></List></ImageSources></Item></List>"
           L"</DocumentSources></Scanner>";
}

// With overscan on, every length the feeder takes gives its lines plus the
// overscan, cut where the page with its top margin reaches the longest
// document (36 in); a longer request is brought back to it. The settings go
// in through Control and the window is the one the device scans with.
TEST_F(AdapterRoad, WithOverscanEveryLengthUpToTheLongestDocumentGivesItsLinesCutThere) {
    const std::wstring path = MachineHere("ROAD05");
    void* handle = nullptr;
    size_t size = sizeof handle;
    ASSERT_EQ(Answer(nullptr, ccOpenDevice, path.c_str(), nullptr, 0, &handle, &size), 0);
    ASSERT_NE(handle, nullptr);
    handles_.push_back(handle);
    ISettingsPort* settings = SettingsOf::Port(handle);

    constexpr int kLongest = 36000, kMinimum = 2000;
    std::vector<int> lengths;
    for (int length = kMinimum; length <= kLongest; length += 2000) lengths.push_back(length);
    for (int length : {13999, 14000, 14001, 14500, 20000, 35500, 35699, 35700, 35701, 35800, 35999, 36000, 36001, 40000})
        lengths.push_back(length);
    for (int dpi : {100, 300, 600}) {
        for (const auto& [top, topOverscan] : {std::pair{0, false}, std::pair{500, true}}) {
            for (int asked : lengths) {
                SCOPED_TRACE(testing::Message() << dpi << " dpi, top " << top << ", length " << asked);
                const int length = std::min(asked, kLongest - top);
                const long code = Answer(handle, ccSetScannerCurrentString,
                                         OverscanRequest(top, topOverscan, asked, dpi).c_str());
                ASSERT_EQ(code, asked == length ? 0 : 0x800C) << "a length past the longest is brought back to it";
                // The lines due, on the scanner's 32-bit integers.
                const int maxLines = kLongest * dpi / 1000, topLines = top * dpi / 1000;
                const int topExtra = topOverscan ? 200 * dpi / 600 : 0, bottomExtra = 180 * dpi / 600;
                int lines = length * dpi / 1000;
                if (topOverscan) {
                    lines += topExtra;
                    if (lines + topLines > maxLines) lines = maxLines - topLines;
                }
                lines += bottomExtra;
                if (lines + topLines > maxLines) lines = maxLines - topLines;

                SCANPARAMETER w{};
                ASSERT_TRUE(settings->GetWindowDescription(w));
                const DWORD total = w.TotalLines, scanLines = w.ScanLines | DWORD(w.ScanLinesHigh) << 16;
                const DWORD topOver = w.TopOverscanLines, bottomOver = w.BottomOverscanLines;
                ASSERT_EQ(total, DWORD(lines));
                ASSERT_EQ(scanLines, DWORD(lines));
                ASSERT_EQ(topOver, DWORD(topExtra));
                ASSERT_EQ(bottomOver, DWORD(bottomExtra));
                ASSERT_LE(total + topLines, DWORD(maxLines)) << "the page and its top margin fit the longest document";
            }
        }
    }
}

// A 20 in sheet with overscan on at a length of 20 in is scanned whole,
// as it is with overscan off, where it once ran into the 14 in limit and
// stopped as a jam.
TEST_F(AdapterRoad, ATwentyInchSheetWithOverscanOnIsReadWhole) {
    const std::wstring path = MachineHere("ROAD06");
    scanner_->load_tray({simulator::long_sheet(20)});
    void* handle = nullptr;
    size_t size = sizeof handle;
    ASSERT_EQ(Answer(nullptr, ccOpenDevice, path.c_str(), nullptr, 0, &handle, &size), 0);
    ASSERT_NE(handle, nullptr);
    handles_.push_back(handle);
    ASSERT_EQ(Answer(handle, ccSetScannerCurrentString, OverscanRequest(0, false, 20000, 100).c_str()), 0);
    DWORD wait = 1000;
    ASSERT_EQ(Answer(handle, ccLockScanner, nullptr, &wait, 4), 0);
    const std::vector<Chunk> chunks = ReadSession(handle);
    ASSERT_TRUE(chunks.back().ok) << chunks.back().meta;
    EXPECT_EQ(chunks.back().boundary, 6u);
    long lines = 0;
    for (const Chunk& c : chunks) lines += long(c.data.size()) / 850;
    EXPECT_GE(lines, 20 * 100) << "the whole sheet";
    EXPECT_LE(lines, 20 * 100 + 180 * 100 / 600) << "no more than the sheet and its bottom overscan";
    EXPECT_EQ(scanner_->tray_count(), 0u);
}

// A device in a region of the test's choosing.
class RegionalDevice : public CScannerLLD {
public:
    RegionalDevice(const std::wstring& path, int geoId) : CScannerLLD(path), m_geoId(geoId) {}

protected:
    int SystemGeoId() override { return m_geoId; }

private:
    int m_geoId;
};

struct Region {
    const char* name;
    int geoId;
    WORD stored, kept;  // the scanner's power-off time before and after
};

class AdapterRegion : public AdapterInProcess, public ::testing::WithParamInterface<Region> {};

TEST_P(AdapterRegion, AScannerThatNeverSwitchesOffIsMadeToWhereTheRegionRequiresIt) {
    const Region& r = GetParam();
    const std::wstring path = MachineHere(std::string("GEO") + r.name);
    simulator::NvmImage image = scanner_->nvm();
    image[simulator::NvmAddr::kPowerOffTime] = BYTE(r.stored);
    image[simulator::NvmAddr::kPowerOffTime + 1] = BYTE(r.stored >> 8);
    scanner_->set_nvm(image);
    RegionalDevice device(path, r.geoId);
    ASSERT_EQ(device.OpenScanner(), 0u);
    // The rules follow what the process already knew of the scanner: a lock
    // that reads the configuration again applies them, with the limits of
    // the capability document the settings library carries.
    const DWORD lock[2] = {1000, 0};
    ASSERT_EQ(device.DoControlCode(ccLockScanner, nullptr, nullptr, const_cast<DWORD*>(lock), 8, nullptr, nullptr), 0u);
    ASSERT_TRUE(device.HasPowerOffTimeout(ProcessRecords::Instance().Ability())) << "the scanner has the power-off time";
    EXPECT_EQ(nvm::Word(ProcessRecords::Instance().Nvm().bytes, nvm::PowerOffTime), r.kept);
    const simulator::NvmImage after = scanner_->nvm();
    EXPECT_EQ(after[simulator::NvmAddr::kPowerOffTime] | after[simulator::NvmAddr::kPowerOffTime + 1] << 8, r.kept)
        << "the scanner keeps what it was sent";
    EXPECT_EQ(device.CloseScanner(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Regions, AdapterRegion,
                         ::testing::Values(Region{"UnitedStates", 244, 0, 0}, Region{"Canada", 39, 0, 0},
                                           Region{"Mexico", 166, 0, 0}, Region{"Germany", 94, 0, 30},
                                           Region{"Japan", 122, 0, 30}, Region{"GermanyLonger", 94, 240, 240}),
                         [](const ::testing::TestParamInfo<Region>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace adaptertest
