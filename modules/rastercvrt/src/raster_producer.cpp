// The converter's pull entry: the state machine over images (first band,
// following bands, a compressed image handed out in pieces, a blank page
// forwarded) and the pulling of source bands from the queue of decoded
// bands or the precursor.
#include "raster_producer.h"

#include <rastercvrt/alloc_manager.h>
#include <rastercvrt/jpeg_bands.h>

#include <module_utils/system_error_text.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>

namespace rastercvrt {

namespace {

// Default factory. It goes through COM, so the calling thread must have COM initialised and the
// class must be registered.
HRESULT CreateRasterBand(IKirnRasterBand** band) {
    return CoCreateInstance(CLSID_KirnRasterBand, nullptr, CLSCTX_ALL, IID_IKirnRasterBand,
                            reinterpret_cast<void**>(band));
}

// Atomic, so a replacement on one thread is seen whole by a NewBand on another. Bands already made
// are not affected.
std::atomic<RasterBandFactory> g_bandFactory{CreateRasterBand};

const wchar_t* TrueFalse(bool value) { return value ? L"true" : L"false"; }

}  // namespace

// A null factory restores the COM one, so the stored pointer is never null and NewBand can call it
// untested.
void SetRasterBandFactory(RasterBandFactory factory) { g_bandFactory = factory ? factory : CreateRasterBand; }

LONGLONG Band::BytesWritten() const {
    LONGLONG v = 0;
    Check(band->get_BytesWritten(&v));
    return v;
}
LONGLONG Band::BufferSize() const {
    LONGLONG v = 0;
    Check(band->get_BufferSize(&v));
    return v;
}
// One path for the descriptor's LONG fields: the caller names the getter, as in
// Get(&IKirnRasterDescriptor::get_Width), and a failing getter goes to Check instead of yielding
// the initial 0.
LONG Band::Get(HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*getter)(LONG*)) const {
    LONG v = 0;
    Check((desc.Get()->*getter)(&v));
    return v;
}
// The string handed out by the getter is owned here, so it is copied and then freed. A null BSTR
// reads as empty text.
std::wstring Band::MetaData() const {
    BSTR text = nullptr;
    Check(desc->get_MetaData(&text));
    std::wstring out = text ? text : L"";
    SysFreeString(text);
    return out;
}
// The result is checked only after the free, so the string is released on failure as well.
void Band::SetMetaData(const std::wstring& text) const {
    BSTR value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    HRESULT hr = desc->put_MetaData(value);
    SysFreeString(value);
    Check(hr);
}
BYTE* Band::Data() const {
    BYTE* data = nullptr;
    Check(band->get_Data(&data));
    return data;
}

// Both interfaces of a band come from the same object. A factory that reports success but gives no
// object counts as out of memory.
Band NewBand() {
    IKirnRasterBand* raw = nullptr;
    Check(g_bandFactory.load()(&raw));
    if (!raw) throw RasterCallError{E_OUTOFMEMORY};
    Band b;
    // Attach takes over the reference the factory returned without adding another, so from here on
    // b releases it even if the query below fails.
    b.band.Attach(raw);
    Check(raw->QueryInterface(IID_IKirnRasterDescriptor, reinterpret_cast<void**>(b.desc.ReleaseAndGetAddressOf())));
    return b;
}

// Yields a band with both interfaces or an empty one, never half of one. Null input gives the
// empty band, which Produce answers with E_NOINTERFACE.
Band AsBand(IUnknown* unknown) {
    Band b;
    if (!unknown) return b;
    if (FAILED(unknown->QueryInterface(IID_IKirnRasterBand, reinterpret_cast<void**>(b.band.ReleaseAndGetAddressOf()))) ||
        FAILED(unknown->QueryInterface(IID_IKirnRasterDescriptor,
                                       reinterpret_cast<void**>(b.desc.ReleaseAndGetAddressOf())))) {
        return Band();
    }
    return b;
}

