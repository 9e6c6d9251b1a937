// JPEG compression of a 300 dpi letter colour page through the converter's
// wrapper (its parameter block, 4 MB strips and growing memory block) beside
// libjpeg called directly on the same pixels with the same settings.
#include "bench_images.h"

#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/jpeg_codec.h>

#include <benchmark/benchmark.h>

#include <chrono>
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

// One page through libjpeg with the converter's settings; the stream's size.
size_t CompressDirect(const uint8_t* page) {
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
    free(out);
    return size;
}

void BM_JpegDirect(benchmark::State& state) {
    const std::vector<uint8_t>& page = Page();
    size_t streamBytes = 0;
    for (auto _ : state) streamBytes = CompressDirect(page.data());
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

// ---- the same page through the converter module ----

#include "kirn_raster_cvrt.h"
#include "raster_fakes.h"

#include <rastercvrt/alloc_manager.h>

namespace {

// Hands out the page in 4 MB bands the way the collector does: the band is
// pointed at the page's buffer, nothing is copied.
class PagePrecursor final : public platform::ComObject<PagePrecursor, platform::WithoutTypeInfo<IKirnModule>> {
public:
    explicit PagePrecursor(IKirnVBuffer* page, LONGLONG bytes) : m_page(page), m_bytes(bytes) {}
    HRESULT STDMETHODCALLTYPE Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Configure(LONG, IUnknown*, IUnknown*, IUnknown*, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* data) override {
        platform::ComPtr<IKirnRasterBand> band;
        platform::ComPtr<IKirnRasterDescriptor> desc;
        data->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()));
        data->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf()));
        const LONGLONG n = std::min<LONGLONG>(StripBytes(kLineBytes), m_bytes - m_position);
        band->putref_VBuffer(m_page.Get());
        band->put_Offset(m_position);
        band->put_BufferSize(n);
        band->put_BytesWritten(n);
        band->SetFormat(0, kPageWidth, 24, static_cast<LONG>(kLineBytes), 0, 0, 0, 0, 0, 300, 300);
        desc->put_Length(kPageLines);
        desc->put_Compression(0);
        m_position += n;
        const bool last = m_position >= m_bytes;
        desc->put_SessionBoundary(last ? 2 : 1);
        if (last) m_position = 0;
        BSTR meta = SysAllocString(L"<Result><Address><DocumentSource>ADF</DocumentSource><ImageSource>Front"
                                   L"</ImageSource><Stream>S1</Stream></Address></Result>");
        desc->put_MetaData(meta);
        SysFreeString(meta);
        return S_OK;
    }

private:
    platform::ComPtr<IKirnVBuffer> m_page;
    LONGLONG m_bytes;
    LONGLONG m_position = 0;
};

// The converter configured to compress, behind a precursor that hands out
// the page; Compress() takes one page through Produce.
struct ModuleRun {
    platform::ComPtr<CKirnRasterCvrt> cvrt;
    platform::ComPtr<HeapBand> consumer;
    LONGLONG chunk = static_cast<LONGLONG>(StripBytes(kLineBytes));
    const uint8_t* pixels = nullptr;  // the page as the precursor hands it out

    ModuleRun() {
        rastercvrt::SetRasterBandFactory(HeapBand::Make);
        rastercvrt::SetVBufferFactory(HeapVBuffer::Make);
        const std::vector<uint8_t>& page = Page();
        IKirnVBuffer* pageBuffer = nullptr;
        HeapVBuffer::Make(&pageBuffer);
        pageBuffer->Create(static_cast<LONGLONG>(page.size()), nullptr);
        BYTE* view = nullptr;
        pageBuffer->Map(0, static_cast<LONGLONG>(page.size()), &view);
        std::memcpy(view, page.data(), page.size());
        pixels = view;
        auto precursor = PagePrecursor::make(pageBuffer, static_cast<LONGLONG>(page.size()));
        pageBuffer->Release();
        cvrt = CKirnRasterCvrt::make();
        const std::wstring mark = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";
        const std::wstring settings =
            L"<Scanner><Compress" + mark + L"><Enum><Value IsCurrent=\"true\">On</Value></Enum></Compress>"
            L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"><ImageSources><List>"
            L"<Item Name=\"ImageSource\" ID=\"Front\"><Streams><List><Item Name=\"Stream\" ID=\"S1\" Type=\"Color\">"
            L"<Format><Compressions" + mark + L"><Enum><Value IsCurrent=\"true\">JPG</Value></Enum></Compressions>"
            L"</Format></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
        BSTR text = SysAllocString(settings.c_str());
        cvrt->Configure(1, precursor->identity(), nullptr, nullptr, text);
        SysFreeString(text);
        consumer = HeapBand::make();
        consumer->Allocate(chunk);
    }
    ~ModuleRun() {
        cvrt = nullptr;
        rastercvrt::FlushAllocations();
    }
    // The stream's size, or 0 when a Produce fails.
    size_t Compress() {
        size_t streamBytes = 0;
        for (int call = 0; call < 1000; ++call) {
            consumer->put_BytesToRead(chunk);
            if (FAILED(cvrt->Produce(static_cast<IKirnRasterBand*>(consumer.Get())))) return 0;
            streamBytes += static_cast<size_t>(consumer->m_written);
            if (call > 0 && consumer->m_SessionBoundary != 1) break;
        }
        return streamBytes;
    }
};

void BM_JpegModule(benchmark::State& state) {
    ModuleRun run;
    size_t streamBytes = 0;
    for (auto _ : state) {
        streamBytes = run.Compress();
        if (!streamBytes) {
            state.SkipWithError("Produce failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * Page().size());
    state.counters["stream_bytes"] = static_cast<double>(streamBytes);
}

// The module and libjpeg directly in turn on every iteration, on the same
// memory, so that both meet the same load of the machine and the same
// caches: the module's time is the benchmark's, module_over_direct the
// ratio of the two totals (aim: at most 1.1).
void BM_JpegModuleBesideDirect(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    ModuleRun run;
    const std::vector<uint8_t>& page = Page();
    double module = 0, direct = 0;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        benchmark::DoNotOptimize(CompressDirect(run.pixels));
        const Clock::time_point b = Clock::now();
        if (!run.Compress()) {
            state.SkipWithError("Produce failed");
            break;
        }
        const Clock::time_point c = Clock::now();
        direct += std::chrono::duration<double>(b - a).count();
        module += std::chrono::duration<double>(c - b).count();
        state.SetIterationTime(std::chrono::duration<double>(c - b).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * page.size());
    if (direct > 0) state.counters["module_over_direct"] = module / direct;
}

}  // namespace

BENCHMARK(BM_JpegModule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegModuleBesideDirect)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);
