/*
 * Fills a table of function pointers from a loaded engine module, driven by a list of rows that
 * pair each export name with its place in the table. A missing required export fails the whole
 * binding, while a missing optional one leaves a null entry that callers must test.
 */
#include "engine_exports.h"

#include <cstddef>
#include <cstring>

namespace {

struct ExportRow {
    const char* name;
    size_t offset;
    bool required;
};

// One token gives both the export name and the member offset, so the two cannot drift apart.
#define ROW(name, required) {#name, offsetof(EngineExports, name), required}
const ExportRow kRows[] = {
    ROW(CreateMekDevice, true), ROW(DeleteMekDevice, true), ROW(OpenMekDevice, true),
    ROW(CloseMekDevice, true), ROW(ExtStartScan, true), ROW(ExtReadScan, true),
    ROW(ExtStopScan, true), ROW(ExtGetADFStatus, true), ROW(ExtInitializeScanner, true),
    ROW(ExtSetScanParameter, true), ROW(ExtSetGammaTable, true), ROW(ExtGetScannerStatus, true),
    ROW(ExtGetScannerStatusEx, true), ROW(ExtGetScannerAbilityEx, true), ROW(ExtReadScanEx, true),
    ROW(ExtStartScanJob, true), ROW(ExtEndScanJob, true), ROW(ExtSetSkewDetectParam, true),
    ROW(ExtDoCalibration, true), ROW(ExtIsCalibrationDataFileExist, true), ROW(ExtDoCalibrationData, true),
    ROW(ExtResetCalibrationData, true), ROW(ExtGetADFStatusEx, true), ROW(ExtGetBackgroundRaster, true),
    ROW(ExtSetPowerSaveTime, true), ROW(ExtInitialButton, true), ROW(ExtResetPushButton, true),
    ROW(ExtReadPushButton, true), ROW(ExtDoCancel, true), ROW(ExtResetScanner, true),
    ROW(ExtReadNVMData, true), ROW(ExtTuneScanLength, true), ROW(ExtWriteNVMData, true),
    ROW(ExtSendPowerOffTime, false), ROW(ExtSetNVRAMValue, false), ROW(ExtLampOnProc, false),
    ROW(ExtLampOffProc, false),
};
#undef ROW

// Holds as long as each member is one pointer wide; a member added without its row stops the
// build.
static_assert(sizeof(EngineExports) == sizeof(kRows) / sizeof(kRows[0]) * sizeof(FARPROC),
              "one row per export entry");

}  // namespace

bool BindEngineExports(HMODULE module, EngineExports& exports) {
    std::memset(&exports, 0, sizeof exports);
    for (const ExportRow& row : kRows) {
        FARPROC entry = GetProcAddress(module, row.name);
        if (!entry && row.required) {
            // Wipes the entries bound so far, so a failed binding never leaves a half-filled
            // table.
            std::memset(&exports, 0, sizeof exports);
            return false;
        }
        // Copied as bytes because the members have different function pointer types.
        std::memcpy(reinterpret_cast<char*>(&exports) + row.offset, &entry, sizeof entry);
    }
    return true;
}
