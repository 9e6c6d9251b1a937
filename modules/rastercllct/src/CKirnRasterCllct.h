// The raster collector: a pipeline module that pulls raster block pools from
// its precursor up to a configured session boundary and hands the collected
// data to its consumer as bands, front side before back side.
#pragma once
#include "KirnRasterCllct_ids.h"
#include "side_text.h"

#include <KirnModule.h>
#include <KirnRaster.h>
#include <platform/aggregation.h>
#include <shared/xmlstore.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#pragma GCC visibility push(hidden)

// Per-image facts of one collected page, from the metadata of its reads.
struct ImageRecord {
    LONG LengthFront = 0;
    LONG LengthBack = 0;
    LONG WidthFront = 0;
    LONG WidthBack = 0;
    LONG ImageSizeFront = 0;
    LONG ImageSizeBack = 0;
    std::wstring ControlSheetFront;
    std::wstring ControlSheetBack;
};

// What one read's metadata says (defined where the collection reads it).
struct ReadFacts;

// Session boundary levels as the payload carries them.
enum : LONG {
    kBoundaryNone = 0,
    kBoundaryBand = 1,
    kBoundaryImage = 2,
    kBoundaryPage = 3,
    kBoundaryDocument = 4,
    kBoundaryJob = 5,
    kBoundarySession = 6,
};

// Device errors of the pipeline: this base plus the device's error code.
inline constexpr HRESULT KirnDeviceError(LONG code) {
    return static_cast<HRESULT>(0xA5AA0000u + static_cast<ULONG>(code));
}

// The level named by the text at xpath in store (0 when missing or unknown).
LONG ParseBoundary(const wchar_t* xpath, XmlStoreTmpl<std::wstring>& store);
// Sleeps while dispatching the calling thread's window messages.
void PumpingSleep(DWORD milliseconds);

// The first baseline frame header (8-bit precision, one or three
// components) whose line count lies wholly inside data[0, size): its line
// count becomes the low 16 bits of lines. True when one was patched.
bool PatchFrameHeight(BYTE* data, size_t size, LONG lines);

class CKirnRasterCllct final
    : public platform::Aggregatable<
          CKirnRasterCllct,
          platform::ComObject<CKirnRasterCllct, platform::DispatchFromTypeLib<IKirnRasterCllct, KirnRasterCllctTypeLib>,
                              platform::DispatchFromTypeLib<IKirnModule, KirnModuleTypeLib>>> {
    DECLARE_LOG_METHODS(CKirnRasterCllct)
public:
    CKirnRasterCllct();
    ~CKirnRasterCllct();

    // IKirnModule
    HRESULT STDMETHODCALLTYPE Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn,
                                      VARIANT* pvBufOut) override;
    HRESULT STDMETHODCALLTYPE Configure(LONG lModuleID, IUnknown* modPrecursor, IUnknown* modMemMgr,
                                        IUnknown* modActvStatus, BSTR strSettings) override;
    HRESULT STDMETHODCALLTYPE Produce(IUnknown* plData) override;

    // What the warm-up wait sleeps with and reads the time from; tests
    // replace the message-pumping wait and the clock so that a warm-up
    // sequence neither takes seconds nor depends on how fast it ran.
    void SetSleep(void (*sleep)(DWORD)) { m_sleep = sleep; }
    void SetClock(DWORD (*tick)()) { m_tick = tick; }

    // Configuration as Configure left it.
    LONG VBufSize() const { return m_vbufSize; }
    LONG BlockSize() const { return m_blockSize; }
    bool EmptyBlocks() const { return m_emptyBlocks; }
    LONG Boundary() const { return m_boundary; }

