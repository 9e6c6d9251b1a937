// Whole JPEG images: gathered from the precursor into one band and handed on
// as they are, decoded strip by strip into queued raster bands, or coded
// strip by strip as the transformed lines arrive and left in a band that
// takes over the stream's buffer.
#include "raster_producer.h"

#include <rastercvrt/alloc_manager.h>
#include <rastercvrt/jpeg_bands.h>
#include <rastercvrt/jpeg_codec.h>

#include <module_utils/system_error_text.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace rastercvrt {

HRESULT RasterProducer::CreateCompressedBand(const Band& source, Band& out) {
    const std::wstring metadata = source.MetaData();
    const size_t at = metadata.find(L"<ImageSize>");
    long long size = at == std::wstring::npos ? 0 : std::wcstoll(metadata.c_str() + at + 11, nullptr, 10);
    if (size <= 0) {
        Log(LEC_ERROR, L"Could not find compressed image size");
        return E_OUTOFMEMORY;
    }
    Band band = NewBand();
    if (FAILED(band.band->Allocate(size))) {
        Log(LEC_ERROR, L"Unable to create and allocate band size: %d", static_cast<int>(size));
        return E_OUTOFMEMORY;
    }
    Check(band.desc->CopyFrom(source.desc.Get()));
    const LONGLONG have = std::min<LONGLONG>(source.BytesWritten(), size);
    if (have > 0) {
        Log(LEC_INFO, L"Copying first line buffer %lld", have);
        BYTE* to = band.Data();
        const BYTE* from = source.Data();
        if (!to || !from) {
            Log(LEC_ERROR, L"Could not map pointer for initial compressed buffer size %lld", have);
            return E_OUTOFMEMORY;
        }
        std::memcpy(to, from, static_cast<size_t>(have));
        source.band->ReleaseData();
        band.band->ReleaseData();
    }
    Check(band.band->put_BytesWritten(std::max<LONGLONG>(have, 0)));
    out = band;
    return S_OK;
}

