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

DLLAPI BOOL WINAPI InitializeScanner(void) {
    const BOOL ret = ExtInitializeScanner(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetScannerAbility(LPSCANNERABILITY pAbility) {
    const BOOL ret = ExtGetScannerAbility(g_hDefaultDevice, pAbility);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetScannerAbilityEx(LPSCANNERABILITYEX pAbilityEx) {
    const BOOL ret = ExtGetScannerAbilityEx(g_hDefaultDevice, pAbilityEx);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetScanParameter(LPSCANPARAMETER pParameter) {
    const BOOL ret = ExtSetScanParameter(g_hDefaultDevice, pParameter);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetGammaTable(BYTE* GammaTable, DWORD Color, DWORD Size) {
    const BOOL ret = ExtSetGammaTable(g_hDefaultDevice, GammaTable, Color, Size);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI DWORD WINAPI TuneScanLength(DWORD wDirection, DWORD wLines, DWORD byPortion) {
    const DWORD ret = ExtTuneScanLength(g_hDefaultDevice, wDirection, wLines, byPortion);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI TruncateScanLength(DWORD scanLines) {
    const BOOL ret = ExtTruncateScanLength(g_hDefaultDevice, scanLines);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetADFStatus(BYTE* pStatus) {
    if (!RefreshDefaultDevice()) return FALSE;
    const BOOL ret = ExtGetADFStatus(g_hDefaultDevice, pStatus);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI StartScanJob(void) {
    if (!RefreshDefaultDevice()) return FALSE;
    const BOOL ret = ExtStartScanJob(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI EndScanJob(void) {
    const BOOL ret = ExtEndScanJob(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI StartScan(void) {
    const BOOL ret = ExtStartScan(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI StopScan(void) {
    const BOOL ret = ExtStopScan(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ReadScan(BYTE* pStatus, BYTE* pBuffer, DWORD Count) {
    const BOOL ret = ExtReadScan(g_hDefaultDevice, pStatus, pBuffer, Count);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ReadScanEx(IO_STATUS* IO_Status) {
    const BOOL ret = ExtReadScanEx(g_hDefaultDevice, IO_Status);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI InitializeNVM(LPInitNVMData pNvmData) {
    const BOOL ret = ExtInitializeNVM(g_hDefaultDevice, pNvmData);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI TestNVM(void) {
    const BOOL ret = ExtTestNVM(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ReadNVMData(LPNVMDATA pNvmData) {
    const BOOL ret = ExtReadNVMData(g_hDefaultDevice, pNvmData);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI WriteNVMData(LPNVMDATA pNvmData) {
    const BOOL ret = ExtWriteNVMData(g_hDefaultDevice, pNvmData);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ResetPushButton(void) {
    const BOOL ret = ExtResetPushButton(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ReadPushButton(LPREADBUTTONINDEX pBtnIndex) {
    const BOOL ret = ExtReadPushButton(g_hDefaultDevice, pBtnIndex);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI CheckPushButton(WORD* model) {
    const BOOL ret = ExtCheckPushButton(g_hDefaultDevice, model);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI InitialButton(LPBUTTONINFO pBtnInfo) {
    const BOOL ret = ExtInitialButton(g_hDefaultDevice, pBtnInfo);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI void WINAPI DoCancel(void) {
    ExtDoCancel(g_hDefaultDevice);
}
DLLAPI BOOL WINAPI GetBackgroundRaster(BYTE* pBuffer, DWORD dwLength) {
    const BOOL ret = ExtGetBackgroundRaster(g_hDefaultDevice, pBuffer, dwLength);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI IsCalibrationDataFileExist(LPBYTE pExist) {
    const BOOL ret = ExtIsCalibrationDataFileExist(g_hDefaultDevice, pExist);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ResetCalibrationData(LPWORD Job_Sum) {
    const BOOL ret = ExtResetCalibrationData(g_hDefaultDevice, Job_Sum);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI DoCalibrationData(void) {
    const BOOL ret = ExtDoCalibrationData(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetNVRAMValue(void* pBuffer, DWORD dwBufferSize, DWORD wTag) {
    const BOOL ret = ExtSetNVRAMValue(g_hDefaultDevice, pBuffer, dwBufferSize, wTag);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GeneralOperation(DWORD byOperation, DWORD wItem, DWORD dwDataType, DWORD wDataCount, void* pBuffer) {
    const BOOL ret = ExtGeneralOperation(g_hDefaultDevice, byOperation, wItem, dwDataType, wDataCount, pBuffer);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI DetectOtherAccessories(BYTE* result, DWORD size) {
    const BOOL ret = ExtDetectOtherAccessories(g_hDefaultDevice, result, size);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetColorMatrix(LPCOLORMATRIX pMatrix) {
    const BOOL ret = ExtSetColorMatrix(g_hDefaultDevice, pMatrix);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI FlatbedTransLightSwitch(DWORD Mode) {
    const BOOL ret = ExtFlatbedTransLightSwitch(g_hDefaultDevice, Mode);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetPowerSaveTime(DWORD Delay) {
    const BOOL ret = ExtSetPowerSaveTime(g_hDefaultDevice, Delay);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI DWORD WINAPI SwitchStrip(DWORD wStripColor) {
    const DWORD ret = ExtSwitchStrip(g_hDefaultDevice, wStripColor);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI DoPaperFeed(void) {
    const BOOL ret = ExtDoPaperFeed(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI LampOn(void) {
    const BOOL ret = ExtLampOn(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI LampOff(void) {
    const BOOL ret = ExtLampOff(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetEOPStatus(void) {
    const BOOL ret = ExtGetEOPStatus(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetEOPStatusEx(LPBYTE pStatusEx) {
    const BOOL ret = ExtGetEOPStatusEx(g_hDefaultDevice, pStatusEx);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetPrintPortMode(DWORD Mode) {
    const BOOL ret = ExtSetPrintPortMode(g_hDefaultDevice, Mode);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI DoCalibration(DWORD Type, DWORD Mode, DWORD Bits) {
    const BOOL ret = ExtDoCalibration(g_hDefaultDevice, Type, Mode, Bits);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetSpeedMode(DWORD Mode) {
    const BOOL ret = ExtSetSpeedMode(g_hDefaultDevice, Mode);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI ResetScanner(LPSCANPARAMETER pParam) {
    const BOOL ret = ExtResetScanner(g_hDefaultDevice, pParam);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetLightStatus(BYTE* pstatus) {
    const BOOL ret = ExtGetLightStatus(g_hDefaultDevice, pstatus);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SendEdgeData(LPLeadingSizeEdgeData pEdgeData, DWORD ScanMethod) {
    const BOOL ret = ExtSendEdgeData(g_hDefaultDevice, pEdgeData, ScanMethod);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* pMemberData, DWORD dwReserved, void* pReserved) {
    const BOOL ret = ExtSetMemberOfStructure(g_hDefaultDevice, enuStructureTag, enuMemberTag, pMemberData, dwReserved, pReserved);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SpeedUpScanSpeed(void) {
    const BOOL ret = ExtSpeedUpScanSpeed(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SlowDownScanSpeed(void) {
    const BOOL ret = ExtSlowDownScanSpeed(g_hDefaultDevice);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SendLineData(BYTE* pData, DWORD byChannel, DWORD PixelNum, DWORD ScanMethod, DWORD wOffset, DWORD byTarget) {
    const BOOL ret = ExtSendLineData(g_hDefaultDevice, pData, byChannel, PixelNum, ScanMethod, wOffset, byTarget);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI GetADFStatusEx(ADFSTATUSEX* status) {
    const BOOL ret = ExtGetADFStatusEx(g_hDefaultDevice, status);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SetSkewDetectParam(SKEW_PARAM* pParam) {
    const BOOL ret = ExtSetSkewDetectParam(g_hDefaultDevice, pParam);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
DLLAPI BOOL WINAPI SendPowerOffTime(DWORD Time) {
    const BOOL ret = ExtSendPowerOffTime(g_hDefaultDevice, Time);
    if (!ret) CopyThreadErrorToProcess();
    return ret;
}
