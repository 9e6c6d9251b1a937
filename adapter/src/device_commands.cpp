// The device object's command dispatch and its status, information,
// settings and session commands.
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"
#include "presence.h"
#include "scanner_documents.h"

#include <cstring>

DWORD CKirnMerakOEMLLD::DoControlCode(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn,
                                      void* pOut, size_t* pstOutBuffSize) {
    CMerakOEM& binding = MerakOEM();
    // A session release freed the engine but kept its load counted: the next
    // command on any handle brings it back while the scanner is there.
    if (m_bReleaseAndReload && (code & CC_FLAG_DEVICE) && code != ccSessionStateChanged && !binding.IsLoaded() &&
        binding.LoadCount() != 0 && IsDevicePresent(m_strDevicePath))
        binding.LoadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                        m_bSeparateBackGamma, true);

    const size_t capacity = pstOutBuffSize ? *pstOutBuffSize : 0;
    switch (code) {
        case ccLockScanner: return LockScanner(pIn, stSizeIn);
        case ccUnlockScanner: return UnlockScanner();
        case ccGetStatus: {
            if (capacity < 4) return LLD_ERR_INVALID_PARAMETER;
            const DWORD status = GetStatus();
            std::memcpy(pOut, &status, 4);
            *pstOutBuffSize = 4;
            return LLD_ERR_NONE;
        }
        case ccGetScannerInfoString: return GetScannerInfoString(pstrOut);
        case ccPollSensor: {
            if (capacity < 4) return LLD_ERR_INVALID_PARAMETER;
            DWORD state = 0;
            const DWORD result = PollSensor(&state, strIn);
            std::memcpy(pOut, &state, 4);
            *pstOutBuffSize = result == LLD_ERR_NONE ? 4 : 0;
            return result;
        }
        case ccGetScannerSupportedString: return GetScannerSupportedString(pstrOut);
        case ccGetScannerCurrentString: return GetScannerCurrentString(pstrOut);
        case ccSetScannerCurrentString: return SetScannerCurrentString(strIn);
        case ccResetCurrentSettings: return ResetCurrentSettings(pstrOut);
        case ccResetHardware: return ResetHardware();
        case ccCancelOperation: return CancelOperation();
        case ccExecControl: return ExecControl(pIn, stSizeIn, strIn);
        case ccResetScannerCounter: return ResetScannerCounter(pIn, stSizeIn, strIn);
        case ccSessionStateChanged: return SessionStateChanged(pIn, stSizeIn);
        case ccPollButtons: return PollButtons(pstrOut);
        // The calibration commands are served by the base until this model
        // calibrates through the adapter.
        default: return CKirnBaseLLD::DoControlCode(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
    }
}

