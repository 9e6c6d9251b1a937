// The converter over the raster payload classes as the system creates them
// (by class id in a machine root): a colour page made into a JPEG stream in a
// named buffer the band takes over, and handed out in the consumer's pieces.
#include "kirn_raster_cvrt.h"

#include <rastercvrt/alloc_manager.h>

#include <kirnraster/registration.h>

#include "test_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <vector>

#include <jpeglib.h>

using namespace rastercvrt;

namespace {

using Bytes = std::vector<BYTE>;

// Goes through CoCreateInstance, so the class must be registered in the current root first. EXPECT
// is used because the fatal ASSERT macros cannot stand in a function that returns a value; a
// failed creation is recorded and the band returned as it is.
platform::ComPtr<IKirnRasterBand> CreateBand() {
    platform::ComPtr<IKirnRasterBand> band;
    EXPECT_EQ(CoCreateInstance(CLSID_KirnRasterBand, nullptr, CLSCTX_ALL, IID_IKirnRasterBand,
                               reinterpret_cast<void**>(band.ReleaseAndGetAddressOf())),
              S_OK);
    return band;
}

// Writes its bands into the band it is asked to fill, as a source module does.
class WritingPrecursor final : public platform::ComObject<WritingPrecursor, platform::WithoutTypeInfo<IKirnModule>> {
public:
    // Front is the next band to hand out. Once the queue is empty, Produce fails instead of
    // repeating the last band.
    std::deque<Bytes> bands;
    LONG width = 0, length = 0;
    HRESULT STDMETHODCALLTYPE Control(LONG, BSTR, BSTR*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Configure(LONG, IUnknown*, IUnknown*, IUnknown*, BSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* data) override {
        if (bands.empty()) return E_FAIL;
        Bytes bytes = bands.front();
        bands.pop_front();
        // Buffer and description are two interfaces of the same object, so what is written through
        // both reaches the converter as one payload.
        platform::ComPtr<IKirnRasterBand> band;
        platform::ComPtr<IKirnRasterDescriptor> desc;
        data->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(band.ReleaseAndGetAddressOf()));
        data->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf()));
        LONGLONG size = 0;
        band->get_BufferSize(&size);
        // The buffer is replaced only when it is too small, so a larger one from an earlier band
        // is used again. put_BytesWritten then tells how much of it counts.
        if (size < static_cast<LONGLONG>(bytes.size())) band->Allocate(bytes.size());
        BYTE* target = nullptr;
        band->get_Data(&target);
        std::memcpy(target, bytes.data(), bytes.size());
        band->ReleaseData();
        band->put_BytesWritten(bytes.size());
        // Rows are packed without padding, width * 3 bytes each. The resolution of 200 is the
        // density the test later expects in the JPEG header.
        band->SetFormat(0, width, 24, width * 3, 0, 0, 0, 0, 0, 200, 200);
        desc->put_Length(length);
        desc->put_Compression(0);
        // The band has already left the queue here, so an empty queue means this was the last one:
        // three bands report 1, 1, 2.
        desc->put_SessionBoundary(bands.empty() ? 2 : 1);
        // ADF, Front and S1 must match the IDs in the settings text of CompressOverStandIns, where
        // this stream's compression is set.
        BSTR meta = SysAllocString(L"<Result><Address><DocumentSource>ADF</DocumentSource><ImageSource>Front"
                                   L"</ImageSource><Stream>S1</Stream></Address></Result>");
        desc->put_MetaData(meta);
        SysFreeString(meta);
        return S_OK;
    }
};

// Gives each test its own root with the raster classes registered in it. The order matters: the
// root comes first, then COM, then registration, and teardown runs the other way.
class ConverterOverStandIns : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(kirnraster::RegisterRasterClasses(), S_OK);
        SetRasterBandFactory(nullptr);
        SetVBufferFactory(nullptr);
    }
    void TearDown() override {
        // Kept blocks are let go while COM is still initialized. Within a test nothing flushes
        // them, so later pages can take the blocks of earlier ones.
        FlushAllocations();
        CoUninitialize();
        RootedTest::TearDown();
    }
};