// Only the formatting is saved for unread lines. The arguments are evaluated by the caller at
// every level, so a BufferSize() among them still calls the band and can still fail.
void RasterProducer::Log(DWORD level, const wchar_t* format, ...) {
    // Formatting costs more than the check: lines nobody reads are not made.
    if (!(m_log._getFeatureFlag() & level) || !m_log.GetLogObject()) return;
    va_list args;
    va_start(args, format);
    m_log.LogV(level, false, L"Produce", format, args);
    va_end(args);
}

// Prepares for a new job: besides what Release drops for one image, the spare band m_strip, the
// state flags and the counters go back to their start, so the next Produce begins with a first
// band.
void RasterProducer::Reset(IKirnModule* precursor, LONG moduleId) {
    m_precursor = precursor;
    m_moduleId = moduleId;
    Release();
    m_strip = Band();
    m_firstBand = true;
    m_compressedTransfer = false;
    m_blankPage = false;
    m_lines = m_bands = 0;
}

// Drops what belongs to one image. The state flags are left alone, so callers set m_firstBand
// themselves, and m_strip survives from image to image.
void RasterProducer::Release() {
    m_first = Band();
    m_held = Band();
    m_heldBuffer = nullptr;
    m_heldBufferSize = 0;
    m_collected.clear();
    m_decoded.clear();
    m_compressed = Band();
    m_transferOffset = 0;
    m_background.clear();
    m_sourceRemaining = 0;
    m_readPos = 0;
}

// The flags decide which state answers, and their order matters: a blank page and a compressed
// transfer are tested before m_firstBand, because both span calls that must not start or continue
// an ordinary image. Failures arrive either as a returned HRESULT or as RasterCallError, and both
// leave here as an HRESULT.
HRESULT RasterProducer::Produce(IUnknown* plData) {
    Log(LEC_INFO, L"Module ID is %d", static_cast<int>(m_moduleId));
    Band out = AsBand(plData);
    if (!out) return E_NOINTERFACE;
    try {
        Log(LEC_INFO, L"Downstream Payload Buffer Size: 0x%08X", static_cast<unsigned>(out.BufferSize()));
        // The remaining bands of a blank page go straight from the precursor to the consumer.
        // Forwarding lasts while the boundary is 1 and stops on any other boundary or on a
        // failure.
        if (m_blankPage) {
            HRESULT hr = m_precursor ? m_precursor->Produce(plData) : E_UNEXPECTED;
            m_blankPage = SUCCEEDED(hr) && out.Get(&IKirnRasterDescriptor::get_SessionBoundary) == 1;
            return hr;
        }
        if (m_compressedTransfer) return CompressedTransfer(out);
        HRESULT hr = m_firstBand ? ProduceFirstBand(out) : ProduceNextBand(out);
        // A band that only announces compressed data carries boundary 1 for the consumer and must
        // not be judged here. A blank page leaves m_firstBand set, so it is not judged either.
        if (SUCCEEDED(hr) && !m_compressedTransfer && !m_blankPage && !m_firstBand) EndOfImageCheck(out);
        // At this point m_firstBand means that the image has ended or never got started, so its
        // bands can go. During a compressed transfer they must stay, as the following calls read
        // m_compressed.
        if (m_firstBand && !m_compressedTransfer) Release();
        out.band->ReleaseData();
        return hr;
    } catch (const RasterCallError& e) {
        Log(LEC_ERROR, L"Caught an exception in Produce: hr = 0x%08X, %s", static_cast<unsigned>(e.hr),
            GetSystemErrorText(static_cast<DWORD>(e.hr), 0).c_str());
        // The consumer learns what the image was even though its band stays
        // unfilled; the answer stays the first failure.
        if (m_first && !(m_first == out)) out.desc->CopyFrom(m_first.desc.Get());
        // The rest of the image is given up: Release also drops bands still queued in m_decoded,
        // and the next call pulls a new first band.
        m_firstBand = true;
        m_compressedTransfer = false;
        FlushAllocations();
        Release();
        return e.hr;
    } catch (...) {
        Log(LEC_ERROR, L"Caught an exception in Produce");
        m_firstBand = true;
        m_compressedTransfer = false;
        FlushAllocations();
        Release();
        return E_UNEXPECTED;
    }
}

