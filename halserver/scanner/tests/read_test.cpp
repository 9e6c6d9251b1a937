// Read: a page read through the scanner object into a client's raster block
// pool and metadata buffer, the rules that refuse a read, buffers that are
// too small, and a scanner taken away in the middle of a job.
#include "scanner_fixture.h"

#include "request_builder.h"

#include <kirnraster/registration.h>
#include <platform/utf.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace scannertest {
namespace {

using platform::ComPtr;

// The scanner object with its device handle in reach, so the test can ask
// the adapter what the object was given.
class ReachableScanner : public CKirnHALScanner {
public:
    using CKirnHALScanner::CKirnHALScanner;
    void* DeviceHandle() const { return m_pvDevHandle; }
};

struct MetaBuffer {
    ULONGLONG header[5] = {};
    std::wstring text;
    std::vector<BYTE> background;
};

class ScannerRead : public ScannerTest {
protected:
    void SetUp() override {
        ScannerTest::SetUp();
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
    }

    std::unique_ptr<ReachableScanner> LockedFor(const settings_test::StreamChoice& choice) {
        auto scanner = std::make_unique<ReachableScanner>(&parent_, path_.c_str(), KIRN_LLD_FILE_NAME, false);
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_CONNECT).hr, S_OK);
        EXPECT_EQ(Control(*scanner, KIRNHAL_CC_SET_CURRENT, settings_test::BuildRequest(choice).c_str()).hr, S_OK);
        LONG status = -1;
        EXPECT_EQ(scanner->LockScanner(LONG(GetCurrentProcessId()), &status, 1000), S_OK);
        return scanner;
    }

    // A client's pool of count blocks and its buffer's name.
    ComPtr<IKirnRasterBlocks> Pool(LONGLONG blockSize, LONG count, std::wstring* name) {
        ComPtr<IKirnRasterBlocks> pool;
        EXPECT_EQ(pool.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
        EXPECT_EQ(pool->Allocate(blockSize, count), S_OK);
        *name = BufferName(pool);
        return pool;
    }
    static std::wstring BufferName(const ComPtr<IKirnRasterBlocks>& pool) {
        ComPtr<IKirnVBuffer> buffer;
        ComPtr<IKirnVBufferInfo> info;
        EXPECT_EQ(pool->get_VBuffer(&buffer), S_OK);
        EXPECT_EQ(buffer.As(&info), S_OK);
        BSTR name = nullptr;
        EXPECT_EQ(info->get_BufferName(&name), S_OK);
        std::wstring text = name ? name : L"";
        SysFreeString(name);
        return text;
    }
    ComPtr<IKirnVBuffer> Buffer(LONGLONG size, std::wstring* name) {
        ComPtr<IKirnVBuffer> buffer;
        EXPECT_EQ(buffer.CoCreateInstance(CLSID_KirnVBuffer), S_OK);
        BSTR wanted = SysAllocString(L"Meta");
        EXPECT_EQ(buffer->Create(size, wanted), S_OK);
        SysFreeString(wanted);
        BSTR given = nullptr;
        EXPECT_EQ(buffer->get_Name(&given), S_OK);
        *name = given ? given : L"";
        SysFreeString(given);
        return buffer;
    }

    static HRESULT Read(IKirnHALScannerBase& scanner, const std::wstring& raster, const std::wstring& meta,
                        LONG boundary) {
        BSTR r = SysAllocString(raster.c_str()), m = SysAllocString(meta.c_str());
        const HRESULT hr = scanner.Read(r, m, boundary);
        SysFreeString(r);
        SysFreeString(m);
        return hr;
    }

    static MetaBuffer ReadMeta(IKirnVBuffer* buffer) {
        MetaBuffer meta;
        LONGLONG size = 0;
        EXPECT_EQ(buffer->get_Size(&size), S_OK);
        BYTE* view = nullptr;
        EXPECT_EQ(buffer->Map(0, size, &view), S_OK);
        if (!view) return meta;
        std::memcpy(meta.header, view, sizeof meta.header);
        const ULONGLONG xmlOffset = meta.header[0], xmlBytes = meta.header[1];
        const ULONGLONG dataOffset = meta.header[2], dataBytes = meta.header[3];
        if (xmlOffset + xmlBytes <= ULONGLONG(size) && xmlBytes >= 2)
            meta.text = platform::from_utf16le_bytes(view + xmlOffset, size_t(xmlBytes - 2));
        if (dataOffset + dataBytes <= ULONGLONG(size))
            meta.background.assign(view + dataOffset, view + dataOffset + dataBytes);
        buffer->Unmap(view);
        return meta;
    }

    static size_t Count(const std::wstring& text, const std::wstring& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    static LONG Property(IKirnRasterDescriptor* d, HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*get)(LONG*)) {
        LONG value = -99;
        EXPECT_EQ((d->*get)(&value), S_OK);
        return value;
    }
};

