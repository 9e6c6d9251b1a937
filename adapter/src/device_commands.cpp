// The device object's command dispatch and its status, information,
// settings and session commands.
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"
#include "presence.h"
#include "scanner_documents.h"

#include <cstring>

// Takes a control code with its raw buffers, calls the matching device method and packs the result
// into the caller's output. The information and settings commands build XML from the settings
// object and from the ability and NVRAM records that the process shares, and settings changes that
// affect power times are passed on to the scanner. m_ulStatus decides which commands are allowed,
// and some lock an open device for the length of the call. A session release unloads the engine,
// and a later device command loads it again through the dispatch.
DWORD CKirnMerakOEMLLD::DoControlCode(DWORD code, const wchar_t* strIn, BSTR* pstrOut, void* pIn, size_t stSizeIn,
                                      void* pOut, size_t* pstOutBuffSize) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"DoControlCode", result_, L"dwControlCode = %d", int(code));
    CMerakOEM& binding = MerakOEM();
    // A session release freed the engine but kept its load counted: the next
    // command on any handle brings it back while the scanner is there.
    if (m_bReleaseAndReload && (code & CC_FLAG_DEVICE) && code != ccSessionStateChanged && !binding.IsLoaded() &&
        binding.LoadCount() != 0 && IsDevicePresent(m_strDevicePath))
        binding.LoadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                        m_bSeparateBackGamma, true);

    // A missing size pointer counts as no capacity, so the commands that need four bytes refuse
    // before they touch pOut or the size.
    const size_t capacity = pstOutBuffSize ? *pstOutBuffSize : 0;
    switch (code) {
        case ccLockScanner: return result_ = LockScanner(pIn, stSizeIn);
        case ccUnlockScanner: return result_ = UnlockScanner();
        case ccGetStatus: {
            if (capacity < 4) return result_ = LLD_ERR_INVALID_PARAMETER;
            const DWORD status = GetStatus();
            std::memcpy(pOut, &status, 4);
            *pstOutBuffSize = 4;
            return result_ = LLD_ERR_NONE;
        }
        case ccGetScannerInfoString: return result_ = GetScannerInfoString(pstrOut);
        case ccPollSensor: {
            if (capacity < 4) return result_ = LLD_ERR_INVALID_PARAMETER;
            DWORD state = 0;
            // The state is copied out even when the poll fails, but the reported size is then 0,
            // so a caller must go by the size or the result.
            const DWORD result = PollSensor(&state, strIn);
            std::memcpy(pOut, &state, 4);
            *pstOutBuffSize = result == LLD_ERR_NONE ? 4 : 0;
            return result_ = result;
        }
        case ccGetScannerSupportedString: return result_ = GetScannerSupportedString(pstrOut);
        case ccGetScannerCurrentString: return result_ = GetScannerCurrentString(pstrOut);
        case ccSetScannerCurrentString: return result_ = SetScannerCurrentString(strIn);
        case ccResetCurrentSettings: return result_ = ResetCurrentSettings(pstrOut);
        case ccResetHardware: return result_ = ResetHardware();
        case ccCancelOperation: return result_ = CancelOperation();
        case ccExecControl: return result_ = ExecControl(pIn, stSizeIn, strIn);
        case ccResetScannerCounter: return result_ = ResetScannerCounter(pIn, stSizeIn, strIn);
        case ccSessionStateChanged: return result_ = SessionStateChanged(pIn, stSizeIn);
        case ccPollButtons: return result_ = PollButtons(pstrOut);
        case ccStartCalibration: return result_ = StartCalibration(pstrOut);
        // This command has both an XML and a DWORD output. GetCalibrationStatus itself refuses a
        // capacity below 4, and the check here keeps pOut untouched in that case.
        case ccGetCalibrationStatus: {
            DWORD status = 0;
            const DWORD result = GetCalibrationStatus(pIn, &status, capacity, pstrOut);
            if (capacity >= 4) std::memcpy(pOut, &status, 4);
            // A refused query reports no output, whatever the caller offered.
            if (pstOutBuffSize) *pstOutBuffSize = result == LLD_ERR_NONE ? 4 : 0;
            return result_ = result;
        }
        default: return result_ = CKirnBaseLLD::DoControlCode(code, strIn, pstrOut, pIn, stSizeIn, pOut, pstOutBuffSize);
    }
}

// A locked device whose scanner is gone or whose engine is unloaded is reported as closed.
// m_ulStatus is not changed by this, so the other commands still see the device as locked. An open
// device is reported without either check.
DWORD CKirnMerakOEMLLD::GetStatus() {
    if (m_ulStatus == LLD_STATE_LOCKED && (!IsDevicePresent(m_strDevicePath) || !MerakOEM().IsLoaded()))
        return LLD_STATE_CLOSED;
    return m_ulStatus;
}