// Fills band from the queue of decoded bands while that holds any, otherwise from the precursor.
// The precursor's failure is returned as it is, while failing steps of the queue path throw
// through Check, so callers must be ready for both.
HRESULT RasterProducer::FetchPrecursorBand(const Band& band) {
    // In this mode the source attaches its own buffer, so one left over from an earlier band is
    // freed first. The queue branch below relies on the size being 0.
    if (m_flags.UseEmptyBands && band.BufferSize() != 0) Check(band.band->Free());
    if (m_decoded.empty()) return m_precursor ? m_precursor->Produce(band.band.Get()) : E_UNEXPECTED;
    const Band& q = m_decoded.front();
    Check(band.desc->CopyFrom(q.desc.Get()));
    band.SetMetaData(q.MetaData());
    Check(band.desc->put_SessionBoundary(q.Get(&IKirnRasterDescriptor::get_SessionBoundary)));
    BYTE* background = nullptr;
    LONG size = 0;
    // Background data is optional: these two results are not checked, and only a non-null pointer
    // with a positive size is passed on.
    q.band->get_BackgroundData(&background);
    q.band->get_BackgroundSize(&size);
    if (background && size > 0) Check(band.band->SetBackgroundData(background, size));
    // The decoded lines are not copied: band is pointed at the queued band's buffer and offset.
    // What was to be read there counts as written here, so BytesWritten takes the value of
    // BytesToRead.
    if (m_flags.UseEmptyBands && band.BufferSize() == 0) {
        platform::ComPtr<IKirnVBuffer> buffer;
        LONGLONG offset = 0, toRead = 0;
        Check(q.band->get_VBuffer(buffer.ReleaseAndGetAddressOf()));
        Check(q.band->get_Offset(&offset));
        Check(q.band->get_BytesToRead(&toRead));
        Check(band.band->putref_VBuffer(buffer.Get()));
        Check(band.band->put_Offset(offset));
        Check(band.band->put_BytesToRead(toRead));
        Check(band.band->put_BytesWritten(toRead));
        Check(band.band->put_BufferSize(q.BufferSize()));
        // q refers to the front entry, so the pop must follow its last use. If a step above
        // throws, the entry stays queued until Release.
        m_decoded.pop_front();
        return S_OK;
    }
    Log(LEC_ERROR, L"Combination of Compression and non 'EmptyBuffers' is not implemented");
    return E_FAIL;
}

// A refill inside an image: its failure ends the image with that answer
// rather than handing on the lines already delivered once more.
void RasterProducer::FetchChecked(const Band& band) { Check(FetchPrecursorBand(band)); }

