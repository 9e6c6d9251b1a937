// The scan engine of one device: turns the device class's requests into
// controller register writes, sensor reads and memory transfers (hardware
// start-up and small operations, scan set-up, paper feed, page start and
// end, the batch read path with its window reads, the skew detector binding
// and calibration).
#pragma once
#include "asic_gl848.h"
#include "batch_scan_thread.h"
#include "calibration.h"
#include "image_block_buffer.h"
#include "nvram_class.h"
#include "nvram_data.h"
#include "paper_path_record.h"
#include "scan_parameter.h"
#include "PX4820_shared.h"
#include "skew_detect_lib.h"
#include "timing_table.h"

#include <SkewFix.h>
#include <platform/windows.h>

#include <memory>

#define GAMMA_TABLE_BYTES 1536  // 2 sides x 3 channels x 256
#define SKEW_EDGE_FACTORS 150
#define CHUNK_LINES_VERIFIED 50
#define CHUNK_LINES_UNVERIFIED 5
#define RING_ENTRIES_CONTINUOUS 100
#define RING_ENTRIES_PAGE 10

// The read window: top and left in 1/300 inch, width in hardware pixels,
// length in hardware lines.
struct SCAN_READ_WINDOW {
    DWORD dwTop;
    DWORD dwLeft;
    DWORD dwWidth;
    DWORD dwLength;
};

// Per-side shift of the window, {line offset, pixel offset} in 1/300 inch.
struct SIDE_OFFSET {
    DWORD dwLineOffset;
    DWORD dwPixelOffset;
};
static_assert(sizeof(SIDE_OFFSET) == 8);

// The window of one side in hardware pixels and lines of the page.
struct SIDE_WINDOW {
    DWORD dwFirstPixel;
    DWORD dwFirstLine;
    DWORD dwLastPixel;
    DWORD dwLastLine;
    DWORD dwWidth;
    DWORD dwLength;
};

// Shading inputs per side and channel slot, indexed 3 x side + channel.
struct SHADING_CONSTANTS {
    double dTarget[6];
    double dOffset[6];
    double dGain[6];
    double dFactor[6][SKEW_EDGE_FACTORS];  // per-pixel edge factors of the first pixels
};

class MAINBOARD_VU50 : public NonVolatileData {
public:
    MAINBOARD_VU50();
    ~MAINBOARD_VU50();
    MAINBOARD_VU50(const MAINBOARD_VU50&) = delete;
    MAINBOARD_VU50& operator=(const MAINBOARD_VU50&) = delete;

