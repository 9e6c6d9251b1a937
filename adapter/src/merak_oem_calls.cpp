// The binding's wrappers of the engine calls made once the device is open.
#include "merak_oem.h"
#include "cs_guard.h"

#include <cstring>

// Cancels in stages: cancel, a second's pause, stop and, with a job still open, another pause
// before the job is ended. The engine's own answers are not looked at, so true says only that the
// library was loaded on entry. The binding's lock is not taken, so the two sleeps don't hold up
// threads that need it.
bool CMerakOEM::ReleaseUnit() {
    if (!m_hModule) {
        m_bPageStarted = false;
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    m_bPageEndMark = false;
    // Each step is its own engine call: an unload between them only makes
    // the later ones find no engine, which has nothing left to cancel.
    WithEngine([&] { m_Ex.ExtDoCancel(m_hDevice); });
    Sleep(1000);
    m_bPageStarted = false;
    WithEngine([&] { m_Ex.ExtStopScan(m_hDevice); });
    if (m_bJobOpen) {
        Sleep(1000);
        // The flag may have been cleared during the sleep, since MediaCheck also ends jobs. The
        // exchange lets just one thread see true, so the engine gets one end call per job.
        if (m_bJobOpen.exchange(false)) WithEngine([&] { m_Ex.ExtEndScanJob(m_hDevice); });
    }
    return true;
}

// True means the query worked, not that paper is there; that answer is in present. Paper the
// engine reports can still be withheld for a while after MediaCheck has ended a job.
bool CMerakOEM::IsPaperLoaded(bool useExtended, bool& present) {
    CriticalSectionGuard guard(m_lock);
    present = false;
    BOOL ok = FALSE;
    if (useExtended) {
        // The record is 12 bytes; the engine is handed a zeroed 32-byte block.
        DWORD block[8] = {32, 4, 0, 0, 0, 0, 0, 0};
        if (!WithEngine([&] { ok = m_Ex.ExtGetADFStatusEx(m_hDevice, reinterpret_cast<ADFSTATUSEX*>(block)); }))
            return false;
        // The third DWORD covers bytes 8 to 11, the last of the 12-byte record; its lowest bit
        // reports paper.
        present = (block[2] & 1) != 0;
    } else {
        BYTE status = 0;
        if (!WithEngine([&] { ok = m_Ex.ExtGetADFStatus(m_hDevice, &status); })) return false;
        present = (status & 1) != 0;
    }
    if (!ok) {
        present = false;
        // Called after WithEngine has returned, because UpdateLastError takes the engine lock
        // itself and one thread must not take it twice.
        UpdateLastError();
        return false;
    }
    const DWORD now = GetTickCount();
    // The mark is used up by the first sighting of paper, which is hidden and restarts the delay.
    // With a delay of 1500 and the mark used at tick 10000, paper is still reported absent at
    // 11499 and present from 11500.
    if (present && m_bPageEndMark) {
        present = false;
        m_bPageEndMark = false;
        m_dwSuppressionStart = now;
    } else if (present && now - m_dwSuppressionStart < m_dwSuppressionDelay) {
        // Unsigned difference: correct across the tick's wrap.
        present = false;
    }
    return true;
}

// Hands back the raw feeder status and, as a side effect, closes an open job once the feeder is
// empty. Without an engine, status stays 0xFF.
bool CMerakOEM::MediaCheck(BYTE& status) {
    CriticalSectionGuard guard(m_lock);
    status = 0xFF;
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtGetADFStatus(m_hDevice, &status); })) return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    // The exchange runs only when the paper bit is clear, so a job with paper waiting keeps its
    // flag.
    if (!(status & 1) && m_bJobOpen.exchange(false)) {
        m_dwSuppressionStart = GetTickCount();
        WithEngine([&] { m_Ex.ExtEndScanJob(m_hDevice); });
        m_bPageEndMark = true;
    }
    return true;
}

