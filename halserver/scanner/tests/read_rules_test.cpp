// The read path's rules over a scripted adapter: reads of both sides that
// share a block, a read failing after good ones, a missing background
// raster, metadata that cannot be used, and a pool without blocks.
#include "scanner_fixture.h"

#include <kirnraster/registration.h>
#include <platform/utf.h>

#include <cstring>

namespace scannertest {
namespace {

using platform::ComPtr;

// One adapter read as the script gives it.
struct Step {
    // Returned after the outputs are filled, so a FALSE step still hands over its metadata and
    // boundary.
    BOOL ok;
    size_t bytes;
    DWORD boundary;
    std::wstring meta;
};

std::vector<Step> g_steps;
// Counts the steps served so far. Tests compare it with the number of adapter reads they expect.
size_t g_next = 0;
std::vector<BYTE> g_background;

BOOL ScriptedRead(void*, BYTE* buffer, size_t* size, BSTR* meta, DWORD* boundary) {
    // Past the end of the script a read fails with its outputs untouched and g_next unchanged, so
    // g_next doesn't count such extra calls.
    if (g_next >= g_steps.size()) return FALSE;
    const Step& step = g_steps[g_next++];
    const size_t bytes = std::min(step.bytes, *size);
    // g_next has already moved on, so the first read fills its bytes with 1, the second with 2,
    // and data from a read is told apart from zeroed memory.
    std::memset(buffer, int(g_next), bytes);
    *size = bytes;
    *meta = SysAllocString(step.meta.c_str());
    *boundary = step.boundary;
    return step.ok;
}

// Answers the background request alone; another code gets error 0x800A. The BOOL follows the error
// code in the result, TRUE for 0 only.
BOOL ScriptedControl(void*, DWORD code, const wchar_t*, BSTR* out, void*, size_t, void* pOut, size_t* outSize,
                     BSTR* result) {
    auto answer = [&](long errorCode) {
        *result = SysAllocString((L"<Result><ErrorCode>" + std::to_wstring(errorCode) +
                                  L"</ErrorCode><Description>scripted</Description></Result>").c_str());
        return errorCode == 0;
    };
    if (code != ccGetBackgroundData) return answer(0x800A);
    if (out) *out = SysAllocString(L"<Background/>");
    // Tested before the size probe, so an empty raster is reported as missing (0x8007) and not as
    // a raster of size 0.
    if (g_background.empty()) return answer(0x8007);
    // A call without a buffer, or with one too small, learns the size needed and fails with
    // 0x8005; the caller then comes back with enough room.
    if (!pOut || *outSize < g_background.size()) {
        *outSize = g_background.size();
        return answer(0x8005);
    }
    std::memcpy(pOut, g_background.data(), g_background.size());
    *outSize = g_background.size();
    return answer(0);
}

// A locked scanner object whose adapter is the script.
class ScriptedScanner : public CKirnHALScanner {
public:
    // Puts the object straight into the state of a connected and locked scanner, so Read can run
    // without loading an adapter. The scripted functions ignore their handle, so a non-null
    // pointer is all it has to be.
    explicit ScriptedScanner(IHALScannerParent* parent) : CKirnHALScanner(parent, L"scripted", L"NoAdapter.dll", false) {
        m_pfnControl = ScriptedControl;
        m_pfnRead = ScriptedRead;
        m_bLocked = true;
        m_bOpen = true;
        m_pvDevHandle = this;
    }
};

// Describes lines of 33 RGB pixels: 99 bytes, padded to 100. A step's byte count should therefore
// be its line count times 100, as 20 lines with 2000 bytes. The extra text lands inside Address.
std::wstring Meta(const wchar_t* side, int lineOffset, int lines, const std::wstring& extra = L"") {
    return L"<Result><Address><Page>1</Page><Image>1</Image><Side>" + std::wstring(side) + L"</Side><LineOffset>" +
           std::to_wstring(lineOffset) + L"</LineOffset><NumberOfLines>" + std::to_wstring(lines) +
           L"</NumberOfLines>" + extra +
           L"</Address><Format><Compression>None</Compression><Pixels>RGB</Pixels><Interleave>Pixel</Interleave>"
           L"<BytesPerLine>100</BytesPerLine><LineOrder>TopDown</LineOrder><PixelOrder>LeftRight</PixelOrder>"
           L"<PixelGender>BlackIsZero</PixelGender><BitOrder>MSBFirst</BitOrder><BitsPerPixel>24</BitsPerPixel>"
           L"</Format><ImageDimensions><Left>0</Left><Top>0</Top><Width>33</Width><Length>0</Length>"
           L"</ImageDimensions><Resolutions><X>100</X><Y>100</Y></Resolutions></Result>";
}

// Has no Address or Format, only the error. Tests search for this exact text, so it has to reach
// the metadata unchanged.
const std::wstring kError =
    L"<Result><ErrorCode>7</ErrorCode><Description>No documents are loaded in the scanner.</Description></Result>";

class ReadRules : public ScannerTest {
protected:
    void SetUp() override {
        ScannerTest::SetUp();
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
        // The script lives outside the fixture and would otherwise carry over from the test
        // before.
        g_steps.clear();
        g_next = 0;
        g_background.assign(64, 0x5A);
        scanner_ = std::make_unique<ScriptedScanner>(&parent_);
        ASSERT_EQ(pool_.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
        ASSERT_EQ(meta_.CoCreateInstance(CLSID_KirnVBuffer), S_OK);
        BSTR wanted = SysAllocString(L"Meta");
        ASSERT_EQ(meta_->Create(0x10000, wanted), S_OK);
        SysFreeString(wanted);
        BSTR name = nullptr;
        // Read opens the buffer by name, so the name is taken from the buffer itself and not
        // assumed to be the one asked for.
        ASSERT_EQ(meta_->get_Name(&name), S_OK);
        metaName_ = name;
        SysFreeString(name);
    }
    void TearDown() override {
        scanner_.reset();
        pool_.Reset();
        meta_.Reset();
        ScannerTest::TearDown();
    }

    // Allocates the pool afresh, then passes Read the names of both buffers, as a client would.
    // The scanner never sees pool_ itself.
    HRESULT ReadInto(LONGLONG blockSize, LONG blocks, LONG boundary) {
        EXPECT_EQ(pool_->Allocate(blockSize, blocks), S_OK);
        ComPtr<IKirnVBuffer> buffer;
        ComPtr<IKirnVBufferInfo> info;
        EXPECT_EQ(pool_->get_VBuffer(&buffer), S_OK);
        EXPECT_EQ(buffer.As(&info), S_OK);
        BSTR raster = nullptr;
        EXPECT_EQ(info->get_BufferName(&raster), S_OK);
        BSTR meta = SysAllocString(metaName_.c_str());
        const HRESULT hr = scanner_->Read(raster, meta, boundary);
        SysFreeString(raster);
        SysFreeString(meta);
        return hr;
    }

    // The <Operation> text and the header's fields.
    std::wstring Operation(ULONGLONG* header = nullptr) {
        BYTE* view = nullptr;
        EXPECT_EQ(meta_->Map(0, 0x10000, &view), S_OK);
        ULONGLONG fields[5];
        std::memcpy(fields, view, sizeof fields);
        if (header) std::memcpy(header, fields, sizeof fields);
        std::wstring text;
        // Text is decoded only if it starts right behind the five 8-byte fields (offset 40). Its
        // size includes a two-byte terminator, which is dropped. A buffer still zeroed gives an
        // empty string.
        if (fields[0] == 40 && fields[1] >= 2 && fields[1] < 0x10000)
            text = platform::from_utf16le_bytes(view + 40, size_t(fields[1] - 2));
        meta_->Unmap(view);
        return text;
    }

    // The descriptor is another interface of the pool and speaks for its current block, so the
    // Seek must come first. It leaves the pool's position changed.
    LONG Block(LONG index, HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*get)(LONG*)) {
        EXPECT_EQ(pool_->Seek(index), S_OK);
        ComPtr<IKirnRasterDescriptor> d;
        EXPECT_EQ(pool_.As(&d), S_OK);
        LONG value = -99;
        EXPECT_EQ((d.Get()->*get)(&value), S_OK);
        return value;
    }
    LONGLONG Filled(LONG index) {
        EXPECT_EQ(pool_->Seek(index), S_OK);
        LONGLONG bytes = -1;
        EXPECT_EQ(pool_->get_BytesFilled(&bytes), S_OK);
        return bytes;
    }
    static size_t Count(const std::wstring& text, const std::wstring& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

    std::unique_ptr<ScriptedScanner> scanner_;
    ComPtr<IKirnRasterBlocks> pool_;
    ComPtr<IKirnVBuffer> meta_;
    std::wstring metaName_;
};

TEST_F(ReadRules, BothSidesShareABlockUntilALineOfEachNoLongerFits) {
    const std::wstring both = L"<LinesPerSide>16</LinesPerSide>";
    // Traced: after three reads a block of 10000 has 4000 bytes left, enough for the fourth. After
    // that 2000 are left, less than 3200, so the fifth read opens block 1.
    g_steps = {
        {TRUE, 2000, 1, Meta(L"Both", 0, 20, both)},  {TRUE, 2000, 1, Meta(L"Both", 20, 20, both)},
        {TRUE, 2000, 1, Meta(L"Both", 40, 20, both)}, {TRUE, 2000, 1, Meta(L"Both", 60, 20, both)},
        {TRUE, 2000, 3, Meta(L"Both", 80, 20, both)},
    };
    // 16 lines of 100 bytes for each of two sides: 3200 bytes must be left.
    ASSERT_EQ(ReadInto(10000, 4, KIRN_BOUNDARY_PAGE), S_OK);
    // The fifth step's boundary of 3 ends the call. One more read would find the script empty and
    // fail, and the S_OK would be lost.
    EXPECT_EQ(g_next, 5u);
    EXPECT_EQ(Filled(0), 8000);
    EXPECT_EQ(Block(0, &IKirnRasterDescriptor::get_NumberOfLines), 80) << "the reads into one block add up";
    EXPECT_EQ(Block(0, &IKirnRasterDescriptor::get_LineOffset), 0);
    EXPECT_EQ(Block(0, &IKirnRasterDescriptor::get_Side), KIRN_SIDE_BOTH);
    EXPECT_EQ(Block(0, &IKirnRasterDescriptor::get_LinesPerSide), 16);
    EXPECT_EQ(Block(0, &IKirnRasterDescriptor::get_SessionBoundary), 1);
    EXPECT_EQ(Filled(1), 2000);
    EXPECT_EQ(Block(1, &IKirnRasterDescriptor::get_LineOffset), 80);
    EXPECT_EQ(Block(1, &IKirnRasterDescriptor::get_NumberOfLines), 20);
    EXPECT_EQ(Block(1, &IKirnRasterDescriptor::get_SessionBoundary), 3);
    EXPECT_EQ(Filled(2), 0);
    ULONGLONG header[5];
    const std::wstring text = Operation(header);
    EXPECT_EQ(Count(text, L"<Result>"), 5u);
    // The size is counted in UTF-16 units of two bytes, terminator included, whatever the width of
    // wchar_t.
    EXPECT_EQ(header[1], (platform::to_utf16(text).size() + 1) * 2);
    EXPECT_EQ(header[3], 64u) << "the background once";
}

TEST_F(ReadRules, AFailedReadAfterGoodOnesIsTheLastResultOfTheOperation) {
    // Without LinesPerSide each read takes a block of its own, though 500 of the 1000 bytes stay
    // free. The failure therefore falls on block 2.
    g_steps = {{TRUE, 500, 1, Meta(L"Front", 0, 5)}, {TRUE, 500, 1, Meta(L"Front", 5, 5)}, {FALSE, 0, 1, kError}};
    EXPECT_EQ(ReadInto(1000, 4, KIRN_BOUNDARY_PAGE), E_FAIL);
    EXPECT_EQ(g_next, 3u) << "simplex data: one read per block";
    const std::wstring text = Operation();
    EXPECT_EQ(Count(text, L"<Result>"), 3u);
    EXPECT_NE(text.rfind(kError), std::wstring::npos);
    // kError itself begins with a Result tag, so equal positions mean that no other result follows
    // it.
    EXPECT_EQ(text.rfind(L"<Result>"), text.rfind(kError)) << text;
    EXPECT_EQ(Block(2, &IKirnRasterDescriptor::get_ErrorCode), 7);
    EXPECT_EQ(Filled(1), 500);
    EXPECT_EQ(CountLines(L"raw_Read failed to read from the LLD: Error=0x00000007 Description=No documents"), 1u);
}

TEST_F(ReadRules, WithoutABackgroundRasterTheCallEndsAfterTheFirstBlock) {
    // Makes ScriptedControl answer 0x8007. The second step is there to show, by staying unread,
    // that the call stopped early.
    g_background.clear();
    g_steps = {{TRUE, 500, 1, Meta(L"Front", 0, 5)}, {TRUE, 500, 1, Meta(L"Front", 5, 5)}};
    EXPECT_EQ(ReadInto(1000, 4, KIRN_BOUNDARY_PAGE), E_FAIL);
    EXPECT_EQ(g_next, 1u);
    ULONGLONG header[5];
    EXPECT_EQ(Count(Operation(header), L"<Result>"), 1u);
    EXPECT_EQ(header[3], 0u);
    EXPECT_EQ(header[4], 2u);
    EXPECT_EQ(CountLines(L"raw_Read failed to read from the LLD: Error=0x00008007"), 1u);
}

TEST_F(ReadRules, MetadataThatCannotDescribeTheBlockEndsTheRead) {
    struct Row {
        const char* what;
        std::wstring meta;
        const wchar_t* line;
    };
    std::wstring noPixels = Meta(L"Front", 0, 5);
    // 20 is the length of the Pixels element: 8 for the opening tag, 3 for RGB, 9 for the closing
    // tag.
    noPixels.replace(noPixels.find(L"<Pixels>RGB</Pixels>"), 20, L"");
    const Row rows[] = {
        {"not XML", L"<Result><Address>", L"raw_Read failed to parse LLD meta data"},
        {"no pixels", noPixels, L"CopyMetaToRasterBlock failed to read Pixels"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        g_steps = {{TRUE, 500, 1, row.meta}};
        g_next = 0;
        // Each row starts on a new pool, so no block or error of the row before is left in it.
        pool_.Reset();
        ASSERT_EQ(pool_.CoCreateInstance(CLSID_KirnRasterBlocks), S_OK);
        EXPECT_EQ(ReadInto(1000, 2, KIRN_BOUNDARY_PAGE), E_FAIL);
        EXPECT_EQ(CountLines(row.line), 1u);
    }
    // Counted over both rows: text that doesn't parse never gets as far as the copy, so only the
    // row without pixels logs this.
    EXPECT_EQ(CountLines(L"raw_Read failed to copy the meta data to a RasterBlock Descriptor"), 1u);
}

TEST_F(ReadRules, APoolWithoutBlocksIsAnsweredAsItIsAndNothingIsWritten) {
    // This step would succeed if it were read, so g_next staying 0 shows that the adapter was not
    // asked.
    g_steps = {{TRUE, 500, 6, Meta(L"Front", 0, 5)}};
    EXPECT_EQ(ReadInto(1000, 0, KIRN_BOUNDARY_PAGE), S_FALSE);
    EXPECT_EQ(g_next, 0u);
    ULONGLONG header[5];
    Operation(header);
    // A written header holds 40 here; 0 means the buffer is as it was created.
    EXPECT_EQ(header[0], 0u);
}

}  // namespace
}  // namespace scannertest