settings_test::StreamChoice DuplexColour() {
    settings_test::StreamChoice c;
    c.stream = L"Color1";
    c.resolution = L"100";
    c.backImage = L"Back1";
    c.backStream = L"Color2";
    return c;
}

TEST_F(ScannerRead, ADuplexColourPageFillsTheClientsPoolAndMetadataBuffer) {
    StartMachine();
    auto scanner = LockedFor(DuplexColour());
    std::wstring rasterName, metaName;
    // Room for every read of the page, each read filling a block of its own.
    ComPtr<IKirnRasterBlocks> pool = Pool(512 * 1024, 64, &rasterName);
    ComPtr<IKirnVBuffer> meta = Buffer(0x100000, &metaName);

    ASSERT_EQ(Read(*scanner, rasterName, metaName, KIRN_BOUNDARY_PAGE), S_OK);

    // The blocks, read back through the client's own pool over the buffer.
    ComPtr<IKirnRasterDescriptor> block;
    ASSERT_EQ(pool.As(&block), S_OK);
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    LONGLONG filledTotal = 0, linesTotal = 0;
    std::vector<LONG> sides, boundaries;
    LONG bytesPerLine = 0;
    do {
        LONGLONG filled = 0;
        ASSERT_EQ(pool->get_BytesFilled(&filled), S_OK);
        if (filled == 0) break;
        filledTotal += filled;
        bytesPerLine = Property(block.Get(), &IKirnRasterDescriptor::get_BytesPerLine);
        linesTotal += Property(block.Get(), &IKirnRasterDescriptor::get_NumberOfLines);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_Compression), KIRN_COMPRESSION_NONE);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_Pixels), KIRN_PIXELS_RGB);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_BitsPerPixel), 24);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_XResolution), 100);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_YResolution), 100);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_Width), 850);
        EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_ErrorCode), 0);
        sides.push_back(Property(block.Get(), &IKirnRasterDescriptor::get_Side));
        boundaries.push_back(Property(block.Get(), &IKirnRasterDescriptor::get_SessionBoundary));
    } while (pool->MoveNext() == S_OK);
    ASSERT_GE(sides.size(), 2u);
    EXPECT_EQ(sides.front(), KIRN_SIDE_FRONT);
    EXPECT_EQ(sides.back(), KIRN_SIDE_BACK);
    EXPECT_TRUE(std::is_sorted(sides.begin(), sides.end())) << "the front side first";
    EXPECT_GE(boundaries.back(), KIRN_BOUNDARY_PAGE) << "the read ends at the page";
    EXPECT_EQ(bytesPerLine, 850 * 3);
    EXPECT_EQ(filledTotal, linesTotal * bytesPerLine);
    EXPECT_EQ(linesTotal, 2 * 1100) << "two letter-size sides at 100 dpi";
    LONG poolBoundary = 0;
    EXPECT_EQ(pool->get_SessionBoundary(&poolBoundary), S_OK);
    EXPECT_EQ(poolBoundary, boundaries.back());

    // The metadata buffer: header, one <Result> per read, the background.
    const MetaBuffer m = ReadMeta(meta.Get());
    EXPECT_EQ(m.header[0], 40u);
    EXPECT_EQ(m.header[1], (platform::to_utf16(m.text).size() + 1) * 2);
    EXPECT_EQ(m.header[2], 40u + m.header[1]);
    EXPECT_EQ(m.header[3], m.background.size());
    EXPECT_EQ(m.header[4], 2u);
    EXPECT_EQ(m.text.rfind(L"<Operation><Result>", 0), 0u) << m.text.substr(0, 200);
    EXPECT_EQ(Count(m.text, L"<Result>"), sides.size()) << "one read per block of one side";
    EXPECT_EQ(Count(m.text, L"<Side>Front</Side>") + Count(m.text, L"<Side>Back</Side>"), sides.size());
    EXPECT_EQ(Count(m.text, L"<ErrorCode>"), 0u);

    // The background raster is the one the adapter holds for the job, once.
    size_t size = 0;
    const adaptertest::Answer probe = Call(scanner->DeviceHandle(), ccGetBackgroundData, nullptr, true, nullptr, 0, nullptr, &size);
    ASSERT_GT(size, 0u) << probe.result;
    std::vector<BYTE> expected(size);
    ASSERT_TRUE(Call(scanner->DeviceHandle(), ccGetBackgroundData, nullptr, true, nullptr, 0, expected.data(), &size).ok);
    expected.resize(size);
    EXPECT_EQ(m.background, expected);
}