bool CMerakOEM::LampControl(bool on) {
    bool bound = false;
    BOOL ok = FALSE;
    // The export is picked inside the call because m_Ex is wiped under the exclusive engine lock.
    // The bound flag then tells a missing export from one that ran and failed.
    if (!WithEngine([&] {
            auto entry = on ? m_Ex.ExtLampOnProc : m_Ex.ExtLampOffProc;
            bound = entry != nullptr;
            if (bound) ok = entry(m_hDevice);
        }))
        return false;
    if (!bound) {
        m_dwLastError = LLD_ERR_UNIMPLEMENTED;
        return false;
    }
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

// Keeps the caller's window in m_Window and sends an adjusted copy, kept in m_SentWindow. Skew
// detection depends on m_Ability, which starts zeroed and is filled by Inquiry, so a window set
// before a successful inquiry gets no skew handling here.
bool CMerakOEM::SetWindow(const SCANPARAMETER& window) {
    SCANPARAMETER copy = window;
    bool skewAvailable = false;
    {
        // The page reads take the window under the lock.
        CriticalSectionGuard guard(m_lock);
        m_Window = window;
        skewAvailable = (m_Ability.ScannerCapability & 0x1000) != 0;
        if (copy.ScanMethod == 0) copy.BackgroundLines = 0;
        if (skewAvailable && window.SkewParam.DisableSkewDetect == 0) copy.ScanFlags |= SCANFLAG_SKEW_DETECT;
        // Stored before the engine is called, so it also holds parameters the engine goes on to
        // refuse.
        m_SentWindow = copy;
    }
    m_dwSuppressionDelay = window.ADFStatusDelay;
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtSetScanParameter(m_hDevice, &copy); })) return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    // Tests the copy's flag, which the caller may have set already; the skew parameters are then
    // sent even when DisableSkewDetect is not 0.
    if (skewAvailable && (copy.ScanFlags & SCANFLAG_SKEW_DETECT)) {
        SKEW_PARAM skew = window.SkewParam;
        // Preset to TRUE so that an engine without the optional skew export counts as success.
        ok = TRUE;
        if (!WithEngine([&] {
                if (m_Ex.ExtSetSkewDetectParam) ok = m_Ex.ExtSetSkewDetectParam(m_hDevice, &skew);
            }))
            return false;
        if (!ok) {
            UpdateLastError();
            return false;
        }
    }
    return true;
}

bool CMerakOEM::SendGammaTables(BYTE* table1, BYTE* table2, BYTE* table3, WORD size, bool frontSide) {
    // With separate back gamma the back side's tables go out as 0x11, 0x12 and 0x13; otherwise
    // both sides use 1, 2 and 3.
    const DWORD first = (!frontSide && m_bSeparateBackGamma) ? 0x11 : 1;
    BYTE* tables[3] = {table1, table2, table3};
    for (DWORD i = 0; i < 3; ++i) {
        BOOL ok = FALSE;
        // Each table is an engine call of its own, so a failure at the second leaves the first
        // already sent.
        if (!WithEngine([&] { ok = m_Ex.ExtSetGammaTable(m_hDevice, tables[i], first + i, size); })) return false;
        if (!ok) {
            UpdateLastError();
            return false;
        }
    }
    return true;
}

// Writes the answer, 1 or 0, only on success; after a failure the caller's value is unchanged.
bool CMerakOEM::IsCalibrated(DWORD* calibrated) {
    if (!calibrated) {
        m_dwLastError = LLD_ERR_WRONG_PARAMETER;
        return false;
    }
    bool bound = false;
    BOOL ok = FALSE;
    BYTE exists = 0;
    if (!WithEngine([&] {
            bound = m_Ex.ExtIsCalibrationDataFileExist != nullptr;
            if (bound) ok = m_Ex.ExtIsCalibrationDataFileExist(m_hDevice, &exists);
        }))
        return false;
    if (!bound) {
        m_dwLastError = LLD_ERR_UNIMPLEMENTED;
        return false;
    }
    if (!ok) {
        UpdateLastError();
        return false;
    }
    *calibrated = exists ? 1 : 0;
    return true;
}

bool CMerakOEM::InitButtons() {
    BOOL ok = FALSE;
    if (!WithEngine([&] {
            BUTTONINFO info{};
            // The reset runs only if the initialisation succeeded, and both share one hold of the
            // engine lock, so no unload can come between them.
            ok = m_Ex.ExtInitialButton(m_hDevice, &info) && m_Ex.ExtResetPushButton(m_hDevice);
        }))
        return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    m_bButtonsInitialised = true;
    return true;
}

