// The binding's wrappers of the engine calls made once the device is open.
#include "merak_oem.h"
#include "cs_guard.h"

#include <cstring>

bool CMerakOEM::ReleaseUnit() {
    if (!m_hModule) {
        m_bPageStarted = false;
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    m_bPageEndMark = false;
    m_Ex.ExtDoCancel(m_hDevice);
    Sleep(1000);
    m_bPageStarted = false;
    m_Ex.ExtStopScan(m_hDevice);
    if (m_bJobOpen) {
        Sleep(1000);
        m_Ex.ExtEndScanJob(m_hDevice);
        m_bJobOpen = false;
    }
    return true;
}

bool CMerakOEM::IsPaperLoaded(bool useExtended, bool& present) {
    CriticalSectionGuard guard(m_lock);
    present = false;
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    if (useExtended) {
        // The record is 12 bytes; the engine is handed a zeroed 32-byte block.
        DWORD block[8] = {32, 4, 0, 0, 0, 0, 0, 0};
        if (!m_Ex.ExtGetADFStatusEx(m_hDevice, reinterpret_cast<ADFSTATUSEX*>(block))) {
            UpdateLastError();
            return false;
        }
        present = (block[2] & 1) != 0;
    } else {
        BYTE status = 0;
        if (!m_Ex.ExtGetADFStatus(m_hDevice, &status)) {
            UpdateLastError();
            return false;
        }
        present = (status & 1) != 0;
    }
    const DWORD now = GetTickCount();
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

bool CMerakOEM::MediaCheck(BYTE& status) {
    CriticalSectionGuard guard(m_lock);
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    status = 0xFF;
    if (!m_Ex.ExtGetADFStatus(m_hDevice, &status)) {
        UpdateLastError();
        return false;
    }
    if (!(status & 1) && m_bJobOpen) {
        m_dwSuppressionStart = GetTickCount();
        m_Ex.ExtEndScanJob(m_hDevice);
        m_bJobOpen = false;
        m_bPageEndMark = true;
    }
    return true;
}

bool CMerakOEM::LampControl(bool on) {
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    auto entry = on ? m_Ex.ExtLampOnProc : m_Ex.ExtLampOffProc;
    if (!entry) {
        m_dwLastError = LLD_ERR_UNIMPLEMENTED;
        return false;
    }
    if (!entry(m_hDevice)) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::SetWindow(const SCANPARAMETER& window) {
    m_Window = window;
    m_dwSuppressionDelay = window.ADFStatusDelay;
    SCANPARAMETER copy = window;
    if (copy.ScanMethod == 0) copy.BackgroundLines = 0;
    const bool skewAvailable = (m_Ability.ScannerCapability & 0x1000) != 0;
    if (skewAvailable && window.SkewParam.DisableSkewDetect == 0) copy.ScanFlags |= SCANFLAG_SKEW_DETECT;
    m_SentWindow = copy;
    if (!m_Ex.ExtSetScanParameter(m_hDevice, &copy)) {
        UpdateLastError();
        return false;
    }
    if (skewAvailable && (copy.ScanFlags & SCANFLAG_SKEW_DETECT) && m_Ex.ExtSetSkewDetectParam) {
        SKEW_PARAM skew = window.SkewParam;
        if (!m_Ex.ExtSetSkewDetectParam(m_hDevice, &skew)) {
            UpdateLastError();
            return false;
        }
    }
    return true;
}

bool CMerakOEM::SendGammaTables(BYTE* table1, BYTE* table2, BYTE* table3, WORD size, bool frontSide) {
    const DWORD first = (!frontSide && m_bSeparateBackGamma) ? 0x11 : 1;
    BYTE* tables[3] = {table1, table2, table3};
    for (DWORD i = 0; i < 3; ++i) {
        if (!m_Ex.ExtSetGammaTable(m_hDevice, tables[i], first + i, size)) {
            UpdateLastError();
            return false;
        }
    }
    return true;
}

bool CMerakOEM::IsCalibrated(DWORD* calibrated) {
    if (!calibrated) {
        m_dwLastError = LLD_ERR_WRONG_PARAMETER;
        return false;
    }
    if (!EngineEntryReady(reinterpret_cast<const void*>(m_Ex.ExtIsCalibrationDataFileExist))) return false;
    BYTE exists = 0;
    if (!m_Ex.ExtIsCalibrationDataFileExist(m_hDevice, &exists)) {
        UpdateLastError();
        return false;
    }
    *calibrated = exists ? 1 : 0;
    return true;
}

bool CMerakOEM::InitButtons() {
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    BUTTONINFO info{};
    if (!m_Ex.ExtInitialButton(m_hDevice, &info) || !m_Ex.ExtResetPushButton(m_hDevice)) {
        UpdateLastError();
        return false;
    }
    m_bButtonsInitialised = true;
    return true;
}

BOOL CMerakOEM::PollButtons(READBUTTONINDEX& record) {
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return FALSE;
    }
    return m_Ex.ExtReadPushButton(m_hDevice, &record);
}

bool CMerakOEM::ResetPushButton() { return m_hModule && m_Ex.ExtResetPushButton(m_hDevice); }

bool CMerakOEM::GetBackground(BYTE* buffer, DWORD* length) {
    if (!buffer || !length || *length == 0) {
        m_dwLastError = LLD_ERR_WRONG_PARAMETER;
        return false;
    }
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    if (!m_Ex.ExtGetBackgroundRaster(m_hDevice, buffer, *length)) {
        UpdateLastError();
        return false;
    }
    return true;
}

// Sent the same way as the power-off time, so that what the adapter reports
// is what the scanner does.
bool CMerakOEM::SendPowerSavingTime(WORD minutes) {
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    if (!m_Ex.ExtSetPowerSaveTime(m_hDevice, minutes)) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::SendPowerOffTimeout(WORD minutes) {
    if (!m_hModule || !m_Ex.ExtSendPowerOffTime) return true;
    if (!m_Ex.ExtSendPowerOffTime(m_hDevice, minutes)) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::Inquiry(SCANNERABILITYEX& ability) {
    std::memset(&ability, 0, sizeof ability);
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    if (!m_Ex.ExtGetScannerAbilityEx(m_hDevice, &ability)) {
        UpdateLastError();
        return false;
    }
    m_Ability = ability;
    return true;
}

bool CMerakOEM::ReadNVRAM(BYTE (&nvm)[128]) {
    std::memset(nvm, 0, sizeof nvm);
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    if (!m_Ex.ExtReadNVMData(m_hDevice, nvm)) {
        UpdateLastError();
        return false;
    }
    return true;
}

bool CMerakOEM::WriteNVRAM(BYTE (&nvm)[128]) {
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    const BOOL ok = m_Ex.ExtSetNVRAMValue ? m_Ex.ExtSetNVRAMValue(m_hDevice, nvm, 128, 6)
                                          : m_Ex.ExtWriteNVMData(m_hDevice, nvm);
    if (!ok) {
        UpdateLastError();
        return false;
    }
    return true;
}

// The library loaded and the export there; else the last error says which.
bool CMerakOEM::EngineEntryReady(const void* entry) {
    if (!m_hModule) {
        m_dwLastError = LLD_ERR_CONNECT_FAILED;
        return false;
    }
    if (!entry) {
        m_dwLastError = LLD_ERR_UNIMPLEMENTED;
        return false;
    }
    return true;
}

bool CMerakOEM::ResetCalibrationData(WORD& steps) {
    steps = 0;
    if (!EngineEntryReady(reinterpret_cast<const void*>(m_Ex.ExtResetCalibrationData))) return false;
    if (m_Ex.ExtResetCalibrationData(m_hDevice, &steps)) return true;
    UpdateLastError();
    return false;
}

bool CMerakOEM::DoCalibrationData() {
    if (!EngineEntryReady(reinterpret_cast<const void*>(m_Ex.ExtDoCalibrationData))) return false;
    if (m_Ex.ExtDoCalibrationData(m_hDevice)) return true;
    UpdateLastError();
    return false;
}