TEST_F(ScannerRead, AReadIsRefusedWithoutTheLockOrWithABoundaryOutsideTheLevels) {
    StartMachine();
    std::wstring rasterName, metaName;
    ComPtr<IKirnRasterBlocks> pool = Pool(1 << 16, 2, &rasterName);
    ComPtr<IKirnVBuffer> meta = Buffer(4096, &metaName);
    auto scanner = Connected();
    EXPECT_EQ(Read(*scanner, rasterName, metaName, 0), KIRNHAL_E_UNLOCKED);
    EXPECT_EQ(CountLines(L"raw_Read HAL is not locked"), 1u);
    LONG status = -1;
    ASSERT_EQ(scanner->LockScanner(3, &status, 1000), S_OK);
    for (LONG boundary : {0, 7, -1}) {
        EXPECT_EQ(Read(*scanner, rasterName, metaName, boundary), KIRNHAL_E_BAD_SESSION_LEVEL) << boundary;
    }
    EXPECT_EQ(CountLines(L"raw_Read Unknown session level 0x00000007"), 1u);
    // A name of no buffer fails in opening it.
    EXPECT_TRUE(FAILED(Read(*scanner, L"Local\\KirnNoSuchBuffer", metaName, KIRN_BOUNDARY_PAGE)));
    // None of it touched the metadata buffer.
    EXPECT_EQ(ReadMeta(meta.Get()).header[0], 0u);
    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
}

TEST_F(ScannerRead, BuffersTooSmallEndTheReadWithoutWritingPastThem) {
    StartMachine();
    auto scanner = LockedFor(DuplexColour());
    // A buffer that holds no block: the pool over it has none, nothing is read.
    std::wstring plainName, metaName;
    ComPtr<IKirnVBuffer> plain = Buffer(4096, &plainName);
    ComPtr<IKirnVBuffer> meta = Buffer(0x100000, &metaName);
    const HRESULT hr = Read(*scanner, plainName, metaName, KIRN_BOUNDARY_PAGE);
    EXPECT_NE(hr, S_OK);
    EXPECT_EQ(ReadMeta(meta.Get()).header[0], 0u) << "no block read, no metadata written";

    // A metadata buffer smaller than what the read has to say.
    std::wstring rasterName, smallName;
    ComPtr<IKirnRasterBlocks> pool = Pool(1 << 20, 8, &rasterName);
    ComPtr<IKirnVBuffer> small = Buffer(64, &smallName);
    EXPECT_EQ(Read(*scanner, rasterName, smallName, KIRN_BOUNDARY_PAGE), E_OUTOFMEMORY);
    EXPECT_EQ(ReadMeta(small.Get()).header[0], 0u) << "nothing written rather than too much";
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    LONGLONG filled = 0;
    EXPECT_EQ(pool->get_BytesFilled(&filled), S_OK);
    EXPECT_GT(filled, 0) << "the blocks were filled all the same";
}

