// The engine driver's exports the binding uses, looked up by name from the
// loaded library: the required ones in a fixed order (the first one missing
// ends the binding), then the optional ones.
#pragma once
#include "PX4820.h"

#include <platform/windows.h>

// The lamp entries some engines offer; this system's engine has neither.
typedef BOOL(WINAPI* PFN_ExtLampOnProc)(HMEKDEVICE hDevice);
typedef BOOL(WINAPI* PFN_ExtLampOffProc)(HMEKDEVICE hDevice);

struct EngineExports {
    PFN_CreateMekDevice CreateMekDevice;
    PFN_DeleteMekDevice DeleteMekDevice;
    PFN_OpenMekDevice OpenMekDevice;
    PFN_CloseMekDevice CloseMekDevice;
    PFN_ExtStartScan ExtStartScan;
    PFN_ExtReadScan ExtReadScan;
    PFN_ExtStopScan ExtStopScan;
    PFN_ExtGetADFStatus ExtGetADFStatus;
    PFN_ExtInitializeScanner ExtInitializeScanner;
    PFN_ExtSetScanParameter ExtSetScanParameter;
    PFN_ExtSetGammaTable ExtSetGammaTable;
    PFN_ExtGetScannerStatus ExtGetScannerStatus;
    PFN_ExtGetScannerStatusEx ExtGetScannerStatusEx;
    PFN_ExtGetScannerAbilityEx ExtGetScannerAbilityEx;
    PFN_ExtReadScanEx ExtReadScanEx;
    PFN_ExtStartScanJob ExtStartScanJob;
    PFN_ExtEndScanJob ExtEndScanJob;
    PFN_ExtSetSkewDetectParam ExtSetSkewDetectParam;
    PFN_ExtDoCalibration ExtDoCalibration;
    PFN_ExtIsCalibrationDataFileExist ExtIsCalibrationDataFileExist;
    PFN_ExtDoCalibrationData ExtDoCalibrationData;
    PFN_ExtResetCalibrationData ExtResetCalibrationData;
    PFN_ExtGetADFStatusEx ExtGetADFStatusEx;
    PFN_ExtGetBackgroundRaster ExtGetBackgroundRaster;
    PFN_ExtSetPowerSaveTime ExtSetPowerSaveTime;
    PFN_ExtInitialButton ExtInitialButton;
    PFN_ExtResetPushButton ExtResetPushButton;
    PFN_ExtReadPushButton ExtReadPushButton;
    PFN_ExtDoCancel ExtDoCancel;
    PFN_ExtResetScanner ExtResetScanner;
    PFN_ExtReadNVMData ExtReadNVMData;
    PFN_ExtTuneScanLength ExtTuneScanLength;
    PFN_ExtWriteNVMData ExtWriteNVMData;
    // Optional.
    PFN_ExtSendPowerOffTime ExtSendPowerOffTime;
    PFN_ExtSetNVRAMValue ExtSetNVRAMValue;
    PFN_ExtLampOnProc ExtLampOnProc;
    PFN_ExtLampOffProc ExtLampOffProc;
};

// Fills every entry from the module. False (entries cleared) when a
// required export is missing.
bool BindEngineExports(HMODULE module, EngineExports& exports);
