// The raster payload objects (named buffer, raster block pool, block
// descriptor, raster band) and the activity-status object: how raster data
// crosses processes and pipeline modules. The classes live outside the
// scanner stack; these are the interfaces and identities it calls them by,
// slot for slot. Slots that nothing here calls are kept as reserved
// operations so that the order stays fixed.
#pragma once
#include <platform/comhelpers.h>
#include <platform/oleauto.h>

// {C289EC9A-8AE8-4068-8DF3-D45BE383F8FD}
DEFINE_GUID(CLSID_KirnVBuffer, 0xC289EC9A, 0x8AE8, 0x4068, 0x8D, 0xF3, 0xD4, 0x5B, 0xE3, 0x83, 0xF8, 0xFD);
// {9CE93572-5035-42B7-8CA1-167896CFF395}
DEFINE_GUID(IID_IKirnVBuffer, 0x9CE93572, 0x5035, 0x42B7, 0x8C, 0xA1, 0x16, 0x78, 0x96, 0xCF, 0xF3, 0x95);
// {27A951DB-DDA0-4EC8-9CA7-B5A1D444897D}
DEFINE_GUID(IID_IKirnVBufferInfo, 0x27A951DB, 0xDDA0, 0x4EC8, 0x9C, 0xA7, 0xB5, 0xA1, 0xD4, 0x44, 0x89, 0x7D);
// {8B4AE5ED-4BC2-4F21-8BCC-75B66F8F954F}
DEFINE_GUID(CLSID_KirnRasterBlocks, 0x8B4AE5ED, 0x4BC2, 0x4F21, 0x8B, 0xCC, 0x75, 0xB6, 0x6F, 0x8F, 0x95, 0x4F);
// {2F15DFE8-4E39-42D9-9EEA-9B3E2811EF50}
DEFINE_GUID(IID_IKirnRasterBlocks, 0x2F15DFE8, 0x4E39, 0x42D9, 0x9E, 0xEA, 0x9B, 0x3E, 0x28, 0x11, 0xEF, 0x50);
// {1760550B-E0AB-45DD-89F8-CC018A39AB61}
DEFINE_GUID(CLSID_KirnRasterBlockDescriptor, 0x1760550B, 0xE0AB, 0x45DD, 0x89, 0xF8, 0xCC, 0x01, 0x8A, 0x39, 0xAB,
            0x61);
// {74C40AE0-274B-49AF-99BA-F3DFCC744A8D}
DEFINE_GUID(IID_IKirnRasterDescriptor, 0x74C40AE0, 0x274B, 0x49AF, 0x99, 0xBA, 0xF3, 0xDF, 0xCC, 0x74, 0x4A, 0x8D);
// {5F28F49D-00F6-40FD-976A-4762C172BD12}
DEFINE_GUID(CLSID_KirnRasterBand, 0x5F28F49D, 0x00F6, 0x40FD, 0x97, 0x6A, 0x47, 0x62, 0xC1, 0x72, 0xBD, 0x12);
// {D78CC546-9F2B-49E7-AD86-8917B67A0282}
DEFINE_GUID(IID_IKirnRasterBand, 0xD78CC546, 0x9F2B, 0x49E7, 0xAD, 0x86, 0x89, 0x17, 0xB6, 0x7A, 0x02, 0x82);
// {B3B5978A-710C-4353-88EF-89A74F41700A}
DEFINE_GUID(IID_IKirnActivityStatus, 0xB3B5978A, 0x710C, 0x4353, 0x88, 0xEF, 0x89, 0xA7, 0x4F, 0x41, 0x70, 0x0A);
// {B3B5978A-710C-4353-88EF-89A74F41700B}
DEFINE_GUID(IID_IKirnActivityStatus2, 0xB3B5978A, 0x710C, 0x4353, 0x88, 0xEF, 0x89, 0xA7, 0x4F, 0x41, 0x70, 0x0B);

