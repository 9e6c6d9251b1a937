// The handle exports (Ext...): each passes the API gate, records the access
// time, calls its device operation, hands a failure's pair to the calling
// thread and keeps the slot's job and page bookkeeping.
#include "PX4820.h"
#include "export_frame.h"

#include <cstring>

using namespace engine_export;

namespace {

// Options of Call, separate from the gate flags. kAccess stamps the access time before the
// operation; kFlowReset closes an open page and job once the call has failed. kKeepOnDoubleFeed
// has an effect only together with kFlowReset: it exempts the failure whose internal code is
// kIntMultiFeedContinue.
enum : DWORD { kAccess = 1, kFlowReset = 2, kKeepOnDoubleFeed = 4 };

// Goes through memcpy so that the access does not depend on the declared type or alignment of the
// field in the shared block. Every use in this file runs inside Call, with the API lock held.
void SetStatus(DEVICE_SLOT* s, uint32_t v) { memcpy(&s->pGlobalInformation->dwScannerStatus, &v, 4); }
uint32_t Status(const DEVICE_SLOT* s) {
    uint32_t v;
    memcpy(&v, &s->pGlobalInformation->dwScannerStatus, 4);
    return v;
}

// Ends an open page scan and job after a failed call, leaving the thread
// with the failure of the call itself rather than of the clean-up.
void ResetFlowControlOnError(HMEKDEVICE h, DEVICE_SLOT* s, BOOL result) {
    // The flags of a page or job in progress must survive a successful call, so clean-up starts
    // only on a zero result.
    if (result) return;
    BYTE sh = 0;
    DWORD lo = 0;
    // Saved first because the nested exports go through Call themselves and would overwrite the
    // thread's pair if they failed too.
    GetThreadError(&sh, &lo);
    // The page is closed before the job that contains it. ExtStopScan clears its flag before it
    // touches the device and carries kFlowReset itself, so if the stop fails, its own clean-up
    // already ends the job and the test below then finds that flag at 0.
    if (s->bFlowControl_StartScan) {
        ExtStopScan(h);
        DebugClass::LogToFile("[A]pHT->bFlowControl_StartScan\n");
    }
    if (s->bFlowControl_StartScanJob) {
        ExtEndScanJob(h);
        DebugClass::LogToFile("[A]pHT->bFlowControl_StartScanJob\n");
    }
    // Puts the first failure back, so the caller reads why its own call failed even when stopping
    // the page or the job went wrong as well.
    SetThreadError(sh, lo);
}

// The handle-call pattern. op runs with the lock held; after runs the
// export's own bookkeeping, also with the lock held.
template <class Op, class After>
DWORD Call(HMEKDEVICE h, const char* proto, DWORD gate, DWORD options, Op op, After after) {
    // The prototype text is passed as an argument, not as the format, so a percent sign in it
    // could do no harm.
    InFunction trace("%s", proto);
    DEVICE_SLOT* s = SlotOf(h);
    // A refusal, for example after waiting 15000 ms, returns 0 at once: neither op nor after runs,
    // and no flow control is reset. The slot is not dereferenced here before the gate has agreed.
    if (!ApiGate(s, API_LOCK_TIMEOUT_MS, gate)) return 0;
    if (options & kAccess) UpdateAccessTime(s);
    MKAPI_Driver* d = s->pMKAPI_Driver.get();
    const DWORD result = op(d);
    // The driver's error is read while the lock is still held, because another thread's call could
    // replace it after the release. The internal code is kept for the double-feed decision below.
    DWORD internal = 0;
    if (!result) {
        CopyDriverErrorToThread(*d);
        d->GetError(nullptr, nullptr, &internal, nullptr);
    }
    // Runs after failures as well as successes; bookkeeping that applies to success alone has to
    // test the result itself.
    after(s, result);
    // Must come before the clean-up, which calls ExtStopScan and ExtEndScanJob; those pass the
    // gate and take this same lock again.
    ReleaseApiLock(s);
    // Example: with a page and a job open, a failed ExtReadScan normally closes both. If the
    // internal code is kIntMultiFeedContinue, both flags stay at 1 and the caller can go on with
    // the page.
    if ((options & kFlowReset) && !((options & kKeepOnDoubleFeed) && internal == kIntMultiFeedContinue))
        ResetFlowControlOnError(h, s, BOOL(result));
    return result;
}

// For exports without bookkeeping of their own: supplies an after step that does nothing.
template <class Op>
DWORD Call(HMEKDEVICE h, const char* proto, DWORD gate, DWORD options, Op op) {
    return Call(h, proto, gate, options, op, [](DEVICE_SLOT*, DWORD) {});
}

// An after step that ignores the result: the flag in the shared block is raised even when the NVM
// call failed.
void PowerSettingChanged(DEVICE_SLOT* s, DWORD) { GI2_SetPowerSettingChanged(s->pGlobalInformation, 1); }

// The usual pair: the call counts as an access, and its failure ends an open page and job.
const DWORD AF = kAccess | kFlowReset;

}  // namespace