BOOL CMerakOEM::PollButtons(READBUTTONINDEX& record) {
    BOOL ok = FALSE;
    // An engine failure is returned without fetching its error; only a missing engine sets the
    // last error here.
    if (!WithEngine([&] { ok = m_Ex.ExtReadPushButton(m_hDevice, &record); })) return FALSE;
    return ok;
}

bool CMerakOEM::ResetPushButton() {
    BOOL ok = FALSE;
    // Takes the engine lock directly instead of through WithEngine, so a missing engine gives
    // false and leaves the last error as it was.
    std::shared_lock<std::shared_mutex> hold(m_engineLock);
    if (m_hModule && m_hDevice) ok = m_Ex.ExtResetPushButton(m_hDevice);
    return ok != FALSE;
}

// The length is only read, as the buffer's size; it is not updated with what the engine delivered.
bool CMerakOEM::GetBackground(BYTE* buffer, DWORD* length) {
    if (!buffer || !length || *length == 0) {
        m_dwLastError = LLD_ERR_WRONG_PARAMETER;
        return false;
    }
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtGetBackgroundRaster(m_hDevice, buffer, *length); })) return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

// Sent the same way as the power-off time, so that what the adapter reports
// is what the scanner does.
bool CMerakOEM::SendPowerSavingTime(WORD minutes) {
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtSetPowerSaveTime(m_hDevice, minutes); })) return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::SendPowerOffTimeout(WORD minutes) {
    BOOL ok = TRUE;
    {
        std::shared_lock<std::shared_mutex> hold(m_engineLock);
        // A missing engine or export counts as success here, unlike in SendPowerSavingTime, where
        // a missing engine is a failure.
        if (!m_hModule || !m_hDevice || !m_Ex.ExtSendPowerOffTime) return true;
        ok = m_Ex.ExtSendPowerOffTime(m_hDevice, minutes);
    }
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::Inquiry(SCANNERABILITYEX& ability) {
    std::memset(&ability, 0, sizeof ability);
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtGetScannerAbilityEx(m_hDevice, &ability); })) return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    // Taken only after the engine has answered, so the lock is not held during the query. A failed
    // inquiry leaves the earlier m_Ability in place for SetWindow.
    CriticalSectionGuard guard(m_lock);
    m_Ability = ability;
    return true;
}

bool CMerakOEM::ReadNVRAM(BYTE (&nvm)[128]) {
    std::memset(nvm, 0, sizeof nvm);
    BOOL ok = FALSE;
    if (!WithEngine([&] { ok = m_Ex.ExtReadNVMData(m_hDevice, nvm); })) return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::WriteNVRAM(BYTE (&nvm)[128]) {
    BOOL ok = FALSE;
    if (!WithEngine([&] {
            // Prefers the optional export and falls back to the plain write; both are given the
            // whole 128-byte block.
            ok = m_Ex.ExtSetNVRAMValue ? m_Ex.ExtSetNVRAMValue(m_hDevice, nvm, 128, 6) : m_Ex.ExtWriteNVMData(m_hDevice, nvm);
        }))
        return false;
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

// The calibration thread's calls: the export may be missing (0x800A), the
// engine not loaded (0x8000).
bool CMerakOEM::ResetCalibrationData(WORD& steps) {
    // Cleared first, so a caller finds no steps to run when the engine or the export is missing.
    steps = 0;
    bool bound = false;
    BOOL ok = FALSE;
    if (!WithEngine([&] {
            bound = m_Ex.ExtResetCalibrationData != nullptr;
            if (bound) ok = m_Ex.ExtResetCalibrationData(m_hDevice, &steps);
        }))
        return false;
    if (!bound) {
        m_dwLastError = LLD_ERR_UNIMPLEMENTED;
        return false;
    }
    if (ok) return true;
    UpdateLastError();
    return false;
}

// Runs one step; the caller repeats it for the count from ResetCalibrationData. The engine lock is
// held shared throughout a step, so an unload waits for it but can come in between two steps.
bool CMerakOEM::DoCalibrationData() {
    bool bound = false;
    BOOL ok = FALSE;
    if (!WithEngine([&] {
            bound = m_Ex.ExtDoCalibrationData != nullptr;
            if (bound) ok = m_Ex.ExtDoCalibrationData(m_hDevice);
        }))
        return false;
    if (!bound) {
        m_dwLastError = LLD_ERR_UNIMPLEMENTED;
        return false;
    }
    if (ok) return true;
    UpdateLastError();
    return false;
}
