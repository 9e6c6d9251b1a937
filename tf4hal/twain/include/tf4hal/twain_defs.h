// The TWAIN 2 protocol as the one-button plug-in and the data source speak it:
// the types, codes and records of the triplets they exchange, with the 2-byte
// packing the standard gives its records.
//
// Pointer-sized members (TW_HANDLE, TW_MEMREF, TW_UINTPTR and the function
// pointers of TW_ENTRYPOINT) follow the build: 4 bytes in the 32-bit build,
// where the sizes below are asserted, and 8 bytes in the 64-bit build. Both
// sides of the protocol are always compiled for the same bitness (the source
// is a library loaded into the client), so a 64-bit client and a 64-bit
// source agree on the wider records; TW_ENTRYPOINT's Size field says which
// layout was handed over.
#pragma once

#include <cstddef>
#include <cstdint>

// Fixes the binary layouts and numbers that let a client and a TWAIN source call each other
// directly. A request names a data group, an argument type and a message, and passes a pointer to
// the record that goes with the argument type. The client calls in through DSENTRYPROC, and the
// source calls back through the functions it was given in TW_ENTRYPOINT. After TWRC_FAILURE the
// reason is fetched with a second request that fills a TW_STATUS. Capability values travel behind
// a handle, in a container whose ItemType tells how to read the items.
typedef int8_t TW_INT8;
typedef int16_t TW_INT16;
typedef int32_t TW_INT32;
typedef uint8_t TW_UINT8;
typedef uint16_t TW_UINT16;
typedef uint32_t TW_UINT32;
typedef uint16_t TW_BOOL;
typedef void* TW_HANDLE;
typedef void* TW_MEMREF;
typedef uintptr_t TW_UINTPTR;
// Two bytes longer than the text it is named for: room for the terminator, and an even size that
// suits the 2-byte packing.
typedef char TW_STR32[34];
typedef char TW_STR64[66];
typedef char TW_STR128[130];
typedef char TW_STR255[256];

#pragma pack(push, 2)

// The value is Whole + Frac / 65536, and Frac counts upwards for negative values too: -1.5 is
// Whole -2 with Frac 32768.
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};

// Right and Bottom are edge positions, not extents: a frame 8 wide that starts at Left 1 has Right
// 9.
struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
};

struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};

// ConType selects the container record to lay over the memory, which must be locked through
// hContainer before it is read. The client frees the container after a get as well as after its
// own set.
struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
};

// Item keeps 32 bits whatever ItemType says. A TW_FIX32 is stored by its bytes, not converted: on
// little-endian Windows 1.5 (Whole 1, Frac 0x8000) reads as 0x80000001.
struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
};

// ItemList[1] only marks where the items start, so sizeof is no guide to the allocation. Items are
// packed at their own size: three TWTY_UINT16 items need 6 + 3 * 2 = 12 bytes.
struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
};

// CurrentIndex and DefaultIndex are zero-based positions in ItemList, not values, so check them
// against NumItems before use.
struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];
};

// Stands for MinValue, MinValue + StepSize and so on up to MaxValue: 100 to 600 by 100 gives six
// values. CurrentValue is a value, not an index. Code that expands the range must guard against a
// StepSize of 0.
struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
};

struct TW_STATUS {
    TW_UINT16 ConditionCode;
    TW_UINT16 Data;
};

struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};

struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};

// Count 0 means that no image is left. 0xFFFF means more are coming but their number is unknown,
// so test for zero rather than counting down.
struct TW_PENDINGXFERS {
    TW_UINT16 Count;
    TW_UINT32 EOJ;
};

struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
};

struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
};

// The client supplies Memory and the source fills in the rest for each strip. Step through rows by
// BytesPerRow, which may include padding: 2550 RGB pixels take 7650 bytes, but rows padded to 7652
// put 8 whole rows, 61216 bytes, into a 65536-byte buffer.
struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
};

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
};

struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
};

struct TW_ELEMENT8 {
    TW_UINT8 Index;
    TW_UINT8 Channel1;
    TW_UINT8 Channel2;
    TW_UINT8 Channel3;
};

