// The scan record, its enumerations and the status values that cross the
// one-button application's hardware interface. Its layout is fixed (232 bytes,
// 32-bit integer fields) for the 32-bit and the 64-bit build alike.
//
// Two fields carry pointer-sized values in 32 bits: `Value` holds the address
// of an 8-bit text for the configuration and event commands, and
// `ScanDirection` is handed to the data source as a pointer-sized value. In
// the 32-bit build an address fits the field as it stands. In the 64-bit
// build the field keeps its 32 bits and an address travels in it only when it
// lies below 4 GB: TFTextAddress makes such a copy of a text, TFValueToText
// reads one back by widening the unsigned 32-bit value. ScanDirection is a
// number, not an address, and is sign-extended to the pointer width.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum _TFSCANHRDW {
    TFSCANHRDW_UNKNOWN = 0,
    TFSCANHRDW_SHEETFED = 1,
    TFSCANHRDW_FLATBED = 2,
    TFSCANHRDW_ADF = 4,
    TFSCANHRDW_TRANSPARANCY = 8,
} _TFSCANHRDW;

typedef enum _TFSCANMODE {
    TFSCANMODE_BITONAL = 0x1,
    TFSCANMODE_GREY = 0x2,
    TFSCANMODE_COLOR = 0x4,
    TFSCANMODE_GREY16 = 0x10,
    TFSCANMODE_COLOR48 = 0x20,
    TFSCANMODE_AUTOSCAN = 0x100,
    TFSCANMODE_DSUIONLY = 0x200,
    TFSCANMODE_WHITE_BG = 0x400,
    TFSCANMODE_BLACK_BG = 0x800,
    TFSCANMODE_USE_VRS_GAMMA = 0x8000,
    TFSCANMODE_SUPPORT_G4 = 0x10000,
    TFSCANMODE_SUPPORT_OVERSCAN = 0x20000,
    TFSCANMODE_SUPPORT_JPEG = 0x40000,
    TFSCANMODE_SUPPORT_SINGLE_PAGE = 0x80000,
    TFSCANMODE_SUPPORT_JP2 = 0x100000,
    TFSCANMODE_SUPPORT_MULTISCANNER = 0x200000,
    TFSCANMODE_VRS_SCAN_JPEG = 0x400000,
    TFSCANMODE_FB_COLOR_CORRECTION = 0x800000,
    TFSCANMODE_SUPPORT_KEENEX_CQA = 0x1000000,
    TFSCANMODE_SUPPORT_READ_BCKG = 0x2000000,
    TFSCANMODE_SUPPORT_HW_CROP = 0x4000000,
    TFSCANMODE_SUPPORT_KIRN_TWAIN = 0x8000000,
    TFSCANMODE_SUPPORT_KIRN_DFDRECOVERY = 0x10000000,
    TFSCANMODE_SUPPORT_KIRN_MANUALFEED = 0x20000000,
} _TFSCANMODE;