TEST_F(ScannerRead, WithoutAMetadataBufferOnlyTheBlocksAreFilledBandByBand) {
    StartMachine();
    auto scanner = LockedFor(DuplexColour());
    std::wstring rasterName;
    ComPtr<IKirnRasterBlocks> pool = Pool(64 * 1024, 4, &rasterName);
    // A band boundary ends the call after the first block.
    ASSERT_EQ(Read(*scanner, rasterName, L"None", KIRN_BOUNDARY_BAND), S_OK);
    ComPtr<IKirnRasterDescriptor> block;
    ASSERT_EQ(pool.As(&block), S_OK);
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    LONGLONG filled = 0;
    EXPECT_EQ(pool->get_BytesFilled(&filled), S_OK);
    EXPECT_GT(filled, 0);
    EXPECT_EQ(filled % (850 * 3), 0);
    EXPECT_EQ(Property(block.Get(), &IKirnRasterDescriptor::get_LineOffset), 0);
    ASSERT_EQ(pool->MoveNext(), S_OK);
    EXPECT_EQ(pool->get_BytesFilled(&filled), S_OK);
    EXPECT_EQ(filled, 0) << "one block per band";
    // The job goes on where the last call left it.
    ASSERT_EQ(Read(*scanner, rasterName, L"None", KIRN_BOUNDARY_BAND), S_OK);
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    EXPECT_GT(Property(block.Get(), &IKirnRasterDescriptor::get_LineOffset), 0);
}

// The views of this process onto the section that holds address: the lines
// of /proc/self/maps that map the same file as the line holding it.
size_t SectionViews(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::vector<std::pair<std::string, bool>> lines;  // path, holds the address
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        const size_t dash = range.find('-');
        const uintptr_t from = std::stoull(range.substr(0, dash), nullptr, 16);
        const uintptr_t to = std::stoull(range.substr(dash + 1), nullptr, 16);
        lines.emplace_back(device + " " + inode + " " + path, at >= from && at < to);
    }
    std::string file;
    for (const auto& [key, holds] : lines)
        if (holds) file = key;
    size_t views = 0;
    for (const auto& [key, holds] : lines) views += !file.empty() && key == file;
    return views;
}