DWORD CKirnMerakOEMLLD::Read(BYTE*, size_t*, BSTR* meta, DWORD*) {
    if (meta) *meta = nullptr;
    if (m_ulStatus < LLD_STATE_LOCKED) {
        LogError(L"Read", L"Read failed because m_ulStatus is %d", int(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    return LLD_ERR_UNIMPLEMENTED;
}

DWORD CKirnMerakOEMLLD::GetStatus() {
    if (m_ulStatus == LLD_STATE_LOCKED && (!IsDevicePresent(m_strDevicePath) || !MerakOEM().IsLoaded()))
        return LLD_STATE_CLOSED;
    return m_ulStatus;
}

DWORD CKirnMerakOEMLLD::GetScannerInfoString(BSTR* pstrOut) {
    *pstrOut = nullptr;
    std::wstring text;
    const DWORD result = BuildScannerInfo(text);
    if (result == LLD_ERR_NONE) *pstrOut = SysAllocString(text.c_str());
    return result;
}

DWORD CKirnMerakOEMLLD::BuildScannerInfo(std::wstring& out) {
    if (m_ulStatus < LLD_STATE_OPEN) {
        LogError(L"GetScannerInfoString", L"GetScannerInfoString failed because m_ulStatus is %d", int(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    ProcessRecords& records = ProcessRecords::Instance();
    bool lockedHere = false;
    if (m_ulStatus == LLD_STATE_OPEN) {
        const DWORD zero = 0;
        lockedHere = LockScanner(&zero, 4) == LLD_ERR_NONE;
    }
    if (m_ulStatus == LLD_STATE_LOCKED) {
        CMerakOEM& binding = MerakOEM();
        NvmRecord fresh{};
        if (binding.ReadNVRAM(fresh.bytes)) {
            records.StoreNvm(fresh);
        } else {
            LogError(L"GetScannerInfoString", L"GetScannerInfoString failed to read the NVRAM with %d",
                     int(binding.GetLastErr()));
            if (!records.ConfigurationKnown()) {
                if (lockedHere) UnlockScanner();
                return binding.GetLastErr();
            }
        }
    }
    if (lockedHere) UnlockScanner();
    ScannerIdentity identity{kProductName, kVendorName, m_dwProductId, m_dwVendorId, kModelName, m_strSerial,
                             m_strFirmwareVersion, m_strDriverVersion, m_strTwainVersion};
    out = BuildKirnScannerXml(identity, records.Nvm(), HasPowerOffTimeout(records.Ability()));
    return LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::GetScannerSupportedString(BSTR* pstrOut) {
    *pstrOut = nullptr;
    std::wstring text;
    if (!m_Settings->GetSupported(text) || !(*pstrOut = SysAllocString(text.c_str()))) {
        LogError(L"GetScannerSupportedString",
                 L"GetScannerSupportedString failed because m_Settings.GetSupported failed");
        return LLD_ERR_UNRESPONSIVE;
    }
    return LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::GetScannerCurrentString(BSTR* pstrOut) {
    *pstrOut = nullptr;
    std::wstring text;
    if (!m_Settings->GetCurrent(text) || !(*pstrOut = SysAllocString(text.c_str()))) {
        LogError(L"GetScannerCurrentString", L"GetScannerCurrentString failed because m_Settings.GetCurrent failed");
        return LLD_ERR_UNRESPONSIVE;
    }
    return LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::ResetCurrentSettings(BSTR* pstrOut) {
    *pstrOut = nullptr;
    if (m_ulStatus != LLD_STATE_OPEN && m_ulStatus != LLD_STATE_LOCKED) {
        LogError(L"ResetCurrentSettings", L"ResetCurrentSettings failed because m_ulStatus is %d", int(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    if (!m_Settings->Reset()) {
        LogError(L"ResetCurrentSettings", L"ResetCurrentSettings failed m_Settings.Reset() failed");
        return LLD_ERR_UNRESPONSIVE;
    }
    std::wstring text;
    if (!m_Settings->GetCurrent(text) || !(*pstrOut = SysAllocString(text.c_str()))) {
        LogError(L"ResetCurrentSettings", L"ResetCurrentSettings failed m_Settings.GetCurrent() failed");
        return LLD_ERR_UNRESPONSIVE;
    }
    return LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::SetScannerCurrentString(const wchar_t* strIn) {
    if (m_ulStatus != LLD_STATE_OPEN && m_ulStatus != LLD_STATE_LOCKED) {
        LogError(L"SetScannerCurrentString", L"SetScannerCurrentString failed because m_ulStatus is %d",
                 int(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    ProcessRecords& records = ProcessRecords::Instance();
    const NvmRecord oldNvm = records.Nvm();
    std::wstring oldSettings;
    const bool hadSettings = m_Settings->GetCurrent(oldSettings);
    auto restore = [&] {
        records.StoreNvm(oldNvm);
        if (hadSettings) m_Settings->SetCurrent(oldSettings.c_str());
    };
    DWORD result = m_Settings->SetCurrent(strIn);
    // An adjusted request is in force as much as an exact one, so its power
    // times go to the scanner too; a refusal leaves the old records.
    if (result != LLD_ERR_NONE && result != LLD_ERR_VALUE_ADJUSTED) {
        LogError(L"SetScannerCurrentString",
                 L"SetScannerCurrentString failed because m_Settings.SetCurrent failed with %d", int(result));
        records.StoreNvm(oldNvm);
        return result;
    }
    const DWORD accepted = result;
    const NvmRecord newNvm = records.Nvm();
    const WORD oldSleep = nvm::Word(oldNvm.bytes, nvm::PowerSavingTime);
    const WORD newSleep = nvm::Word(newNvm.bytes, nvm::PowerSavingTime);
    const WORD oldOff = nvm::Word(oldNvm.bytes, nvm::PowerOffTime);
    const WORD newOff = nvm::Word(newNvm.bytes, nvm::PowerOffTime);
    const bool offSupported = HasPowerOffTimeout(records.Ability());
    if (newSleep == oldSleep && (!offSupported || newOff == oldOff)) return accepted;

    CMerakOEM& binding = MerakOEM();
    bool lockedHere = false;
    result = LLD_ERR_NONE;
    if (m_ulStatus == LLD_STATE_OPEN) {
        const DWORD wait = 1500;
        result = LockScanner(&wait, 4);
        lockedHere = result == LLD_ERR_NONE;
    }
    if (result == LLD_ERR_NONE && newSleep != oldSleep && !binding.SendPowerSavingTime(newSleep)) {
        result = binding.GetLastErr();
        LogError(L"SetScannerCurrentString",
                 L"SetScannerCurrentString failed because m_MerakScanner.SendPowerSavingTime failed with %d",
                 int(result));
    }
    if (result == LLD_ERR_NONE && offSupported && newOff != oldOff && !binding.SendPowerOffTimeout(newOff)) {
        result = binding.GetLastErr();
        LogError(L"SetScannerCurrentString",
                 L"SetScannerCurrentString failed because m_MerakScanner.SendPowerOffTimeout failed with %d",
                 int(result));
    }
    // Whatever could not reach the scanner is taken back, so the settings
    // the adapter reports are the scanner's.
    if (result != LLD_ERR_NONE) restore();
    if (lockedHere) UnlockScanner();
    return result != LLD_ERR_NONE ? result : accepted;
}

DWORD CKirnMerakOEMLLD::ResetHardware() {
    if (m_ulStatus == LLD_STATE_LOCKED) return LLD_ERR_NONE;
    LogError(L"ResetHardware", L"ResetHardware failed because m_ulStatus is %d", int(m_ulStatus));
    return LLD_ERR_WRONG_SEQUENCE;
}

DWORD CKirnMerakOEMLLD::CancelOperation() {
    if (m_ulStatus != LLD_STATE_SCANNING) {
        LogInfo(L"CancelOperation", L"Cancel operation no work to do, m_ulStatus is %d", int(m_ulStatus));
        return LLD_ERR_NONE;
    }
    CMerakOEM& binding = MerakOEM();
    if (!binding.ReleaseUnit()) {
        LogError(L"CancelOperation", L"CancelOperation failed because m_MerakScanner.ReleaseUnit(1) failed with %d",
                 int(binding.GetLastErr()));
        return binding.GetLastErr();
    }
    m_ulStatus = LLD_STATE_LOCKED;
    m_dwBoundaryState = 6;
    return LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::SessionStateChanged(const void* pIn, size_t stSizeIn) {
    if (!pIn || stSizeIn < 4) return LLD_ERR_INVALID_PARAMETER;
    DWORD event = 0;
    std::memcpy(&event, pIn, 4);
    if (event == SESSION_EVENT_RELEASE_DEVICE && m_bReleaseAndReload) MerakOEM().UnloadLLD(true);
    return LLD_ERR_NONE;
}