// The order of steps is fixed by what each needs: the pull brings the metadata, the metadata
// selects the configuration, and format and tone must be known before ChooseDestination builds the
// transform. m_firstBand is cleared only near the end, so the early returns for bad input leave
// the next call starting a new image.
HRESULT RasterProducer::ProduceFirstBand(const Band& out) {
    if (!m_precursor) return E_UNEXPECTED;
    // Working in the consumer's own band is possible only if lines keep both their length and
    // their place. This is settled before the pull, since it decides which band is pulled into.
    m_inPlace = !m_flags.NeverInPlace && m_flags.AlignmentKept && m_flags.LineOrderKept;
    Band first;
    if (m_inPlace) {
        Log(LEC_INFO, L"Setting first band to callers payload");
        first = out;
    } else {
        Log(LEC_INFO, L"Create first band");
        try {
            first = NewBand();
        } catch (const RasterCallError&) {
            Log(LEC_ERROR, L"Couldn't create first band - fatal error");
            return E_UNEXPECTED;
        }
        const LONGLONG size = out.BufferSize();
        if (m_flags.UseEmptyBands) {
            Log(LEC_INFO, L"Using an empty first band");
        } else if (size > 0) {
            Check(first.band->Allocate(size));
        }
        // The consumer's request is passed on, so the source is asked for the same amount.
        LONGLONG toRead = 0;
        Check(out.band->get_BytesToRead(&toRead));
        Check(first.band->put_BytesToRead(toRead));
        // Kept as a member so that Produce can still copy the description to the consumer after an
        // exception. In place it stays empty, as the consumer's band is the source band.
        m_first = first;
    }
    Log(LEC_INFO, L"First Band Buffer Size: 0x%08X", static_cast<unsigned>(first.BufferSize()));
    HRESULT hr = FetchPrecursorBand(first);
    if (FAILED(hr)) {
        Log(LEC_ERROR, L"Error pulling the first band");
        return hr;
    }
    // Points into the configuration's GammaTable, so it is cleared before m_config is replaced.
    m_tone = nullptr;
    std::wstring metadata = first.MetaData();
    // A plain text search: the words anywhere in the metadata mark the page as blank. No
    // configuration is looked up and no line is converted. With boundary 1 more bands follow, and
    // Produce forwards them.
    if (metadata.find(L"PageWasBlank") != std::wstring::npos) {
        Log(LEC_INFO, L"Blank page detected.. propagating empty payload");
        if (!(first == out)) {
            Check(out.desc->CopyFrom(first.desc.Get()));
            out.SetMetaData(metadata);
        }
        m_blankPage = out.Get(&IKirnRasterDescriptor::get_SessionBoundary) == 1;
        return S_OK;
    }
    m_config = GetConfig(m_map, metadata.c_str(), &m_log);
    if (!m_config) return E_UNEXPECTED;

    // Read twice for a compressed source: once to decide what to do with it, and again from the
    // first decoded band, whose fields replace the earlier ones.
    auto readFormat = [&] {
        m_width = first.Get(&IKirnRasterDescriptor::get_Width);
        m_bitsPerPixel = first.Get(&IKirnRasterDescriptor::get_BitsPerPixel);
        m_srcBPL = first.Get(&IKirnRasterDescriptor::get_BytesPerLine);
        m_bitOrder = first.Get(&IKirnRasterDescriptor::get_BitOrder);
        m_lineOrder = first.Get(&IKirnRasterDescriptor::get_LineOrder);
        m_pixelGender = first.Get(&IKirnRasterDescriptor::get_PixelGender);
        m_pixelOrder = first.Get(&IKirnRasterDescriptor::get_PixelOrder);
        m_pixels = first.Get(&IKirnRasterDescriptor::get_Pixels);
        m_xres = first.Get(&IKirnRasterDescriptor::get_XResolution);
        m_yres = first.Get(&IKirnRasterDescriptor::get_YResolution);
        m_length = first.Get(&IKirnRasterDescriptor::get_Length);
        m_page = first.Get(&IKirnRasterDescriptor::get_Page);
        m_image = first.Get(&IKirnRasterDescriptor::get_Image);
        m_side = first.Get(&IKirnRasterDescriptor::get_Side);
        m_planar = first.Get(&IKirnRasterDescriptor::get_Interleave) == 1;
    };
    readFormat();
    // Checked before anything is sized from them.
    if (m_width <= 0) {
        Log(LEC_ERROR, L"Destination Image Width is 0 - fatal error");
        return E_UNEXPECTED;
    }
    // Depths from 1 to 64 pass, though samples are converted only at the depths LineTransform
    // supports; ChooseDestination handles the others.
    if (m_bitsPerPixel <= 0 || m_bitsPerPixel > 64) {
        Log(LEC_ERROR, L"Bits per pixel %d cannot be converted", static_cast<int>(m_bitsPerPixel));
        return E_UNEXPECTED;
    }
    // Compressed input is decoded only when the configuration asks for it, does not pass it
    // through, and the depth is at least 2. One-bit images therefore stay compressed.
    if (first.Get(&IKirnRasterDescriptor::get_Compression) == 1) {
        if (!m_config->Decompress || m_config->PassThrough || m_bitsPerPixel < 2) return KeepCompressed(first, out);
        hr = DecompressImageBands(first);
        if (FAILED(hr)) return hr;
        // Only decoded lines go on: the first band is refilled from the queue.
        Check(first.band->put_BytesWritten(0));
        FetchChecked(first);
        readFormat();
        metadata = first.MetaData();
    }
    // The length of a line without padding, which the transform reads in full. Ten pixels of 24
    // bits need 30 bytes, so a source giving 28 bytes per line is refused rather than read past
    // its end.
    const size_t packed = AlignedLineBytes(1, m_width, m_bitsPerPixel);
    if (m_srcBPL <= 0 || static_cast<size_t>(m_srcBPL) < packed) {
        Log(LEC_ERROR, L"Bytes per line %d cannot hold %d pixels", static_cast<int>(m_srcBPL), static_cast<int>(m_width));
        return E_UNEXPECTED;
    }

    // Tone: applied here unless a module before did it.
    MSXML6StoreSTL meta;
    // Metadata that cannot be parsed counts as not yet toned: the table is still used, but no mark
    // is written.
    const bool parsed = meta.LoadXML(metadata.c_str()) && meta.MoveToRoot();
    if (!parsed || meta.GetValueInt(L"/Result/GammaApplied", 0) == 0) {
        if (!m_config->GammaTable.empty()) {
            m_tone = &m_config->GammaTable;
            if (parsed) {
                // An existing mark is overwritten, a missing one is added below Result. It is the
                // same value the test above reads, so a later reader of this metadata can skip its
                // own table.
                if (!meta.Select(L"/Result/GammaApplied")) {
                    meta.Select(L"/Result");
                    meta.AddElement(L"GammaApplied");
                }
                meta.SetNodeInt(1);
                std::wstring text;
                if (meta.GetXML(text)) first.SetMetaData(text);
            }
        }
    }
    if ((m_log._getDataFlag() & LEC_INFO) && m_log.GetLogObject()) DumpRBInfo(first);
    ChooseDestination(first);
    Log(LEC_INFO,
        L"RasterConvert::Produce(FB) _bRealignLines=%s _bInvertPixels=%s _bMirror=%s _bReorderBits=%s "
        L"_bReorderChannels=%s _bReorderLines=%s",
        TrueFalse(m_realign), TrueFalse(m_invert), TrueFalse(m_mirror), TrueFalse(m_reorderBits),
        TrueFalse(m_reorderChannels), TrueFalse(m_reorderLines));
    const bool compress = m_config->Compress && CompressibleDepth(m_bitsPerPixel);
    CreateTransformTables();
    if (m_inPlace) {
        Log(LEC_INFO, L"Transforming in place");
        TransformRasterBand(out);
    } else if (compress) {
        // The coder takes the lines from the held band: none is copied here.
        Log(LEC_INFO, L"Holding the first band for compression");
        HoldFirstRasterBand(first);
        DescribeDestination(out, m_held);
        Check(out.band->put_BytesWritten(0));
    } else {
        Log(LEC_INFO, L"Transforming to a copy");
        CopyFirstRasterBand(first, out);
    }
    Log(LEC_INFO, L"First band is complete");
    m_firstBand = false;
    if (compress) {
        hr = CompressImage(out);
        if (FAILED(hr)) {
            // Lets Produce release the image's bands and makes the next call start afresh.
            m_firstBand = true;
            return hr;
        }
        // The image's bytes follow from the next call, and its boundary
        // with the last of them: this empty band ends nothing.
        Check(out.band->put_BytesWritten(0));
        Check(out.desc->put_Compression(1));
        Check(out.desc->put_SessionBoundary(1));
        m_compressedTransfer = true;
    }
    return S_OK;
}