// Pulls the rest of the image into image after its first start bytes. The
// precursor may write into the shared buffer or hand a band of its own
// (the collector re-points the band at its block); either way the bytes
// land in the image band, never past its end.
HRESULT RasterProducer::FillBandWithImage(const Band& image, LONGLONG start) {
    const LONGLONG capacity = image.BufferSize();
    BYTE* base = image.Data();
    if (!base) throw RasterCallError{E_OUTOFMEMORY};
    platform::ComPtr<IKirnVBuffer> shared;
    LONGLONG imageOffset = 0;
    image.band->get_VBuffer(shared.ReleaseAndGetAddressOf());
    image.band->get_Offset(&imageOffset);
    Band t = NewBand();
    LONGLONG offset = start, remaining = capacity - start;
    const LONGLONG chunk = std::min<LONGLONG>(std::max<LONGLONG>(remaining, 1), kStripLimit);
    LONG boundary = 1;
    bool overflow = false;
    while (remaining > 0) {
        const LONGLONG ask = std::min(chunk, remaining);
        if (!m_flags.UseEmptyBands && shared) {
            Check(t.band->putref_VBuffer(shared.Get()));
            Check(t.band->put_Offset(imageOffset + offset));
            Check(t.band->put_BufferSize(ask));
        } else if (t.BufferSize() != 0) {
            Check(t.band->Free());
        }
        Check(t.band->put_BytesToRead(ask));
        Check(t.band->put_BytesWritten(0));
        HRESULT hr = m_precursor->Produce(t.band.Get());
        if (FAILED(hr)) {
            Log(LEC_ERROR, L"ProduceFillImage Error calling precursor");
            image.band->ReleaseData();
            return hr;
        }
        const LONGLONG got = t.BytesWritten();
        const LONGLONG take = std::min(got, remaining);
        platform::ComPtr<IKirnVBuffer> now;
        LONGLONG nowOffset = -1;
        t.band->get_VBuffer(now.ReleaseAndGetAddressOf());
        t.band->get_Offset(&nowOffset);
        const bool inPlace = shared && now.Get() == shared.Get() && nowOffset == imageOffset + offset;
        if (take > 0 && !inPlace) {
            const BYTE* from = t.Data();
            if (!from) throw RasterCallError{E_UNEXPECTED};
            std::memcpy(base + offset, from, static_cast<size_t>(take));
            t.band->ReleaseData();
        }
        offset += take;
        remaining -= take;
        boundary = t.Get(&IKirnRasterDescriptor::get_SessionBoundary);
        Check(image.band->put_BytesWritten(offset));
        Check(image.desc->put_SessionBoundary(boundary));
        if (got > take || (remaining == 0 && boundary == 1)) {
            overflow = true;
            break;
        }
        if (boundary != 1) break;
        if (got == 0 && ask > 0 && t.BufferSize() == 0 && !inPlace && m_flags.UseEmptyBands) continue;
    }
    image.band->ReleaseData();
    if (overflow) {
        Log(LEC_WARNING, L"FillBandWithImage exceeding maximum bytes expected - flushing to session boundary");
        Check(t.band->Free());
        Check(t.band->Allocate(chunk));
        Check(t.band->put_Offset(0));
        while (boundary == 1) {
            Check(t.band->put_BytesToRead(chunk));
            Check(t.band->put_BytesWritten(0));
            HRESULT hr = m_precursor->Produce(t.band.Get());
            if (FAILED(hr)) {
                Log(LEC_ERROR, L"ProduceFillImage Error calling precursor (while flushing extra lines) hr = 0x%08X, %s",
                    static_cast<unsigned>(hr), GetSystemErrorText(static_cast<DWORD>(hr), 0).c_str());
                return hr;
            }
            boundary = t.Get(&IKirnRasterDescriptor::get_SessionBoundary);
        }
        Check(image.desc->put_SessionBoundary(boundary));
    } else if (remaining > 0) {
        Log(LEC_WARNING, L"ProduceFillImage transferred fewer bytes than expected: BytesRead = %lld, Expected = %d",
            offset, static_cast<int>(capacity));
    }
    image.SetMetaData(t.MetaData());
    BYTE* background = nullptr;
    LONG size = 0;
    t.band->get_BackgroundData(&background);
    t.band->get_BackgroundSize(&size);
    if (background && size > 0) Check(image.band->SetBackgroundData(background, size));
    return S_OK;
}

HRESULT RasterProducer::KeepCompressed(const Band& first, const Band& out) {
    Band image;
    HRESULT hr = CreateCompressedBand(first, image);
    if (FAILED(hr)) return hr;
    hr = FillBandWithImage(image, image.BytesWritten());
    if (FAILED(hr)) return hr;
    m_compressed = image;
    m_transferOffset = 0;
    if (!(first == out)) {
        Check(out.band->put_BytesWritten(0));
        BYTE* background = nullptr;
        LONG size = 0;
        first.band->get_BackgroundData(&background);
        first.band->get_BackgroundSize(&size);
        if (background && size > 0) Check(out.band->SetBackgroundData(background, size));
        Check(out.desc->CopyFrom(first.desc.Get()));
        out.SetMetaData(first.MetaData());
    } else {
        Check(out.band->put_BytesWritten(0));
    }
    Check(out.desc->put_SessionBoundary(1));
    m_compressedTransfer = true;
    return S_OK;
}

