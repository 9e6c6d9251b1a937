// The plain twins: each runs its handle export on the process's default
// device and keeps a failure's pair in the process-wide variables.
#include "PX4820.h"
#include "export_frame.h"

using namespace engine_export;

namespace {
// The plain twins act on the driver's current device and keep the error pair
// of a failure for the whole process.
template <class Ext, class... Args>
auto OnDefaultDevice(Ext ext, Args... args) {
    // The default handle is read anew on each call, so a twin follows a device that was replaced
    // since the last one. The handle goes in front of the arguments, and the result keeps the type
    // of the handle export, BOOL or DWORD.
    const auto ret = ext(g_hDefaultDevice, args...);
    // Runs on the thread that made the call, where the failure's pair was just stored; any
    // clean-up of page and job has already put the original pair back. Success leaves the
    // process-wide pair as it was.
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
// A DWORD result is judged like a BOOL: 0 counts as failure and updates the process-wide pair.
DLLAPI DWORD WINAPI TuneScanLength(DWORD wDirection, DWORD wLines, DWORD byPortion) {
    return OnDefaultDevice(ExtTuneScanLength, wDirection, wLines, byPortion);
}
DLLAPI BOOL WINAPI TruncateScanLength(DWORD scanLines) {
    return OnDefaultDevice(ExtTruncateScanLength, scanLines);
}
// One of two twins that refresh the default device first; StartScanJob is the other. If the
// refresh fails, the handle export is not called and no pair is copied here.
DLLAPI BOOL WINAPI GetADFStatus(BYTE* pStatus) {
    if (!RefreshDefaultDevice()) return FALSE;
    return OnDefaultDevice(ExtGetADFStatus, pStatus);
}
// Refreshed before the job opens, because the job's flags live in the slot of whichever device is
// the default at that moment.
DLLAPI BOOL WINAPI StartScanJob(void) {
    if (!RefreshDefaultDevice()) return FALSE;
    return OnDefaultDevice(ExtStartScanJob);
}
// Does not refresh: it has to reach the slot where the job was opened. On a different slot the job
// flag would be 0, and the call would return TRUE without ending anything.
DLLAPI BOOL WINAPI EndScanJob(void) {
    return OnDefaultDevice(ExtEndScanJob);
}
DLLAPI BOOL WINAPI StartScan(void) {
    return OnDefaultDevice(ExtStartScan);
}
DLLAPI BOOL WINAPI StopScan(void) {
    return OnDefaultDevice(ExtStopScan);
}
// After a failure other than a double feed that can be continued, page and job are already closed,
// and the caller starts again with StartScanJob.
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
// Cannot go through OnDefaultDevice, which stores the result in a variable, while ExtDoCancel
// returns void. No error pair is kept.
DLLAPI void WINAPI DoCancel(void) {
    ExtDoCancel(g_hDefaultDevice);
}
DLLAPI BOOL WINAPI GetBackgroundRaster(BYTE* pBuffer, DWORD dwLength) {
    return OnDefaultDevice(ExtGetBackgroundRaster, pBuffer, dwLength);
}
DLLAPI BOOL WINAPI IsCalibrationDataFileExist(LPBYTE pExist) {
    return OnDefaultDevice(ExtIsCalibrationDataFileExist, pExist);
}
// Job_Sum may be NULL; otherwise it is written only on success and tells how many
// DoCalibrationData calls should follow.
DLLAPI BOOL WINAPI ResetCalibrationData(LPWORD Job_Sum) {
    return OnDefaultDevice(ExtResetCalibrationData, Job_Sum);
}
// The step count is kept in the device's slot, so the steps must run on the same default device as
// the ResetCalibrationData before them.
DLLAPI BOOL WINAPI DoCalibrationData(void) {
    return OnDefaultDevice(ExtDoCalibrationData);
}
DLLAPI BOOL WINAPI SetNVRAMValue(void* pBuffer, DWORD dwBufferSize, DWORD wTag) {
    return OnDefaultDevice(ExtSetNVRAMValue, pBuffer, dwBufferSize, wTag);
}
// Arguments pass through at full width; the cut to BYTE and WORD happens in the handle export.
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
// As with TuneScanLength, 0 is the failure value.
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
// Works on the current default device without the refresh that GetADFStatus makes.
DLLAPI BOOL WINAPI GetADFStatusEx(ADFSTATUSEX* status) {
    return OnDefaultDevice(ExtGetADFStatusEx, status);
}
DLLAPI BOOL WINAPI SetSkewDetectParam(SKEW_PARAM* pParam) {
    return OnDefaultDevice(ExtSetSkewDetectParam, pParam);
}
// A Time of 0xFFFF asks for power-off instead of setting a delay, and returns TRUE once the gate
// lets the call in.
DLLAPI BOOL WINAPI SendPowerOffTime(DWORD Time) {
    return OnDefaultDevice(ExtSendPowerOffTime, Time);
}