DWORD CKirnMerakOEMLLD::GetScannerInfoString(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GetScannerInfoString", result_, L"pstrOut = 0x%X", unsigned(uintptr_t(pstrOut)));
    *pstrOut = nullptr;
    std::wstring text;
    const DWORD result = BuildScannerInfo(text);
    if (result == LLD_ERR_NONE) *pstrOut = SysAllocString(text.c_str());
    return result_ = result;
}

// Serves the information command and also ResetScannerCounter, which looks up counters in the same
// document. On a locked device it reads the NVRAM first, so a successful call also refreshes the
// record the whole process shares.
DWORD CKirnMerakOEMLLD::BuildScannerInfo(std::wstring& out) {
    if (m_ulStatus < LLD_STATE_OPEN) {
        LogError(L"GetScannerInfoString", L"GetScannerInfoString failed because m_ulStatus is %d", int(m_ulStatus));
        return LLD_ERR_WRONG_SEQUENCE;
    }
    ProcessRecords& records = ProcessRecords::Instance();
    bool lockedHere = false;
    if (m_ulStatus == LLD_STATE_OPEN) {
        const DWORD zero = 0;
        // An open device is locked just for the read. If it cannot be locked, the read is skipped
        // and the document is built from the record already held.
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
            // A failed read is fatal only while the process has no known configuration; otherwise
            // the older record is good enough to answer with.
            if (!records.ConfigurationKnown()) {
                if (lockedHere) UnlockScanner();
                return binding.GetLastErr();
            }
        }
    }
    // Only a lock taken in this call is released, so a lock the client holds survives the query.
    if (lockedHere) UnlockScanner();
    ScannerIdentity identity{kProductName, kVendorName, m_dwProductId, m_dwVendorId, kModelName, m_strSerial,
                             m_strFirmwareVersion, m_strDriverVersion, m_strTwainVersion};
    out = BuildKirnScannerXml(identity, records.Nvm(), HasPowerOffTimeout(records.Ability()));
    return LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::GetScannerSupportedString(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GetScannerSupportedString", result_, L"pstrOut = 0x%X", unsigned(uintptr_t(pstrOut)));
    *pstrOut = nullptr;
    std::wstring text;
    // A failed query and a failed string allocation end in the same error. The assignment inside
    // the condition runs only after GetSupported has succeeded.
    if (!m_Settings->GetSupported(text) || !(*pstrOut = SysAllocString(text.c_str()))) {
        LogError(L"GetScannerSupportedString",
                 L"GetScannerSupportedString failed because m_Settings.GetSupported failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::GetScannerCurrentString(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GetScannerCurrentString", result_, L"pstrOut = 0x%X", unsigned(uintptr_t(pstrOut)));
    *pstrOut = nullptr;
    std::wstring text;
    if (!m_Settings->GetCurrent(text) || !(*pstrOut = SysAllocString(text.c_str()))) {
        LogError(L"GetScannerCurrentString", L"GetScannerCurrentString failed because m_Settings.GetCurrent failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::ResetCurrentSettings(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"ResetCurrentSettings", result_, L"pstrOut = 0x%X", unsigned(uintptr_t(pstrOut)));
    *pstrOut = nullptr;
    if (m_ulStatus != LLD_STATE_OPEN && m_ulStatus != LLD_STATE_LOCKED) {
        LogError(L"ResetCurrentSettings", L"ResetCurrentSettings failed because m_ulStatus is %d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    // The settings are reset first and then read back, so the caller receives the values now in
    // force.
    if (!m_Settings->Reset()) {
        LogError(L"ResetCurrentSettings", L"ResetCurrentSettings failed m_Settings.Reset() failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    std::wstring text;
    if (!m_Settings->GetCurrent(text) || !(*pstrOut = SysAllocString(text.c_str()))) {
        LogError(L"ResetCurrentSettings", L"ResetCurrentSettings failed m_Settings.GetCurrent() failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    return result_ = LLD_ERR_NONE;
}

// Applies a settings request and passes changed power times on to the scanner. The settings object
// accepts or refuses the request first; the scanner is contacted only if the sleep or power-off
// time really changed. If the lock or a send fails, the earlier record and settings are put back
// and that error is returned.
DWORD CKirnMerakOEMLLD::SetScannerCurrentString(const wchar_t* strIn) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"SetScannerCurrentString", result_);
    if (m_ulStatus != LLD_STATE_OPEN && m_ulStatus != LLD_STATE_LOCKED) {
        LogError(L"SetScannerCurrentString", L"SetScannerCurrentString failed because m_ulStatus is %d",
                 int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    ProcessRecords& records = ProcessRecords::Instance();
    // Both snapshots must be taken before SetCurrent, because applying a request changes the
    // shared NVRAM record as well as the settings.
    const NvmRecord oldNvm = records.Nvm();
    std::wstring oldSettings;
    const bool hadSettings = m_Settings->GetCurrent(oldSettings);
    // The record is restored as bytes, the settings by replaying their earlier XML. If that XML
    // could not be read beforehand, only the record is put back.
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
        return result_ = result;
    }
    const DWORD accepted = result;
    const NvmRecord newNvm = records.Nvm();
    // The times are compared as stored before and after, not as requested. If sleep goes from 15
    // to 29 and power-off stays the same, only the sleep time is sent.
    const WORD oldSleep = nvm::Word(oldNvm.bytes, nvm::PowerSavingTime);
    const WORD newSleep = nvm::Word(newNvm.bytes, nvm::PowerSavingTime);
    const WORD oldOff = nvm::Word(oldNvm.bytes, nvm::PowerOffTime);
    const WORD newOff = nvm::Word(newNvm.bytes, nvm::PowerOffTime);
    const bool offSupported = HasPowerOffTimeout(records.Ability());
    // A power-off difference does not count on a scanner without that timeout. With nothing to
    // send, the call ends here without locking the device.
    if (newSleep == oldSleep && (!offSupported || newOff == oldOff)) return result_ = accepted;

    CMerakOEM& binding = MerakOEM();
    bool lockedHere = false;
    result = LLD_ERR_NONE;
    // A device that is only open is locked for the sends, with 1500 as the wait argument. A
    // refused lock becomes the result, which skips both sends and triggers the restore.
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
    // The first result is kept in accepted so that LLD_ERR_VALUE_ADJUSTED still reaches the caller
    // after the sends have succeeded.
    return result_ = result != LLD_ERR_NONE ? result : accepted;
}

DWORD CKirnMerakOEMLLD::ResetHardware() {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"ResetHardware", result_);
    if (m_ulStatus == LLD_STATE_LOCKED) return result_ = LLD_ERR_NONE;
    LogError(L"ResetHardware", L"ResetHardware failed because m_ulStatus is %d", int(m_ulStatus));
    return result_ = LLD_ERR_WRONG_SEQUENCE;
}

DWORD CKirnMerakOEMLLD::CancelOperation() {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"CancelOperation", result_);
    if (m_ulStatus != LLD_STATE_SCANNING) {
        // Repeated idle cancels are logged once per state: three in a row on a locked device give
        // one line, and a later one on an open device gives another.
        if (m_dwIdleCancelToldState != m_ulStatus) {
            m_dwIdleCancelToldState = m_ulStatus;
            LogInfo(L"CancelOperation", L"Cancel operation no work to do, m_ulStatus is %d", int(m_ulStatus));
        }
        return result_ = LLD_ERR_NONE;
    }
    // This value equals no device state, so the first idle cancel after a scan is logged again,
    // even in a state already reported.
    m_dwIdleCancelToldState = DWORD(-1);
    CMerakOEM& binding = MerakOEM();
    if (!binding.ReleaseUnit()) {
        LogError(L"CancelOperation", L"CancelOperation failed because m_MerakScanner.ReleaseUnit(1) failed with %d",
                 int(binding.GetLastErr()));
        return result_ = binding.GetLastErr();
    }
    // Reached only when the unit was released. After a failure the device stays in the scanning
    // state, so the cancel can be tried again.
    m_ulStatus = LLD_STATE_LOCKED;
    m_dwBoundaryState = 6;
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::SessionStateChanged(const void* pIn, size_t stSizeIn) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"SessionStateChanged", result_, L"pIn = 0x%X, stSizeIn = %d", unsigned(uintptr_t(pIn)), int(stSizeIn));
    if (!pIn || stSizeIn < 4) return result_ = LLD_ERR_INVALID_PARAMETER;
    DWORD event = 0;
    std::memcpy(&event, pIn, 4);
    // A running calibration calls into the engine until it ends by itself.
    if (event == SESSION_EVENT_RELEASE_DEVICE && m_bReleaseAndReload) {
        JoinCalibrationThread();
        // The next device command undoes this unload in DoControlCode. Session events are excluded
        // from that reload, or a second release would load the engine only to free it.
        MerakOEM().UnloadLLD(true);
    }
    return result_ = LLD_ERR_NONE;
}
