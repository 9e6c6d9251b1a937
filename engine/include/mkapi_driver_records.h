// Records that cross the engine driver's export interface: the scan window
// with its skew block, the read request, paper status, button records, the
// ability records and the device-list entry. Byte layouts are binding.
#pragma once
#include <platform/windows.h>

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Names one scanner to every process: its device-interface path.
struct DEVICE_IDENTITY {
    uint32_t dwReserved;
    uint32_t dwPathLength;
    char szDevicePath[260];
};

// Packed to 32 bytes: three DWORD-sized values, 19 reserved bytes, and the last byte at offset 31.
// SCANPARAMETER embeds this block, so a change of size also moves ADFStatusDelay.
struct SKEW_PARAM {
    uint32_t SkewTolerance;
    uint32_t SkewLimit;
    uint32_t SkewBackgroundLines;
    uint8_t byReserved[19];
    uint8_t DisableSkewDetect;
};

// The scan window; the driver keeps only its first 69 bytes.
struct SCANPARAMETER {
    // Offsets are fixed by packing, and a reserved field's number is its byte offset: byReserved36
    // starts at 36 and its 8 bytes end where BackgroundLines begins, at 44. Keep that when
    // splitting a reserved run into named fields.
    uint16_t FrameLeft;
    uint16_t FrameTop;
    uint16_t FrameWidth;
    uint16_t FrameLength;
    uint16_t PixelsPerLine;
    uint16_t ScanLines;
    uint8_t ScanMode;
    uint8_t ScanMethod;
    uint8_t BitsPerPixel;
    uint8_t byReserved15;
    uint8_t Contrast;
    uint8_t Brightness;
    uint8_t HalftonePattern;
    uint8_t Highlight;
    uint8_t Shadow;
    uint8_t ColorFilter;
    uint8_t Invert;
    uint8_t byReserved23;
    uint16_t ScanOptions;
    uint16_t ExposureRed;
    uint16_t ExposureGreen;
    uint16_t ExposureBlue;
    uint16_t XResolution;
    uint16_t YResolution;
    uint8_t byReserved36[8];
    uint8_t BackgroundLines;
    uint8_t Sides;
    uint8_t byReserved46;
    // Sits at odd offset 47, far from FrameLength at 6, so no single 32-bit access covers both;
    // each is read and written on its own.
    uint16_t FrameLengthHigh;
    uint16_t ScanLinesHigh;
    uint8_t DFDSensitivity;
    uint32_t ScanFlags;
    uint8_t byReserved56[6];
    uint8_t ContinuousFeed;
    // At odd offset 63. Access it by name through the packed struct; an ordinary uint16_t pointer
    // to it would be misaligned.
    uint16_t MultiFeedDetect;
    uint16_t wReserved65;
    uint16_t wReserved67;
    // The adapter's own extension; never read by the driver.
    uint32_t AdapterFlags;
    uint32_t BytesPerLine;
    uint32_t TopOverscanLines;
    uint32_t BottomOverscanLines;
    uint32_t TotalLines;
    SKEW_PARAM SkewParam;
    uint32_t ADFStatusDelay;
};
typedef SCANPARAMETER* LPSCANPARAMETER;
// Equals the offset of AdapterFlags: wReserved67 occupies bytes 67 and 68, so 69 bytes come before
// it. A field added ahead of AdapterFlags would break this match.
#define SCANPARAMETER_DRIVER_BYTES 69

#define SCANOPTION_EJECT_BACK 0x0002
#define SCANOPTION_MULTIFEED_CONTINUE 0x0400
// This is bit 29, so it needs the 32-bit ScanFlags; stored in the 16-bit ScanOptions it would be
// cut to 0. The two SCANOPTION masks above combine to 0x0402 and do fit 16 bits.
#define SCANFLAG_SKEW_DETECT 0x20000000u

struct SCANNERABILITYEX {
    // The text fields have fixed sizes, and a name that fills all 12 bytes leaves no room for a
    // terminator, so bound each read by the array size.
    char VendorName[12];
    char ProductName[20];
    char Version[8];
    char Interface[12];
    char Option[8];
    uint8_t byList60[8];
    uint32_t dw68;
    uint32_t dw72;
    uint32_t dw76;
    uint16_t FlatbedMaxWidth;
    uint16_t FlatbedMaxLength;
    uint16_t ADFMaxWidth;
    uint16_t ADFMaxLength;
    uint16_t OpticalRes;
    uint16_t w90[4];
    uint16_t w98;
    uint16_t w100;
    uint16_t w102;
    uint8_t by104;
    uint8_t by105;
    uint8_t HalftonePatterns;
    uint8_t by107;
    uint8_t byGranularity[5];
    uint8_t by113;
    uint32_t dw114;
    uint32_t dw118;
    uint16_t w122[3];
    uint8_t by128;
    uint8_t by129[4];
    uint32_t ScannerCapability;
    uint8_t by137;
    uint8_t by138;
    uint8_t by139[3];
};
typedef SCANNERABILITYEX* LPSCANNERABILITYEX;

