// The controller's start-up after a system suspend: run by whichever caller
// of any process takes the device's lock first once the system is back.
#include "export_frame.h"

#include <start_up_due.h>

namespace engine_export {

void RestartIfDue(DEVICE_SLOT* pSlot) {
    MKAPI_Driver* d = pSlot->pMKAPI_Driver.get();
    GLOBAL_INFORMATION* gi = pSlot->pGlobalInformation;
    if (!d || !gi) return;
    const BOOL resumed = LoadShared32(&gi->bResumeAutomatic) == 1;
    if (!resumed && (StartUpDue(gi) == 0 || LoadShared32(&gi->bSuspend) == 1)) return;
    // A job or calibration still open ends first, on whatever the controller
    // still knows; its owner hears of the suspend from its own calls.
    const uint32_t status = LoadShared32(&gi->dwScannerStatus);
    if (status == kScanning || status == kCalibrationing || status == kDeviceDeleted) return;
    DebugClass::LogToFile("[RESUME]the controller is started up again\n");
    if (d->RestartAfterSuspend())
        SetStartUpDue(gi, 0);
    else
        DebugClass::LogToFile("[RESUME]the controller's start-up failed; it is tried again at the next call\n");
}

}  // namespace engine_export