typedef enum _TFSTATUS : uint32_t {
    TFHARDWARE_STATUS_OK = 0,
    TFHARDWARE_STATUS_ADF_PAGE = 0x1,
    TFHARDWARE_STATUS_BACKSIDE = 0x2,
    TFHARDWARE_STATUS_CARD_AVAIL = 0x10,
    TFHARDWARE_STATUS_PAPEROUT = 0x11,
    TFHARDWARE_STATUS_EXTINFO = 0x1000000,
    TFHARDWARE_STATUS_FAIL = 0xC0000000,
    TFHARDWARE_STATUS_ADF_EMPTY = 0xC0000001,
    TFHARDWARE_STATUS_LAMPWARMUP = 0xC0000003,
    TFHARDWARE_STATUS_DFDRECONFIG = 0xC0000004,
    TFHARDWARE_STATUS_DRIVERBUSY = 0xC0000004,
    TFHARDWARE_STATUS_PAPERJAM = 0xC0000005,
    TFHARDWARE_STATUS_LIDOPEN = 0xC0000006,
    TFHARDWARE_STATUS_NOTFOUND = 0xC0000007,
    TFHARDWARE_STATUS_HWBROKEN = 0xC0000008,
    TFHARDWARE_STATUS_POSTFAILED = 0xC0000009,
    TFHARDWARE_STATUS_INTERNALFAULT = 0xC000000A,
    TFHARDWARE_STATUS_SHIPLOCK = 0xC000000B,
    TFHARDWARE_STATUS_TIMEOUT = 0xC000000C,
    TFHARDWARE_STATUS_NOPOWER = 0xC000000D,
    TFHARDWARE_STATUS_LAMPASYNC = 0xC000000E,
    TFHARDWARE_STATUS_TPACOVER = 0xC000000F,
    TFHARDWARE_STATUS_NOT_CALIBRATION = 0xC0000010,
    TFHARDWARE_STATUS_OUT_OF_MEMORY = 0xC0000011,
    TFHARDWARE_STATUS_SUSPEND = 0xC0000012,
    TFHARDWARE_STATUS_RESUME = 0xC0000013,
    TFHARDWARE_STATUS_USERCANCEL = 0xC0000014,
    TFHARDWARE_STATUS_DOCSKEW = 0xC0000015,
    TFHARDWARE_STATUS_NODOCPRESENT = 0xC0000016,
    TFHARDWARE_STATUS_DRIVERNOLOAD = 0xC0000017,
    TFHARDWARE_STATUS_LINKNOXFER = 0xC0000018,
    TFHARDWARE_STATUS_OCRNOXFER = 0xC0000019,
    TFHARDWARE_STATUS_INTRFCOPEN = 0xC000001A,
    TFHARDWARE_STATUS_ADF_CARD_CONFLICT = 0xC000001B,
    TFHARDWARE_STATUS_NOTSUPPORTED = 0xC000001C,
    TFHARDWARE_STATUS_DOUBLE_FEED = 0xC000001D,
    TFHARDWARE_STATUS_LOWDISKSPACE = 0xC000001E,
    TFHARDWARE_STATUS_VRS_BUSY = 0xC000001F,
    TFHARDWARE_STATUS_SYSTEMSTART = 0xFFFFFFFF,
    TFHARDWARE_STATUS_SYSTEMSTOP = 0xFFFFFFFE,
    TFHARDWARE_STATUS_EVENT00 = 0x100,
    TFHARDWARE_STATUS_EVENT01 = 0x200,
    TFHARDWARE_STATUS_EVENT02 = 0x400,
    TFHARDWARE_STATUS_EVENT03 = 0x800,
    TFHARDWARE_STATUS_EVENT04 = 0x1000,
    TFHARDWARE_STATUS_EVENT05 = 0x2000,
    TFHARDWARE_STATUS_EVENT06 = 0x4000,
    TFHARDWARE_STATUS_EVENT07 = 0x8000,
    TFHARDWARE_STATUS_EVENT08 = 0x10000,
    TFHARDWARE_STATUS_EVENT09 = 0x20000,
    TFHARDWARE_STATUS_EVENT0A = 0x40000,
    TFHARDWARE_STATUS_CHANNELID = 0x80000,
    TFHARDWARE_STATUS_EVENTMASK = 0xFFF00,
    TFHARDWARE_STATUS_BUTTON00 = 0x100000,
    TFHARDWARE_STATUS_BUTTON01 = 0x200000,
    TFHARDWARE_STATUS_BUTTON02 = 0x400000,
    TFHARDWARE_STATUS_BUTTON03 = 0x800000,
    TFHARDWARE_STATUS_BUTTON04 = 0x1000000,
    TFHARDWARE_STATUS_BUTTON05 = 0x2000000,
    TFHARDWARE_STATUS_BUTTON06 = 0x4000000,
    TFHARDWARE_STATUS_BUTTON07 = 0x8000000,
    TFHARDWARE_STATUS_CONFIGREQUEST = 0x10000000,
    TFHARDWARE_STATUS_BUTTONMASK = 0xFF00000,
    TFHARDWARE_STATUS_CAL_INPROGRESS = 0xFE00000,
} _TFSTATUS;