// A named block of shared memory: every buffer opened on one name, in any
// process, sees the same bytes.
struct IKirnVBuffer : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE Create(LONGLONG size, BSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE Map(LONGLONG offset, LONGLONG size, BYTE** address) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unmap(BYTE* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Size(LONGLONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMappedSize(BYTE* address, LONGLONG* size) = 0;
};

struct IKirnVBufferInfo : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE _Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved5() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved6() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved7() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved8() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved9() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved10() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BufferName(BSTR* name) = 0;
};

// Describes raster data. Enumerations read -1 for a text the filler did
// not recognise; XResolution 0 marks data that carries no description.
struct IKirnRasterDescriptor : public IDispatch {
#define KIRN_DESCRIPTOR_PROPERTY(Name)                                     \
    virtual HRESULT STDMETHODCALLTYPE get_##Name(LONG* value) = 0; \
    virtual HRESULT STDMETHODCALLTYPE put_##Name(LONG value) = 0;
    KIRN_DESCRIPTOR_PROPERTY(Compression)    // 0 None, 1 JPG, 2 Group4
    KIRN_DESCRIPTOR_PROPERTY(Pixels)         // 0 RGB, 1 BGR, 2 SingleChannel
    KIRN_DESCRIPTOR_PROPERTY(Interleave)     // 0 Pixel, 1 Line (planar)
    KIRN_DESCRIPTOR_PROPERTY(Alignment)
    KIRN_DESCRIPTOR_PROPERTY(LineOrder)      // 0 TopDown, 1 BottomUp
    KIRN_DESCRIPTOR_PROPERTY(PixelOrder)     // 0 LeftRight, 1 RightLeft
    KIRN_DESCRIPTOR_PROPERTY(PixelGender)    // 0 BlackIsZero, 1 WhiteIsZero
    KIRN_DESCRIPTOR_PROPERTY(BitOrder)       // 0 MSBFirst, 1 LSBFirst
    KIRN_DESCRIPTOR_PROPERTY(BytesPerLine)
    KIRN_DESCRIPTOR_PROPERTY(Page)
    KIRN_DESCRIPTOR_PROPERTY(Image)
    KIRN_DESCRIPTOR_PROPERTY(Side)           // 0 Front, 1 Back, 2 Both
    KIRN_DESCRIPTOR_PROPERTY(LineOffset)
    KIRN_DESCRIPTOR_PROPERTY(NumberOfLines)
    KIRN_DESCRIPTOR_PROPERTY(Left)
    KIRN_DESCRIPTOR_PROPERTY(Top)
    KIRN_DESCRIPTOR_PROPERTY(Width)
    KIRN_DESCRIPTOR_PROPERTY(Length)
    KIRN_DESCRIPTOR_PROPERTY(XResolution)
    KIRN_DESCRIPTOR_PROPERTY(YResolution)
    KIRN_DESCRIPTOR_PROPERTY(ErrorCode)
    KIRN_DESCRIPTOR_PROPERTY(SessionBoundary)
    virtual HRESULT STDMETHODCALLTYPE _Reserved1() = 0;
    // Copies every property, MetaData included, from another descriptor.
    virtual HRESULT STDMETHODCALLTYPE CopyFrom(IUnknown* source) = 0;
    KIRN_DESCRIPTOR_PROPERTY(BitsPerPixel)
    virtual HRESULT STDMETHODCALLTYPE get_MetaData(BSTR* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MetaData(BSTR value) = 0;
    KIRN_DESCRIPTOR_PROPERTY(LinesPerSide)
    KIRN_DESCRIPTOR_PROPERTY(SideOrder)
#undef KIRN_DESCRIPTOR_PROPERTY
};

// Equal raster blocks carved out of one named buffer, with a current
// block. The layout follows from block size and count alone, so pools on
// one buffer in two processes see the same blocks at the same offsets.
struct IKirnRasterBlocks : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Allocate(LONGLONG blockSize, LONG blockCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE MoveFirst() = 0;  // S_FALSE when the pool has no block
    virtual HRESULT STDMETHODCALLTYPE MoveNext() = 0;   // S_FALSE past the last block
    virtual HRESULT STDMETHODCALLTYPE Seek(LONG index) = 0;
    virtual HRESULT STDMETHODCALLTYPE MapBlock(LONGLONG offset, LONGLONG size, BYTE** address) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnmapBlock(BYTE* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BlockSize(LONGLONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesFilled(LONGLONG* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BytesFilled(LONGLONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SessionBoundary(LONG* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_SessionBoundary(LONG level) = 0;
    // Background rasters are copied in and held by the pool; the getters
    // give the pool's copy (null and 0 when there is none).
    virtual HRESULT STDMETHODCALLTYPE get_FrontBackgroundData(BYTE** data) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FrontBackgroundSize(LONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrontBackgroundData(BYTE* data, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackBackgroundData(BYTE** data) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackBackgroundSize(LONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBackBackgroundData(BYTE* data, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BlockOffset(LONGLONG* offset) = 0;
};

// One band of raster lines: a window onto a named buffer, or a buffer of
// its own, with a descriptor and an optional background raster.
struct IKirnRasterBand : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE SetFormat(LONG reserved, LONG width, LONG bitsPerPixel, LONG bytesPerLine,
                                                LONG pixels, LONG lineOrder, LONG bitOrder, LONG pixelGender,
                                                LONG pixelOrder, LONG xResolution, LONG yResolution) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBackgroundData(BYTE* data, LONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Map(LONGLONG offset, LONGLONG size, BYTE** address) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unmap(BYTE* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE Allocate(LONGLONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Free() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VBuffer(IKirnVBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE putref_VBuffer(IKirnVBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesToRead(LONGLONG* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BytesToRead(LONGLONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BytesWritten(LONGLONG* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BytesWritten(LONGLONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BufferSize(LONGLONG* bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_BufferSize(LONGLONG bytes) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackgroundData(BYTE** data) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BackgroundSize(LONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Offset(LONGLONG* offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Offset(LONGLONG offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Data(BYTE** data) = 0;  // null without a buffer
    virtual HRESULT STDMETHODCALLTYPE _Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved4() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseData() = 0;
};

// The scan owner's channel for progress, error reports, prompts and cancel.
struct IKirnActivityStatus : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE ReportError(BSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE PromptRetry(BSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved1() = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved2() = 0;
    virtual HRESULT STDMETHODCALLTYPE Progress(LONG moduleId, LONG maximum, LONG current, BSTR text) = 0;
    virtual HRESULT STDMETHODCALLTYPE _Reserved3() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cancelled(VARIANT_BOOL* cancelled) = 0;
};

// A separate dual interface on the same object: its one operation follows the
// IDispatch operations directly.
struct IKirnActivityStatus2 : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE PromptContinue(BSTR text) = 0;
};

// PromptContinue's answer for keeping what was collected.
inline constexpr HRESULT KIRN_KEEP_COLLECTED = static_cast<HRESULT>(0xA5AA0000u);

enum KIRN_COMPRESSION : LONG { KIRN_COMPRESSION_NONE = 0, KIRN_COMPRESSION_JPG = 1, KIRN_COMPRESSION_GROUP4 = 2 };
enum KIRN_PIXELS : LONG { KIRN_PIXELS_RGB = 0, KIRN_PIXELS_BGR = 1, KIRN_PIXELS_SINGLE_CHANNEL = 2 };
enum KIRN_SIDE : LONG { KIRN_SIDE_FRONT = 0, KIRN_SIDE_BACK = 1, KIRN_SIDE_BOTH = 2 };

PLATFORM_INTERFACE(IKirnVBuffer, IDispatch, IID_IKirnVBuffer);
PLATFORM_INTERFACE(IKirnVBufferInfo, IDispatch, IID_IKirnVBufferInfo);
PLATFORM_INTERFACE(IKirnRasterDescriptor, IDispatch, IID_IKirnRasterDescriptor);
PLATFORM_INTERFACE(IKirnRasterBlocks, IDispatch, IID_IKirnRasterBlocks);
PLATFORM_INTERFACE(IKirnRasterBand, IDispatch, IID_IKirnRasterBand);
PLATFORM_INTERFACE(IKirnActivityStatus, IDispatch, IID_IKirnActivityStatus);
PLATFORM_INTERFACE(IKirnActivityStatus2, IDispatch, IID_IKirnActivityStatus2);