// Not a shortened SCANNERABILITYEX: ProductName comes first with 8 bytes instead of 20, and
// FlatbedMaxWidth lies at 22 instead of 80. Convert field by field, never by a cast.
struct SCANNERABILITY {
    char ProductName[8];
    char Version[4];
    uint16_t OpticalRes;
    uint16_t w14;
    uint16_t w16;
    uint8_t by18;
    uint8_t by19;
    uint8_t by20;
    uint8_t by21;
    uint16_t FlatbedMaxWidth;
    uint16_t FlatbedMaxLength;
    uint16_t ADFMaxWidth;
    uint16_t ADFMaxLength;
    uint8_t by30;
    uint8_t HalftonePatterns;
    uint8_t by32;
    uint8_t by33;
    uint16_t w34;
    uint16_t w36;
    uint8_t by38[6];
};
typedef SCANNERABILITY* LPSCANNERABILITY;

struct READBUTTONINDEX {
    uint8_t byEvent;
    uint8_t byButton[5];
    uint8_t byFunction;
    uint8_t byReserved;
};
typedef READBUTTONINDEX* LPREADBUTTONINDEX;

struct BUTTONINFO {
    uint8_t byReserved[24];
};
typedef BUTTONINFO* LPBUTTONINFO;

struct InitNVMData {
    uint8_t byReserved[4];
    char SN[24];
};
typedef InitNVMData* LPInitNVMData;

struct FIRST_SCAN_DATE {
    // Month comes before year, so comparing the fields in stored order does not sort dates by
    // time; compare wYear first.
    uint16_t wMonth;
    uint16_t wDay;
    uint16_t wYear;
};

struct LeadingSizeEdgeData {
    uint8_t byReserved[4];
    // These four are signed, while the edge fields of NVMDATA are unsigned. A value of -3 copied
    // there reads back as 65533 unless it is cast to int16_t again.
    int16_t LeadingEdgeFront;
    int16_t LeadingEdgeBack;
    int16_t SideEdgeFront;
    int16_t SideEdgeBack;
};
typedef LeadingSizeEdgeData* LPLeadingSizeEdgeData;

// One entry of GetDeviceList's array.
struct DEVICE_LIST_ENTRY {
    // Four bytes shorter than Identity.szDevicePath, so a path that fills the longer array does
    // not fit here.
    char szIdentity[256];
    char szVendor[12];
    uint8_t byReserved268[52];
    char szProduct[20];
    uint8_t byReserved340[44];
    char szSerial[24];
    uint8_t byReserved408[104];
    uint16_t wVendorId;
    uint16_t wProductId;
    uint8_t byReserved516[124];
    uint32_t dwOne;
    uint8_t byAbility;
    // Starts at odd offset 645, after the single byte byAbility. Its 268 bytes end at 913, and the
    // 111 reserved bytes bring the entry to 1024, the step between array elements.
    DEVICE_IDENTITY Identity;
    uint8_t byReserved913[111];
};

// The record of the driver's ReadNVMData/WriteNVMData exports.
struct NVMDATA {
    uint32_t PadScanCount;
    uint32_t ADFSingleModeScanCount;
    uint32_t ADFDuplexModeScanCount;
    uint32_t FletbedScanCount;
    uint16_t LeadingEdgeFletbed;
    uint16_t SideEdgeFletbed;
    uint16_t LeadingEdgeADFFrontPage;
    uint16_t SideEdgeADFFrontPage;
    uint16_t LeadingEdgeADFRearPage;
    uint16_t SideEdgeADFRearPage;
    uint16_t BornMonth;
    uint16_t BornDay;
    uint16_t BornYear;
    uint16_t FirstScanMonth;
    uint16_t FirstScanDay;
    uint16_t FirstScanYear;
    uint16_t VerticalMagnification;
    uint16_t HorizontalMagnification;
    uint8_t CCDType;
    uint8_t ScanSpeed;
    char SN[24];
    uint16_t PowerSavingTime;
    uint8_t AutoFeed;
    // The one-byte AutoFeed before it puts this counter at odd offset 73; the two counters behind
    // it follow at 77 and 81.
    uint32_t RollerCount;
    uint32_t MultifeedCount;
    uint32_t JamCount;
    uint8_t ReservedB;
    uint8_t IdentifyInfo[16];
    uint8_t FormalName[16];
    uint8_t FunctionCode;
    uint8_t PreFeed;
    uint8_t PreFeedTime;
    uint8_t ButtonNumber;
    uint16_t PowerOffTime;
    uint8_t Reserved[4];
};
#pragma pack(pop)

