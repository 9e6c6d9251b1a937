// A page compressed to JPEG by libjpeg called directly (writing to memory)
// and through the converter module, for the converter's JPEG benchmarks.
#pragma once

#include "kirn_raster_cvrt.h"
#include "raster_fakes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A colour page of `dpi` with its pixels, 3 bytes a pixel.
struct JpegPage {
    int width = 0, lines = 0, dpi = 0;
    std::vector<uint8_t> pixels;
    size_t LineBytes() const { return static_cast<size_t>(width) * 3; }
};

// One page through libjpeg into memory (jpeg_mem_dest) with the
// converter's settings; the stream's size.
size_t CompressDirect(const JpegPage& page, const uint8_t* pixels);

// Where the module's memory comes from: its neighbours' buffers on the
// heap, or as deployed (the raster payload classes: the module's growing
// output in shared sections through its allocation table).
enum class ModuleMemory { kHeap, kDeployed };

// The converter configured to compress, behind a precursor that hands out
// the page in 4 MB bands pointed at one buffer, as the collector does.
struct ModuleRun {
    ModuleRun(const JpegPage& page, ModuleMemory memory);
    ~ModuleRun();
    // One page through Produce; the stream's size, or 0 when a call fails.
    size_t Compress();

    ModuleMemory memory;
    platform::ComPtr<CKirnRasterCvrt> cvrt;
    platform::ComPtr<HeapBand> consumer;
    LONGLONG chunk = 0;
    const uint8_t* pixels = nullptr;  // the page as the precursor hands it out
};
