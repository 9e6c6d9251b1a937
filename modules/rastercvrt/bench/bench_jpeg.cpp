// JPEG compression of a 300 dpi letter colour page through the converter's
// wrapper (its parameter block, 4 MB strips and growing memory block) beside
// libjpeg called directly on the same pixels with the same settings.
#include "bench_images.h"

#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/jpeg_codec.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

using namespace rastercvrt;

namespace {

constexpr size_t kLineBytes = static_cast<size_t>(kPageWidth) * 3;

const std::vector<uint8_t>& Page() {
    static const std::vector<uint8_t> page = PhotoLikePage(kPageWidth, kPageLines, 3);
    return page;
}

void BM_JpegDirect(benchmark::State& state) {
    const std::vector<uint8_t>& page = Page();
    size_t streamBytes = 0;
    for (auto _ : state) {
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = kPageWidth;
        c.image_height = kPageLines;
        c.input_components = 3;
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        c.comp_info[0].h_samp_factor = 2;
        c.comp_info[0].v_samp_factor = 1;
        jpeg_set_quality(&c, 80, TRUE);
        c.density_unit = 1;
        c.X_density = c.Y_density = 300;
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(&page[c.next_scanline * kLineBytes]);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        streamBytes = size;
        free(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
}

void BM_JpegWrapper(benchmark::State& state) {
    const std::vector<uint8_t>& page = Page();
    size_t streamBytes = 0;
    const size_t strip = StripBytes(kLineBytes);
    for (auto _ : state) {
        JPEGParams p = MakeCompressParams(24, kPageWidth, kPageLines, 80, 2, 300, 300);
        JPEGCompressInfo* info = JPEGAllocCompressInfo();
        void* handle = nullptr;
        JPEGInitCompress(info, &handle, &p, nullptr);
        wchar_t error[kJPEGErrorTextChars];
        for (size_t offset = 0; offset < page.size(); offset += strip)
            JPEGCompressLines(info, page.data() + offset, std::min(strip, page.size() - offset), kLineBytes, &p,
                              nullptr, error);
        JPEGFreeCompressInfo(info);
        streamBytes = JPEGBlockSize(handle);
        JPEGFreeBlock(handle);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
}

}  // namespace

BENCHMARK(BM_JpegDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegWrapper)->Unit(benchmark::kMillisecond);