// The image through a new converter set to JPEG, behind a precursor that
// hands it out in bands of `bandLines`; the stream as the consumer gathers it
// in pieces of 512 bytes (empty when a call fails).
Bytes CompressOverStandIns(const Bytes& image, int w, int h, int bandLines) {
    auto cvrt = CKirnRasterCvrt::make();
    auto precursor = WritingPrecursor::make();
    precursor->width = w;
    precursor->length = h;
    // Bytes in a full band: 40 pixels * 3 * 10 lines = 1200, so a 3600-byte image gives three
    // bands. The last band may be shorter, as with 960 lines in bands of 107: eight full ones and
    // one of 104.
    const size_t band = static_cast<size_t>(w) * 3 * bandLines;
    for (size_t at = 0; at < image.size(); at += band)
        precursor->bands.push_back(Bytes(image.begin() + at, image.begin() + std::min(image.size(), at + band)));
    const std::wstring mark = L" ModuleID=\"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1\"";
    // Compression is switched on for the scanner as a whole and set to JPG for the one stream.
    // Both elements carry the same ModuleID attribute.
    const std::wstring settings =
        L"<Scanner><Compress" + mark + L"><Enum><Value IsCurrent=\"true\">On</Value></Enum></Compress>"
        L"<DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\"><ImageSources><List>"
        L"<Item Name=\"ImageSource\" ID=\"Front\"><Streams><List><Item Name=\"Stream\" ID=\"S1\" Type=\"Color\">"
        L"<Format><Compressions" + mark + L"><Enum><Value IsCurrent=\"true\">JPG</Value></Enum></Compressions>"
        L"</Format></Item></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";
    BSTR text = SysAllocString(settings.c_str());
    HRESULT hr = cvrt->Configure(1, precursor->identity(), nullptr, nullptr, text);
    SysFreeString(text);
    EXPECT_EQ(hr, S_OK);

    auto consumer = CreateBand();
    EXPECT_EQ(consumer->Allocate(512), S_OK);
    platform::ComPtr<IKirnRasterDescriptor> desc;
    consumer->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(desc.ReleaseAndGetAddressOf()));
    consumer->put_BytesToRead(512);
    // This first call is made for the description; no bytes are gathered from it, and the stream
    // is collected from the calls in the loop.
    if (FAILED(cvrt->Produce(consumer.Get()))) return {};
    LONG compression = 0;
    desc->get_Compression(&compression);
    // The precursor marks its bands with compression 0, so the 1 must come from the converter.
    EXPECT_EQ(compression, 1);
    Bytes stream;
    LONG boundary = 1;
    // A boundary of 1 means more is to come. The limit on the count keeps a converter that never
    // reports the end from hanging the test; the check for 2 after the loop then fails.
    for (int i = 0; i < 100000 && boundary == 1; ++i) {
        consumer->put_BytesToRead(512);
        if (FAILED(cvrt->Produce(consumer.Get()))) return {};
        LONGLONG written = 0;
        consumer->get_BytesWritten(&written);
        BYTE* data = nullptr;
        consumer->get_Data(&data);
        // A piece may hold fewer than 512 bytes, so the written count decides how much is
        // appended, and the copy is made before the data is released.
        stream.insert(stream.end(), data, data + written);
        consumer->ReleaseData();
        desc->get_SessionBoundary(&boundary);
    }
    EXPECT_EQ(boundary, 2);
    return stream;
}

}  // namespace

TEST_F(ConverterOverStandIns, ColourPageBecomesAJpegStreamInTheConsumersPieces) {
    const int w = 40, h = 30;
    Bytes image(static_cast<size_t>(w) * h * 3);
    // A smooth wave between 48 and 208, which lossy coding can follow closely without clipping.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<BYTE>(128 + 80 * std::sin(i / 13.0));
    const Bytes stream = CompressOverStandIns(image, w, h, 10);
    ASSERT_GT(stream.size(), 100u);

    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    // The error manager must be set before the decompressor is created, since creation already
    // reports through it. The standard one ends the process on a fatal error instead of returning.
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    // libjpeg reads straight from this memory, so the stream has to stay alive and unchanged until
    // decoding ends.
    jpeg_mem_src(&d, stream.data(), stream.size());
    ASSERT_EQ(jpeg_read_header(&d, TRUE), JPEG_HEADER_OK);
    EXPECT_EQ(static_cast<int>(d.image_width), w);
    EXPECT_EQ(static_cast<int>(d.image_height), h);
    EXPECT_EQ(d.X_density, 200);
    jpeg_start_decompress(&d);
    Bytes decoded(image.size());
    // jpeg_read_scanlines moves output_scanline on, which both ends the loop and places the next
    // row: row 7 starts at byte 7 * 40 * 3 = 840.
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &decoded[d.output_scanline * w * 3];
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    double error = 0;
    // Sums the absolute differences; divided by the sample count, this is the mean error in grey
    // levels per sample.
    for (size_t i = 0; i < image.size(); ++i) error += std::abs(int(image[i]) - int(decoded[i]));
    // Quality 80 with chroma halved across, on samples that change every few bytes.
    EXPECT_LT(error / image.size(), 6.0);
}

TEST_F(ConverterOverStandIns, AStreamThatGrowsIsTheSameEveryTimeItsBlocksAreMadeAgain) {
    // Noise codes to several 256 KiB steps, so the stream is moved into a new
    // block again and again; later pages take the blocks earlier ones left,
    // larger than they need and full of other streams.
    const int w = 1280, h = 960, sw = 64, sh = 48;
    Bytes image(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345;
    for (BYTE& b : image) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<BYTE>(seed >> 23);
    }
    // The small page is the first 9216 bytes of the same noise, 64 * 48 * 3, cut at its own width.
    const Bytes small(image.begin(), image.begin() + sw * sh * 3);
    const Bytes smallFirst = CompressOverStandIns(small, sw, sh, 16);
    // Failed calls give an empty stream, and two empty streams would compare equal at the end, so
    // this has to stop the test.
    ASSERT_FALSE(smallFirst.empty());
    const Bytes first = CompressOverStandIns(image, w, h, 100);
    ASSERT_GT(first.size(), 3u * 0x40000) << "the stream grows past several steps";
    // FF D9 is the JPEG end-of-image marker. Finding it at the very end shows that the stream was
    // neither cut short nor followed by leftover bytes of a block.
    EXPECT_EQ(first[first.size() - 2], 0xFF);
    EXPECT_EQ(first[first.size() - 1], 0xD9);
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        // Bands of 100, 107 and 114 lines must give the same stream, so where the source splits
        // the page may not show in the result.
        EXPECT_EQ(CompressOverStandIns(image, w, h, 100 + 7 * page), first);
    }
    EXPECT_EQ(CompressOverStandIns(small, sw, sh, 16), smallFirst);
}