TEST_F(ScannerRead, AnAnnouncedPoolStaysMappedForItsReadsUntilItIsWithdrawn) {
    StartMachine();
    auto scanner = LockedFor(DuplexColour());
    std::wstring rasterName, metaName;
    ComPtr<IKirnRasterBlocks> pool = Pool(64 * 1024, 4, &rasterName);
    ComPtr<IKirnVBuffer> meta = Buffer(0x100000, &metaName);
    const auto Parameters = [](const std::wstring& name) {
        return L"<Parameters><MMFName>" + name + L"</MMFName><ReqSize>4096</ReqSize></Parameters>";
    };
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_ALLOCATEVBUFF, Parameters(rasterName).c_str()).hr, S_OK);
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_ALLOCATEVBUFF, Parameters(metaName).c_str()).hr, S_OK);
    // The client's own views, which the server's come beside.
    ASSERT_EQ(pool->MoveFirst(), S_OK);
    BYTE* rasterView = nullptr;
    BYTE* metaView = nullptr;
    ASSERT_EQ(pool->MapBlock(0, 1, &rasterView), S_OK);
    ASSERT_EQ(meta->Map(0, 1, &metaView), S_OK);
    const size_t clientRaster = SectionViews(rasterView), clientMeta = SectionViews(metaView);
    ASSERT_GE(clientRaster, 1u);
    ASSERT_GE(clientMeta, 1u);

    ASSERT_EQ(Read(*scanner, rasterName, metaName, KIRN_BOUNDARY_BAND), S_OK);
    const size_t raster = SectionViews(rasterView), metadata = SectionViews(metaView);
    EXPECT_EQ(raster, clientRaster + 1) << "the server maps the pool once";
    EXPECT_EQ(metadata, clientMeta + 1) << "and the metadata buffer once";
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Read(*scanner, rasterName, metaName, KIRN_BOUNDARY_BAND), S_OK);
        EXPECT_EQ(SectionViews(rasterView), raster) << "no read maps the pool again or leaves a view behind";
        EXPECT_EQ(SectionViews(metaView), metadata);
    }
    // Withdrawn, a buffer's view goes with it; the other stays for its reads.
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_RELEASEVBUFF, Parameters(rasterName).c_str()).hr, S_OK);
    EXPECT_EQ(SectionViews(rasterView), clientRaster);
    EXPECT_EQ(SectionViews(metaView), metadata);
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_RELEASEVBUFF, Parameters(metaName).c_str()).hr, S_OK);
    EXPECT_EQ(SectionViews(metaView), clientMeta);
    // A read after the withdrawal opens the pool afresh and reads on.
    ASSERT_EQ(Read(*scanner, rasterName, L"None", KIRN_BOUNDARY_BAND), S_OK);
    EXPECT_EQ(SectionViews(rasterView), raster);
    // The unlock lets every view of the server go.
    LONG status = -1;
    EXPECT_EQ(scanner->UnlockScanner(&status), S_OK);
    EXPECT_EQ(SectionViews(rasterView), clientRaster);
    pool->UnmapBlock(rasterView);
    meta->Unmap(metaView);
}