HRESULT RasterProducer::DecompressImageBands(const Band& first) {
    const bool gray = m_bitsPerPixel == 8;
    Check(first.desc->put_Compression(0));
    // Gray decodes to one channel and is described so; a gray band marked
    // RGB would be taken for colour by whatever reads it next.
    Check(first.desc->put_Pixels(gray ? 2 : 0));
    Band image;
    if (FAILED(CreateCompressedBand(first, image))) {
        Log(LEC_ERROR, L"Unable to create and allocate compressed band");
        return E_OUTOFMEMORY;
    }
    if (FAILED(FillBandWithImage(image, image.BytesWritten()))) {
        Log(LEC_ERROR, L"Failed to read full compressed image");
        return E_OUTOFMEMORY;
    }
    const LONGLONG streamBytes = image.BytesWritten();
    BYTE* stream = image.Data();
    if (!stream || streamBytes <= 0) return E_OUTOFMEMORY;
    // The wrapper reads the stream through the allocation manager's blocks,
    // to the end of the block. The stream is copied into a block of exactly
    // its length rather than the band's buffer being mapped whole: the buffer
    // comes from a pool and holds whatever an earlier image left past this
    // stream's end, which a stream cut short would be decoded on into.
    void* block = AllocateFunction(static_cast<size_t>(streamBytes));
    if (!block) {
        image.band->ReleaseData();
        return E_OUTOFMEMORY;
    }
    std::memcpy(block, stream, static_cast<size_t>(streamBytes));
    image.band->ReleaseData();

    const size_t lineBytes = AlignedLineBytes(m_config->Alignment, m_width, gray ? 8 : 24);
    const JPEGDecompressParams params = MakeDecompressParams(gray ? 8 : 24);
    JPEGDecompressInfo* info = JPEGAllocDecompressInfo();
    HRESULT hr = S_OK;
    try {
        JPEGInitDecompress(info, &block, &params, nullptr, FALSE);
    } catch (const JPEGError& e) {
        Log(LEC_ERROR, L"Cannot decode the image: %S", e.what());
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr) &&
        static_cast<size_t>(JPEGOutputWidth(info)) * static_cast<size_t>(JPEGOutputComponents(info)) > lineBytes) {
        Log(LEC_ERROR, L"The image is wider than its description");
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        Check(first.desc->put_BytesPerLine(static_cast<LONG>(lineBytes)));
        Check(first.desc->put_BitsPerPixel(gray ? 8 : 24));
        const LONG lines = std::min<LONG>(m_length > 0 ? m_length : JPEGOutputHeight(info), JPEGOutputHeight(info));
        const LONGLONG strip = static_cast<LONGLONG>(StripBytes(lineBytes));
        LONGLONG remaining = static_cast<LONGLONG>(lineBytes) * lines;
        const LONG imageBoundary = image.Get(&IKirnRasterDescriptor::get_SessionBoundary);
        const std::wstring metadata = image.MetaData();
        wchar_t error[kJPEGErrorTextChars] = L"";
        while (remaining > 0) {
            const LONGLONG n = std::min(remaining, strip);
            Band band = NewBand();
            Check(band.band->Allocate(n));
            Check(band.desc->CopyFrom(first.desc.Get()));
            Check(band.band->put_BytesToRead(n));
            BYTE* data = band.Data();
            if (!data) throw RasterCallError{E_OUTOFMEMORY};
            const BOOL ok = JPEGDecompressLines(info, data, static_cast<size_t>(n), lineBytes, &params, nullptr, error);
            band.band->ReleaseData();
            if (!ok) {
                // A strip that fails ends the image: what was decoded goes on,
                // the image ends where the stream broke.
                Log(LEC_ERROR, L"Failed to decode a strip: %s", error);
                hr = E_FAIL;
                break;
            }
            Check(band.band->put_BytesWritten(n));
            band.SetMetaData(metadata);
            Check(band.desc->put_SessionBoundary(n == remaining ? imageBoundary : 1));
            m_decoded.push_back(band);
            remaining -= n;
        }
    }
    // The decoded bands are what counts; a fault while tidying up is only told.
    try {
        JPEGFreeDecompressInfo(info);
    } catch (...) {
        Log(LEC_ERROR, L"Failed on JPEGFreeDecompressInfo.");
    }
    FreeFunction(block);
    return hr;
}

namespace {

// One image coded strip by strip as its lines arrive: the library context
// and the stream it writes, both freed unless the stream is taken. The last
// line coded is kept, so that an image that ends early can be completed.
class ImageCoder {
public:
    explicit ImageCoder(const JPEGParams& params)
        : m_params(params), m_lineBytes(static_cast<size_t>(params.width) * static_cast<size_t>(params.components)) {}
    ImageCoder(const ImageCoder&) = delete;
    ImageCoder& operator=(const ImageCoder&) = delete;
    ~ImageCoder() {
        JPEGFreeCompressInfo(m_info);
        JPEGFreeBlock(m_stream);
    }