// Starts from a destination equal to the source and changes only what the configuration sets; -1
// leaves a property as it is. The flags found here are then baked into m_transform, except
// realigning and line order, which concern whole lines.
void RasterProducer::ChooseDestination(const Band&) {
    m_destBPL = m_srcBPL;
    m_destGender = m_pixelGender;
    m_destOrder = m_pixelOrder;
    m_destBitOrder = m_bitOrder;
    m_destPixelType = m_pixels;
    m_destLineOrder = m_lineOrder;
    m_realign = m_invert = m_mirror = m_reorderBits = m_reorderChannels = m_reorderLines = false;
    const ConverterConfig& c = *m_config;
    // Ten pixels of 24 bits fill 30 bytes, and with an alignment of 4 the destination line has 32.
    // A source already at 32 needs no realigning. Zero or less keeps the source length.
    if (c.Alignment > 0) {
        m_destBPL = static_cast<LONG>(AlignedLineBytes(c.Alignment, m_width, m_bitsPerPixel));
        m_realign = m_srcBPL != m_destBPL;
    }
    const bool bitonal = m_pixels == 2 && m_bitsPerPixel == 1;
    if (c.PixelGender != -1) {
        // The second != works as an exclusive or: a differing gender and a requested inversion
        // cancel out. Invert has an effect only when a gender is configured.
        m_invert = (c.PixelGender != m_pixelGender) != c.Invert;
        m_destGender = c.PixelGender;
    }
    if (c.PixelOrder != -1) {
        m_mirror = (c.PixelOrder != m_pixelOrder) != c.Mirror;
        m_destOrder = c.PixelOrder;
        // With one bit per pixel, reversing the bytes leaves the eight pixels inside each byte in
        // their old order, so the bits must be reversed too.
        if (m_mirror && m_bitsPerPixel == 1) m_reorderBits = true;
    }
    if (c.BitOrder != -1) {
        // A toggle, because mirroring may already have asked for a reversal and two of them
        // cancel. Eight MSB-first pixels 0x80, mirrored and written LSB-first, are 0x80 again: the
        // first pixel becomes the last, which is bit 7 in both cases.
        if (c.BitOrder != m_bitOrder) m_reorderBits = !m_reorderBits;
        m_destBitOrder = c.BitOrder;
    }
    // Channels are exchanged only between the two orders of three channels.
    if (c.PixelType != -1 && m_pixels != 2) {
        m_reorderChannels = (c.PixelType == 0 || c.PixelType == 1) && (m_pixels == 0 || m_pixels == 1) &&
                            c.PixelType != m_pixels;
        // Type 2 is a single channel. Nothing here merges three channels into one, so the
        // destination keeps describing the order it really has.
        if (c.PixelType != 2) m_destPixelType = c.PixelType;
    }
    if (c.LineOrder != -1) {
        m_reorderLines = c.LineOrder != m_lineOrder;
        m_destLineOrder = c.LineOrder;
    }
    LineTransformSettings s;
    s.width = m_width;
    s.bitsPerPixel = m_bitsPerPixel;
    // Any depth other than 24 is treated as one channel, whatever the pixel type says.
    s.singleChannel = m_pixels == 2 || m_bitsPerPixel != 24;
    s.planar = m_planar;
    s.invert = m_invert;
    s.reorderBits = m_reorderBits;
    s.mirror = m_mirror;
    s.reorderChannels = m_reorderChannels;
    s.sourceIsBgr = m_pixels == 1;
    // The table is only read while the transform is constructed, which composes it into its own
    // lookup tables. One-bit images get none.
    if (m_tone && !bitonal) {
        s.toneTable = m_tone->data();
        s.toneTableSize = m_tone->size();
    }
    m_transform = LineTransform(s);
    // Sixteen bits per pixel ends up here, for example: LineTransform takes 24-bit triples and
    // single channels of 1 or 8 bits.
    if (!m_transform.Supported()) {
        // Other sample sizes keep their samples; lines are still realigned
        // and reordered.
        LineTransformSettings plain;
        plain.width = m_width;
        plain.bitsPerPixel = m_bitsPerPixel;
        m_transform = LineTransform(plain);
        m_invert = m_mirror = m_reorderBits = m_reorderChannels = m_planar = false;
        m_tone = nullptr;
    }
}

