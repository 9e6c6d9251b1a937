// Public interface of the scanner-engine driver library (PX4820): the device
// handle, the records of the export API, the 116 exports and an entry type
// for each, for callers that bind the library at run time by name.
#pragma once
#include "mkapi_driver_records.h"

#include <platform/wintypes.h>

// One device of the calling process; valid only in the process that made it.
typedef void* HMEKDEVICE;

#ifndef PX4820_API
// The attribute keeps each export visible to the dynamic loader even when the library is compiled
// with hidden symbols by default, so a lookup by name can find it. The surrounding #ifndef lets a
// build put its own definition in first, for example an empty one for a program that merely calls
// the library.
#define PX4820_API __attribute__((visibility("default")))
#endif

// Byte and word arguments travel as full 32-bit arguments and the driver
// narrows them, so they are declared DWORD here.
extern "C" {

// Device management: create and delete register a scanner (creator process);
// open and close give any process a handle on a registered one.
PX4820_API HMEKDEVICE WINAPI CreateMekDevice(int iFlag, DWORD dwPathLength, const char* pszPath);
// Ends a registration made by CreateMekDevice, so it belongs to the creator process; a process
// that came in through OpenMekDevice gives its handle back with CloseMekDevice. HMEKDEVICE is a
// plain void*, so the compiler takes any object pointer here and cannot tell one device's handle
// from another's.
PX4820_API BOOL WINAPI DeleteMekDevice(HMEKDEVICE hDevice);
// Takes text because a handle value means nothing outside the process that got it. Two processes
// that want the same scanner share the string and each open a handle of their own.
PX4820_API HMEKDEVICE WINAPI OpenMekDevice(const char* pszIdentity);
PX4820_API BOOL WINAPI CloseMekDevice(HMEKDEVICE hDevice);
// The list comes back as a char*, though its elements are DEVICE_LIST_ENTRY records of 1024 bytes.
// Cast it before indexing: entry 2 starts at byte 2048, whereas adding 2 to the char pointer moves
// it by two bytes.
PX4820_API BOOL WINAPI GetDeviceList(char** ppList, DWORD* pdwCount, DWORD dwReserved);
// The library made the array, so it goes back through this call and not through free or delete.
// The pointer is passed by value, so the caller's own variable still holds the old address
// afterwards and must be cleared there if it is tested later.
PX4820_API BOOL WINAPI DestroyDeviceList(char* pList);
// The operations without a handle work on the process's default device, so this call has to come
// before them. The Ext operations name their device by handle instead.
PX4820_API BOOL WINAPI InitializeDriver(void);
PX4820_API BOOL WINAPI TerminateDriver(void);

// The last failure of the calling thread (Ext) or of the last plain call
// (plain); the first three arguments are not read.
PX4820_API BOOL WINAPI ExtGetScannerStatus(LPBYTE PPAddress, LPBYTE PPType, LPBYTE ScanMode, LPBYTE ErrorCode);
// The code arrives in a DWORD here and in a single byte in ExtGetScannerStatus. A byte holds 0 to
// 255, so a larger code fits only this form. Ask on the thread whose call failed, because another
// thread is told of its own last failure.
PX4820_API BOOL WINAPI ExtGetScannerStatusEx(LPBYTE PPAddress, LPBYTE PPType, LPBYTE ScanMode, DWORD* ErrorCode);
PX4820_API BOOL WINAPI GetScannerStatus(LPBYTE PPAddress, LPBYTE PPType, LPBYTE ScanMode, LPBYTE ErrorCode);
// The plain record is not tied to a thread: if two threads make plain calls, the later one can
// replace the outcome the other was about to read. Threads that share the default device need to
// hold one lock over both the operation and this query.
PX4820_API BOOL WINAPI GetScannerStatusEx(LPBYTE PPAddress, LPBYTE PPType, LPBYTE ScanMode, DWORD* ErrorCode);

// Device operations on a handle.
PX4820_API BOOL WINAPI ExtInitializeScanner(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtGetScannerAbility(HMEKDEVICE hDevice, LPSCANNERABILITY pAbility);
// Neither ability call takes a buffer size, so the caller must supply a whole record of the
// matching type: 142 bytes here, 44 for ExtGetScannerAbility. The short record is not a prefix of
// the long one, so one cannot be read through the other's type.
PX4820_API BOOL WINAPI ExtGetScannerAbilityEx(HMEKDEVICE hDevice, LPSCANNERABILITYEX pAbilityEx);
// Of the 125 bytes in SCANPARAMETER the driver keeps the first 69. AdapterFlags and the fields
// behind it, the embedded SkewParam included, therefore have no effect through this call; the skew
// block has its own call, ExtSetSkewDetectParam.
PX4820_API BOOL WINAPI ExtSetScanParameter(HMEKDEVICE hDevice, LPSCANPARAMETER pParameter);
PX4820_API BOOL WINAPI ExtSetGammaTable(HMEKDEVICE hDevice, BYTE* GammaTable, DWORD Color, DWORD Size);
// The result is a DWORD and not a BOOL, so read it as a number and do not compare it with TRUE.
// Keep wLines within 65535: narrowed to a word, 65537 becomes 1.
PX4820_API DWORD WINAPI ExtTuneScanLength(HMEKDEVICE hDevice, DWORD wDirection, DWORD wLines, DWORD byPortion);
PX4820_API BOOL WINAPI ExtTruncateScanLength(HMEKDEVICE hDevice, DWORD scanLines);
PX4820_API BOOL WINAPI ExtGetADFStatus(HMEKDEVICE hDevice, BYTE* pStatus);
PX4820_API BOOL WINAPI ExtStartScanJob(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtEndScanJob(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtStartScan(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtStopScan(HMEKDEVICE hDevice);
// The outcome comes back in two places, the BOOL and the byte at pStatus, but no argument tells
// how much data arrived. A caller that needs the returned lines and bytes uses ExtReadScanEx,
// whose IO_STATUS has a field for each.
PX4820_API BOOL WINAPI ExtReadScan(HMEKDEVICE hDevice, BYTE* pStatus, BYTE* pBuffer, DWORD Count);
PX4820_API BOOL WINAPI ExtReadScanEx(HMEKDEVICE hDevice, IO_STATUS* IO_Status);
PX4820_API BOOL WINAPI ExtInitializeNVM(HMEKDEVICE hDevice, LPInitNVMData pNvmData);
PX4820_API BOOL WINAPI ExtTestNVM(HMEKDEVICE hDevice);
// LPNVMDATA is a BYTE*, so the address of an NVMDATA needs a cast, and no length travels with it.
// The buffer has to cover the record's full 128 bytes, for this call and for ExtWriteNVMData
// alike.
PX4820_API BOOL WINAPI ExtReadNVMData(HMEKDEVICE hDevice, LPNVMDATA pNvmData);
PX4820_API BOOL WINAPI ExtWriteNVMData(HMEKDEVICE hDevice, LPNVMDATA pNvmData);
PX4820_API BOOL WINAPI ExtResetPushButton(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtReadPushButton(HMEKDEVICE hDevice, LPREADBUTTONINDEX pBtnIndex);
PX4820_API BOOL WINAPI ExtCheckPushButton(HMEKDEVICE hDevice, WORD* model);
PX4820_API BOOL WINAPI ExtInitialButton(HMEKDEVICE hDevice, LPBUTTONINFO pBtnInfo);
// Returns nothing, so the caller cannot learn from this call whether the cancel took hold and has
// to go by what its later calls report.
PX4820_API void WINAPI ExtDoCancel(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtGetBackgroundRaster(HMEKDEVICE hDevice, BYTE* pBuffer, DWORD dwLength);
PX4820_API BOOL WINAPI ExtIsCalibrationDataFileExist(HMEKDEVICE hDevice, LPBYTE pExist);
PX4820_API BOOL WINAPI ExtResetCalibrationData(HMEKDEVICE hDevice, LPWORD Job_Sum);
PX4820_API BOOL WINAPI ExtDoCalibrationData(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtSetNVRAMValue(HMEKDEVICE hDevice, void* pBuffer, DWORD dwBufferSize, DWORD wTag);
// pBuffer is untyped and described only by the arguments beside it. The compiler cannot check that
// dwDataType and wDataCount agree with the real buffer, so change the three together at each call
// site.
PX4820_API BOOL WINAPI ExtGeneralOperation(HMEKDEVICE hDevice, DWORD byOperation, DWORD wItem, DWORD dwDataType, DWORD wDataCount, void* pBuffer);
PX4820_API BOOL WINAPI ExtDetectOtherAccessories(HMEKDEVICE hDevice, BYTE* result, DWORD size);
PX4820_API BOOL WINAPI ExtSetColorMatrix(HMEKDEVICE hDevice, LPCOLORMATRIX pMatrix);
PX4820_API BOOL WINAPI ExtFlatbedTransLightSwitch(HMEKDEVICE hDevice, DWORD Mode);
PX4820_API BOOL WINAPI ExtSetPowerSaveTime(HMEKDEVICE hDevice, DWORD Delay);
PX4820_API DWORD WINAPI ExtSwitchStrip(HMEKDEVICE hDevice, DWORD wStripColor);
PX4820_API BOOL WINAPI ExtDoPaperFeed(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtLampOn(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtLampOff(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtGetEOPStatus(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtGetEOPStatusEx(HMEKDEVICE hDevice, LPBYTE pStatusEx);
PX4820_API BOOL WINAPI ExtSetPrintPortMode(HMEKDEVICE hDevice, DWORD Mode);
PX4820_API BOOL WINAPI ExtDoCalibration(HMEKDEVICE hDevice, DWORD Type, DWORD Mode, DWORD Bits);
PX4820_API BOOL WINAPI ExtSetSpeedMode(HMEKDEVICE hDevice, DWORD Mode);
PX4820_API BOOL WINAPI ExtResetScanner(HMEKDEVICE hDevice, LPSCANPARAMETER pParam);
PX4820_API BOOL WINAPI ExtGetLightStatus(HMEKDEVICE hDevice, BYTE* pstatus);
PX4820_API BOOL WINAPI ExtSendEdgeData(HMEKDEVICE hDevice, LPLeadingSizeEdgeData pEdgeData, DWORD ScanMethod);
// No size goes with pMemberData; among the arguments, the two tags are what identifies the member.
// A wrong tag still compiles, so the pointed-to object must be matched to the tags by hand.
PX4820_API BOOL WINAPI ExtSetMemberOfStructure(HMEKDEVICE hDevice, DWORD enuStructureTag, DWORD enuMemberTag, void* pMemberData, DWORD dwReserved, void* pReserved);
PX4820_API BOOL WINAPI ExtSpeedUpScanSpeed(HMEKDEVICE hDevice);
PX4820_API BOOL WINAPI ExtSlowDownScanSpeed(HMEKDEVICE hDevice);
// Five DWORD arguments follow the data pointer in a row, so two of them swapped by mistake pass
// the compiler unnoticed.
PX4820_API BOOL WINAPI ExtSendLineData(HMEKDEVICE hDevice, BYTE* pData, DWORD byChannel, DWORD PixelNum, DWORD ScanMethod, DWORD wOffset, DWORD byTarget);
PX4820_API BOOL WINAPI ExtGetADFStatusEx(HMEKDEVICE hDevice, ADFSTATUSEX* status);
// SKEW_PARAM is packed to an alignment of 1, so the address of the block inside a SCANPARAMETER,
// at odd offset 89, can be passed as it is without a copy.
PX4820_API BOOL WINAPI ExtSetSkewDetectParam(HMEKDEVICE hDevice, SKEW_PARAM* pParam);
PX4820_API BOOL WINAPI ExtSendPowerOffTime(HMEKDEVICE hDevice, DWORD Time);

// The same operations on the process's default device (InitializeDriver).
PX4820_API BOOL WINAPI InitializeScanner(void);
PX4820_API BOOL WINAPI GetScannerAbility(LPSCANNERABILITY pAbility);
PX4820_API BOOL WINAPI GetScannerAbilityEx(LPSCANNERABILITYEX pAbilityEx);
PX4820_API BOOL WINAPI SetScanParameter(LPSCANPARAMETER pParameter);
PX4820_API BOOL WINAPI SetGammaTable(BYTE* GammaTable, DWORD Color, DWORD Size);
PX4820_API DWORD WINAPI TuneScanLength(DWORD wDirection, DWORD wLines, DWORD byPortion);
PX4820_API BOOL WINAPI TruncateScanLength(DWORD scanLines);
PX4820_API BOOL WINAPI GetADFStatus(BYTE* pStatus);
PX4820_API BOOL WINAPI StartScanJob(void);
PX4820_API BOOL WINAPI EndScanJob(void);
PX4820_API BOOL WINAPI StartScan(void);
PX4820_API BOOL WINAPI StopScan(void);
PX4820_API BOOL WINAPI ReadScan(BYTE* pStatus, BYTE* pBuffer, DWORD Count);
PX4820_API BOOL WINAPI ReadScanEx(IO_STATUS* IO_Status);
PX4820_API BOOL WINAPI InitializeNVM(LPInitNVMData pNvmData);
PX4820_API BOOL WINAPI TestNVM(void);
PX4820_API BOOL WINAPI ReadNVMData(LPNVMDATA pNvmData);
PX4820_API BOOL WINAPI WriteNVMData(LPNVMDATA pNvmData);
PX4820_API BOOL WINAPI ResetPushButton(void);
PX4820_API BOOL WINAPI ReadPushButton(LPREADBUTTONINDEX pBtnIndex);
PX4820_API BOOL WINAPI CheckPushButton(WORD* model);
PX4820_API BOOL WINAPI InitialButton(LPBUTTONINFO pBtnInfo);
PX4820_API void WINAPI DoCancel(void);
PX4820_API BOOL WINAPI GetBackgroundRaster(BYTE* pBuffer, DWORD dwLength);
PX4820_API BOOL WINAPI IsCalibrationDataFileExist(LPBYTE pExist);
PX4820_API BOOL WINAPI ResetCalibrationData(LPWORD Job_Sum);
PX4820_API BOOL WINAPI DoCalibrationData(void);
PX4820_API BOOL WINAPI SetNVRAMValue(void* pBuffer, DWORD dwBufferSize, DWORD wTag);
PX4820_API BOOL WINAPI GeneralOperation(DWORD byOperation, DWORD wItem, DWORD dwDataType, DWORD wDataCount, void* pBuffer);
PX4820_API BOOL WINAPI DetectOtherAccessories(BYTE* result, DWORD size);
// LPCOLORMATRIX is a void*, so any non-const object pointer converts to it silently and the matrix
// layout is not checked at the call.
PX4820_API BOOL WINAPI SetColorMatrix(LPCOLORMATRIX pMatrix);
PX4820_API BOOL WINAPI FlatbedTransLightSwitch(DWORD Mode);
PX4820_API BOOL WINAPI SetPowerSaveTime(DWORD Delay);
// SwitchStrip and TuneScanLength return a DWORD and DoCancel returns nothing, while the other
// plain operations return a BOOL. A common wrapper has to keep these three cases apart.
PX4820_API DWORD WINAPI SwitchStrip(DWORD wStripColor);
PX4820_API BOOL WINAPI DoPaperFeed(void);
PX4820_API BOOL WINAPI LampOn(void);
PX4820_API BOOL WINAPI LampOff(void);
PX4820_API BOOL WINAPI GetEOPStatus(void);
PX4820_API BOOL WINAPI GetEOPStatusEx(LPBYTE pStatusEx);
PX4820_API BOOL WINAPI SetPrintPortMode(DWORD Mode);
PX4820_API BOOL WINAPI DoCalibration(DWORD Type, DWORD Mode, DWORD Bits);
PX4820_API BOOL WINAPI SetSpeedMode(DWORD Mode);
PX4820_API BOOL WINAPI ResetScanner(LPSCANPARAMETER pParam);
PX4820_API BOOL WINAPI GetLightStatus(BYTE* pstatus);
PX4820_API BOOL WINAPI SendEdgeData(LPLeadingSizeEdgeData pEdgeData, DWORD ScanMethod);
PX4820_API BOOL WINAPI SetMemberOfStructure(DWORD enuStructureTag, DWORD enuMemberTag, void* pMemberData, DWORD dwReserved, void* pReserved);
PX4820_API BOOL WINAPI SpeedUpScanSpeed(void);
PX4820_API BOOL WINAPI SlowDownScanSpeed(void);
PX4820_API BOOL WINAPI SendLineData(BYTE* pData, DWORD byChannel, DWORD PixelNum, DWORD ScanMethod, DWORD wOffset, DWORD byTarget);
PX4820_API BOOL WINAPI GetADFStatusEx(ADFSTATUSEX* status);
PX4820_API BOOL WINAPI SetSkewDetectParam(SKEW_PARAM* pParam);
PX4820_API BOOL WINAPI SendPowerOffTime(DWORD Time);

// Entry types for callers that bind the library at run time.
typedef decltype(&CreateMekDevice) PFN_CreateMekDevice;
typedef decltype(&DeleteMekDevice) PFN_DeleteMekDevice;
typedef decltype(&OpenMekDevice) PFN_OpenMekDevice;
typedef decltype(&CloseMekDevice) PFN_CloseMekDevice;
typedef decltype(&GetDeviceList) PFN_GetDeviceList;
typedef decltype(&DestroyDeviceList) PFN_DestroyDeviceList;
typedef decltype(&InitializeDriver) PFN_InitializeDriver;
typedef decltype(&TerminateDriver) PFN_TerminateDriver;
typedef decltype(&ExtGetScannerStatus) PFN_ExtGetScannerStatus;
typedef decltype(&ExtGetScannerStatusEx) PFN_ExtGetScannerStatusEx;
typedef decltype(&GetScannerStatus) PFN_GetScannerStatus;
typedef decltype(&GetScannerStatusEx) PFN_GetScannerStatusEx;
typedef decltype(&ExtInitializeScanner) PFN_ExtInitializeScanner;
typedef decltype(&ExtGetScannerAbility) PFN_ExtGetScannerAbility;
typedef decltype(&ExtGetScannerAbilityEx) PFN_ExtGetScannerAbilityEx;
typedef decltype(&ExtSetScanParameter) PFN_ExtSetScanParameter;
typedef decltype(&ExtSetGammaTable) PFN_ExtSetGammaTable;
typedef decltype(&ExtTuneScanLength) PFN_ExtTuneScanLength;
typedef decltype(&ExtTruncateScanLength) PFN_ExtTruncateScanLength;
typedef decltype(&ExtGetADFStatus) PFN_ExtGetADFStatus;
typedef decltype(&ExtStartScanJob) PFN_ExtStartScanJob;
typedef decltype(&ExtEndScanJob) PFN_ExtEndScanJob;
typedef decltype(&ExtStartScan) PFN_ExtStartScan;
typedef decltype(&ExtStopScan) PFN_ExtStopScan;
// With C linkage the exported name is the plain identifier, so the string "ExtReadScan" finds the
// entry and its untyped address is then cast to this type.
typedef decltype(&ExtReadScan) PFN_ExtReadScan;
typedef decltype(&ExtReadScanEx) PFN_ExtReadScanEx;
typedef decltype(&ExtInitializeNVM) PFN_ExtInitializeNVM;
typedef decltype(&ExtTestNVM) PFN_ExtTestNVM;
typedef decltype(&ExtReadNVMData) PFN_ExtReadNVMData;
typedef decltype(&ExtWriteNVMData) PFN_ExtWriteNVMData;
typedef decltype(&ExtResetPushButton) PFN_ExtResetPushButton;
typedef decltype(&ExtReadPushButton) PFN_ExtReadPushButton;
typedef decltype(&ExtCheckPushButton) PFN_ExtCheckPushButton;
typedef decltype(&ExtInitialButton) PFN_ExtInitialButton;
typedef decltype(&ExtDoCancel) PFN_ExtDoCancel;
typedef decltype(&ExtGetBackgroundRaster) PFN_ExtGetBackgroundRaster;
typedef decltype(&ExtIsCalibrationDataFileExist) PFN_ExtIsCalibrationDataFileExist;
typedef decltype(&ExtResetCalibrationData) PFN_ExtResetCalibrationData;
typedef decltype(&ExtDoCalibrationData) PFN_ExtDoCalibrationData;
typedef decltype(&ExtSetNVRAMValue) PFN_ExtSetNVRAMValue;
typedef decltype(&ExtGeneralOperation) PFN_ExtGeneralOperation;
typedef decltype(&ExtDetectOtherAccessories) PFN_ExtDetectOtherAccessories;
typedef decltype(&ExtSetColorMatrix) PFN_ExtSetColorMatrix;
typedef decltype(&ExtFlatbedTransLightSwitch) PFN_ExtFlatbedTransLightSwitch;
typedef decltype(&ExtSetPowerSaveTime) PFN_ExtSetPowerSaveTime;
typedef decltype(&ExtSwitchStrip) PFN_ExtSwitchStrip;
typedef decltype(&ExtDoPaperFeed) PFN_ExtDoPaperFeed;
typedef decltype(&ExtLampOn) PFN_ExtLampOn;
typedef decltype(&ExtLampOff) PFN_ExtLampOff;
typedef decltype(&ExtGetEOPStatus) PFN_ExtGetEOPStatus;
typedef decltype(&ExtGetEOPStatusEx) PFN_ExtGetEOPStatusEx;
typedef decltype(&ExtSetPrintPortMode) PFN_ExtSetPrintPortMode;
typedef decltype(&ExtDoCalibration) PFN_ExtDoCalibration;
typedef decltype(&ExtSetSpeedMode) PFN_ExtSetSpeedMode;
typedef decltype(&ExtResetScanner) PFN_ExtResetScanner;
typedef decltype(&ExtGetLightStatus) PFN_ExtGetLightStatus;
typedef decltype(&ExtSendEdgeData) PFN_ExtSendEdgeData;
typedef decltype(&ExtSetMemberOfStructure) PFN_ExtSetMemberOfStructure;
typedef decltype(&ExtSpeedUpScanSpeed) PFN_ExtSpeedUpScanSpeed;
typedef decltype(&ExtSlowDownScanSpeed) PFN_ExtSlowDownScanSpeed;
typedef decltype(&ExtSendLineData) PFN_ExtSendLineData;
typedef decltype(&ExtGetADFStatusEx) PFN_ExtGetADFStatusEx;
typedef decltype(&ExtSetSkewDetectParam) PFN_ExtSetSkewDetectParam;
typedef decltype(&ExtSendPowerOffTime) PFN_ExtSendPowerOffTime;
// These types lack the handle argument. An address looked up as "ExtStartScan" but cast to
// PFN_StartScan compiles, yet the call would pass no handle; the lookup string and the type must
// always name the same export.
typedef decltype(&InitializeScanner) PFN_InitializeScanner;
typedef decltype(&GetScannerAbility) PFN_GetScannerAbility;
typedef decltype(&GetScannerAbilityEx) PFN_GetScannerAbilityEx;
typedef decltype(&SetScanParameter) PFN_SetScanParameter;
typedef decltype(&SetGammaTable) PFN_SetGammaTable;
typedef decltype(&TuneScanLength) PFN_TuneScanLength;
typedef decltype(&TruncateScanLength) PFN_TruncateScanLength;
typedef decltype(&GetADFStatus) PFN_GetADFStatus;
typedef decltype(&StartScanJob) PFN_StartScanJob;
typedef decltype(&EndScanJob) PFN_EndScanJob;
// Exports with equal signatures share one type: PFN_StartScan, PFN_StopScan and PFN_LampOn are all
// a BOOL function without arguments. The compiler accepts one in place of another, so check a
// table of entries name by name.
typedef decltype(&StartScan) PFN_StartScan;
typedef decltype(&StopScan) PFN_StopScan;
typedef decltype(&ReadScan) PFN_ReadScan;
typedef decltype(&ReadScanEx) PFN_ReadScanEx;
typedef decltype(&InitializeNVM) PFN_InitializeNVM;
typedef decltype(&TestNVM) PFN_TestNVM;
typedef decltype(&ReadNVMData) PFN_ReadNVMData;
typedef decltype(&WriteNVMData) PFN_WriteNVMData;
typedef decltype(&ResetPushButton) PFN_ResetPushButton;
typedef decltype(&ReadPushButton) PFN_ReadPushButton;
typedef decltype(&CheckPushButton) PFN_CheckPushButton;
typedef decltype(&InitialButton) PFN_InitialButton;
typedef decltype(&DoCancel) PFN_DoCancel;
typedef decltype(&GetBackgroundRaster) PFN_GetBackgroundRaster;
typedef decltype(&IsCalibrationDataFileExist) PFN_IsCalibrationDataFileExist;
typedef decltype(&ResetCalibrationData) PFN_ResetCalibrationData;
typedef decltype(&DoCalibrationData) PFN_DoCalibrationData;
typedef decltype(&SetNVRAMValue) PFN_SetNVRAMValue;
typedef decltype(&GeneralOperation) PFN_GeneralOperation;
typedef decltype(&DetectOtherAccessories) PFN_DetectOtherAccessories;
typedef decltype(&SetColorMatrix) PFN_SetColorMatrix;
typedef decltype(&FlatbedTransLightSwitch) PFN_FlatbedTransLightSwitch;
typedef decltype(&SetPowerSaveTime) PFN_SetPowerSaveTime;
typedef decltype(&SwitchStrip) PFN_SwitchStrip;
typedef decltype(&DoPaperFeed) PFN_DoPaperFeed;
typedef decltype(&LampOn) PFN_LampOn;
typedef decltype(&LampOff) PFN_LampOff;
typedef decltype(&GetEOPStatus) PFN_GetEOPStatus;
typedef decltype(&GetEOPStatusEx) PFN_GetEOPStatusEx;
typedef decltype(&SetPrintPortMode) PFN_SetPrintPortMode;
typedef decltype(&DoCalibration) PFN_DoCalibration;
typedef decltype(&SetSpeedMode) PFN_SetSpeedMode;
typedef decltype(&ResetScanner) PFN_ResetScanner;
typedef decltype(&GetLightStatus) PFN_GetLightStatus;
typedef decltype(&SendEdgeData) PFN_SendEdgeData;
typedef decltype(&SetMemberOfStructure) PFN_SetMemberOfStructure;
typedef decltype(&SpeedUpScanSpeed) PFN_SpeedUpScanSpeed;
typedef decltype(&SlowDownScanSpeed) PFN_SlowDownScanSpeed;
typedef decltype(&SendLineData) PFN_SendLineData;
// Taking the address inside decltype needs a single function behind the name. An overload of an
// export would make its line ambiguous, so a variant needs a name of its own, as here with the Ex
// ending.
typedef decltype(&GetADFStatusEx) PFN_GetADFStatusEx;
typedef decltype(&SetSkewDetectParam) PFN_SetSkewDetectParam;
typedef decltype(&SendPowerOffTime) PFN_SendPowerOffTime;
}
