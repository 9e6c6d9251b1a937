// The scripted precursor: a source module that fills the collector's raster
// block pools as the in-process HAL does, from a script of reads (blocks
// with their bytes and descriptors, the pool's boundary, the read's
// metadata and its answer); and the consumer side that pulls bands.
#pragma once
#include "CKirnRasterCllct.h"

#include <KirnModule.h>
#include <KirnRaster.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct ScriptBlock {
    LONG side = KIRN_SIDE_FRONT;
    std::vector<BYTE> bytes;
    // Instead of bytes: a size, filled by the source's generator.
    LONGLONG size = 0;
    LONG boundary = 1;
    LONG page = 1, image = 1, lineOffset = 0, lines = 0;
    LONG length = 0;  // of the block's image, as the read's metadata gives it
    LONG bytesPerLine = 0;
    LONG compression = KIRN_COMPRESSION_NONE;
    LONG linesPerSide = 0, sideOrder = 0;
    LONG xResolution = 300;
};

struct ScriptRead {
    std::vector<ScriptBlock> blocks;
    LONG boundary = 1;      // the pool's
    std::wstring metadata;  // the read's <Operation> document
    HRESULT answer = S_OK;
    std::vector<BYTE> frontBackground, backBackground;
};

class ScriptedSource final
    : public platform::ComObject<ScriptedSource, platform::WithoutTypeInfo<IKirnModule>> {
public:
    std::deque<ScriptRead> reads;
    // Reads made on demand once the script is used up (false: no more).
    std::function<bool(ScriptRead& read)> nextRead;
    // Fills a block that gives a size instead of bytes.
    std::function<void(BYTE* data, size_t size, const ScriptBlock& block)> fill;
    // When set, every pool the source fills is also kept here, so that the
    // collector's releases do not free the memory (to time them apart).
    std::vector<platform::ComPtr<IKirnRasterBlocks>>* keptPools = nullptr;
    int produceCalls = 0;
    int poolsWithoutBlocks = 0;
    bool scriptTooLong = false;  // a read held more blocks than the pool
    // Called before each read is served (to cancel or change the script).
    std::function<void(int call)> onProduce;

    HRESULT STDMETHODCALLTYPE Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Configure(LONG, IUnknown*, IUnknown*, IUnknown*, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* plData) override;
};

// One band as the consumer received it.
struct ReceivedBand {
    HRESULT hr = E_FAIL;
    LONG side = -1, page = 0, boundary = 0, lineOffset = 0, lines = 0, length = 0, width = 0;
    std::vector<BYTE> data;
    std::wstring metadata;
    std::vector<BYTE> background;
};

ReceivedBand PullBand(IKirnModule* module, LONGLONG bytesToRead = 1);
platform::ComPtr<IKirnRasterBand> NewBand();

// Configuration documents.
std::wstring ConfigText(const wchar_t* boundary, LONG vbufSize = 512000, LONG blockSize = 65536);

// A duplex (or simplex) batch as the source would read it: sheets of lines
// whose bytes name their page, side and line number.
struct BatchShape {
    int sheets = 3;
    bool duplex = true;
    LONG lines = 20;         // per side
    LONG bytesPerLine = 48;  // 16 RGB pixels
    LONG linesPerBlock = 6;
    LONG blocksPerPool = 4;
    bool interleave = true;    // front and back blocks of a page alternate
    bool frontEndsPage = false;  // the page boundary comes on the front side's last block
    bool sessionEnd = true;    // a last read ends the session without data
};
std::deque<ScriptRead> MakeBatch(const BatchShape& shape);
// The line's bytes: page, side and line in the first bytes, then content.
std::vector<BYTE> LineBytes(LONG page, LONG side, LONG line, LONG bytesPerLine);
std::wstring ResultXml(const ScriptBlock& b, LONG length, LONG width, const std::wstring& extra = L"");