    // ---- construction and start-up
    BOOL Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGlobalInformation);
    BOOL HardwareStartUp();
    static BOOL FindFirstScanner(char szDevicePath[DEVICE_PATH_LENGTH]) {
        return ASIC_GL848::FindFirstScanner(szDevicePath);
    }
    // Folder the skew library is looked for in by later Init calls instead
    // of the engine module's own folder; nullptr restores the module folder.
    static void SetSkewLibraryFolder(const char* pszFolder);

    // ---- hardware operations
    BOOL SelectPortDevice(DWORD dwValue);
    BOOL SetControlPort(DWORD dwIndex, DWORD dwValue);
    BOOL SetPaperSensorSelect(DWORD dwValue);
    DWORD GetPaperSensorSelect() const;
    BOOL ResetControlPorts();
    BOOL AFE_SetGain(WORD wRed, WORD wGreen, WORD wBlue);
    BOOL AFE_SetOffset(WORD wRed, WORD wGreen, WORD wBlue);
    BOOL FW_SetScannerClock(DWORD dwScannerClock);
    BOOL FW_SetAMBAClock(DWORD dwAMBAClock);
    BOOL LAMP_SetPWM(DWORD dwOn, DWORD dwOff);
    BOOL LED_Control(DWORD dwState, DWORD dwBlink);
    BOOL MOTOR_EnableWatchdog(DWORD dwTime);
    BOOL MOTOR_DisableWatchdog();
    BOOL MOTOR_WaitMotorStop();
    BOOL SetOutput28(DWORD dwValue);
    BOOL SetOutput32(DWORD dwValue);
    BOOL SetDRAMMode(DWORD bDouble);
    BOOL SetSensorLinesInput();
    BOOL ClearDirectionBits();
    BOOL ResetController();
    BOOL ReadSelectedInput(DWORD* pdwValue);
    BOOL ReadInputA(DWORD* pdwValue);
    BOOL SCAN_CheckThermoSensor();
    BOOL ReadPowerType(DWORD* pdwPowerType);
    BOOL ReadPaperSensor(DWORD* pdwValue);
    BOOL ReadCoverSensor(DWORD* pdwValue);
    BOOL SCAN_CheckCover();
    BOOL ReadRotarySwitch(DWORD* pdwPosition);
    BOOL ReadButtonBit(DWORD* pdwValue, DWORD dwBit);
    BOOL ClearButtonLatch();
    BOOL ReadButtonState(DWORD* pdwValue, DWORD dwKind, DWORD dwMode);
    BOOL ClearScanCounters();
    BOOL IsScanLengthReached(BOOL* pbReached);
    BOOL SetGammaTables(const BYTE pbyTables[GAMMA_TABLE_BYTES]);
    const BYTE* GetGammaTables() const { return &m_byGammaTable[0][0][0]; }
    BOOL UploadIdentityGamma();
    BOOL GetJamState(DWORD* pdwFlag, DWORD* pdwPort);
    BOOL ClearJamState();
    BOOL GetMultiFeedState(DWORD* pdwFlag, DWORD* pdwPort);
    BOOL ClearMultiFeedState();
    BOOL ReadAutoPowerOffSupport(DWORD* pdwSupported);
    BOOL GetAutoPowerOffSetting(POWER_OFF_SETTING* pSetting);
    BOOL PresetPort5();
    BOOL TestBufferMemory(BOOL* pbOk);
    BOOL IsSkewLibraryLoaded(BOOL* pbLoaded) const;
    BOOL CheckUSBHandle(BOOL* pbValid);
    WORD GetBcdDevice() const;
    BOOL GetVendorAndProductId(WORD* pwVendorId, WORD* pwProductId);
    BOOL GetDefaultScanParameter(VU50_SCANPARAMETER* pParameter, DWORD dwXRes, DWORD dwYRes);

    static WORD AFEGainCode(double dGain);
    static WORD AFEOffsetCode(double dOffset);
    static void ComposeToneCurve(const BYTE pbyTable[256], BYTE pbyOut[256], DWORD dwKneeIn, DWORD dwKneeOut);
    // Whether the shading gains a page would need stay sane: *pbStatus 0
    // when more than a tenth of the samples would need a gain above 8.
    BOOL CheckShadingData(BOOL* pbStatus, const WORD* pDarkLines, const WORD* pWhiteLines,
                          const SHADING_CONSTANTS* pConstants);
    // The inverse of the line de-interleaving: ordered lines back into the
    // sensor's clock order.
    static void ArrangeShadingLine(BYTE* pOut, const CIS_STRUCTURE& cis, BOOL b16Bit, BOOL bDuplex, BOOL bInterleaved,
                                   DWORD dwChannel, const BYTE* pFront, const BYTE* pBack);

    static DWORD MinU(DWORD a, DWORD b) { return a < b ? a : b; }
    static DWORD MaxU(DWORD a, DWORD b) { return a > b ? a : b; }
    static DWORD Max3U(DWORD a, DWORD b, DWORD c) { return MaxU(MaxU(a, b), c); }
    static double MaxD(double a, double b) { return a > b ? a : b; }
    static double MinD(double a, double b) { return a < b ? a : b; }
    static int CompareDouble(const void* a, const void* b);
    static DWORD GetBit(DWORD dwValue, DWORD dwBit) { return dwBit < 32 ? (dwValue >> dwBit) & 1 : 0; }
    static DWORD SetBit(DWORD dwValue, DWORD dwBit, DWORD dwOn);
    static BOOL WaitForFlag(const volatile DWORD* pdwFlag, DWORD dwMilliseconds, DWORD dwCount);

    // ---- scan parameter set-up
    BOOL SCAN_SetScanParameter(const VU50_SCANPARAMETER* pParameter);
    void DeleteTimingTable();
    // Pixels and bytes of one ordered line of one side for the current
    // parameters; returns the samples per pixel (3 colour, 1 gray).
    DWORD GetLineGeometry(DWORD* pdwPixels, DWORD* pdwBytes) const;

    // ---- paper feed, page start and end
    BOOL SCAN_FeedPaper(const VU50_SCANPARAMETER* pParameter, DWORD dwLength, DWORD dwDirection, BOOL bPortMode,
                        BOOL bWatch, DWORD dwProtectSteps);
    BOOL SCAN_StartScan();
    BOOL SCAN_BeginPage();
    BOOL SCAN_WaitImageDataReady(DWORD dwMinWords);
    BOOL SCAN_DisableScanAndWaitMotorStop(BOOL bStop);
    // Stops a scan that a process which died mid-page left running; needs no
    // page set-up of this object.
    BOOL SCAN_StopAbandonedScan();
    BOOL SCAN_EjectPaper(BOOL bForce);
    BOOL SCAN_GetADFStatus(BYTE* pbyPresent, DWORD* pdwSource);
    BOOL SCAN_EndPage(BOOL bStop, BOOL bNoEject);
    // A cancel is on its way to the page under way: a continuous batch reads
    // that page to its end and feeds no further sheet before the stop.
    void SCAN_HoldAtPageEnd();
    // Whether the batch thread had read its page to the end when the last
    // SCAN_EndPage came; a continuous batch leaves such a sheet in the path
    // for the next sheet's feed to carry out.
    BOOL EndedPageWasRead() const { return m_bEndedPageFinished; }
    BOOL RestoreLineRate();

    // ---- batch read path and window reads
    BOOL AllocateImageBuffers();
    void FreeImageBuffers();
    void ResetPageState();
    void SetSideOffsets(const SIDE_OFFSET pOffsets[2]);
    // FALSE (151, 2005, 9) when the window does not lie within the sensor
    // line or has no pixels.
    BOOL SetReadWindow(const SCAN_READ_WINDOW* pWindow);
    BOOL SCAN_ReadCISRawData(BYTE* pbyBuffer, DWORD dwMaxLines, BATCH_STATUS_RECORD* pRecord);
    BOOL SCAN_GetEOPStatus(BOOL* pbDetected, DWORD* pdwEOPLines, DWORD* pdwEOPRaw);
    BOOL SCAN_ReadWindowImage(BOOL* pbPageEnd, BOOL* pbMultiFeed);
    BOOL SCAN_ReadWindow(BYTE* pbyData, DWORD dwRequested, DWORD* pdwReturned, BOOL* pbPageComplete,
                         BOOL* pbMultiFeed);
    void ApplyGamma(BYTE* pbyLine, DWORD dwLength, BOOL bDuplex, DWORD dwChannel) const;
    static void DeinterleaveLine8(const BYTE* pbyRaw, const CIS_STRUCTURE& cis, BOOL bDuplex, BOOL bColor,
                                  DWORD dwChannel, BYTE* pbyFront, BYTE* pbyBack, BOOL bMirrorFront,
                                  BOOL bMirrorBack);
    static void DeinterleaveLine16(const BYTE* pbyRaw, const CIS_STRUCTURE& cis, BOOL bDuplex, BOOL bColor,
                                   DWORD dwChannel, BYTE* pbyFront, BYTE* pbyBack, BOOL bMirrorFront,
                                   BOOL bMirrorBack);

    // ---- calibration
    BOOL SCAN_ReadRawImageLinesForCalibration(const VU50_SCANPARAMETER* pParameter, DWORD dwLines,
                                              BYTE* pbyOut[2]);
    BOOL MeasureLevels(BOOL bWhite, const VU50_SCANPARAMETER* pParameter, double pdLevels[2][3]);
    BOOL CalibrateAFEAndLED(const VU50_SCANPARAMETER* pParameter, const CALIBRATION_LIMITS* pLimits,
                            CALIBRATION_RESULT* pResult);
    BOOL CalibrateEntry(CalibrationDataFile* pFile, const CalibrationParameter* pKey);
    BOOL ReadCalibratedLines(const VU50_SCANPARAMETER* pParameter, const CALIBRATION_RESULT* pResult, DWORD dwLines,
                             BYTE* pbyOut[2]);
    BOOL ReadShadingLines(const VU50_SCANPARAMETER* pParameter, const CALIBRATION_RESULT* pResult,
                          SHADING_DATA* pShading);
    BOOL SCAN_SetImageShadingLine(const WORD* pDarkLines, const WORD* pWhiteLines,
                                  const SHADING_CONSTANTS* pConstants);

    // ---- what the device class reads back
    ASIC_GL848* GetASIC() const { return p_gl848.get(); }
    TimingTable* GetTimingTable() const { return m_pTimingTable.get(); }
    const VU50_SCANPARAMETER& GetScanParameter() const { return m_VU50_ScanParameter; }
    const SKEW_DETECT_PARAMS& GetSkewDetectParams() const { return m_SkewDetectParams; }
    BOOL IsSkewDetectorActive() const { return m_bSkewDetectorActive; }
    GLOBAL_INFORMATION* GetGlobalInformation() const { return m_pGLOBAL_INFORMATION; }
    PaperPathRecord& GetPaperPathRecord() { return m_PaperPathRecord; }
    DWORD GetChunkLines() const { return m_dwChunkLines; }
    DWORD GetPagesInBatch() const { return m_dwPagesInBatch; }
    DWORD GetBatchContinuation() const { return m_dwBatchContinuation; }
    BOOL IsBatchRunning() const { return m_bBatchRunning; }
    const SIDE_WINDOW& GetSideWindow(DWORD dwSide) const { return m_SideWindow[dwSide < 2 ? dwSide : 0]; }