private:
    // One <Result> of the collection, found by the address a block carries,
    // for the sides its blocks can be handed out as.
    struct CollectedResult {
        SideText front, back, other;
    };
    enum class Outcome { End, Rescan, HandOut };

    HRESULT ProduceBody(IUnknown* plData);
    HRESULT HandOutDuplex(IKirnRasterBand* consumer, IKirnRasterDescriptor* consumerDesc, LONGLONG toRead);
    void ApplyLowering(IKirnRasterDescriptor* spare);
    void ApplyRestoring(IKirnRasterDescriptor* spare);
    HRESULT NewSpareBand();
    // A new object of a payload class; the class object is looked up once
    // and kept, as every band held back and every read needs a new object.
    template <class I>
    HRESULT CreatePayload(REFCLSID clsid, DWORD context, platform::ComPtr<IClassFactory>& factory,
                          platform::ComPtr<I>& out);

    HRESULT ScanToBoundary();
    HRESULT ReadOnce(LONG* lastBoundary, bool* frontSeen, bool* backSeen, ImageRecord* record);
    // Queues the page's record, or completes the open one; open: the page
    // goes on in a later collection.
    void KeepRecord(const ImageRecord& record, bool open);
    void MergeReadMetadata(const std::wstring& metadata, LONG* readBytes, LONG* readLines, bool* frontSeen,
                           bool* backSeen, ReadFacts* facts);
    void ScanBlockBoundaries(IKirnRasterBlocks* pool);
    void SetQueuedBoundary(LONG boundary, LONG side);
    LONG CountBlocks(IKirnRasterBlocks* pool);
    HRESULT PatchJpegHeights(bool frontSeen, bool backSeen);

    HRESULT FetchNextBand(IKirnRasterBand* band);
    bool SideMetadata(MSXML6StoreSTL& result, LONG bandSide, SideText* out);
    // The band's metadata from the <Result> its block was found by.
    HRESULT RebuildMetadata(IKirnRasterDescriptor* bandDesc, const CollectedResult& result, LONG page, LONG image,
                            LONG bandSide, const ImageRecord* record);

    Outcome SettleScanResult(HRESULT hr, IKirnRasterDescriptor* consumerDesc, HRESULT* result, DWORD startTick,
                             LONG* warmUps, LONG* silentRescans);
    bool NothingLeft() const { return !m_currentPool && m_pools.empty(); }
    void ClearCollection();
    void AbandonCollection();

    // State, in the order the object releases it last to first.
    platform::ComPtr<IKirnModule> m_precursor;
    std::deque<platform::ComPtr<IKirnRasterBlocks>> m_pools;
    std::deque<ImageRecord> m_records;
    // The newest record belongs to a page that a collection ended inside
    // (at a band or image boundary): the collection that goes on with the
    // page completes it instead of queueing another.
    bool m_recordOpen = false;
    platform::ComPtr<IKirnRasterBlocks> m_currentPool;
    platform::ComPtr<IKirnMemMgr> m_memMgr;
    platform::ComPtr<IKirnActivityStatus> m_status;
    bool m_emptyBlocks = false;
    bool m_bothSides = false;
    LONG m_vbufSize = 512000;
    LONG m_blockSize = 65536;
    LONG m_boundary = kBoundaryNone;
    std::wstring m_errorText;
    LONG m_moduleId = 0;
    platform::ComPtr<IKirnRasterBand> m_spare;
    LONG m_progressTotal = 0;
    LONG m_progressDone = 0;
    LONG m_progressStep = 0;
    ULONGLONG m_bytesHandedOut = 0;
    LONG m_linesHandedOut = 0;
    LONG m_lineOffset = 0;
    bool m_sideToggle = false;
    LONG m_savedBoundary = kBoundaryPage;
    bool m_sessionFront = true;
    std::deque<platform::ComPtr<IKirnRasterDescriptor>> m_heldBack;
    platform::ComPtr<IClassFactory> m_poolFactory;
    platform::ComPtr<IClassFactory> m_bandFactory;

    // The collection's metadata: its <Result>s by "page|image|lineoffset|side"
    // as their address texts read (the first in read order wins), which is
    // how a band finds the one its block came from.
    std::unordered_map<std::wstring, CollectedResult> m_results;
    // The pages ("page|image") of the collection that a <Result> marks blank.
    std::unordered_set<std::wstring> m_blankPages;
    // Scratch store for the side texts, kept to spare a store per result.
    std::unique_ptr<MSXML6StoreSTL> m_scratch;
    void (*m_sleep)(DWORD) = PumpingSleep;
    DWORD (*m_tick)() = [] { return GetTickCount(); };
};

template <class I>
HRESULT CKirnRasterCllct::CreatePayload(REFCLSID clsid, DWORD context, platform::ComPtr<IClassFactory>& factory,
                                       platform::ComPtr<I>& out) {
    out.Reset();
    if (!factory) {
        HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
        if (FAILED(hr) || !factory) return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    return factory->CreateInstance(nullptr, platform::IidOf<I>(), reinterpret_cast<void**>(out.ReleaseAndGetAddressOf()));
}

#pragma GCC visibility pop
