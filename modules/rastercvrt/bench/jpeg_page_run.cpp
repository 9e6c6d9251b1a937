// The page's two ways to JPEG: libjpeg directly into memory, and the
// converter module behind a precursor that hands the page out.
#include "jpeg_page_run.h"

#include <rastercvrt/alloc_manager.h>
#include <rastercvrt/jpeg_bands.h>

#include "raster_producer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

using namespace rastercvrt;

// Compresses one RGB page to JPEG along two routes whose stream sizes can be compared. This
// function feeds libjpeg line by line into a memory buffer. ModuleRun instead copies the page into
// a heap buffer, and each converter Produce call can pull bands from PagePrecursor, which points
// them at that buffer. The precursor's metadata and the settings given to the converter must name
// the same source, side and stream.
size_t CompressDirect(const JpegPage& page, const uint8_t* pixels) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(page.width);
    c.image_height = JDIMENSION(page.lines);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Derives the component defaults from in_color_space, so it must come after the colour space
    // and before the sampling and quality changes, which it would overwrite.
    jpeg_set_defaults(&c);
    // The first component gets 2x1 sampling while the others stay at 1x1, so chroma has half the
    // horizontal and the full vertical resolution.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    jpeg_set_quality(&c, 80, TRUE);
    c.density_unit = 1;
    c.X_density = c.Y_density = UINT16(page.dpi);
    jpeg_start_compress(&c, TRUE);
    const size_t lineBytes = page.LineBytes();
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels[c.next_scanline * lineBytes]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Writes out the remaining data and sets out and size; before this call size does not hold the
    // stream's length.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // jpeg_mem_dest allocated this buffer because out was null, and destroying the compressor
    // leaves it to the caller.
    free(out);
    return size;
}

namespace {

// Hands out the page in 4 MB bands the way the collector does: the band is
// pointed at the page's buffer, nothing is copied.
class PagePrecursor final : public platform::ComObject<PagePrecursor, platform::WithoutTypeInfo<IKirnModule>> {
public:
    PagePrecursor(IKirnVBuffer* buffer, const JpegPage& page)
        : m_buffer(buffer), m_bytes(LONGLONG(page.pixels.size())), m_width(page.width), m_lines(page.lines),
          m_dpi(page.dpi), m_lineBytes(page.LineBytes()) {}
    HRESULT STDMETHODCALLTYPE Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Configure(LONG, IUnknown*, IUnknown*, IUnknown*, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* data) override {
        platform::ComPtr<IKirnRasterBand> band;
        platform::ComPtr<IKirnRasterDescriptor> desc;
        data->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()));
        data->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf()));
        // At 2550 pixels and 3300 lines a line has 7650 bytes, so a band holds 548 lines (4192200
        // bytes); six full bands leave 12 lines, 91800 bytes, for the seventh.
        const LONGLONG n = std::min<LONGLONG>(LONGLONG(StripBytes(m_lineBytes)), m_bytes - m_position);
        band->putref_VBuffer(m_buffer.Get());
        band->put_Offset(m_position);
        band->put_BufferSize(n);
        band->put_BytesWritten(n);
        band->SetFormat(0, m_width, 24, static_cast<LONG>(m_lineBytes), 0, 0, 0, 0, 0, m_dpi, m_dpi);
        desc->put_Length(m_lines);
        desc->put_Compression(0);
        m_position += n;
        const bool last = m_position >= m_bytes;
        desc->put_SessionBoundary(last ? 2 : 1);
        // Rewinding after the last band lets the same precursor deliver the page again for the
        // next Compress.
        if (last) m_position = 0;
        BSTR meta = SysAllocString(L"<Result><Address><DocumentSource>ADF</DocumentSource><ImageSource>Front"
                                   L"</ImageSource><Stream>S1</Stream></Address></Result>");
        desc->put_MetaData(meta);
        SysFreeString(meta);
        return S_OK;
    }

private:
    platform::ComPtr<IKirnVBuffer> m_buffer;
    LONGLONG m_bytes;
    LONG m_width, m_lines, m_dpi;
    size_t m_lineBytes;
    LONGLONG m_position = 0;
};

// The factories the module makes its buffers with: the heap stand-ins, or
// its own defaults (the raster payload classes).
void UseMemory(ModuleMemory memory) {
    // The factories are set through free functions rather than per converter, so another run may
    // have switched them; Compress and the destructor therefore select their own again.
    const bool heap = memory == ModuleMemory::kHeap;
    SetRasterBandFactory(heap ? HeapBand::Make : nullptr);
    SetVBufferFactory(heap ? HeapVBuffer::Make : nullptr);
}

}  // namespace

ModuleRun::ModuleRun(const JpegPage& page, ModuleMemory how) : memory(how) {
    chunk = static_cast<LONGLONG>(StripBytes(page.LineBytes()));
    UseMemory(memory);
    IKirnVBuffer* pageBuffer = nullptr;
    HeapVBuffer::Make(&pageBuffer);
    pageBuffer->Create(static_cast<LONGLONG>(page.pixels.size()), nullptr);
    BYTE* view = nullptr;
    pageBuffer->Map(0, static_cast<LONGLONG>(page.pixels.size()), &view);
    std::memcpy(view, page.pixels.data(), page.pixels.size());
    pixels = view;
    auto precursor = PagePrecursor::make(pageBuffer, page);
    // The precursor holds its own reference by now, which keeps the mapped view behind pixels
    // alive.
    pageBuffer->Release();
    cvrt = CKirnRasterCvrt::make();
    const std::wstring mark = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";
    // ADF, Front and S1 repeat the IDs in the precursor's metadata, so its bands find this
    // stream's JPG setting.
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

ModuleRun::~ModuleRun() {
    UseMemory(memory);
    // The converter goes first, because the flush unmaps every recorded view in the process,
    // including any it still used.
    cvrt = nullptr;
    FlushAllocations();
}

size_t ModuleRun::Compress() {
    UseMemory(memory);
    size_t streamBytes = 0;
    for (int call = 0; call < 100000; ++call) {
        consumer->put_BytesToRead(chunk);
        if (FAILED(cvrt->Produce(static_cast<IKirnRasterBand*>(consumer.Get())))) return 0;
        streamBytes += static_cast<size_t>(consumer->m_written);
        // The first call's boundary is not examined; from the second call on, any value but 1 ends
        // the page.
        if (call > 0 && consumer->m_SessionBoundary != 1) break;
    }
    return streamBytes;
}
