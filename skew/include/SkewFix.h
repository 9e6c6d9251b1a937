// Public interface of the feed-skew detector library (SkewFix): the parameter
// block the scan engine hands over, the result codes and the four exports.
#pragma once
#include <platform/wintypes.h>

#include <cstddef>

// Opaque detector handle: pointer-sized, issued by Initialize.
typedef ULONG_PTR SKEW_HANDLE;

// Result codes of the exports.
#define TFSKEW_NO_ERROR 0
#define TFSKEW_DETECTED (-1)
#define TFSKEW_NOT_INITIALIZED (-2)
#define TFSKEW_OUT_OF_MEMORY (-3)
#define TFSKEW_INVALID_PARAMETER (-4)

// dwPixelType values.
#define TFSKEW_PIXEL_1BIT 0
#define TFSKEW_PIXEL_GRAY8 1
#define TFSKEW_PIXEL_RGB24 2

// The block crosses a library boundary with a fixed little-endian layout:
// 84 bytes with the 8-byte pointer and handle of a 64-bit process, 76 bytes
// with the 4-byte ones of a 32-bit process. 8-byte members must not pull the
// size up to a multiple of 8.
#pragma pack(push, 4)
typedef struct SKEW_DETECT_PARAMS {
    DWORD dwPixelsPerLine;    // pixels of one image line of one side
    DWORD dwBytesPerLine;     // stride of one line in bytes
    DWORD dwExpectedLines;    // expected sheet length in lines, 0 when unknown
    DWORD dwEdgeThreshold;    // column-average distance from the background that marks paper
    DWORD dwSkewLimit;        // largest tolerated angle in whole degrees
    DWORD dwPixelType;        // TFSKEW_PIXEL_*
    DWORD dwBackgroundBytes;  // size of the background raster
    DWORD dwBackgroundLines;  // lines in the background raster
    const BYTE* pBackground;  // raster of the empty paper path, read during Initialize only
    SKEW_HANDLE hDetector;    // written by Initialize
    BYTE bInvertBits;         // 1-bit data: count cleared bits instead of set ones
    BYTE reserved[35];
} SKEW_DETECT_PARAMS;
#pragma pack(pop)

static_assert(sizeof(void*) == 8 || sizeof(void*) == 4, "a 32-bit or a 64-bit process");
static_assert(sizeof(SKEW_HANDLE) == sizeof(void*), "the detector handle is pointer-sized");
static_assert(sizeof(SKEW_DETECT_PARAMS) == (sizeof(void*) == 8 ? 84 : 76),
              "SKEW_DETECT_PARAMS is 84 bytes in a 64-bit process, 76 in a 32-bit one");
static_assert(offsetof(SKEW_DETECT_PARAMS, dwPixelsPerLine) == 0);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwBytesPerLine) == 4);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwExpectedLines) == 8);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwEdgeThreshold) == 12);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwSkewLimit) == 16);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwPixelType) == 20);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwBackgroundBytes) == 24);
static_assert(offsetof(SKEW_DETECT_PARAMS, dwBackgroundLines) == 28);
static_assert(offsetof(SKEW_DETECT_PARAMS, pBackground) == 32);
static_assert(offsetof(SKEW_DETECT_PARAMS, hDetector) == (sizeof(void*) == 8 ? 40 : 36));
static_assert(offsetof(SKEW_DETECT_PARAMS, bInvertBits) == (sizeof(void*) == 8 ? 48 : 40));
static_assert(offsetof(SKEW_DETECT_PARAMS, reserved) == (sizeof(void*) == 8 ? 49 : 41));

#ifndef SKEWFIX_API
#define SKEWFIX_API __attribute__((visibility("default")))
#endif

extern "C" {
// Creates a detector from the block and writes its handle into hDetector.
SKEWFIX_API int Initialize(SKEW_DETECT_PARAMS* pParams);
// Resets the detector for the next sheet.
SKEWFIX_API int Start(SKEW_HANDLE hDetector);
// Feeds whole image lines of the sheet; TFSKEW_DETECTED when it is skewed.
SKEWFIX_API int ProcessScanBuffer(SKEW_HANDLE hDetector, const BYTE* pData, DWORD dwBytes);
// Frees the detector.
SKEWFIX_API int UnInitialize(SKEW_HANDLE hDetector);

// Entry types for callers that bind the library at run time.
typedef int (*PFN_SKEW_INITIALIZE)(SKEW_DETECT_PARAMS*);
typedef int (*PFN_SKEW_START)(SKEW_HANDLE);
typedef int (*PFN_SKEW_PROCESSSCANBUFFER)(SKEW_HANDLE, const BYTE*, DWORD);
typedef int (*PFN_SKEW_UNINITIALIZE)(SKEW_HANDLE);
}