TEST_F(ScannerRead, ThePoolsAClientReadsThroughInTurnStayMappedWithinTheServersBound) {
    StartMachine();
    auto scanner = LockedFor(DuplexColour());
    std::wstring metaName;
    ComPtr<IKirnVBuffer> meta = Buffer(0x100000, &metaName);
    // A client reads a job through several pools at once, and once it has
    // handed a pool's bands out it makes the next pool on that pool's
    // section again, under the same name.
    constexpr int kPools = 6;
    struct ClientPool {
        std::wstring name;
        BYTE* view = nullptr;  // the client's own view of its section
        size_t clientViews = 0;
    };
    std::vector<ClientPool> pools(kPools);
    std::vector<ComPtr<IKirnRasterBlocks>> made;
    const auto MakePools = [&] {
        for (auto& pool : made) pool.Reset();  // released in the order they were made
        made.clear();
        for (ClientPool& p : pools) {
            made.push_back(Pool(64 * 1024, 4, &p.name));
            ASSERT_EQ(made.back()->MoveFirst(), S_OK);
            BYTE* view = nullptr;
            ASSERT_EQ(made.back()->MapBlock(0, 1, &view), S_OK);
            made.back()->UnmapBlock(view);
            p.view = view;
            p.clientViews = SectionViews(view);
            ASSERT_GE(p.clientViews, 1u);
        }
    };
    ASSERT_NO_FATAL_FAILURE(MakePools());
    const std::vector<ClientPool> first = pools;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2) {
            // Released and made again: the same sections under the same
            // names and at the same places, which the server still holds.
            ASSERT_NO_FATAL_FAILURE(MakePools());
            for (int i = 0; i < kPools; ++i) {
                const ClientPool& before = first[kPools - 1 - i];  // the newest released comes back first
                EXPECT_EQ(pools[i].name, before.name) << i;
                EXPECT_EQ(pools[i].view, before.view) << i;
                EXPECT_EQ(pools[i].clientViews, before.clientViews + 1) << i;
                pools[i].clientViews = before.clientViews;
            }
        }
        for (int i = 0; i < kPools; ++i) {
            ASSERT_EQ(Read(*scanner, pools[i].name, metaName, KIRN_BOUNDARY_BAND), S_OK);
            // Every pool read so far keeps the server's one view, the one
            // read before this one too.
            for (int j = 0; j < kPools; ++j) {
                const bool read = round > 0 || j <= i;
                EXPECT_EQ(SectionViews(pools[j].view), pools[j].clientViews + (read ? 1 : 0)) << i << " " << j;
            }
        }
    }
    // A withdrawn name's view goes; the others stay for their reads.
    const auto Parameters = [](const std::wstring& name) {
        return L"<Parameters><MMFName>" + name + L"</MMFName><ReqSize>4096</ReqSize></Parameters>";
    };
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_ALLOCATEVBUFF, Parameters(pools[0].name).c_str()).hr, S_OK);
    ASSERT_EQ(Control(*scanner, KIRNHAL_CC_RELEASEVBUFF, Parameters(pools[0].name).c_str()).hr, S_OK);
    EXPECT_EQ(SectionViews(pools[0].view), pools[0].clientViews);
    EXPECT_EQ(SectionViews(pools[1].view), pools[1].clientViews + 1);

    // Large pools: the server keeps what its bound allows, the newest always.
    constexpr LONGLONG kLarge = 24LL << 20;
    std::vector<ComPtr<IKirnRasterBlocks>> large;
    std::vector<BYTE*> largeViews;
    std::vector<size_t> largeClientViews;
    for (int i = 0; i < 5; ++i) {
        std::wstring name;
        large.push_back(Pool(kLarge, 1, &name));
        ASSERT_EQ(large.back()->MoveFirst(), S_OK);
        BYTE* view = nullptr;
        ASSERT_EQ(large.back()->MapBlock(0, 1, &view), S_OK);
        large.back()->UnmapBlock(view);
        largeViews.push_back(view);
        largeClientViews.push_back(SectionViews(view));
        ASSERT_EQ(Read(*scanner, name, metaName, KIRN_BOUNDARY_BAND), S_OK);
        EXPECT_EQ(SectionViews(view), largeClientViews.back() + 1) << i;
    }
    size_t served = 0;
    for (int i = 0; i < 5; ++i) served += SectionViews(largeViews[i]) - largeClientViews[i];
    EXPECT_EQ(served, 2u) << "two pools of 24 MiB fit in the server's 64 MiB, a third does not";
    for (int i = 0; i < kPools; ++i) EXPECT_EQ(SectionViews(pools[i].view), pools[i].clientViews) << i;

    // A disconnect lets every view of the server go (an unlock does too).
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_DISCONNECT).hr, S_OK);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(SectionViews(largeViews[i]), largeClientViews[i]);
}

TEST_F(ScannerRead, AScannerTakenAwayFromALockedClientEndsTheReadWithTheAdaptersError) {
    // Taken away once the client holds it and before the job has its data:
    // later in a job the engine may already hold the rest of the page, so
    // only here does the read surely need the scanner.
    StartMachine();
    auto scanner = LockedFor(DuplexColour());
    std::wstring rasterName, metaName;
    ComPtr<IKirnRasterBlocks> pool = Pool(512 * 1024, 64, &rasterName);
    ComPtr<IKirnVBuffer> meta = Buffer(0x100000, &metaName);

    ASSERT_EQ(daemons_[0]->run({"fault", "--serial", "ADAPT01", "unplug"}).code, 0);
    ASSERT_EQ(daemons_[0]->detach(), 0);
    SetPresent(false);
    EXPECT_EQ(Read(*scanner, rasterName, metaName, KIRN_BOUNDARY_PAGE), E_FAIL);
    const MetaBuffer m = ReadMeta(meta.Get());
    ASSERT_EQ(m.header[0], 40u);
    EXPECT_EQ(Count(m.text, L"<ErrorCode>"), 1u) << m.text.substr(0, 400);
    const size_t error = m.text.rfind(L"<Result><ErrorCode>");
    ASSERT_NE(error, std::wstring::npos);
    EXPECT_EQ(m.text.find(L"<Result>", error + 1), std::wstring::npos) << "the failed read is the last";
    EXPECT_EQ(CountLines(L"raw_Read failed to read from the LLD: Error=0x"), 1u);
    ComPtr<IKirnRasterDescriptor> block;
    ASSERT_EQ(pool.As(&block), S_OK);
    LONG code = 0;
    for (HRESULT moved = pool->MoveFirst(); moved == S_OK && code == 0; moved = pool->MoveNext())
        code = Property(block.Get(), &IKirnRasterDescriptor::get_ErrorCode);
    EXPECT_NE(code, 0) << "the failed block carries the adapter's code";

    // The object still goes cleanly.
    scanner.reset();
    EXPECT_EQ(CountLines(L"Attempting to close the scanner: " + path_), 2u);
}

