// The scan engine's parameter record: one read's paper path, sides, colour,
// depth, resolution, calibration values, feeding and multi-feed options and
// real-time skew detection.
#pragma once
#include <platform/windows.h>

#include <cstdint>

enum InputSource : uint32_t { kFrontFeed = 0, kBackFeed = 1, kADFFeed = 2 };
enum ScanMethod : uint32_t { kSimplexDown = 1, kSimplexUp = 2, kDuplex = 3 };
enum ScanMode : uint32_t { kGray = 0, kColor = 1 };
enum PowerType : uint32_t { kOtherPower = 0, kBusPower = 1 };

struct VU50_SCANPARAMETER {
    uint32_t dwInputSource;
    uint32_t dwScanMethod;
    uint32_t dwScanMode;
    uint32_t dwCISLineSelect;
    uint32_t dwBitsPerSample;
    uint32_t dwHW_XRes;
    uint32_t dwHW_YRes;
    uint32_t dwDVDSET;
    uint32_t bGammaEnable;
    uint32_t dwPort5Value;
    uint32_t bDRAM2X;
    uint32_t dwPowerType;
    uint32_t dwReserved1;
    uint32_t bCheckBufferFit;
    uint32_t dwExposureAdjust[3];
    uint16_t wAFEGain[3];
    uint16_t wAFEOffset[3];
    uint32_t bFastFeed;
    uint32_t dwReserved2;
    uint32_t bMotorOffRead;
    uint32_t bLongDocument;
    uint32_t bFixedLineCount;
    uint32_t dwFixedLineCount;
    // Corrections in 1/300 inch; length tuning makes them negative, so they
    // are signed.
    int32_t dwPreFeedTrim;
    int32_t dwPostFeedAdjust;
    uint32_t bEnableMultiFeedDetection;
    uint16_t wMultiFeedLength;  // 1/1200 inch
    uint32_t bContinueInMultiFeed;
    uint32_t bEjectThroughBack;
    uint32_t bSkewDetect;
    uint32_t dwSkewTolerance;
    uint32_t dwSkewLimit;
    uint32_t dwSkewBackgroundLines;
    uint32_t dwSkewBackgroundBytes;
    // Valid only while the parameters are being programmed.
    const BYTE* pSkewBackground;
};
static_assert(sizeof(void*) != 8 || sizeof(VU50_SCANPARAMETER) == 160, "the 64-bit record is 160 bytes");
static_assert(sizeof(void*) != 4 || sizeof(VU50_SCANPARAMETER) == 152, "the 32-bit record is 152 bytes");
