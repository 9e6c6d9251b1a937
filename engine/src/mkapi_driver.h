// The device class of the engine driver: one object per device in each
// process that created or opened it. The export layer calls its virtual
// operations one at a time under the device's API lock; the object turns them
// into calls on its scan engine.
#pragma once
#include "calibration.h"
#include "error.h"
#include "mainboard_vu50.h"
#include "mkapi_driver_records.h"
#include "nvram_data.h"
#include "scan_parameter.h"
#include "PX4820_shared.h"

#include <platform/windows.h>

#include <memory>

// Outputs of the status thread's two flag-reading operations.
struct MULTIFEED_STATE {
    DWORD dwFlag;
    DWORD dwSensorSelect;
};
struct JAM_STATE {
    DWORD dwFlag;
    DWORD dwSensorSelect;
};

#define MKAPI_DEFAULT(name) \
    { return NotImplemented("at MKAPI_Driver_Interface::" #name); }

// The 69 operations a device object offers; every one fails as not
// implemented unless a device class provides it.
class MKAPI_Driver_Interface : public ErrorContainer {
public:
    MKAPI_Driver_Interface() = default;
    MKAPI_Driver_Interface(const MKAPI_Driver_Interface&) = delete;
    MKAPI_Driver_Interface& operator=(const MKAPI_Driver_Interface&) = delete;

    virtual BOOL InitializeDriver() MKAPI_DEFAULT(InitializeDriver)
    virtual BOOL InitializeScanner() MKAPI_DEFAULT(InitializeScanner)
    virtual BOOL SetGammaTable(BYTE*, BYTE, WORD) MKAPI_DEFAULT(SetGammaTable)
    virtual BOOL SetSkewDetectParam(SKEW_PARAM*) MKAPI_DEFAULT(SetSkewDetectParam)
    virtual BOOL GetScannerAbility(LPSCANNERABILITY) MKAPI_DEFAULT(GetScannerAbility)
    virtual BOOL GetScannerAbilityEx(LPSCANNERABILITYEX) MKAPI_DEFAULT(GetScannerAbilityEx)
    virtual BOOL ReadNVMData(LPNVMDATA) MKAPI_DEFAULT(ReadNVMData)
    virtual BOOL WriteNVMData(LPNVMDATA) MKAPI_DEFAULT(WriteNVMData)
    virtual BOOL SetScanParameter(LPSCANPARAMETER) MKAPI_DEFAULT(SetScanParameter)
    virtual BOOL ReadScan(BYTE*, BYTE*, DWORD) MKAPI_DEFAULT(ReadScan)
    virtual BOOL ReadScanEx(IO_STATUS*) MKAPI_DEFAULT(ReadScanEx)
    virtual BOOL StartScanJob() MKAPI_DEFAULT(StartScanJob)
    virtual BOOL StartScan() MKAPI_DEFAULT(StartScan)
    virtual BOOL StopScan() MKAPI_DEFAULT(StopScan)
    virtual BOOL EndScanJob() MKAPI_DEFAULT(EndScanJob)
    virtual BOOL TerminateDriver() MKAPI_DEFAULT(TerminateDriver)
    virtual BOOL GetEOPStatus() MKAPI_DEFAULT(GetEOPStatus)
    virtual BOOL SetPrintPortMode(BYTE) MKAPI_DEFAULT(SetPrintPortMode)
    virtual BOOL SetNVRAMValue(void*, DWORD, WORD) MKAPI_DEFAULT(SetNVRAMValue)
    virtual BOOL InitializeNVM(LPInitNVMData) MKAPI_DEFAULT(InitializeNVM)
    virtual BOOL MotorSpeedTest() MKAPI_DEFAULT(MotorSpeedTest)
    virtual BOOL TestNVM() MKAPI_DEFAULT(TestNVM)
    virtual BOOL GetLightStatus(BYTE*) MKAPI_DEFAULT(GetLightStatus)
    virtual BOOL TruncateScanLength(WORD) MKAPI_DEFAULT(TruncateScanLength)
    virtual BOOL GetEOPStatusEx(LPBYTE) MKAPI_DEFAULT(GetEOPStatusEx)
    virtual BOOL SlowDownScanSpeed() MKAPI_DEFAULT(SlowDownScanSpeed)
    virtual BOOL SpeedUpScanSpeed() MKAPI_DEFAULT(SpeedUpScanSpeed)
    virtual BOOL SetSpeedMode(BYTE) MKAPI_DEFAULT(SetSpeedMode)
    virtual BOOL DoCalibration(BYTE, BYTE, BYTE) MKAPI_DEFAULT(DoCalibration)
    virtual BOOL DetectOtherAccessories(BYTE*, WORD) MKAPI_DEFAULT(DetectOtherAccessories)
    virtual BOOL SetPowerSaveTime(WORD) MKAPI_DEFAULT(SetPowerSaveTime)
    virtual BOOL SendPowerOffTime(WORD) MKAPI_DEFAULT(SendPowerOffTime)
    virtual BOOL FlatbedTransLightSwitch(BYTE) MKAPI_DEFAULT(FlatbedTransLightSwitch)
    virtual BOOL ResetPushButton() MKAPI_DEFAULT(ResetPushButton)
    virtual BOOL CheckPushButton(WORD*) MKAPI_DEFAULT(CheckPushButton)
    virtual BOOL LampOn() MKAPI_DEFAULT(LampOn)
    virtual BOOL LampOff() MKAPI_DEFAULT(LampOff)
    virtual BOOL TuneScanLength(WORD, WORD, BYTE) MKAPI_DEFAULT(TuneScanLength)
    virtual BOOL SwitchStrip(WORD) MKAPI_DEFAULT(SwitchStrip)
    virtual BOOL ReadPushButton(LPREADBUTTONINDEX) MKAPI_DEFAULT(ReadPushButton)
    virtual BOOL InitialButton(LPBUTTONINFO) MKAPI_DEFAULT(InitialButton)
    virtual BOOL GetADFStatus(BYTE*) MKAPI_DEFAULT(GetADFStatus)
    virtual BOOL SetColorMatrix(LPCOLORMATRIX) MKAPI_DEFAULT(SetColorMatrix)
    virtual BOOL ResetScanner(LPSCANPARAMETER) MKAPI_DEFAULT(ResetScanner)
    virtual BOOL DoPaperFeed() MKAPI_DEFAULT(DoPaperFeed)
    virtual void DoCancel() {}
    virtual BOOL SendEdgeData(LPLeadingSizeEdgeData, BYTE) MKAPI_DEFAULT(SendEdgeData)
    virtual BOOL SetMemberOfStructure(DWORD, DWORD, void*, DWORD, void*) MKAPI_DEFAULT(SetMemberOfStructure)
    virtual BOOL SendLineData(BYTE*, BYTE, WORD, BYTE, WORD, BYTE) MKAPI_DEFAULT(SendLineData)
    virtual BOOL GetBackgroundRaster(BYTE*, DWORD) MKAPI_DEFAULT(GetBackgroundRaster)
    virtual BOOL IsCalibrationDataFileExist(LPBYTE) MKAPI_DEFAULT(IsCalibrationDataFileExist)
    virtual BOOL ResetCalibrationData(LPWORD) MKAPI_DEFAULT(ResetCalibrationData)
    virtual BOOL DoCalibrationData() MKAPI_DEFAULT(DoCalibrationData)
    virtual BOOL CheckAndPreLoadPaper(uint32_t*, DWORD) MKAPI_DEFAULT(CheckAndPreLoadPaper)
    virtual BOOL GetDevInfo(DEVICE_INFO*) MKAPI_DEFAULT(GetDevInfo)
    virtual BOOL GeneralOperation(BYTE, WORD, BYTE, WORD, void*) MKAPI_DEFAULT(GeneralOperation)
    virtual BOOL GetADFStatusEx(ADFSTATUSEX*) MKAPI_DEFAULT(GetADFStatusEx)
    virtual BOOL ReadADFSensor(DWORD, DWORD*) MKAPI_DEFAULT(ReadADFSensor)
    virtual BOOL CheckSDRAM(DWORD*) MKAPI_DEFAULT(CheckSDRAM)
    virtual BOOL CheckNVM(DWORD*) MKAPI_DEFAULT(CheckNVM)
    virtual BOOL ControlLED(MULTIFEED_STATE*) MKAPI_DEFAULT(ControlLED)
    virtual BOOL ControlLED(JAM_STATE*) MKAPI_DEFAULT(ControlLED)
    virtual BOOL ControlLED(DWORD*) MKAPI_DEFAULT(ControlLED)
    virtual BOOL ReadRotary(DWORD*) MKAPI_DEFAULT(ReadRotary)
    virtual BOOL ReadButton(DWORD*, DWORD, DWORD, DWORD*) MKAPI_DEFAULT(ReadButton)
    virtual BOOL BlinkLED(DWORD, DWORD) MKAPI_DEFAULT(BlinkLED)
    virtual BOOL GetUSBHandleValid(BYTE*) MKAPI_DEFAULT(GetUSBHandleValid)
    virtual BOOL Init(const DEVICE_IDENTITY*, GLOBAL_INFORMATION*, BOOL) MKAPI_DEFAULT(Init)
    virtual ~MKAPI_Driver_Interface() {}

protected:
    BOOL NotImplemented(const char* pszText) {
        SetError(ErrPair::kNotImplemented, kIntNotImplemented, pszText);
        return FALSE;
    }
};
#undef MKAPI_DEFAULT

// The conversion request of one ScaleGrayToLineartCopy call.
struct SCALE_REQUEST {
    DWORD dwHWXRes, dwHWYRes;
    DWORD dwHWPixels, dwHWLines;
    DWORD dwInputKind;  // 1 gray, 2 colour
    const BYTE* pbyBuffer;  // the look-behind line lies just before it
    DWORD dwBufferSize, dwAvailable;
    DWORD dwFirstLine;
    BOOL bDataEnd;  // the page's engine data has ended: no line follows the buffered ones
    BYTE* pbyLineBuffer;
    DWORD dwXRes, dwYRes;
    DWORD dwOutPixels, dwOutLines;
    DWORD dwOutputKind;  // 0 1-bit, 1 8-bit, 2 24-bit
    DWORD dwBitMethod;   // 0 threshold, 1 halftone, 2 error diffusion
    DWORD dwHalftonePattern;
    int16_t* pErrorRow[2];
    BYTE* pbyOutput;
    DWORD dwRequested, dwDelivered;
    DWORD dwStartLine;
};

// Line-art conversion and scaling used by extended reads.
BOOL CheckResolution(DWORD dwX, DWORD dwY);
DWORD PickResolution(DWORD dwValue, const DWORD* pList, DWORD dwCount);
BOOL ScaleGrayToLineartCopy(const SCALE_REQUEST* p, DWORD* pdwProduced, BOOL* pbNeedReload);
void ThresholdLine(const BYTE* pbyLine, BYTE* pbyOut, DWORD dwPixels);
void HalftoneLine(const BYTE* pbyLine, BYTE* pbyOut, DWORD dwPixels, const BYTE* pbyDitherRow);
void ErrorDiffusionLine(const BYTE* pbyLine, BYTE* pbyOut, DWORD dwPixels, int16_t* pCurrent, int16_t* pNext);
const BYTE* DitherRow(DWORD dwPattern, DWORD dwLine);

struct TUNE_RECORD {
    WORD wDirection;
    WORD wLines;
    BYTE byPortion;
};

class MKAPI_Driver : public MKAPI_Driver_Interface {
public:
    MKAPI_Driver();
    ~MKAPI_Driver() override;
    // The device path a service process registers as its default device.
    static BOOL FindFirstScanner(char szDevicePath[DEVICE_PATH_LENGTH]) {
        return MAINBOARD_VU50::FindFirstScanner(szDevicePath);
    }

    BOOL InitializeDriver() override;
    BOOL InitializeScanner() override { return TRUE; }
    BOOL SetGammaTable(BYTE* GammaTable, BYTE Color, WORD Size) override;
    BOOL SetSkewDetectParam(SKEW_PARAM* pParam) override;
    BOOL GetScannerAbility(LPSCANNERABILITY pAbility) override;
    BOOL GetScannerAbilityEx(LPSCANNERABILITYEX pAbilityEx) override;
    BOOL ReadNVMData(LPNVMDATA pNvmData) override;
    BOOL WriteNVMData(LPNVMDATA pNvmData) override;
    BOOL SetScanParameter(LPSCANPARAMETER pParameter) override;
    BOOL ReadScan(BYTE* pStatus, BYTE* pBuffer, DWORD Count) override;
    BOOL ReadScanEx(IO_STATUS* pIO_Status) override;
    BOOL StartScanJob() override;
    BOOL StartScan() override;
    BOOL StopScan() override;
    BOOL EndScanJob() override;
    BOOL TerminateDriver() override;
    BOOL GetEOPStatus() override { return TRUE; }
    BOOL SetNVRAMValue(void* pBuffer, DWORD dwBufferSize, WORD wTag) override;
    BOOL InitializeNVM(LPInitNVMData pNvmData) override;
    BOOL TestNVM() override;
    BOOL GetLightStatus(BYTE* pStatus) override;
    BOOL GetEOPStatusEx(LPBYTE) override { return TRUE; }
    BOOL SlowDownScanSpeed() override { return TRUE; }
    BOOL SpeedUpScanSpeed() override { return TRUE; }
    BOOL SetSpeedMode(BYTE) override { return TRUE; }
    BOOL DoCalibration(BYTE, BYTE, BYTE) override { return TRUE; }
    BOOL DetectOtherAccessories(BYTE*, WORD) override { return TRUE; }
    BOOL SetPowerSaveTime(WORD) override { return TRUE; }
    BOOL SendPowerOffTime(WORD Time) override;
    BOOL FlatbedTransLightSwitch(BYTE) override { return TRUE; }
    BOOL ResetPushButton() override { return TRUE; }
    BOOL CheckPushButton(WORD*) override { return TRUE; }
    BOOL LampOn() override { return TRUE; }
    BOOL LampOff() override { return TRUE; }
    BOOL TuneScanLength(WORD wDirection, WORD wLines, BYTE byPortion) override;
    BOOL ReadPushButton(LPREADBUTTONINDEX pBtnIndex) override;
    BOOL InitialButton(LPBUTTONINFO) override { return TRUE; }
    BOOL GetADFStatus(BYTE* pStatus) override;
    BOOL SetColorMatrix(LPCOLORMATRIX) override { return TRUE; }
    BOOL ResetScanner(LPSCANPARAMETER) override { return TRUE; }
    BOOL DoPaperFeed() override { return TRUE; }
    void DoCancel() override;
    BOOL SendEdgeData(LPLeadingSizeEdgeData pEdgeData, BYTE ScanMethod) override;
    BOOL SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* pMemberData, DWORD, void*) override;
    BOOL SendLineData(BYTE* pData, BYTE byChannel, WORD PixelNum, BYTE ScanMethod, WORD wOffset,
                      BYTE byTarget) override;
    BOOL GetBackgroundRaster(BYTE* pBuffer, DWORD dwLength) override;
    BOOL IsCalibrationDataFileExist(LPBYTE pExist) override;
    BOOL ResetCalibrationData(LPWORD Job_Sum) override;
    BOOL DoCalibrationData() override;
    BOOL CheckAndPreLoadPaper(uint32_t* pdwFlags, DWORD bFeed) override;
    BOOL GetDevInfo(DEVICE_INFO* pInfo) override;
    BOOL GeneralOperation(BYTE byOperation, WORD wItem, BYTE byDataType, WORD wDataCount, void* pBuffer) override;
    BOOL GetADFStatusEx(ADFSTATUSEX* pStatus) override;
    BOOL ReadADFSensor(DWORD dwSensor, DWORD* pdwValue) override;
    BOOL CheckSDRAM(DWORD* pdwResult) override;
    BOOL CheckNVM(DWORD* pdwResult) override;
    BOOL ControlLED(MULTIFEED_STATE* pState) override;
    BOOL ControlLED(JAM_STATE* pState) override;
    BOOL ControlLED(DWORD* pdwCover) override;
    BOOL ReadRotary(DWORD* pdwPosition) override;
    BOOL ReadButton(DWORD* pdwState, DWORD dwButton, DWORD dwPhase, DWORD* pdwRotary) override;
    BOOL BlinkLED(DWORD dwState, DWORD dwBlink) override;
    BOOL GetUSBHandleValid(BYTE* pValid) override;
    BOOL Init(const DEVICE_IDENTITY* pIdentity, GLOBAL_INFORMATION* pGI, BOOL bCreator) override;

    // Used by the status thread; not slots.
    BOOL ReadInputState(INPUT_STATE* pState);
    BOOL ReadPowerOffSetting(POWER_OFF_SETTING* pSetting);
    BOOL PowerOff();

    MAINBOARD_VU50* GetEngine() const { return m_pMainBoard_VU50.get(); }
    // Ends the page of a job whose process died mid-page, as an aborted page
    // ends: the controller stops scanning (else the next feed would start a
    // scan) and paper left at the sensor is reported as a jam.
    BOOL EndAbandonedPage();
    // After a system suspend: the controller is set up again as at the
    // device's creation, and a sheet the interrupted page left at the paper
    // sensor is reported as a jam.
    BOOL RestartAfterSuspend();
    // The note, kept across processes, of a sheet a page moved that may lie
    // in the path out of the sensors' sight (see PaperPathRecord).
    PaperPathRecord::State PaperLeftInPath();
    void NotePaperLeftInPath(PaperPathRecord::State state);

private:
    BOOL EngineFailed() {
        CopyErrorFrom(*m_pMainBoard_VU50);
        return FALSE;
    }
    BOOL PageFailed() {
        m_bPageError = 1;
        return FALSE;
    }
    BOOL LoadCalibrationDataFileFromNVM();
    BOOL SaveCalibrationDataFileToNVM();
    // The per-page correction set-up and its steps, in the order they run.
    BOOL PreparePage();
    struct TONE_TABLES {
        BYTE table[2][3][256];  // side slot, channel slot
    };
    DWORD PageSideSlots() const;
    BOOL LoadShadingReference(CALIBRATION_RECORD** ppRecord);
    void SetShadingConstants(SHADING_CONSTANTS* k) const;
    void SelectToneTables(TONE_TABLES* pTone) const;
    BOOL ApplyPreGamma(SHADING_CONSTANTS* k, TONE_TABLES* pTone);
    BOOL ApplyLineChannelFactors(SHADING_CONSTANTS* k);
    BOOL ReadSkewBackground(const CALIBRATION_RECORD& record, const SHADING_CONSTANTS& k, const TONE_TABLES& tone,
                            std::unique_ptr<BYTE[]> pBackground[2]);
    BOOL LoadPageIntoEngine(const SHADING_CONSTANTS& k, const TONE_TABLES& tone);
    void SetBackgroundFill(const SHADING_CONSTANTS& k, const TONE_TABLES& tone);
    BOOL PrepareReadBuffers();
    void FreeLineBuffers();
    // Turns a sheet that the last eject took to the paper sensor back into
    // the tray at the end of a job; best effort.
    void ReturnStagedSheet();
    void FillBackground(BYTE* pBuffer, DWORD dwCount) const;
    BOOL ReadScanExBody(IO_STATUS* pIO_Status);
    BOOL WriteSerialBlock(const char* pszSN, const char* pszErrorText);
    void RecordJamIfPaperAtSensor();
    void RecordJamIfPaperLeftInPath();
    // The status thread's pre-load step, run for the job's own first ask for
    // paper with the status block's flags.
    BOOL LookAtFrontSlotForJob();
    BOOL IsDuplexBackSide() const { return m_ScanParameter.ScanMethod == 4 && (m_dwPageCounter & 1); }

    GLOBAL_INFORMATION* m_pGLOBAL_INFORMATION;
    SCANNERABILITY m_ScannerAbility;
    SCANNERABILITYEX m_ScannerAbilityEx;
    SCANPARAMETER m_ScanParameter;  // only the first 69 bytes are ever set
    BYTE m_GammaTable[2][4][256];
    std::unique_ptr<MAINBOARD_VU50> m_pMainBoard_VU50;
    DWORD m_dwInputSource;
    VU50_SCANPARAMETER m_VU50_ScanParameter;
    DWORD m_ScanWindow[4];
    SIDE_OFFSET m_SideOffset[2];
    SKEW_PARAM m_SkewParam;
    BYTE m_bPowerOffSupported;
    WORD m_wPowerOffTime;
    DWORD m_bNeedConversion;
    DWORD m_dwAppBytesPerLine, m_dwDriverBitsPerPixel, m_dwDriverBytesPerLine;
    BYTE m_BackgroundFill[2][3];
    DWORD m_dwBufferSize;
    // The engine-data buffer, behind a look-behind line when the data is
    // converted; the two pointers below look into it.
    std::unique_ptr<BYTE[]> m_pbyDataStorage;
    BYTE* m_pbyKeepLastLine;
    BYTE* m_pbyBuffer;
    std::unique_ptr<BYTE[]> m_pbyLineBuffer;
    std::unique_ptr<int16_t[]> m_pErrorDiffusion[2];
    DWORD m_dwAppScanRegionSize, m_dwDriverScanRegionSize;
    DWORD m_dwApp_TotalReadSize, m_dwDriverTotalReadSize;
    DWORD m_dwBufferedBytes, m_dwBufferPos;
    DWORD m_bEngineDataEnd, m_bPageDone, m_bReadScanPageEnded;
    DWORD m_dwPageCounter;
    DWORD m_bCancel;
    std::unique_ptr<CalibrationDataFile> m_pCalibrationDataFile;
    WORD m_wCalibrationDoCount;
    CalibrationParameter m_CalibrationKeys[20];
    DWORD m_dwCalibrationKeyIndex, m_dwCalibrationKeyCount;
    DWORD m_dwPageInputSource;
    DWORD m_bPageScanRunning, m_bScanJobOpen, m_bPageError;
    // The page failed because the sheet went in skewed: the paper moved as
    // it should, so the sheet is carried out and the one staged behind it
    // goes back to the tray.
    DWORD m_bPageSkewed = 0;
    DWORD m_dwEjectTick, m_bEjectPending;
    DWORD m_dwEngineConstant[2];
    DWORD m_bReadScanUsed, m_bReadScanExUsed, m_dwReadScanTotal, m_dwReadScanExTotal;
    DWORD m_bCaptureSettings, m_bBackgroundMode;
    SCANPARAMETER m_SavedScanParameter;
    BYTE m_SavedGammaTable[2][4][256];
    TUNE_RECORD m_SavedTuneScanLength[4];
    DWORD m_JobCounters[7];
    DWORD m_bPaperLatched;
    DWORD m_bInBatchScanFlow, m_bInPageScanFlow;
    DWORD m_bMultiFeedAndNeedContinue;
    DWORD m_dwLastInternalCode;
    DWORD m_dwChunkBytes;  // engine bytes the buffer received last
};