// The operation itself does nothing and reports success, so any real work is done by the gate
// under kGateInitializeScanner. FALSE therefore means that the gate refused.
DLLAPI BOOL WINAPI ExtInitializeScanner(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtInitializeScanner()", kGateInitializeScanner, kAccess,
                [](MKAPI_Driver*) { return TRUE; });
}
// Asks the gate for the lock alone, as does the Ex variant, and leaves out kFlowReset, so a failed
// query does not disturb an open page or job.
DLLAPI BOOL WINAPI ExtGetScannerAbility(HMEKDEVICE h, LPSCANNERABILITY pAbility) {
    return Call(h, "BOOL DLLAPI ExtGetScannerAbility(LPSCANNERABILITY pAbility)", kGateLockOnly, kAccess,
                [&](MKAPI_Driver* d) { return d->GetScannerAbility(pAbility); });
}
DLLAPI BOOL WINAPI ExtGetScannerAbilityEx(HMEKDEVICE h, LPSCANNERABILITYEX pAbilityEx) {
    return Call(h, "BOOL DLLAPI ExtGetScannerAbilityEx(LPSCANNERABILITYEX pAbilityEx)", kGateLockOnly, kAccess,
                [&](MKAPI_Driver* d) { return d->GetScannerAbilityEx(pAbilityEx); });
}
DLLAPI BOOL WINAPI ExtSetScanParameter(HMEKDEVICE h, LPSCANPARAMETER pParameter) {
    return Call(h, "BOOL DLLAPI ExtSetScanParameter(LPSCANPARAMETER pParameter)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetScanParameter(pParameter); });
}
// The DWORD arguments are cut to the widths the driver takes: a Color of 0x102 arrives as 2. The
// other exports with BYTE or WORD casts behave the same way.
DLLAPI BOOL WINAPI ExtSetGammaTable(HMEKDEVICE h, BYTE* GammaTable, DWORD Color, DWORD Size) {
    return Call(h, "BOOL DLLAPI ExtSetGammaTable(BYTE *GammaTable, BYTE Color, WORD Size)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetGammaTable(GammaTable, BYTE(Color), WORD(Size)); });
}
// Returns the driver's DWORD unchanged, but Call takes 0 as failure: it copies the driver's error
// to the thread and resets flow control.
DLLAPI DWORD WINAPI ExtTuneScanLength(HMEKDEVICE h, DWORD wDirection, DWORD wLines, DWORD byPortion) {
    return Call(h, "DWORD  DLLAPI  ExtTuneScanLength(WORD wDirection, WORD wLines, BYTE byPortion)", kGateOrdinary,
                AF, [&](MKAPI_Driver* d) { return d->TuneScanLength(WORD(wDirection), WORD(wLines), BYTE(byPortion)); });
}
DLLAPI BOOL WINAPI ExtTruncateScanLength(HMEKDEVICE h, DWORD scanLines) {
    return Call(h, "BOOL DLLAPI ExtTruncateScanLength(WORD scanLines)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->TruncateScanLength(WORD(scanLines)); });
}
DLLAPI BOOL WINAPI ExtGetADFStatus(HMEKDEVICE h, BYTE* pStatus) {
    return Call(h, "BOOL DLLAPI ExtGetADFStatus(BYTE *pStatus)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->GetADFStatus(pStatus); });
}
// Has no kFlowReset: a start that fails leaves the flags of a job already open on this slot
// untouched.
DLLAPI BOOL WINAPI ExtStartScanJob(HMEKDEVICE h) {
    return Call(
        h, "BOOL DLLAPI ExtStartScanJob()", kGateOrdinary, kAccess, [](MKAPI_Driver* d) { return d->StartScanJob(); },
        [](DEVICE_SLOT* s, DWORD r) {
            if (!r) return;
            // Ownership is recorded twice: in the slot for this process, and in the holder record
            // that all processes of the device share, so that the job can be recognised as
            // abandoned if this process dies. All of it happens under the lock that covered the
            // start.
            s->bOwnScanJob = 1;
            SetJobOwner(s, TRUE);
            SetStatus(s, kScanning);
            s->bFlowControl_StartScanJob = 1;
        });
}
// Runs without options, since it is the last step of the failure clean-up. The access time is
// stamped by hand further down, so a call that finds no open job does not count as an access.
DLLAPI BOOL WINAPI ExtEndScanJob(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtEndScanJob()", kGateOrdinary, 0, [&](MKAPI_Driver* d) -> BOOL {
        DEVICE_SLOT* s = SlotOf(h);
        // Ending a job that is not open succeeds without reaching the device, so a second call, or
        // one after the clean-up has already ended the job, is harmless.
        if (!s->bFlowControl_StartScanJob) return TRUE;
        // Cleared before the device call, so a failing end is not tried again by a later clean-up.
        s->bFlowControl_StartScanJob = 0;
        UpdateAccessTime(s);
        const BOOL r = d->EndScanJob();
        // Ownership is given up whatever the driver answered; otherwise the device would still
        // count as busy with a job whose flag is already gone.
        s->bOwnScanJob = 0;
        SetJobOwner(s, FALSE);
        // Only kScanning turns back into kReady. Any other status that was set during the job is
        // left as it is.
        if (Status(s) == kScanning) SetStatus(s, kReady);
        return r;
    });
}
// A failed start also ends the job around it: with the job flag at 1 and the page flag at 0, the
// clean-up skips ExtStopScan and calls ExtEndScanJob. The caller then has to begin with a new job.
DLLAPI BOOL WINAPI ExtStartScan(HMEKDEVICE h) {
    return Call(
        h, "BOOL DLLAPI ExtStartScan()", kGateOrdinary, AF, [](MKAPI_Driver* d) { return d->StartScan(); },
        [](DEVICE_SLOT* s, DWORD r) {
            if (r) s->bFlowControl_StartScan = 1;
        });
}
// Closes the page and leaves the job open for the next one. If the driver fails to stop,
// kFlowReset ends the job as well.
DLLAPI BOOL WINAPI ExtStopScan(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtStopScan()", kGateOrdinary, kFlowReset, [&](MKAPI_Driver* d) -> BOOL {
        DEVICE_SLOT* s = SlotOf(h);
        if (!s->bFlowControl_StartScan) return TRUE;
        // Has to be cleared before the driver is called: a failed stop leads to the clean-up,
        // which would call this export again, over and over, if the flag were still set.
        s->bFlowControl_StartScan = 0;
        UpdateAccessTime(s);
        return d->StopScan();
    });
}
// A failed read normally closes page and job, but a double feed reported as kIntMultiFeedContinue
// leaves both open, so that reading can continue. ExtReadScanEx follows the same rule.
DLLAPI BOOL WINAPI ExtReadScan(HMEKDEVICE h, BYTE* pStatus, BYTE* pBuffer, DWORD Count) {
    return Call(h, "BOOL DLLAPI ExtReadScan(BYTE *pStatus, BYTE *pBuffer, DWORD Count)", kGateOrdinary,
                AF | kKeepOnDoubleFeed, [&](MKAPI_Driver* d) { return d->ReadScan(pStatus, pBuffer, Count); });
}
DLLAPI BOOL WINAPI ExtReadScanEx(HMEKDEVICE h, IO_STATUS* IO_Status) {
    return Call(h, "BOOL DLLAPI ExtReadScanEx(IO_STATUS *IO_Status)", kGateOrdinary, AF | kKeepOnDoubleFeed,
                [&](MKAPI_Driver* d) { return d->ReadScanEx(IO_Status); });
}
// The power-setting flag is raised after every attempt, failed ones included; ExtWriteNVMData does
// the same.
DLLAPI BOOL WINAPI ExtInitializeNVM(HMEKDEVICE h, LPInitNVMData pNvmData) {
    return Call(
        h, "BOOL DLLAPI ExtInitializeNVM(LPInitNVMData pNvmData)", kGateOrdinary, AF,
        [&](MKAPI_Driver* d) { return d->InitializeNVM(pNvmData); }, PowerSettingChanged);
}
DLLAPI BOOL WINAPI ExtTestNVM(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtTestNVM()", kGateOrdinary, AF, [](MKAPI_Driver* d) { return d->TestNVM(); });
}
DLLAPI BOOL WINAPI ExtReadNVMData(HMEKDEVICE h, LPNVMDATA pNvmData) {
    return Call(h, "BOOL DLLAPI ExtReadNVMData(LPNVMDATA pNvmData)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->ReadNVMData(pNvmData); });
}
DLLAPI BOOL WINAPI ExtWriteNVMData(HMEKDEVICE h, LPNVMDATA pNvmData) {
    return Call(
        h, "BOOL DLLAPI ExtWriteNVMData(LPNVMDATA pNvmData)", kGateOrdinary, AF,
        [&](MKAPI_Driver* d) { return d->WriteNVMData(pNvmData); }, PowerSettingChanged);
}
// The four button exports leave out kAccess, so polling the buttons does not renew the device's
// access time. Their failures still close an open page and job.
DLLAPI BOOL WINAPI ExtResetPushButton(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtResetPushButton()", kGateOrdinary, kFlowReset,
                [](MKAPI_Driver* d) { return d->ResetPushButton(); });
}
DLLAPI BOOL WINAPI ExtReadPushButton(HMEKDEVICE h, LPREADBUTTONINDEX pBtnIndex) {
    return Call(h, "BOOL DLLAPI ExtReadPushButton(LPREADBUTTONINDEX pBtnIndex)", kGateOrdinary, kFlowReset,
                [&](MKAPI_Driver* d) { return d->ReadPushButton(pBtnIndex); });
}
DLLAPI BOOL WINAPI ExtCheckPushButton(HMEKDEVICE h, WORD* model) {
    return Call(h, "BOOL DLLAPI ExtCheckPushButton(WORD *model)", kGateOrdinary, kFlowReset,
                [&](MKAPI_Driver* d) { return d->CheckPushButton(model); });
}
DLLAPI BOOL WINAPI ExtInitialButton(HMEKDEVICE h, LPBUTTONINFO pBtnInfo) {
    return Call(h, "BOOL DLLAPI ExtInitialButton(LPBUTTONINFO pBtnInfo)", kGateOrdinary, kFlowReset,
                [&](MKAPI_Driver* d) { return d->InitialButton(pBtnInfo); });
}
// Bypasses Call and the gate and takes the lock directly. Having no result, it reports nothing: an
// unknown handle, a slot without a lock and a timed-out wait all return silently, without a
// cancel.
DLLAPI void WINAPI ExtDoCancel(HMEKDEVICE h) {
    InFunction trace("void DLLAPI ExtDoCancel( void )");
    DEVICE_SLOT* s = SlotOf(h);
    if (!s || !s->pApiLock) return;
    // Bounded, so that a lock held by a dead process cannot hang the caller.
    if (!TakeApiLock(s, API_LOCK_TIMEOUT_MS)) return;
    UpdateAccessTime(s);
    s->pMKAPI_Driver->DoCancel();
    ReleaseApiLock(s);
}
DLLAPI BOOL WINAPI ExtGetBackgroundRaster(HMEKDEVICE h, BYTE* pBuffer, DWORD dwLength) {
    return Call(h, "BOOL DLLAPI ExtGetBackgroundRaster(BYTE *pBuffer, DWORD dwLength)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->GetBackgroundRaster(pBuffer, dwLength); });
}
// Without kFlowReset, a failed check leaves an open page or job alone.
DLLAPI BOOL WINAPI ExtIsCalibrationDataFileExist(HMEKDEVICE h, LPBYTE pExist) {
    return Call(h, "BOOL DLLAPI ExtIsCalibrationDataFileExist(LPBYTE pExist)", kGateOrdinary, kAccess,
                [&](MKAPI_Driver* d) { return d->IsCalibrationDataFileExist(pExist); });
}
// Opens a calibration that ExtDoCalibrationData then carries out call by call; the number of calls
// is the sum returned here. The local copy lets the slot record that sum even when the caller
// passes NULL for Job_Sum.
DLLAPI BOOL WINAPI ExtResetCalibrationData(HMEKDEVICE h, LPWORD Job_Sum) {
    WORD sum = 0;
    const BOOL r = Call(
        h, "BOOL DLLAPI ExtResetCalibrationData(\tLPWORD Job_Sum)", kGateOrdinary, kAccess,
        [&](MKAPI_Driver* d) { return d->ResetCalibrationData(&sum); },
        [&](DEVICE_SLOT* s, DWORD result) {
            // Stored on failure too, and the count restarts at 0, but status and ownership change
            // only if the driver succeeded.
            s->dwCalibrationJobSum = sum;
            s->dwCalibrationCount = 0;
            if (result) {
                SetStatus(s, kCalibrationing);
                s->bOwnCalibration = 1;
                SetJobOwner(s, TRUE);
            }
        });
    if (r && Job_Sum) *Job_Sum = sum;
    return r;
}
// One step of the calibration. With a job sum of 3, the calls bring the count to 1, 2 and 3, and
// the third gives up ownership and returns the status to kReady. A failed step ends the
// calibration at once, whatever the count.
DLLAPI BOOL WINAPI ExtDoCalibrationData(HMEKDEVICE h) {
    return Call(
        h, "BOOL DLLAPI ExtDoCalibrationData()", kGateOrdinary, kAccess,
        [](MKAPI_Driver* d) { return d->DoCalibrationData(); },
        [](DEVICE_SLOT* s, DWORD result) {
            ++s->dwCalibrationCount;
            if (!result || s->dwCalibrationCount >= s->dwCalibrationJobSum) {
                s->bOwnCalibration = 0;
                SetJobOwner(s, FALSE);
                // As at the end of a scan job, a status other than the expected one is not
                // overwritten.
                if (Status(s) == kCalibrationing) SetStatus(s, kReady);
            }
        });
}
DLLAPI BOOL WINAPI ExtSetNVRAMValue(HMEKDEVICE h, void* pBuffer, DWORD dwBufferSize, DWORD wTag) {
    return Call(
        h, "BOOL DLLAPI ExtSetNVRAMValue(void *pBuffer, DWORD dwBufferSize, WORD wTag)", kGateOrdinary, AF,
        [&](MKAPI_Driver* d) { return d->SetNVRAMValue(pBuffer, dwBufferSize, WORD(wTag)); },
        [&](DEVICE_SLOT* s, DWORD r) {
            // Unlike the NVM writes, this needs both success and tag 16. The tag is compared after
            // the same cut to 16 bits that the driver call uses, so 0x10010 counts as 16 in both
            // places.
            if (r && WORD(wTag) == 16) GI2_SetPowerSettingChanged(s->pGlobalInformation, 1);
        });
}
DLLAPI BOOL WINAPI ExtGeneralOperation(HMEKDEVICE h, DWORD byOperation, DWORD wItem, DWORD dwDataType,
                                       DWORD wDataCount, void* pBuffer) {
    return Call(h, "BOOL DLLAPI ExtGeneralOperation()", kGateOrdinary, AF, [&](MKAPI_Driver* d) {
        return d->GeneralOperation(BYTE(byOperation), WORD(wItem), BYTE(dwDataType), WORD(wDataCount), pBuffer);
    });
}
DLLAPI BOOL WINAPI ExtDetectOtherAccessories(HMEKDEVICE h, BYTE* result, DWORD size) {
    return Call(h, "BOOL DLLAPI ExtDetectOtherAccessories(BYTE *result, WORD size)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->DetectOtherAccessories(result, WORD(size)); });
}
DLLAPI BOOL WINAPI ExtSetColorMatrix(HMEKDEVICE h, LPCOLORMATRIX pMatrix) {
    return Call(h, "BOOL DLLAPI ExtSetColorMatrix(LPCOLORMATRIX pMatrix)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetColorMatrix(pMatrix); });
}
DLLAPI BOOL WINAPI ExtFlatbedTransLightSwitch(HMEKDEVICE h, DWORD Mode) {
    return Call(h, "BOOL DLLAPI ExtFlatbedTransLightSwitch(BYTE Mode)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->FlatbedTransLightSwitch(BYTE(Mode)); });
}
DLLAPI BOOL WINAPI ExtSetPowerSaveTime(HMEKDEVICE h, DWORD Delay) {
    return Call(h, "BOOL DLLAPI ExtSetPowerSaveTime(WORD Delay)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetPowerSaveTime(WORD(Delay)); });
}
// The driver's DWORD is handed back as it is, with 0 treated as failure.
DLLAPI DWORD WINAPI ExtSwitchStrip(HMEKDEVICE h, DWORD wStripColor) {
    return Call(h, "DWORD DLLAPI ExtSwitchStrip(WORD wStripColor)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SwitchStrip(WORD(wStripColor)); });
}
DLLAPI BOOL WINAPI ExtDoPaperFeed(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtDoPaperFeed()", kGateOrdinary, AF, [](MKAPI_Driver* d) { return d->DoPaperFeed(); });
}
DLLAPI BOOL WINAPI ExtLampOn(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtLampOn()", kGateOrdinary, AF, [](MKAPI_Driver* d) { return d->LampOn(); });
}
DLLAPI BOOL WINAPI ExtLampOff(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtLampOff()", kGateOrdinary, AF, [](MKAPI_Driver* d) { return d->LampOff(); });
}
DLLAPI BOOL WINAPI ExtGetEOPStatus(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtGetEOPStatus()", kGateOrdinary, AF, [](MKAPI_Driver* d) { return d->GetEOPStatus(); });
}
DLLAPI BOOL WINAPI ExtGetEOPStatusEx(HMEKDEVICE h, LPBYTE pStatusEx) {
    return Call(h, "BOOL DLLAPI ExtGetEOPStatusEx(LPBYTE pStatusEx)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->GetEOPStatusEx(pStatusEx); });
}
DLLAPI BOOL WINAPI ExtSetPrintPortMode(HMEKDEVICE h, DWORD Mode) {
    return Call(h, "BOOL DLLAPI ExtSetPrintPortMode(BYTE Mode)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetPrintPortMode(BYTE(Mode)); });
}
// A calibration in a single call: it sets neither kCalibrationing nor an owner, unlike the
// stepwise pair ExtResetCalibrationData and ExtDoCalibrationData.
DLLAPI BOOL WINAPI ExtDoCalibration(HMEKDEVICE h, DWORD Type, DWORD Mode, DWORD Bits) {
    return Call(h, "BOOL DLLAPI ExtDoCalibration(BYTE Type, BYTE Mode, BYTE Bits)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->DoCalibration(BYTE(Type), BYTE(Mode), BYTE(Bits)); });
}
DLLAPI BOOL WINAPI ExtSetSpeedMode(HMEKDEVICE h, DWORD Mode) {
    return Call(h, "BOOL DLLAPI ExtSetSpeedMode(BYTE Mode)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetSpeedMode(BYTE(Mode)); });
}
DLLAPI BOOL WINAPI ExtResetScanner(HMEKDEVICE h, LPSCANPARAMETER pParam) {
    return Call(h, "BOOL DLLAPI ExtResetScanner(LPSCANPARAMETER pParam)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->ResetScanner(pParam); });
}
DLLAPI BOOL WINAPI ExtGetLightStatus(HMEKDEVICE h, BYTE* pstatus) {
    return Call(h, "BOOL DLLAPI ExtGetLightStatus(BYTE *pstatus)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->GetLightStatus(pstatus); });
}
DLLAPI BOOL WINAPI ExtSendEdgeData(HMEKDEVICE h, LPLeadingSizeEdgeData pEdgeData, DWORD ScanMethod) {
    return Call(h, "BOOL DLLAPI ExtSendEdgeData(LPLeadingSizeEdgeData pEdgeData, BYTE ScanMethod)", kGateOrdinary,
                AF, [&](MKAPI_Driver* d) { return d->SendEdgeData(pEdgeData, BYTE(ScanMethod)); });
}
// Both tags go to the driver at full width, not narrowed as in the neighbouring exports.
DLLAPI BOOL WINAPI ExtSetMemberOfStructure(HMEKDEVICE h, DWORD enuStructureTag, DWORD enuMemberTag,
                                           void* pMemberData, DWORD dwReserved, void* pReserved) {
    return Call(h, "BOOL  DLLAPI  ExtSetMemberOfStructure(...)", kGateOrdinary, AF, [&](MKAPI_Driver* d) {
        return d->SetMemberOfStructure(enuStructureTag, enuMemberTag, pMemberData, dwReserved, pReserved);
    });
}
DLLAPI BOOL WINAPI ExtSpeedUpScanSpeed(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtSpeedUpScanSpeed()", kGateOrdinary, AF,
                [](MKAPI_Driver* d) { return d->SpeedUpScanSpeed(); });
}
DLLAPI BOOL WINAPI ExtSlowDownScanSpeed(HMEKDEVICE h) {
    return Call(h, "BOOL DLLAPI ExtSlowDownScanSpeed()", kGateOrdinary, AF,
                [](MKAPI_Driver* d) { return d->SlowDownScanSpeed(); });
}
// PixelNum and wOffset are cut to 16 bits, so one call can describe at most 65535 pixels.
DLLAPI BOOL WINAPI ExtSendLineData(HMEKDEVICE h, BYTE* pData, DWORD byChannel, DWORD PixelNum, DWORD ScanMethod,
                                   DWORD wOffset, DWORD byTarget) {
    return Call(h, "BOOL DLLAPI ExtSendLine()", kGateOrdinary, AF, [&](MKAPI_Driver* d) {
        return d->SendLineData(pData, BYTE(byChannel), WORD(PixelNum), BYTE(ScanMethod), WORD(wOffset),
                               BYTE(byTarget));
    });
}
DLLAPI BOOL WINAPI ExtGetADFStatusEx(HMEKDEVICE h, ADFSTATUSEX* status) {
    return Call(h, "BOOL DLLAPI ExtGetADFStatusEx()", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->GetADFStatusEx(status); });
}
DLLAPI BOOL WINAPI ExtSetSkewDetectParam(HMEKDEVICE h, SKEW_PARAM* pParam) {
    return Call(h, "BOOL DLLAPI ExtSetSkewDetectParam(SKEW_PARAM *pParam)", kGateOrdinary, AF,
                [&](MKAPI_Driver* d) { return d->SetSkewDetectParam(pParam); });
}
DLLAPI BOOL WINAPI ExtSendPowerOffTime(HMEKDEVICE h, DWORD Time) {
    // Narrowed once, so that the operation and the bookkeeping below decide on the same value.
    const WORD t = WORD(Time);
    return Call(
        h, "BOOL DLLAPI ExtSendPowerOffTime(HMEKDEVICE hDevice,WORD Time)", kGateOrdinary, AF,
        [&](MKAPI_Driver* d) -> BOOL { return t == 0xFFFF ? TRUE : d->SendPowerOffTime(t); },
        [&](DEVICE_SLOT* s, DWORD) {
            // 0xFFFF raises the power-off request in the shared block. Any other time, say 30,
            // goes to the driver and raises the power-setting flag, even if the driver refused it.
            if (t == 0xFFFF) GI2_SetPowerOffRequest(s->pGlobalInformation, 1);
            else GI2_SetPowerSettingChanged(s->pGlobalInformation, 1);
        });
}
