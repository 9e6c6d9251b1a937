// The plain twins: each runs its handle export on the process's default
// device and keeps a failure's pair in the process-wide variables.
#include "export_frame.h"

DLLAPI BOOL WINAPI ExtInitializeScanner(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtGetScannerAbility(HMEKDEVICE, LPSCANNERABILITY);
DLLAPI BOOL WINAPI ExtGetScannerAbilityEx(HMEKDEVICE, LPSCANNERABILITYEX);
DLLAPI BOOL WINAPI ExtSetScanParameter(HMEKDEVICE, LPSCANPARAMETER);
DLLAPI BOOL WINAPI ExtSetGammaTable(HMEKDEVICE, BYTE*, DWORD, DWORD);
DLLAPI DWORD WINAPI ExtTuneScanLength(HMEKDEVICE, DWORD, DWORD, DWORD);
DLLAPI BOOL WINAPI ExtTruncateScanLength(HMEKDEVICE, DWORD);
DLLAPI BOOL WINAPI ExtGetADFStatus(HMEKDEVICE, BYTE*);
DLLAPI BOOL WINAPI ExtStartScanJob(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtEndScanJob(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtStartScan(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtStopScan(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtReadScan(HMEKDEVICE, BYTE*, BYTE*, DWORD);
DLLAPI BOOL WINAPI ExtReadScanEx(HMEKDEVICE, IO_STATUS*);
DLLAPI BOOL WINAPI ExtInitializeNVM(HMEKDEVICE, LPInitNVMData);
DLLAPI BOOL WINAPI ExtTestNVM(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtReadNVMData(HMEKDEVICE, LPNVMDATA);
DLLAPI BOOL WINAPI ExtWriteNVMData(HMEKDEVICE, LPNVMDATA);
DLLAPI BOOL WINAPI ExtResetPushButton(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtReadPushButton(HMEKDEVICE, LPREADBUTTONINDEX);
DLLAPI BOOL WINAPI ExtCheckPushButton(HMEKDEVICE, WORD*);
DLLAPI BOOL WINAPI ExtInitialButton(HMEKDEVICE, LPBUTTONINFO);
DLLAPI void WINAPI ExtDoCancel(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtGetBackgroundRaster(HMEKDEVICE, BYTE*, DWORD);
DLLAPI BOOL WINAPI ExtIsCalibrationDataFileExist(HMEKDEVICE, LPBYTE);
DLLAPI BOOL WINAPI ExtResetCalibrationData(HMEKDEVICE, LPWORD);
DLLAPI BOOL WINAPI ExtDoCalibrationData(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtSetNVRAMValue(HMEKDEVICE, void*, DWORD, DWORD);
DLLAPI BOOL WINAPI ExtGeneralOperation(HMEKDEVICE, DWORD, DWORD, DWORD, DWORD, void*);
DLLAPI BOOL WINAPI ExtDetectOtherAccessories(HMEKDEVICE, BYTE*, DWORD);
DLLAPI BOOL WINAPI ExtSetColorMatrix(HMEKDEVICE, LPCOLORMATRIX);
DLLAPI BOOL WINAPI ExtFlatbedTransLightSwitch(HMEKDEVICE, DWORD);
DLLAPI BOOL WINAPI ExtSetPowerSaveTime(HMEKDEVICE, DWORD);
DLLAPI DWORD WINAPI ExtSwitchStrip(HMEKDEVICE, DWORD);
DLLAPI BOOL WINAPI ExtDoPaperFeed(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtLampOn(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtLampOff(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtGetEOPStatus(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtGetEOPStatusEx(HMEKDEVICE, LPBYTE);
DLLAPI BOOL WINAPI ExtSetPrintPortMode(HMEKDEVICE, DWORD);
DLLAPI BOOL WINAPI ExtDoCalibration(HMEKDEVICE, DWORD, DWORD, DWORD);
DLLAPI BOOL WINAPI ExtSetSpeedMode(HMEKDEVICE, DWORD);
DLLAPI BOOL WINAPI ExtResetScanner(HMEKDEVICE, LPSCANPARAMETER);
DLLAPI BOOL WINAPI ExtGetLightStatus(HMEKDEVICE, BYTE*);
DLLAPI BOOL WINAPI ExtSendEdgeData(HMEKDEVICE, LPLeadingSizeEdgeData, DWORD);
DLLAPI BOOL WINAPI ExtSetMemberOfStructure(HMEKDEVICE, DWORD, DWORD, void*, DWORD, void*);
DLLAPI BOOL WINAPI ExtSpeedUpScanSpeed(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtSlowDownScanSpeed(HMEKDEVICE);
DLLAPI BOOL WINAPI ExtSendLineData(HMEKDEVICE, BYTE*, DWORD, DWORD, DWORD, DWORD, DWORD);
DLLAPI BOOL WINAPI ExtGetADFStatusEx(HMEKDEVICE, ADFSTATUSEX*);
DLLAPI BOOL WINAPI ExtSetSkewDetectParam(HMEKDEVICE, SKEW_PARAM*);
DLLAPI BOOL WINAPI ExtSendPowerOffTime(HMEKDEVICE, DWORD);

using namespace engine_export;

namespace {
// The plain twins act on the driver's current device and keep the error pair
// of a failure for the whole process.
template <class Ext, class... Args>
auto OnDefaultDevice(Ext ext, Args... args) {
    const auto ret = ext(g_hDefaultDevice, args...);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
}  // namespace

DLLAPI BOOL WINAPI InitializeScanner(void) {
    return OnDefaultDevice(ExtInitializeScanner);
}
DLLAPI BOOL WINAPI GetScannerAbility(LPSCANNERABILITY pAbility) {
    return OnDefaultDevice(ExtGetScannerAbility, pAbility);
}
DLLAPI BOOL WINAPI GetScannerAbilityEx(LPSCANNERABILITYEX pAbilityEx) {
    return OnDefaultDevice(ExtGetScannerAbilityEx, pAbilityEx);
}
DLLAPI BOOL WINAPI SetScanParameter(LPSCANPARAMETER pParameter) {
    return OnDefaultDevice(ExtSetScanParameter, pParameter);
}
DLLAPI BOOL WINAPI SetGammaTable(BYTE* GammaTable, DWORD Color, DWORD Size) {
    return OnDefaultDevice(ExtSetGammaTable, GammaTable, Color, Size);
}
DLLAPI DWORD WINAPI TuneScanLength(DWORD wDirection, DWORD wLines, DWORD byPortion) {
    return OnDefaultDevice(ExtTuneScanLength, wDirection, wLines, byPortion);
}
DLLAPI BOOL WINAPI TruncateScanLength(DWORD scanLines) {
    return OnDefaultDevice(ExtTruncateScanLength, scanLines);
}
DLLAPI BOOL WINAPI GetADFStatus(BYTE* pStatus) {
    if (!RefreshDefaultDevice()) return FALSE;
    return OnDefaultDevice(ExtGetADFStatus, pStatus);
}
DLLAPI BOOL WINAPI StartScanJob(void) {
    if (!RefreshDefaultDevice()) return FALSE;
    return OnDefaultDevice(ExtStartScanJob);
}
DLLAPI BOOL WINAPI EndScanJob(void) {
    return OnDefaultDevice(ExtEndScanJob);
}
DLLAPI BOOL WINAPI StartScan(void) {
    return OnDefaultDevice(ExtStartScan);
}
DLLAPI BOOL WINAPI StopScan(void) {
    return OnDefaultDevice(ExtStopScan);
}
DLLAPI BOOL WINAPI ReadScan(BYTE* pStatus, BYTE* pBuffer, DWORD Count) {
    return OnDefaultDevice(ExtReadScan, pStatus, pBuffer, Count);
}
DLLAPI BOOL WINAPI ReadScanEx(IO_STATUS* IO_Status) {
    return OnDefaultDevice(ExtReadScanEx, IO_Status);
}
DLLAPI BOOL WINAPI InitializeNVM(LPInitNVMData pNvmData) {
    return OnDefaultDevice(ExtInitializeNVM, pNvmData);
}
DLLAPI BOOL WINAPI TestNVM(void) {
    return OnDefaultDevice(ExtTestNVM);
}
DLLAPI BOOL WINAPI ReadNVMData(LPNVMDATA pNvmData) {
    return OnDefaultDevice(ExtReadNVMData, pNvmData);
}
DLLAPI BOOL WINAPI WriteNVMData(LPNVMDATA pNvmData) {
    return OnDefaultDevice(ExtWriteNVMData, pNvmData);
}
DLLAPI BOOL WINAPI ResetPushButton(void) {
    return OnDefaultDevice(ExtResetPushButton);
}
DLLAPI BOOL WINAPI ReadPushButton(LPREADBUTTONINDEX pBtnIndex) {
    return OnDefaultDevice(ExtReadPushButton, pBtnIndex);
}
DLLAPI BOOL WINAPI CheckPushButton(WORD* model) {
    return OnDefaultDevice(ExtCheckPushButton, model);
}
DLLAPI BOOL WINAPI InitialButton(LPBUTTONINFO pBtnInfo) {
    return OnDefaultDevice(ExtInitialButton, pBtnInfo);
}
DLLAPI void WINAPI DoCancel(void) {
    ExtDoCancel(g_hDefaultDevice);
}
DLLAPI BOOL WINAPI GetBackgroundRaster(BYTE* pBuffer, DWORD dwLength) {
    return OnDefaultDevice(ExtGetBackgroundRaster, pBuffer, dwLength);
}
DLLAPI BOOL WINAPI IsCalibrationDataFileExist(LPBYTE pExist) {
    return OnDefaultDevice(ExtIsCalibrationDataFileExist, pExist);
}
DLLAPI BOOL WINAPI ResetCalibrationData(LPWORD Job_Sum) {
    return OnDefaultDevice(ExtResetCalibrationData, Job_Sum);
}
DLLAPI BOOL WINAPI DoCalibrationData(void) {
    return OnDefaultDevice(ExtDoCalibrationData);
}
DLLAPI BOOL WINAPI SetNVRAMValue(void* pBuffer, DWORD dwBufferSize, DWORD wTag) {
    return OnDefaultDevice(ExtSetNVRAMValue, pBuffer, dwBufferSize, wTag);
}
DLLAPI BOOL WINAPI GeneralOperation(DWORD byOperation, DWORD wItem, DWORD dwDataType, DWORD wDataCount, void* pBuffer) {
    return OnDefaultDevice(ExtGeneralOperation, byOperation, wItem, dwDataType, wDataCount, pBuffer);
}
DLLAPI BOOL WINAPI DetectOtherAccessories(BYTE* result, DWORD size) {
    return OnDefaultDevice(ExtDetectOtherAccessories, result, size);
}
DLLAPI BOOL WINAPI SetColorMatrix(LPCOLORMATRIX pMatrix) {
    return OnDefaultDevice(ExtSetColorMatrix, pMatrix);
}
DLLAPI BOOL WINAPI FlatbedTransLightSwitch(DWORD Mode) {
    return OnDefaultDevice(ExtFlatbedTransLightSwitch, Mode);
}
DLLAPI BOOL WINAPI SetPowerSaveTime(DWORD Delay) {
    return OnDefaultDevice(ExtSetPowerSaveTime, Delay);
}
DLLAPI DWORD WINAPI SwitchStrip(DWORD wStripColor) {
    return OnDefaultDevice(ExtSwitchStrip, wStripColor);
}
DLLAPI BOOL WINAPI DoPaperFeed(void) {
    return OnDefaultDevice(ExtDoPaperFeed);
}
DLLAPI BOOL WINAPI LampOn(void) {
    return OnDefaultDevice(ExtLampOn);
}
DLLAPI BOOL WINAPI LampOff(void) {
    return OnDefaultDevice(ExtLampOff);
}
DLLAPI BOOL WINAPI GetEOPStatus(void) {
    return OnDefaultDevice(ExtGetEOPStatus);
}
DLLAPI BOOL WINAPI GetEOPStatusEx(LPBYTE pStatusEx) {
    return OnDefaultDevice(ExtGetEOPStatusEx, pStatusEx);
}
DLLAPI BOOL WINAPI SetPrintPortMode(DWORD Mode) {
    return OnDefaultDevice(ExtSetPrintPortMode, Mode);
}
DLLAPI BOOL WINAPI DoCalibration(DWORD Type, DWORD Mode, DWORD Bits) {
    return OnDefaultDevice(ExtDoCalibration, Type, Mode, Bits);
}
DLLAPI BOOL WINAPI SetSpeedMode(DWORD Mode) {
    return OnDefaultDevice(ExtSetSpeedMode, Mode);
}
DLLAPI BOOL WINAPI ResetScanner(LPSCANPARAMETER pParam) {
    return OnDefaultDevice(ExtResetScanner, pParam);
}
DLLAPI BOOL WINAPI GetLightStatus(BYTE* pstatus) {
    return OnDefaultDevice(ExtGetLightStatus, pstatus);
}
DLLAPI BOOL WINAPI SendEdgeData(LPLeadingSizeEdgeData pEdgeData, DWORD ScanMethod) {
    return OnDefaultDevice(ExtSendEdgeData, pEdgeData, ScanMethod);
}
DLLAPI BOOL WINAPI SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* pMemberData, DWORD dwReserved, void* pReserved) {
    return OnDefaultDevice(ExtSetMemberOfStructure, enuStructureTag, enuMemberTag, pMemberData, dwReserved, pReserved);
}
DLLAPI BOOL WINAPI SpeedUpScanSpeed(void) {
    return OnDefaultDevice(ExtSpeedUpScanSpeed);
}
DLLAPI BOOL WINAPI SlowDownScanSpeed(void) {
    return OnDefaultDevice(ExtSlowDownScanSpeed);
}
DLLAPI BOOL WINAPI SendLineData(BYTE* pData, DWORD byChannel, DWORD PixelNum, DWORD ScanMethod, DWORD wOffset, DWORD byTarget) {
    return OnDefaultDevice(ExtSendLineData, pData, byChannel, PixelNum, ScanMethod, wOffset, byTarget);
}
DLLAPI BOOL WINAPI GetADFStatusEx(ADFSTATUSEX* status) {
    return OnDefaultDevice(ExtGetADFStatusEx, status);
}
DLLAPI BOOL WINAPI SetSkewDetectParam(SKEW_PARAM* pParam) {
    return OnDefaultDevice(ExtSetSkewDetectParam, pParam);
}
DLLAPI BOOL WINAPI SendPowerOffTime(DWORD Time) {
    return OnDefaultDevice(ExtSendPowerOffTime, Time);
}