// Either of the two top bits marks an error.
inline bool TFStatusIsError(uint32_t status) { return (status & 0xC0000000u) != 0; }

typedef struct _TFSCANWINDOW {
    int32_t xPos;
    int32_t yPos;
    int32_t xExtent;  // right edge
    int32_t yExtent;  // bottom edge
} _TFSCANWINDOW;

typedef struct _TFCLRPRCSS {
    int32_t Saturation;
    int32_t Sharpen;
    int32_t Hue;
    int32_t RedGamma;
    int32_t GreenGamma;
    int32_t BlueGamma;
    int32_t GreyGamma;
} _TFCLRPRCSS;

typedef struct _TFSCANINFO {
    int32_t Flatbed;
    int32_t Sheetfed;
    int32_t ADF;
    int32_t TPA;
    int32_t Endorser;
    int32_t OpticalXResolution;
    int32_t OpticalYResolution;
    int32_t MaxBitDepthPerPixel;
    int32_t BedWidth;
    int32_t BedHeight;
    int32_t ADFBedWidth;
    int32_t ADFBedHeight;
    int32_t ADFMaxPages;
    int32_t SupportedCompressionType;
    int32_t SupportedDataTypes;
    int32_t WidthPixels;
    int32_t WidthBytes;
    int32_t Lines;
    int32_t DataType;
    int32_t PixelBits;
    int32_t Intensity;
    int32_t Contrast;
    int32_t Threshold;
    int32_t Xresolution;
    int32_t Yresolution;
    int32_t RedGamma;
    int32_t GreenGamma;
    int32_t BlueGamma;
    _TFSCANWINDOW Window;
    _TFCLRPRCSS ToneMapParams;
    int32_t ScanHardware;
    int32_t Duplex;
    int32_t ColorDropOut;
    int32_t Negative;
    int32_t Mirror;
    int32_t AutoBack;
    int32_t ScanDirection;
    int32_t Demoire;
    int32_t ToneMap;
    int32_t Compression;
    int32_t RawDataFormat;
    int32_t RawPixelOrder;
    int32_t bNeedDataAlignment;
    int32_t DelayBetweenRead;
    int32_t MaxBufferSize;
    int32_t Value;
    int32_t LinesScanned;
    int32_t PagesScanned;
    int32_t ActiveSide;
} _TFSCANINFO;

static_assert(sizeof(_TFSCANWINDOW) == 16);
static_assert(sizeof(_TFCLRPRCSS) == 28);
static_assert(sizeof(_TFSCANINFO) == 232);
static_assert(offsetof(_TFSCANINFO, SupportedDataTypes) == 56);
static_assert(offsetof(_TFSCANINFO, DataType) == 72);
static_assert(offsetof(_TFSCANINFO, Xresolution) == 92);
static_assert(offsetof(_TFSCANINFO, Window) == 112);
static_assert(offsetof(_TFSCANINFO, ToneMapParams) == 128);
static_assert(offsetof(_TFSCANINFO, ScanHardware) == 156);
static_assert(offsetof(_TFSCANINFO, ScanDirection) == 180);
static_assert(offsetof(_TFSCANINFO, Compression) == 192);
static_assert(offsetof(_TFSCANINFO, MaxBufferSize) == 212);
static_assert(offsetof(_TFSCANINFO, Value) == 216);
static_assert(offsetof(_TFSCANINFO, ActiveSide) == 228);

namespace tf4hal {

// The text whose address a `Value` field carries; null for 0.
inline const char* TFValueToText(int32_t value) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<uint32_t>(value)));
}

// A copy of a text at an address that fits a `Value` field (see the top of
// this file). Freed by its destructor; Value() is 0 when no such memory could
// be had.
class TFTextAddress {
public:
    explicit TFTextAddress(const char* text);
    ~TFTextAddress();
    TFTextAddress(const TFTextAddress&) = delete;
    TFTextAddress& operator=(const TFTextAddress&) = delete;
    int32_t Value() const { return value_; }

private:
    void* block_ = nullptr;
    size_t size_ = 0;
    int32_t value_ = 0;
};

}  // namespace tf4hal