void RasterProducer::DumpRBInfo(const Band& band) {
    LONGLONG toRead = 0;
    band.band->get_BytesToRead(&toRead);
    // The format prints 32 bits, so sizes of 4 GB and more show only their low half.
    auto u = [](LONGLONG v) { return static_cast<unsigned>(v); };
    auto d = [&](HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*getter)(LONG*)) {
        return static_cast<unsigned>(band.Get(getter));
    };
    m_log.Log(LEC_INFO, true, L"DumpRBInfo", L"::DumpRBInfo BTR: 0x%08X BW: 0x%08X BUFSIZE: 0x%08X", u(toRead),
              u(band.BytesWritten()), u(band.BufferSize()));
    m_log.Log(LEC_INFO, true, L"DumpRBInfo",
              L"::DumpRBInfo W: 0x%08X H: 0x%08X BPP: 0x%08X BPL: 0x%08X XDPI: 0x%08X YPDI: 0x%08X ",
              d(&IKirnRasterDescriptor::get_Width), d(&IKirnRasterDescriptor::get_Length),
              d(&IKirnRasterDescriptor::get_BitsPerPixel), d(&IKirnRasterDescriptor::get_BytesPerLine),
              d(&IKirnRasterDescriptor::get_XResolution), d(&IKirnRasterDescriptor::get_YResolution));
    m_log.Log(LEC_INFO, true, L"DumpRBInfo", L"::DumpRBInfo DBO: 0x%08X DLO: 0x%08X DPG: 0x%08X DPO: 0x%08X DPT: 0x%08X",
              d(&IKirnRasterDescriptor::get_BitOrder), d(&IKirnRasterDescriptor::get_LineOrder),
              d(&IKirnRasterDescriptor::get_PixelGender), d(&IKirnRasterDescriptor::get_PixelOrder),
              d(&IKirnRasterDescriptor::get_Pixels));
}