    // Empty when the stream is started, else the library's reason.
    std::string Start() {
        m_info = JPEGAllocCompressInfo();
        if (!m_info) return "Not enough free memory for operation";
        try {
            JPEGInitCompress(m_info, &m_stream, &m_params, nullptr);
        } catch (const JPEGError& e) {
            return e.what();
        }
        return {};
    }

    LONG Coded() const { return m_coded; }

    bool Code(const BYTE* data, LONG lines, LONG stride, wchar_t* error) {
        if (lines <= 0) return true;
        const size_t bytes = static_cast<size_t>(lines) * static_cast<size_t>(stride);
        if (!JPEGCompressLines(m_info, data, bytes, static_cast<size_t>(stride), &m_params, nullptr, error))
            return false;
        m_coded += lines;
        const BYTE* last = data + bytes - static_cast<size_t>(stride);
        m_last.assign(last, last + m_lineBytes);
        return true;
    }

    // Ends the stream. An image that brought fewer lines than its header
    // promised is completed with its last line and then cut to the lines
    // that came, so that its stream holds exactly those.
    bool Finish(wchar_t* error) {
        const LONG arrived = m_coded;
        if (arrived == 0) {
            std::wcscpy(error, L"No lines arrived for the image");
            return false;
        }
        for (LONG line = arrived; line < m_params.height && !JPEGCompressComplete(m_info); ++line)
            if (!JPEGCompressLines(m_info, m_last.data(), m_lineBytes, m_lineBytes, &m_params, nullptr, error))
                return false;
        if (!JPEGCompressComplete(m_info)) {
            std::wcscpy(error, L"The stream could not be completed");
            return false;
        }
        return arrived >= m_params.height || JPEGTrimHeight(&m_stream, arrived, error);
    }

    void* TakeStream() {
        void* stream = m_stream;
        m_stream = nullptr;
        return stream;
    }

private:
    JPEGParams m_params;
    size_t m_lineBytes;
    JPEGCompressInfo* m_info = nullptr;
    void* m_stream = nullptr;
    std::vector<BYTE> m_last;
    LONG m_coded = 0;
};

}  // namespace