private:
    friend class BatchScanThread;

    void Destroy();
    BOOL LoadSkewLibrary();
    BOOL CopyASICError();
    BOOL WriteReg(DWORD dwField, DWORD dwValue);
    BOOL ReadReg(DWORD dwField, DWORD* pdwValue);
    BOOL WriteMotorTable(DWORD dwAddress, const WORD* pTable, DWORD dwEntries);
    BOOL WriteConstantMotorTables(DWORD dwDelta, DWORD dwStepsPerEntry, const char* pszTag);
    BOOL ProgramScanParameter(const VU50_SCANPARAMETER* pParameter);
    BOOL InitSkewDetector();
    // One raw line of the page through the window: its steps in order.
    BOOL ProcessWindowLine(const BYTE* pbyRawLine, DWORD dwCISLine);
    BOOL ReserveWindowLine(const BOOL bWhole[2], BOOL bWanted[2], BYTE* pbyDirect[2]);
    void SplitRawLine(const BYTE* pbyRawImageLine, const BOOL bWhole[2], BYTE* const pbyDirect[2]);
    void CommitWindowLine(BYTE* const pbyDirect[2]);
    void DumpSkewLines();
    BOOL FeedSkewDetector();
    void EmitWindowLine(DWORD dwSide, const BYTE* pbyOrderedLine);
    void AdvancePageLine();
    ImageBlockBuffer* SideImageBuffer(DWORD dwSide) const;
    BOOL NoteMotorStarted();
    DWORD RawMultiFeedLength() const;
    BOOL ReadLinesForCalibrationBody(DWORD dwLines, BYTE* pbyOut[2], BOOL* pbBegun);
    BOOL AveragedLines(const VU50_SCANPARAMETER* pParameter, DWORD dwLines, BYTE* pbyOut[2], DWORD* pdwLineBytes);
    BOOL WriteShadingBuffer(DWORD dwChannel, const WORD* pDark, const WORD* pWhite, DWORD dwPixels,
                            const SHADING_CONSTANTS* pConstants, DWORD dwSlot);
    void JoinAndDeleteBatchThread(BOOL* pbFinished);

    std::unique_ptr<ASIC_GL848> p_gl848;
    NVRAM_CLASS* p_nvmclass;  // owned by the non-volatile data base
    std::unique_ptr<SkewDetectLib> m_pSkewDetectLib;
    BOOL m_bSkewDetectorActive;
    BOOL m_bSkewLibraryLoaded;
    GLOBAL_INFORMATION* m_pGLOBAL_INFORMATION;
    PaperPathRecord m_PaperPathRecord;
    VU50_SCANPARAMETER m_VU50_ScanParameter;
    std::unique_ptr<TimingTable> m_pTimingTable;
    std::unique_ptr<DWORD> p_hwproperty;

    // Page read state.
    std::unique_ptr<BYTE[]> m_pbyCISRawDataBuffer;
    std::unique_ptr<BYTE[]> m_pbyImageLineBuffer[2];
    std::unique_ptr<ImageBlockBuffer> m_pBlockImageBuffer[2];
    std::unique_ptr<ImageBlockBuffer> m_pPageImageBuffer1;
    SIDE_OFFSET m_SideOffset[2];
    SCAN_READ_WINDOW m_ReadWindow;
    SIDE_WINDOW m_SideWindow[2];
    BOOL m_bSideDone[2];
    DWORD m_dwEOPLine[2];
    DWORD m_dwPageLineCounter;
    BOOL m_bEOPKnownReader;
    DWORD m_dwImageBufferChunkBytes;
    // Producer side of the raw read.
    DWORD m_dwRawLinesRead;
    BOOL m_bEOPKnown;
    DWORD m_dwEOPLines;
    DWORD m_dwEOPRaw;
    BOOL m_bLineRateSlowed;
    BOOL m_bLineRateChanged;
    BOOL m_bFrontSideFinished;
    BOOL m_bAllPageDataRead;

    BYTE m_byGammaTable[2][3][256];
    std::unique_ptr<BatchScanThread> m_pBatchScanThread;
    // The data rings the last page threads left, for the next ones; they
    // go with the image buffers.
    SpareDataRings m_SpareDataRings;
    DWORD m_dwPagesInBatch;
    DWORD m_dwBatchContinuation;
    BOOL m_bBatchRunning;
    BOOL m_bStopRequested;
    BOOL m_bEndedPageFinished = TRUE;
    DWORD m_dwChunkLines;
    SKEW_DETECT_PARAMS m_SkewDetectParams;
};