// False means that every line keeps its bytes, its length and its place.
bool RasterProducer::LinesChange() const { return m_transform.ChangesSamples() || m_realign || m_reorderLines; }

// Continues an image. When copying, failed pulls throw through FetchChecked; in place the failure
// is returned, with m_firstBand set so that Produce releases the image.
HRESULT RasterProducer::ProduceNextBand(const Band& out) {
    Log(LEC_INFO, L"NOT First Band Buffer Size: 0x%08X", static_cast<unsigned>(out.BufferSize()));
    if (!m_inPlace) {
        Log(LEC_INFO, L"Copying next band");
        // Lines left over from the last pull are delivered first. Only with reversed line order
        // and nothing left does a new image have to be collected.
        if (m_sourceRemaining > 0 || !m_reorderLines) {
            CopyNextRasterBand(out);
        } else {
            // The next image, collected whole for its line order.
            const LONGLONG size = out.BufferSize();
            if (!m_held) m_held = NewBand();
            AskHeld(size);
            // Pulls again while the source answers with an empty band without a buffer inside an
            // image. Any other boundary ends the loop even if no bytes came, and so does a
            // consumer without a buffer, which would otherwise wait for data it cannot take.
            do FetchChecked(m_held);
            while (m_held.BytesWritten() == 0 && m_held.BufferSize() == 0 &&
                   m_held.Get(&IKirnRasterDescriptor::get_SessionBoundary) == 1 && size > 0);
            m_readPos = 0;
            CopyFirstRasterBand(m_held, out);
        }
    } else {
        Log(LEC_INFO, L"Calling Produce to get next band");
        HRESULT hr = FetchPrecursorBand(out);
        if (FAILED(hr)) {
            m_firstBand = true;
            return hr;
        }
        Log(LEC_INFO, L"Transforming band in place");
        TransformRasterBand(out);
    }
    return S_OK;
}

