// The converter's pull side: per image it analyses the first band, decides
// what must happen to the lines (in place or by copy), passes a JPEG image on,
// decodes it or makes one, and keeps that decision until the image ends.
#pragma once
#include <rastercvrt/converter_config.h>
#include <rastercvrt/line_transform.h>

#include <KirnModule.h>
#include <KirnRaster.h>
#include <shared/logmethods.h>

#include <deque>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

namespace rastercvrt {

// Makes the raster bands the converter holds; by default a KirnRasterBand
// created by class id. Tests put a function of their own here.
using RasterBandFactory = HRESULT (*)(IKirnRasterBand** band);
void SetRasterBandFactory(RasterBandFactory factory);

// A failing HRESULT of a call on a raster object, thrown to the pull entry.
struct RasterCallError {
    HRESULT hr;
};
inline void Check(HRESULT hr) {
    if (FAILED(hr)) throw RasterCallError{hr};
}

// A band with both of its interfaces.
struct Band {
    platform::ComPtr<IKirnRasterBand> band;
    platform::ComPtr<IKirnRasterDescriptor> desc;
    explicit operator bool() const { return static_cast<bool>(band); }
    bool operator==(const Band& other) const { return band.Get() == other.band.Get(); }
    LONGLONG BytesWritten() const;
    LONGLONG BufferSize() const;
    LONG Get(HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*getter)(LONG*)) const;
    std::wstring MetaData() const;
    void SetMetaData(const std::wstring& text) const;
    BYTE* Data() const;  // null without a buffer
};
Band NewBand();
Band AsBand(IUnknown* unknown);

class RasterProducer {
public:
    RasterProducer(const ConfigurationMap& map, const ConfigurationFlags& flags, CLogMethods& log)
        : m_map(map), m_flags(flags), m_log(log) {}

    // Configure's reset of the per-scan state.
    void Reset(IKirnModule* precursor, LONG moduleId);
    HRESULT Produce(IUnknown* plData);
    void Release();  // drops every band and copy it holds

    int LinesProcessed() const { return m_lines; }
    int BandsProcessed() const { return m_bands; }

private:
    // The state machine.
    HRESULT ProduceFirstBand(const Band& out);
    HRESULT ProduceNextBand(const Band& out);
    HRESULT CompressedTransfer(const Band& out);
    void EndOfImageCheck(const Band& out);
    void ChooseDestination(const Band& first);

    // Source bands.
    HRESULT FetchPrecursorBand(const Band& band);
    void FetchChecked(const Band& band);

    // Whole compressed images.
    HRESULT CreateCompressedBand(const Band& source, Band& out);
    HRESULT FillBandWithImage(const Band& image, LONGLONG start);
    HRESULT KeepCompressed(const Band& first, const Band& out);
    HRESULT DecompressImageBands(const Band& first);
    HRESULT CompressImage(const Band& out);

    // Lines.
    void CopyFirstRasterBand(const Band& source, const Band& destination);
    // The first part of that: source (or, reversing lines, its whole image)
    // becomes the held band, nothing is copied yet.
    void HoldFirstRasterBand(const Band& source);
    void CopyNextRasterBand(const Band& destination, LONGLONG limit = -1);
    bool CopyNextRasterLine(BYTE* destination, LONGLONG offset);
    void TransformRasterBand(const Band& band);
    // The sample tables the transforms use, readied before a first band.
    void CreateTransformTables();
    void DescribeDestination(const Band& destination, const Band& from) const;
    bool LinesChange() const;
    void DumpRBInfo(const Band& band);
    void Log(DWORD level, const wchar_t* format, ...);
    // Makes band the held source band (its data mapped) with all its whole lines to read.
    void TakeHeld(const Band& band, bool fromEnd);
    void RefillHeld();
    // Sets the held band to ask for size bytes, with room for them unless
    // the precursor brings its own bands.
    void AskHeld(LONGLONG size);

    const ConfigurationMap& m_map;
    const ConfigurationFlags& m_flags;
    CLogMethods& m_log;
    platform::ComPtr<IKirnModule> m_precursor;
    LONG m_moduleId = 0;

    bool m_firstBand = true;
    bool m_compressedTransfer = false;
    bool m_blankPage = false;
    bool m_inPlace = true;  // decided at the first band, kept for the image
    const ConverterConfig* m_config = nullptr;

    // Source format of the image.
    LONG m_width = 0, m_bitsPerPixel = 0, m_srcBPL = 0, m_bitOrder = 0, m_lineOrder = 0, m_pixelGender = 0,
         m_pixelOrder = 0, m_pixels = 0, m_xres = 0, m_yres = 0, m_length = 0, m_page = 0, m_image = 0, m_side = 0;
    bool m_planar = false;
    // Destination format.
    LONG m_destBPL = 0, m_destGender = 0, m_destOrder = 0, m_destBitOrder = 0, m_destPixelType = 0,
         m_destLineOrder = 0;
    bool m_realign = false, m_invert = false, m_mirror = false, m_reorderBits = false, m_reorderChannels = false,
         m_reorderLines = false;
    const std::vector<uint8_t>* m_tone = nullptr;
    LineTransform m_transform;

    // The first band of the image when it is not the consumer's own: a
    // failing call hands its description on to the consumer.
    Band m_first;
    // The held source band and where reading stands in it.
    Band m_held;
    BYTE* m_heldData = nullptr;
    LONGLONG m_readPos = 0;
    LONGLONG m_sourceRemaining = 0;
    // The buffer made for the held band when it had too little room.
    platform::ComPtr<IKirnVBuffer> m_heldBuffer;
    LONGLONG m_heldBufferSize = 0;
    std::vector<Band> m_collected;  // line-order reversal: the image's bands
    LONG m_collectedBoundary = 1, m_collectedError = 0;
    std::deque<Band> m_decoded;

    // A whole compressed image being handed out, and the band that
    // transformed lines pass through on their way to the coder.
    Band m_strip;
    Band m_compressed;
    LONGLONG m_transferOffset = 0;
    std::vector<BYTE> m_background;

    int m_lines = 0, m_bands = 0;
};

}  // namespace rastercvrt

#pragma GCC visibility pop