// A full curve has 256 elements, 1024 bytes, although sizeof reports 4.
struct TW_GRAYRESPONSE {
    TW_ELEMENT8 Response[1];
};

struct TW_RGBRESPONSE {
    TW_ELEMENT8 Response[1];
};

// Item holds the data itself when it fits, otherwise a handle to memory that the receiver must
// free. ReturnCode applies to this one entry, so check it even when the whole request succeeded.
struct TW_INFO {
    TW_UINT16 InfoID;
    TW_UINT16 ItemType;
    TW_UINT16 NumItems;
    TW_UINT16 ReturnCode;  // CondCode in the source's answer
    TW_UINTPTR Item;
};

// Allocate offsetof(Info) + NumInfos * sizeof(TW_INFO): two entries take 28 bytes in the 32-bit
// build and 36 in the 64-bit build.
struct TW_EXTIMAGEINFO {
    TW_UINT32 NumInfos;
    TW_INFO Info[1];
};

// RefCon stays 32 bits wide in both builds, so a 64-bit address does not fit; a number such as a
// session id does.
struct TW_CALLBACK {
    TW_MEMREF CallBackProc;
    TW_UINT32 RefCon;
    TW_INT16 Message;
};

typedef TW_UINT16 (*DSMENTRYPROC)(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT,
                                  TW_UINT16 MSG, TW_MEMREF pData);
typedef TW_UINT16 (*DSENTRYPROC)(TW_IDENTITY* pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                 TW_MEMREF pData);
// Memory from this function goes back through the matching DSM_MEMFREE, and its handle becomes a
// usable pointer only through DSM_MEMLOCK.
typedef TW_HANDLE (*DSM_MEMALLOCATE)(TW_UINT32 size);
typedef void (*DSM_MEMFREE)(TW_HANDLE handle);
typedef TW_MEMREF (*DSM_MEMLOCK)(TW_HANDLE handle);
typedef void (*DSM_MEMUNLOCK)(TW_HANDLE handle);

struct TW_ENTRYPOINT {
    TW_UINT32 Size;
    DSMENTRYPROC DSM_Entry;
    DSM_MEMALLOCATE DSM_MemAllocate;
    DSM_MEMFREE DSM_MemFree;
    DSM_MEMLOCK DSM_MemLock;
    DSM_MEMUNLOCK DSM_MemUnlock;
};

#pragma pack(pop)

// Layouts that do not depend on the bitness.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
// 4 + 42 + 2 + 2 = 50; without the 2-byte packing the compiler would move this field to 52.
static_assert(offsetof(TW_IDENTITY, SupportedGroups) == 50);
static_assert(offsetof(TW_IDENTITY, ProductName) == 122);
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(sizeof(TW_RANGE) == 22);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(offsetof(TW_ARRAY, ItemList) == 6);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_ELEMENT8) == 4);

// The 32-bit layouts the shipped plug-in and data source exchange.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TW_ENTRYPOINT) == 24);
static_assert(sizeof(TW_CAPABILITY) == 8);
static_assert(sizeof(TW_USERINTERFACE) == 8);
static_assert(sizeof(TW_EVENT) == 6);
static_assert(sizeof(TW_MEMORY) == 12);
static_assert(sizeof(TW_IMAGEMEMXFER) == 38);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == 26);
static_assert(sizeof(TW_INFO) == 12);
static_assert(sizeof(TW_EXTIMAGEINFO) == 16);
static_assert(sizeof(TW_CALLBACK) == 10);
#else
// 4 + 5 * 8 = 44, with the first pointer at offset 4; natural alignment would give 48.
static_assert(sizeof(TW_ENTRYPOINT) == 44);
static_assert(sizeof(TW_INFO) == 16);
#endif

// Data groups and the identity's group flags.
#define DG_CONTROL 0x0001UL
#define DG_IMAGE 0x0002UL
// The DF_ flags share SupportedGroups with the DG_ bits, as in 0x40000003 for DF_DS2 with control
// and image, so test them with a mask.
#define DF_DSM2 0x10000000UL
#define DF_APP2 0x20000000UL
#define DF_DS2 0x40000000UL

