// A thin wrapper over libjpeg (6b interface) that compresses a raster held
// in memory into a JPEG stream held in one growable memory block, and
// decodes such a block into raster lines strip by strip. Every library
// error becomes a failed call; nothing the library meets ends the process.
#pragma once
#include <platform/windows.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#pragma GCC visibility push(hidden)

// The text of a failed set-up call (library message, "Memory read error",
// "Process canceled", ...).
class JPEGError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Compression flag bits.
enum : DWORD {
    JPF_COLORSPACE = 0x1,
    JPF_COMPONENTS = 0x2,
    JPF_DIMENSIONS = 0x4,
    JPF_JPEGCOLORSPACE = 0x10,
    JPF_SAMPLING = 0x20,
    JPF_SMOOTHING = 0x40,
    JPF_ENCODER = 0x100,
    JPF_QUANTTABLES = 0x200,
    JPF_HUFFTABLES = 0x400,
    JPF_QUALITY = 0x1000,
    JPF_PROGRESSIVE = 0x2000,
    JPF_DCTMETHOD = 0x4000,
    JPF_OPTIMIZE = 0x10000,
    JPF_ARITHMETIC = 0x20000,
    JPF_MARKER = 0x40000,
    JPF_DENSITY = 0x100000,
};

// Decompression flag bits.
enum : DWORD {
    JPD_OUTCOLORSPACE = 0x1,
    JPD_SCALE = 0x2,
    JPD_QUANTIZE = 0x4,
    JPD_DCTMETHOD = 0x10,
    JPD_FANCYUPSAMPLING = 0x20,
    JPD_BLOCKSMOOTHING = 0x40,
    JPD_GAMMA = 0x200,
    JPD_HUFFTABLES = 0x400,
};

#pragma pack(push, 1)
// One quantisation table: its slot number and 64 values in natural order.
struct JPEGQuantTable {
    WORD tableNumber;
    WORD values[64];
};
// One Huffman table: code counts per length (index 0 unused) and symbols.
struct JPEGHuffTable {
    BYTE bits[17];
    BYTE values[256];
    BYTE reserved;
};
#pragma pack(pop)
static_assert(sizeof(JPEGQuantTable) == 130);
static_assert(sizeof(JPEGHuffTable) == 274);

struct JPEGParams {
    DWORD flags;
    INT colorSpace;  // libjpeg J_COLOR_SPACE: 1 grayscale, 2 RGB
    INT components;
    INT height;
    INT width;
    INT jpegColorSpace;
    INT hSampling[4];
    INT vSampling[4];
    INT smoothing;
    INT restartInterval;
    JPEGQuantTable* quantTables[4];
    JPEGHuffTable* dcHuffTables[4];
    JPEGHuffTable* acHuffTables[4];
    INT dctMethod;
    INT optimize;
    INT arithmetic;
    INT marker;  // 0 JFIF, 1 Adobe
    INT quality;
    INT forceBaseline;
    INT progressive;
    BYTE densityUnit;
    WORD xDensity;
    WORD yDensity;
};

struct JPEGDecompressParams {
    DWORD flags;
    INT outColorSpace;
    UINT scaleNum;
    UINT scaleDenom;
    INT desiredColors;
    INT ditherMode;
    INT twoPass;
    INT dctMethod;
    INT fancyUpsampling;
    INT blockSmoothing;
    double outputGamma;
    JPEGHuffTable* dcHuffTables[4];
    JPEGHuffTable* acHuffTables[4];
};

// Answering 0 cancels the work ("Process canceled").
using JPEGProgressCallback = BOOL (*)(int percent, int remainder);

// The functions that manage the stream's memory block; without them blocks
// are global memory.
using JPEGAllocFn = void* (*)(size_t size);
using JPEGFreeFn = void* (*)(void* block);
using JPEGReallocFn = void* (*)(void* block, size_t size);
using JPEGSizeFn = size_t (*)(void* block);

struct JPEGCompressInfo;
struct JPEGDecompressInfo;

constexpr size_t kJPEGErrorTextChars = 200;

// Installs the four functions for the whole process; FALSE (nothing
// installed) when any is null.
BOOL JPEGSetMemoryFunctions(JPEGAllocFn allocate, JPEGFreeFn free, JPEGReallocFn reallocate, JPEGSizeFn size);
// Puts the global-memory functions back.
void JPEGResetMemoryFunctions();
// The installed functions, for a block the caller must free or size.
void* JPEGFreeBlock(void* block);
size_t JPEGBlockSize(void* block);

JPEGCompressInfo* JPEGAllocCompressInfo();
void JPEGFreeCompressInfo(JPEGCompressInfo* info);
// Starts compressing into the block named by *handle (a block it already
// names is freed first). Throws JPEGError on failure.
int JPEGInitCompress(JPEGCompressInfo* info, void** handle, const JPEGParams* params, JPEGProgressCallback progress);
// Writes byteCount / bytesPerLine lines; finishes the stream once the image
// is complete. FALSE with the text in error (200 characters) on failure.
BOOL JPEGCompressLines(JPEGCompressInfo* info, const BYTE* data, size_t byteCount, size_t bytesPerLine,
                       const JPEGParams* params, JPEGProgressCallback progress, wchar_t* error);
// True once every line of the image was written and the stream finished.
bool JPEGCompressComplete(const JPEGCompressInfo* info);

// Makes the complete stream in the block named by *handle the stream of its
// first `lines` lines (at most its height), without coding them again: the
// kept lines decode as before. The block is replaced by a new one; on
// failure (FALSE, the text in error) it stays as it was.
BOOL JPEGTrimHeight(void** handle, int lines, wchar_t* error);

JPEGDecompressInfo* JPEGAllocDecompressInfo();
void JPEGFreeDecompressInfo(JPEGDecompressInfo* info);
// Reads the header of the stream in the block named by *handle and starts
// decoding. Throws JPEGError on failure.
int JPEGInitDecompress(JPEGDecompressInfo* info, void** handle, const JPEGDecompressParams* params,
                       JPEGProgressCallback progress, BOOL buffered);
// Decodes up to byteCount / bytesPerLine lines; returns once the image has
// delivered all its lines. A line wider than bytesPerLine is refused.
BOOL JPEGDecompressLines(JPEGDecompressInfo* info, BYTE* data, size_t byteCount, size_t bytesPerLine,
                         const JPEGDecompressParams* params, JPEGProgressCallback progress, wchar_t* error);
// What the header gave after set-up.
int JPEGOutputWidth(const JPEGDecompressInfo* info);
int JPEGOutputHeight(const JPEGDecompressInfo* info);
int JPEGOutputComponents(const JPEGDecompressInfo* info);
int JPEGLinesRead(const JPEGDecompressInfo* info);

#pragma GCC visibility pop