// Boundary 1 means more bands of the same image follow; every other value ends it. Values below 3
// also flush the allocations, so 2 does and 3 does not. Setting m_firstBand makes Produce release
// the image right after this.
void RasterProducer::EndOfImageCheck(const Band& out) {
    const LONG boundary = out.Get(&IKirnRasterDescriptor::get_SessionBoundary);
    if (boundary == 1) return;
    if (boundary < 3) {
        Log(LEC_INFO, L"Got a session boundary > BAND");
        FlushAllocations();
    } else {
        Log(LEC_INFO, L"Got a session boundary > Page");
    }
    m_firstBand = true;
}

// Hands out m_compressed piece by piece, with m_transferOffset as the position between calls. For
// 250 bytes and requests of 100 the calls deliver 100, 100 and 50; the first two carry boundary 1,
// the third the image's real boundary.
HRESULT RasterProducer::CompressedTransfer(const Band& out) {
    const LONGLONG size = m_compressed ? m_compressed.BytesWritten() : 0;
    if (size <= 0) {
        Log(LEC_ERROR, L"Compressed transfer with no compressed data");
        return E_UNEXPECTED;
    }
    LONGLONG want = 0;
    Check(out.band->get_BytesToRead(&want));
    // A request for zero bytes gets only the description; the offset and BytesWritten stay as they
    // were.
    if (want != 0) {
        // Never more than the consumer's buffer holds.
        const LONGLONG n = std::min({want, size - m_transferOffset, out.BufferSize()});
        if (n > 0) {
            BYTE* destination = out.Data();
            // Returned, not thrown: the transfer stays open with its offset unmoved, so the
            // consumer can call again. A missing source below throws, and Produce then gives up
            // the image.
            if (!destination) return E_INVALIDARG;
            const BYTE* source = m_compressed.Data();
            if (!source) throw RasterCallError{E_UNEXPECTED};
            std::memcpy(destination, source + m_transferOffset, static_cast<size_t>(n));
            m_compressed.band->ReleaseData();
            m_transferOffset += n;
        }
        // A negative request or buffer size would make n negative; it is reported as nothing
        // written.
        Check(out.band->put_BytesWritten(std::max<LONGLONG>(n, 0)));
    }
    if (!m_background.empty()) Check(out.band->SetBackgroundData(m_background.data(), static_cast<LONG>(m_background.size())));
    Check(out.desc->CopyFrom(m_compressed.desc.Get()));
    out.SetMetaData(m_compressed.MetaData());
    // Set after CopyFrom, so that no boundary taken over from m_compressed ends the image before
    // its last piece.
    Check(out.desc->put_SessionBoundary(1));
    if (m_transferOffset >= size) {
        // The real boundary must be read before m_compressed is dropped on the next line.
        Check(out.desc->put_SessionBoundary(m_compressed.Get(&IKirnRasterDescriptor::get_SessionBoundary)));
        m_compressed = Band();
        m_background.clear();
        // The state is reset here because Produce returns directly from this call, without its
        // end-of-image check or Release.
        m_firstBand = true;
        m_compressedTransfer = false;
        m_transferOffset = 0;
    }
    out.band->ReleaseData();
    return S_OK;
}

}  // namespace rastercvrt