// Data argument types.
#define DAT_NULL 0x0000
#define DAT_CAPABILITY 0x0001
#define DAT_EVENT 0x0002
#define DAT_IDENTITY 0x0003
#define DAT_PENDINGXFERS 0x0005
#define DAT_SETUPMEMXFER 0x0006
#define DAT_STATUS 0x0008
#define DAT_USERINTERFACE 0x0009
#define DAT_CALLBACK 0x0010
#define DAT_IMAGEINFO 0x0101
#define DAT_IMAGELAYOUT 0x0102
#define DAT_IMAGEMEMXFER 0x0103
#define DAT_GRAYRESPONSE 0x0107
#define DAT_RGBRESPONSE 0x0108
#define DAT_EXTIMAGEINFO 0x010b
#define DAT_ENTRYPOINT 0x0403
#define DAT_CUSTOMBASE 0x8000

// Messages.
#define MSG_NULL 0x0000
#define MSG_GET 0x0001
#define MSG_GETCURRENT 0x0002
#define MSG_GETDEFAULT 0x0003
#define MSG_SET 0x0006
#define MSG_RESET 0x0007
#define MSG_XFERREADY 0x0101
#define MSG_CLOSEDSREQ 0x0102
#define MSG_CLOSEDSOK 0x0103
#define MSG_DEVICEEVENT 0x0104
#define MSG_OPENDS 0x0401
#define MSG_CLOSEDS 0x0402
#define MSG_DISABLEDS 0x0501
#define MSG_ENABLEDS 0x0502
#define MSG_PROCESSEVENT 0x0601
#define MSG_ENDXFER 0x0701
#define MSG_INVOKE_CALLBACK 0x0903
#define MSG_RESETALL 0x0a01
#define MSG_CUSTOMBASE 0x8000

// Return codes.
#define TWRC_SUCCESS 0
#define TWRC_FAILURE 1
// The request was carried out, but not exactly as asked, for example with a value rounded to one
// the device supports; read the value back.
#define TWRC_CHECKSTATUS 2
#define TWRC_CANCEL 3
#define TWRC_DSEVENT 4
#define TWRC_NOTDSEVENT 5
// Ends a memory transfer: the strip that came with it is still valid image data, and MSG_ENDXFER
// must follow.
#define TWRC_XFERDONE 6

// Condition codes.
#define TWCC_SUCCESS 0
#define TWCC_BUMMER 1
#define TWCC_LOWMEMORY 2
#define TWCC_NODS 3
#define TWCC_MAXCONNECTIONS 4
#define TWCC_OPERATIONERROR 5
#define TWCC_BADCAP 6
#define TWCC_BADPROTOCOL 9
#define TWCC_BADVALUE 10
#define TWCC_SEQERROR 11
#define TWCC_BADDEST 12
#define TWCC_CAPUNSUPPORTED 13
#define TWCC_CAPBADOPERATION 14
#define TWCC_CAPSEQERROR 15
#define TWCC_DENIED 16
#define TWCC_PAPERJAM 20
#define TWCC_PAPERDOUBLEFEED 21
#define TWCC_CHECKDEVICEONLINE 23
#define TWCC_INTERLOCK 24
#define TWCC_NOMEDIA 29

// Container types.
#define TWON_ARRAY 3
#define TWON_ENUMERATION 4
#define TWON_ONEVALUE 5
#define TWON_RANGE 6
// As the ConType of a get request, leaves the choice of container to the source.
#define TWON_DONTCARE16 0xffff

// Item types.
#define TWTY_INT8 0x0000
#define TWTY_INT16 0x0001
#define TWTY_INT32 0x0002
#define TWTY_UINT8 0x0003
#define TWTY_UINT16 0x0004
#define TWTY_UINT32 0x0005
#define TWTY_BOOL 0x0006
#define TWTY_FIX32 0x0007
#define TWTY_FRAME 0x0008
#define TWTY_STR32 0x0009
#define TWTY_STR64 0x000a
#define TWTY_STR128 0x000b
#define TWTY_STR255 0x000c

