// Timing table: turns one scan's parameters into the controller's numbers
// (exposure and line period, pixel window, feed distances, line counts,
// motor acceleration tables, buffer layout and shading-line placement).
#pragma once
#include "asic_gl848.h"
#include "scan_parameter.h"

#pragma pack(push, 4)
// One paper-edge correction as the engine hands it over (12 bytes).
struct EDGE_DATA_ENTRY {
    uint32_t dwInputSource;
    uint32_t dwScanMethod;
    // The sign sits in bit 15 of the low half: an edge of -12 arrives there as 0xFFF4, which reads
    // as 65524 unless it is first narrowed to a signed 16-bit value.
    uint32_t dwLeadingEdge;  // signed 16-bit value in the low half
};
#pragma pack(pop)
// SetEDGE_DATA_Array() takes these records as a plain array, so the 12-byte stride is part of the
// interface. A member added on one side only has to stop the build here.
static_assert(sizeof(EDGE_DATA_ENTRY) == 12);

// The constant sensor description for one X resolution.
struct CIS_STRUCTURE {
    DWORD dwWord[10];
};


// The motor's acceleration profiles in steps per second, ascending.
extern const double* const g_SlowSpeedCurve;
extern const DWORD g_SlowSpeedCurveLength;  // 510
extern const double* const g_FastSpeedCurve;
extern const DWORD g_FastSpeedCurveLength;  // 1000

// Holds one scan's parameters and works in two ways. Simple numbers are computed from m_Parameter
// each time a getter is called, while the motor tables, buffer layout and shading values are kept
// in members, whose getters return what was last stored.
class TimingTable : public ErrorContainer {
public:
    TimingTable();
    ~TimingTable();
    // A member-wise copy would leave two objects holding the same raw table and edge-array
    // pointers, so copying is ruled out.
    TimingTable(const TimingTable&) = delete;
    TimingTable& operator=(const TimingTable&) = delete;

    BOOL Init(const VU50_SCANPARAMETER* pParameter, ASIC_GL848* pASIC, DWORD* pdwHardwareProperty);
    static CIS_STRUCTURE getCisStructure(DWORD dwHW_XRes);
    // Looks up the sensor description for the resolution of the current scan; the static overload
    // serves callers that have only a resolution.
    CIS_STRUCTURE getCisStructure() const { return getCisStructure(m_Parameter.dwHW_XRes); }
    BOOL SetEDGE_DATA_Array(const EDGE_DATA_ENTRY* pEDGE_DATA_Array, DWORD dwN);
    // Changes the flag alone. The stored edge array and its count stay as they are, so the
    // corrections can be switched off and on again without being handed over anew.
    void setUseEdgeData(BOOL bUse) { m_bUseEdgeData = bUse; }
    BOOL CalcMotorTable(const double* pCurve, DWORD dwCurveLength, double dTargetPPS, DWORD dwStepMultiplier,
                        DWORD dwPixelTime, DWORD dwStepTime, WORD** ppTable, DWORD* pdwCount);

    // Hands out the member pointer itself, not a copy, and it must be read together with
    // getFastMotorTableLen().
    const WORD* getFastMotorTable() const { return m_pFastMotorTable; }
    DWORD getFastMotorTableLen() const { return m_dwFastMotorTableLen; }
    const WORD* getScanMotorTable() const { return m_pScanMotorTable; }
    DWORD getScanMotorTableLen() const { return m_dwScanMotorTableLen; }
    DWORD calcBufferLayout();
    DWORD getBufferSize() const { return m_dwBufferSize; }
    DWORD getBufferBound(DWORD i) const;  // 1-6 starts R1 R2 G1 G2 B1 B2, 7-12 ends
    DWORD getChannelCount() const { return m_dwChannelCount; }
    // The array has three entries; a higher index gives 0 instead of reading past its end.
    DWORD getSHDWN(DWORD i) const { return i < 3 ? m_dwSHDWN[i] : 0; }
    DWORD getShadingLineStep() const { return m_dwShadingStep; }