TEST_F(ScannerRead, TheServerMakesAPoolForItsClientByName) {
    StartMachine();
    auto scanner = NewScanner();
    struct Row {
        const wchar_t* in;
        HRESULT hr;
        bool answered;
    };
    const Row rows[] = {
        {L"<Allocate><MemSize>262144</MemSize><BlockSize>65536</BlockSize></Allocate>", S_OK, true},
        {L"<Allocate><BlockSize>65536</BlockSize></Allocate>", S_OK, false},
        {L"<Allocate><MemSize>262144</MemSize><BlockSize>0</BlockSize></Allocate>", E_INVALIDARG, false},
        {L"<Allocate><MemSize>", E_INVALIDARG, false},
        // Sizes past any job's: refused, whatever the client asks.
        {L"<Allocate><MemSize>10000000</MemSize><BlockSize>1</BlockSize></Allocate>", E_OUTOFMEMORY, false},
        {L"<Allocate><MemSize>4294967296</MemSize><BlockSize>1</BlockSize></Allocate>", E_OUTOFMEMORY, false},
        {L"<Allocate><MemSize>2147483647</MemSize><BlockSize>2147483647</BlockSize></Allocate>", E_OUTOFMEMORY,
         false},
        {L"<Allocate><MemSize>2000000000</MemSize><BlockSize>4000000</BlockSize></Allocate>", E_OUTOFMEMORY, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        ControlAnswer a = Control(*scanner, KIRNHAL_CC_ALLOCATE_RBLOCKS, row.in);
        EXPECT_EQ(a.hr, row.hr);
        EXPECT_EQ(a.hasOut, row.answered);
        if (!row.answered) continue;
        const std::wstring open = L"<Buffer><Name>", close = L"</Name></Buffer>";
        ASSERT_EQ(a.out.rfind(open, 0), 0u) << a.out;
        const std::wstring name = a.out.substr(open.size(), a.out.size() - open.size() - close.size());
        // The client attaches a pool of its own to the buffer by that name.
        ComPtr<IKirnVBuffer> buffer;
        ASSERT_EQ(buffer.CoCreateInstance(CLSID_KirnVBuffer), S_OK);
        BSTR bname = SysAllocString(name.c_str());
        ASSERT_EQ(buffer->Open(bname), S_OK);
        SysFreeString(bname);
        ComPtr<IKirnRasterBlocks> pool;
        ASSERT_EQ(pool.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
        ASSERT_EQ(pool->putref_VBuffer(buffer.Get()), S_OK);
        LONG blocks = 0;
        for (HRESULT moved = pool->MoveFirst(); moved == S_OK; moved = pool->MoveNext()) ++blocks;
        EXPECT_EQ(blocks, 4);
        LONGLONG size = 0;
        EXPECT_EQ(pool->get_BlockSize(&size), S_OK);
        EXPECT_EQ(size, 65536);
    }
    EXPECT_EQ(CountLines(L"KIRNHAL_CC_ALLOCATE_RBLOCKS problem with strXMLIn"), 2u);
    EXPECT_EQ(Control(*scanner, KIRNHAL_CC_RELEASE_RBLOCKS).hr, S_OK);
}

}  // namespace
}  // namespace scannertest