// Capabilities.
#define CAP_XFERCOUNT 0x0001
#define ICAP_COMPRESSION 0x0100
#define ICAP_PIXELTYPE 0x0101
// Changes the meaning of lengths, frames and resolutions, so settle it before exchanging any of
// them.
#define ICAP_UNITS 0x0102
#define ICAP_XFERMECH 0x0103
#define CAP_FEEDERENABLED 0x1002
#define CAP_FEEDERLOADED 0x1003
#define CAP_SUPPORTEDCAPS 0x1005
#define CAP_AUTOFEED 0x1007
#define CAP_INDICATORS 0x100b
#define CAP_DUPLEXENABLED 0x1013
#define CAP_AUTOMATICSENSEMEDIUM 0x103b
#define CAP_DOUBLEFEEDDETECTION 0x103f
#define CAP_DOUBLEFEEDDETECTIONRESPONSE 0x1042
#define ICAP_BRIGHTNESS 0x1101
#define ICAP_CONTRAST 0x1103
#define ICAP_FILTER 0x1106
#define ICAP_HALFTONES 0x1109
#define ICAP_PHYSICALWIDTH 0x1111
#define ICAP_PHYSICALHEIGHT 0x1112
#define ICAP_XNATIVERESOLUTION 0x1116
#define ICAP_YNATIVERESOLUTION 0x1117
#define ICAP_XRESOLUTION 0x1118
#define ICAP_YRESOLUTION 0x1119
#define ICAP_ROTATION 0x1121
#define ICAP_THRESHOLD 0x1123
#define ICAP_BITDEPTHREDUCTION 0x112c
#define ICAP_MINIMUMHEIGHT 0x1130
#define ICAP_MINIMUMWIDTH 0x1131
#define ICAP_AUTODISCARDBLANKPAGES 0x1134
#define ICAP_NOISEFILTER 0x1148
#define ICAP_OVERSCAN 0x1149
#define ICAP_AUTOMATICBORDERDETECTION 0x1150
#define ICAP_AUTOMATICDESKEW 0x1151
#define ICAP_AUTOMATICROTATE 0x1152
#define ICAP_AUTOMATICLENGTHDETECTION 0x1158
#define ICAP_AUTOMATICCOLORENABLED 0x1159
#define CAP_CUSTOMBASE 0x8000

// Capability values.
#define TWPT_BW 0
#define TWPT_GRAY 1
#define TWPT_RGB 2
// One inch is 2.54 centimetres, 6 picas, 72 points or 1440 twips; pixels have no fixed factor and
// depend on the resolution.
#define TWUN_INCHES 0
#define TWUN_CENTIMETERS 1
#define TWUN_PICAS 2
#define TWUN_POINTS 3
#define TWUN_TWIPS 4
#define TWUN_PIXELS 5
#define TWUN_MILLIMETERS 6
#define TWSX_NATIVE 0
#define TWSX_FILE 1
#define TWSX_MEMORY 2
#define TWCP_NONE 0
#define TWCP_JPEG 6
#define TWBR_THRESHOLD 0
#define TWBR_HALFTONE 1
#define TWBR_CUSTHALFTONE 2
#define TWBR_DIFFUSION 3
#define TWBR_DYNAMICTHRESHOLD 4
#define TWFT_RED 0
#define TWFT_GREEN 1
#define TWFT_BLUE 2
#define TWFT_NONE 3
// Negative because positive settings are byte sizes; read the item as signed, or -2 turns into
// 4294967294.
#define TWBP_DISABLE (-2)
#define TWBP_AUTO (-1)
#define TWDF_ULTRASONIC 0
#define TWDP_STOP 0
#define TWDP_STOPANDWAIT 1
#define TWMF_APPOWNS 0x0001
#define TWMF_POINTER 0x0008
#define TWCS_BOTH 0
#define TWCS_TOP 1
#define TWCS_BOTTOM 2
#define TWLG_USA 13
#define TWCY_USA 1

// Extended image information.
#define TWEI_PAGENUMBER 0x123b
// Answered with TWCS_TOP or TWCS_BOTTOM.
#define TWEI_PAGESIDE 0x1245