    DWORD getNCISLinePerLine() const;
    DWORD getPixelTime() const;
    DWORD getPixelTimeTotal() const;
    DWORD getExposureTime() const;
    double getScanPPS() const;
    DWORD getLinePeriod() const;
    DWORD getCISLinesPerInch() const;
    DWORD getBytesPerPixel() const;
    DWORD getRawLineBytes() const;
    DWORD getCisPixels() const;
    DWORD getLineBytes() const;
    DWORD getCisLinePixels() const;
    DWORD getStartPixel() const;
    DWORD getEndPixel() const;
    DWORD getDummy() const { return 21; }
    // The subtraction is unsigned, so it relies on a start pixel of at least 21. A start pixel of
    // 100 gives 79, while one of 20 would wrap to a huge value.
    DWORD getStartPixelBase() const { return getStartPixel() - getDummy(); }
    DWORD getMaxExposureSetting() const;
    DWORD getLastChannel() const;
    DWORD getSideCount() const { return isDuplex() ? 2 : 1; }
    // Counts 72 for each scanned side, so duplex gets 2 * 72 = 144.
    DWORD getExposureOffset() const { return isDuplex() ? 144 : 72; }
    DWORD getExposureAdjust(DWORD i) const { return i < 3 ? m_Parameter.dwExposureAdjust[i] : 0; }
    DWORD getTGSHLD() const { return 10; }
    DWORD getVRScan() const;
    // Keeps the two lowest bits of the scan setting, so a value of 6 would give 2.
    DWORD getVRScanBits() const { return getVRScan() & 3; }
    DWORD getVRMove() const;
    DWORD getBufferFullMaxPPS() const { return m_Parameter.dwPowerType == kBusPower ? 630 : 560; }
    DWORD getFastFeed() const { return m_Parameter.bFastFeed ? 1 : 0; }
    DWORD getFeedLength() const;
    DWORD getPreFeedSteps() const;
    DWORD getPostFeedSteps() const;
    DWORD getLineCount() const;
    DWORD getScanLength(BOOL bFlag) const;
    DWORD getMAXWD(DWORD dwBytes) const;
    DWORD getPermitADFScanType() const;
    DWORD getDVDSET() const { return m_Parameter.dwDVDSET ? 1 : 0; }
    DWORD getDRAM2X() const { return m_Parameter.bDRAM2X ? 1 : 0; }
    // Every scan method other than kDuplex counts as single-sided, which also decides
    // getSideCount() and getExposureOffset().
    BOOL isDuplex() const { return m_Parameter.dwScanMethod == kDuplex; }
    BOOL isColor() const { return m_Parameter.dwScanMode == kColor; }
    BOOL is16Bit() const { return m_Parameter.dwBitsPerSample == 16; }
    DWORD getHWXRes() const { return m_Parameter.dwHW_XRes; }
    DWORD getCkToggle() const { return 0; }
    DWORD getCk1Inv() const { return 0; }
    DWORD getSensorSelect(DWORD dwSide) const;
    DWORD getMaxDocumentInches() const { return m_Parameter.bLongDocument ? 37 : 15; }
    // Converts a distance given at 300 dpi to the hardware resolution. Multiplying before dividing
    // keeps the precision: 5 at 200 dpi gives 1000 / 300 = 3, whereas 200 / 300 first would give
    // 0. The product must fit in 32 bits.
    DWORD scaleByXRes(DWORD a) const { return a * m_Parameter.dwHW_XRes / 300; }
    DWORD scaleByYRes(DWORD a) const { return a * m_Parameter.dwHW_YRes / 300; }
    DWORD getTGWTIME() const { return 0; }
    DWORD getTGSTIME() const { return 0; }
    DWORD getMAXSEL() const { return 0; }
    DWORD getMINSEL() const { return 5; }
    DWORD getSTEPTIMCode() const { return 2; }
    DWORD getDPISET() const { return 600; }
    DWORD getShadingGainUnit() const { return 8192; }

    DWORD getPostFeedDistance(DWORD dwSource, DWORD dwMethod, DWORD dwSide) const;
    DWORD getPostFeed() const;
    DWORD getPostFeedDelay(DWORD dwSide) const;
    DWORD getPreFeedDistance(DWORD dwSource, DWORD dwMethod, DWORD dwSide) const;
    DWORD getPreFeed() const;
    DWORD getSensorGap() const;
    DWORD getPreFeedDelay(DWORD dwSide) const;
    DWORD getMaxDocumentLength(DWORD dwKind) const;
    DWORD getDocumentLengthKind() const;

    const VU50_SCANPARAMETER& getParameter() const { return m_Parameter; }

private:
    void calcShadingLines();
    double documentInches(DWORD dwKind) const;

    VU50_SCANPARAMETER m_Parameter;
    ASIC_GL848* m_pASIC;
    DWORD* m_pdwHardwareProperty;
    WORD* m_pFastMotorTable;
    DWORD m_dwFastMotorTableLen;
    WORD* m_pScanMotorTable;
    DWORD m_dwScanMotorTableLen;
    DWORD m_dwBufferSize;
    DWORD m_dwChannelCount;
    DWORD m_dwBufferStart[6];
    DWORD m_dwBufferEnd[6];
    DWORD m_dwShadingStep;
    DWORD m_dwSHDWN[3];
    EDGE_DATA_ENTRY* m_pEDGE_DATA_Array;
    DWORD m_dwEdgeDataCount;
    BOOL m_bUseEdgeData;
    // Physical values of the coded fields the formulas use.
    DWORD m_dwScanModValue;   // SCANMOD code 0
    // The formulas work with the decoded value held here, not with the code, so choosing another
    // code means changing this value with it.
    DWORD m_dwStepSelValue;   // STEPSEL code 1
    DWORD m_dwFastStepValue;  // FSTPSEL code 1
    DWORD m_dwStepTimValue;   // STEPTIM code 2
    DWORD m_dwDramSelValue;   // DRAMSEL code 4
};