HRESULT RasterProducer::CompressImage(const Band& out) {
    m_compressed = Band();
    m_transferOffset = 0;
    const LONG length = out.Get(&IKirnRasterDescriptor::get_Length);
    const LONG bytesPerLine = out.Get(&IKirnRasterDescriptor::get_BytesPerLine);
    if (length <= 0 || bytesPerLine <= 0) return E_UNEXPECTED;
    m_destBPL = bytesPerLine;
    m_length = length;
    // The stream's header takes the image's length; lines are coded as they
    // arrive and those past the length are pulled and dropped, so that the
    // next image starts where it should.
    ImageCoder coder(MakeCompressParams(m_bitsPerPixel, m_width, length, m_config->Quality, m_config->SubSampling,
                                        m_xres, m_yres));
    const std::string failure = coder.Start();
    if (!failure.empty()) {
        Log(LEC_ERROR, L"Cannot start compression: %S", failure.c_str());
        return E_FAIL;
    }
    wchar_t error[kJPEGErrorTextChars] = L"";
    bool coding = true;
    auto code = [&](const BYTE* data, LONGLONG bytes, LONG stride) {
        const LONGLONG lines = std::min<LONGLONG>(bytes / stride, length - coder.Coded());
        if (!coding || lines <= 0) return;
        if (!coder.Code(data, static_cast<LONG>(lines), stride, error)) {
            Log(LEC_ERROR, L"Failed to Compress a strip: %s", error);
            coding = false;
        }
    };
    bool backgroundTaken = false;
    auto takeBackground = [&](const Band& band) {
        BYTE* background = nullptr;
        LONG size = 0;
        band.band->get_BackgroundData(&background);
        band.band->get_BackgroundSize(&size);
        if (!backgroundTaken && background && size > 0) {
            m_background.assign(background, background + size);
            backgroundTaken = true;
        }
    };

    // Lines already in the consumer's band (transformed in place) go first.
    if (out.BytesWritten() > 0) {
        const BYTE* data = out.Data();
        if (!data) throw RasterCallError{E_UNEXPECTED};
        code(data, out.BytesWritten(), bytesPerLine);
        out.band->ReleaseData();
    }
    const LONGLONG chunk = std::min<LONGLONG>(kStripLimit, static_cast<LONGLONG>(length) * bytesPerLine);
    LONG boundary = 1;
    if (!m_inPlace && !m_transform.ChangesSamples() && !m_reorderLines && m_held) {
        // Samples stay as they are: the coder reads the source's lines where
        // they lie, whatever their padding.
        for (;;) {
            ++m_bands;
            if (m_sourceRemaining > 0) {
                code(m_heldData + m_readPos, m_sourceRemaining, m_srcBPL);
                m_lines += static_cast<int>(m_sourceRemaining / m_srcBPL);
                m_readPos += m_sourceRemaining;
                m_sourceRemaining = 0;
            }
            takeBackground(m_held);
            boundary = m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary);
            if (boundary != 1) break;
            const bool full = coder.Coded() >= length;
            AskHeld(chunk);
            RefillHeld();
            if (full && m_sourceRemaining == 0 && m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary) == 1) break;
        }
        DescribeDestination(out, m_held);
        Check(out.desc->put_ErrorCode(m_held.Get(&IKirnRasterDescriptor::get_ErrorCode)));
    } else {
        // Lines go through the transform into one strip band, reused from
        // strip to strip and from image to image.
        if (!m_strip || m_strip.BufferSize() < chunk) {
            m_strip = NewBand();
            Check(m_strip.band->Allocate(chunk));
        }
        // In place, the first band's boundary is in the consumer's band;
        // otherwise the band copy answers it from the held band.
        if (m_inPlace) boundary = out.Get(&IKirnRasterDescriptor::get_SessionBoundary);
        while (boundary == 1) {
            CopyNextRasterBand(m_strip, chunk);
            const LONGLONG n = m_strip.BytesWritten();
            if (n > 0) {
                const BYTE* data = m_strip.Data();
                if (!data) throw RasterCallError{E_UNEXPECTED};
                code(data, n, m_destBPL);
            }
            m_strip.band->ReleaseData();
            takeBackground(m_strip);
            boundary = m_strip.Get(&IKirnRasterDescriptor::get_SessionBoundary);
            Check(out.desc->CopyFrom(m_strip.desc.Get()));
            out.SetMetaData(m_strip.MetaData());
            if (n == 0 && boundary == 1 && m_sourceRemaining == 0 && coder.Coded() >= length) break;
            Check(m_strip.band->put_BytesWritten(0));
        }
    }
    Check(out.desc->put_SessionBoundary(boundary));

    if (coding && !coder.Finish(error)) {
        Log(LEC_ERROR, L"Failed to Compress a strip: %s", error);
        coding = false;
    }
    if (!coding) return E_FAIL;
    void* stream = coder.TakeStream();
    Band compressed = NewBand();
    Check(compressed.desc->CopyFrom(out.desc.Get()));
    Check(compressed.desc->put_Compression(1));
    compressed.SetMetaData(out.MetaData());
    Check(compressed.desc->put_SessionBoundary(boundary));
    platform::ComPtr<IKirnVBuffer> buffer;
    GetVBuffer(buffer.ReleaseAndGetAddressOf(), stream);
    const LONGLONG size = static_cast<LONGLONG>(JPEGBlockSize(stream));
    if (buffer) {
        // The band takes the stream's buffer as it lies.
        Check(compressed.band->putref_VBuffer(buffer.Get()));
        Check(compressed.band->put_Offset(static_cast<LONGLONG>(ComputeOffset(stream))));
        Check(compressed.band->put_BufferSize(size));
        Check(compressed.band->put_BytesWritten(size));
        DetachPtr(stream);
        buffer->Unmap(static_cast<BYTE*>(stream));
    } else {
        Check(compressed.band->Allocate(size));
        std::memcpy(compressed.Data(), GlobalLock(stream), static_cast<size_t>(size));
        GlobalUnlock(stream);
        compressed.band->ReleaseData();
        Check(compressed.band->put_BytesWritten(size));
        JPEGFreeBlock(stream);
    }
    m_compressed = compressed;
    return S_OK;
}

}  // namespace rastercvrt