// The read request of ReadScanEx (natural alignment; starts with a pointer).
struct IO_STATUS {
    // The size depends on the pointer width: with 8-byte pointers the fields take 36 bytes and are
    // padded to 40, with 4-byte pointers they take 32. Caller and library must therefore be built
    // for the same width.
    BYTE* pBuffer;
    DWORD dwRequestedBytes;
    DWORD dwReturnedLines;
    DWORD dwReturnedBytes;
    DWORD dwReserved[4];
};

struct ADFSTATUSEX {
    DWORD dwSize;
    DWORD dwTrayToCheck;
    DWORD dwStatus;
};

typedef void* LPCOLORMATRIX;
// A byte pointer, not an NVMDATA pointer: adding 46 to it reaches SN, whereas adding 1 to an
// NVMDATA* moves by 128 bytes.
typedef BYTE* LPNVMDATA;

// These checks stop the build when an edit shifts a checked field or changes a checked size,
// before a wrong layout can cross the interface.
static_assert(sizeof(DEVICE_IDENTITY) == 268);
static_assert(offsetof(DEVICE_IDENTITY, dwReserved) == 0);
static_assert(offsetof(DEVICE_IDENTITY, dwPathLength) == 4);
static_assert(offsetof(DEVICE_IDENTITY, szDevicePath) == 8);
static_assert(sizeof(SKEW_PARAM) == 32);
static_assert(sizeof(SCANPARAMETER) == 125);
static_assert(offsetof(SCANPARAMETER, XResolution) == 32 && offsetof(SCANPARAMETER, BackgroundLines) == 44);
static_assert(offsetof(SCANPARAMETER, ScanFlags) == 52 && offsetof(SCANPARAMETER, ContinuousFeed) == 62);
static_assert(offsetof(SCANPARAMETER, MultiFeedDetect) == 63 && offsetof(SCANPARAMETER, AdapterFlags) == 69);

// Bits of SCANPARAMETER::AdapterFlags: what the adapter's settings asked of
// the window, for the adapter's own reading of the page.
enum AdapterWindowFlags : uint32_t {
    // Each flag is one bit, so they combine with OR: top overscan with continuous feed gives
    // 0x1001. The enum is unscoped over uint32_t, so the result goes into AdapterFlags without a
    // cast.
    kAdapterOverscanTop = 0x1,
    kAdapterOverscanBottom = 0x2,
    kAdapterOverscanLeft = 0x4,
    kAdapterOverscanRight = 0x8,
    kAdapterContinuousFeed = 0x1000,
    kAdapterLengthDetection = 0x2000,
};
static_assert(offsetof(SCANPARAMETER, SkewParam) == 89 && offsetof(SCANPARAMETER, ADFStatusDelay) == 121);
static_assert(sizeof(SCANNERABILITYEX) == 142);
static_assert(offsetof(SCANNERABILITYEX, FlatbedMaxWidth) == 80 && offsetof(SCANNERABILITYEX, w98) == 98);
static_assert(offsetof(SCANNERABILITYEX, byGranularity) == 108 && offsetof(SCANNERABILITYEX, dw114) == 114);
static_assert(offsetof(SCANNERABILITYEX, by128) == 128 && offsetof(SCANNERABILITYEX, ScannerCapability) == 133);
static_assert(sizeof(SCANNERABILITY) == 44 && offsetof(SCANNERABILITY, FlatbedMaxWidth) == 22);
static_assert(sizeof(READBUTTONINDEX) == 8 && sizeof(BUTTONINFO) == 24);
static_assert(sizeof(LeadingSizeEdgeData) == 12);
static_assert(sizeof(DEVICE_LIST_ENTRY) == 1024);
static_assert(offsetof(DEVICE_LIST_ENTRY, szVendor) == 256 && offsetof(DEVICE_LIST_ENTRY, szProduct) == 320);
static_assert(offsetof(DEVICE_LIST_ENTRY, szSerial) == 384 && offsetof(DEVICE_LIST_ENTRY, wVendorId) == 512);
static_assert(offsetof(DEVICE_LIST_ENTRY, dwOne) == 640 && offsetof(DEVICE_LIST_ENTRY, Identity) == 645);
static_assert(sizeof(ADFSTATUSEX) == 12);
static_assert(sizeof(NVMDATA) == 128);
static_assert(offsetof(NVMDATA, SN) == 46 && offsetof(NVMDATA, PowerSavingTime) == 70);
static_assert(offsetof(NVMDATA, RollerCount) == 73 && offsetof(NVMDATA, ReservedB) == 85);
static_assert(offsetof(NVMDATA, FormalName) == 102 && offsetof(NVMDATA, PowerOffTime) == 122);
