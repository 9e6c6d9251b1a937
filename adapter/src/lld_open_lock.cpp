// The device object's life: construction with the model constants, open
// with the configuration read, lock and unlock of the scanner, close.
#include "device_path_names.h"
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"
#include "presence.h"

#include <algorithm>
#include <cstring>

namespace {
// Device text goes into CDATA sections: only printable 7-bit characters are
// taken, so no byte of the device can end the section early.
std::wstring Printable(const char* text, size_t max) {
    std::wstring out;
    // The bound is tested before the byte is read, so a field that fills all its bytes without a
    // terminator is not overrun. Unwanted characters are dropped, not replaced: "A]B" becomes
    // "AB".
    for (size_t i = 0; i < max && text[i]; ++i)
        if (text[i] >= 0x20 && text[i] < 0x7F && text[i] != ']' && text[i] != '>') out.push_back(wchar_t(text[i]));
    return out;
}
}  // namespace

CKirnMerakOEMLLD::CKirnMerakOEMLLD(const std::wstring& devicePath)
    : CKirnBaseLLD(devicePath), m_Settings(CreateSettingsPort()) {}

// The calibration thread works on this object, so it must end before the members are destroyed.
CKirnMerakOEMLLD::~CKirnMerakOEMLLD() {
    JoinCalibrationThread();
    if (m_hCalibrationStarted) CloseHandle(m_hCalibrationStarted);
}

// These values must be in place before OpenScanner, which hands them to the semaphore and the
// engine driver.
CScannerLLD::CScannerLLD(const std::wstring& devicePath) : CKirnMerakOEMLLD(devicePath) {
    // The Global namespace lets one semaphore serve all sessions; CreateDeviceSemaphore appends
    // the serial part.
    m_strSemaphorePrefix = L"Global\\PX4820LLD_";
    m_strDriverFileName = L"PX4820.DLL";
    m_dwProductId = kProductId;
    m_dwVendorId = kVendorId;
    m_dwBackgroundLines = 20;
    m_dwColorReadLimit = 0x80000;
    m_dwOtherReadLimit = 0x80000;
    m_bHandleMode = true;
    m_bSeparateBackGamma = true;
    m_bReleaseAndReload = true;
    m_dwADFStatusDelay = 1500;
}

std::wstring CKirnMerakOEMLLD::GetLastErrorString(DWORD code) { return CMerakOEM::ErrorCodeToString(code); }

bool CKirnMerakOEMLLD::HasPowerOffTimeout(const SCANNERABILITYEX& ability) {
    // Both bits are needed: 0x0A00 passes, 0x0200 alone does not.
    return (ability.ScannerCapability & 0x200) && (ability.ScannerCapability & 0x800);
}

// Reserves the scanner just long enough to load the engine driver and read the configuration.
// Success leaves the device open with a semaphore handle but without the count, which LockScanner
// takes later. A failed open of a closed device leaves it closed, with no handle.
DWORD CKirnMerakOEMLLD::OpenScanner() {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"OpenScanner", result_);
    if (m_ulStatus != LLD_STATE_CLOSED) {
        LogError(L"OpenScanner", L"OpenScanner failed because scanner is already open");
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    // A path that names no serial names no scanner.
    if (SemaphoreSerialPart(m_strDevicePath).empty()) return result_ = LLD_ERR_CONNECT_FAILED;
    DWORD result = CreateDeviceSemaphore(m_strSemaphorePrefix);
    if (result) return result_ = result;
    result = WaitDeviceSemaphore(m_dwOpenWait);
    bool held = result == LLD_ERR_NONE;
    if (result == LLD_ERR_IN_USE && ProcessRecords::Instance().ConfigurationKnown()) {
        // Another holder reserves the scanner; this process already knows
        // its configuration, so it opens without reading the scanner.
        result = LLD_ERR_NONE;
        // The wait that timed out closed the handle. This makes a new one, without taking the
        // count, for LockScanner to wait on.
        if (!m_hSemaphore) result = CreateDeviceSemaphore(m_strSemaphorePrefix);
    }
    if (result) return result_ = result;

    CMerakOEM& binding = MerakOEM();
    binding.SetSuppressionDelay(m_dwADFStatusDelay);
    if (!binding.LoadLLD(m_strDevicePath, m_strDriverFileName, m_dwVendorId, m_dwProductId, m_bHandleMode,
                         m_bSeparateBackGamma, false)) {
        result = LLD_ERR_CONNECT_FAILED;
    } else if (!binding.Initialize()) {
        result = binding.GetLastErr();
        LogError(L"OpenScanner", L"OpenScanner failed because g_MerakOEMScanner.Initialize() failed with error %d",
                 int(result));
        binding.UnloadLLD(false);
    } else {
        // Without the reservation the configuration comes from the process records, so another
        // holder's work is not disturbed by a read.
        const DWORD cfg = GetScannerCfg(held);
        if (cfg) LogError(L"OpenScanner", L"OpenScanner failed because GetScannerCfg() failed with error %d", int(cfg));
        binding.ReleaseUser();
        if (cfg) {
            binding.UnloadLLD(false);
            result = cfg;
        }
    }
    // The count must go back before the handle is closed below, as CloseDeviceSemaphore does not
    // return it.
    if (held) ReleaseDeviceSemaphore();
    if (result == LLD_ERR_NONE) {
        m_ulStatus = LLD_STATE_OPEN;
    } else {
        CloseDeviceSemaphore();
    }
    return result_ = result;
}

// Takes the ability and NVRAM data from the scanner or, with readFromDevice false, from the
// process records, then fills the settings and identity texts from them. Reading the device needs
// the scanner reserved.
DWORD CKirnMerakOEMLLD::GetScannerCfg(bool readFromDevice) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GetScannerCfg", result_);
    CMerakOEM& binding = MerakOEM();
    ProcessRecords& records = ProcessRecords::Instance();
    SCANNERABILITYEX ability{};
    NvmRecord nvmRecord{};
    if (readFromDevice) {
        if (!binding.Inquiry(ability)) {
            LogError(L"GetScannerCfg", L"GetScannerCfg failed because g_MerakOEMScanner.Inquiry faild");
            return result_ = binding.GetLastErr();
        }
        // A failed NVRAM read ends the call only when the process has no earlier copy to use.
        if (!binding.ReadNVRAM(nvmRecord.bytes)) {
            if (!records.ConfigurationKnown()) {
                LogError(L"GetScannerCfg", L"GetScannerCfg failed because g_MerakOEMScanner.ReadNVRAM faild");
                return result_ = binding.GetLastErr();
            }
            nvmRecord = records.Nvm();
        }
        const DWORD flags = LoadPowerTimeoutLimits();
        const PowerTimeoutLimits limits = GetPowerTimeoutLimits();
        BYTE* nvm = nvmRecord.bytes;
        WORD sleep = nvm::Word(nvm, nvm::PowerSavingTime);
        // Corrects this copy only and sends nothing to the scanner: 300 with a maximum of 240
        // becomes 240.
        if ((flags & 2) && sleep > limits.sleepMaximum) {
            sleep = limits.sleepMaximum;
            nvm::SetWord(nvm, nvm::PowerSavingTime, sleep);
        }
        // The power-off rules follow what the process already knew of the
        // scanner, as the first read has nothing to go by.
        if (records.ConfigurationKnown() && HasPowerOffTimeout(records.Ability())) {
            const WORD off = nvm::Word(nvm, nvm::PowerOffTime);
            if (IsPowerOffDisabled()) {
                if (off != 0 && binding.SendPowerOffTimeout(0)) nvm::SetWord(nvm, nvm::PowerOffTime, 0);
            } else if (flags & 1) {
                // With limits of 30 to 4320 and a sleep time of 60, an off time of 0 is raised to
                // 30 and then to 60, and 5000 is cut to 4320. Where the minimum is 0, an off time
                // of 0 stays 0, as the sleep rule passes over it.
                WORD wanted = std::min(off, limits.offMaximum);
                wanted = std::max(wanted, limits.offMinimum);
                if (wanted != 0 && (flags & 2)) wanted = std::max(wanted, sleep);
                if (wanted != off && binding.SendPowerOffTimeout(wanted)) nvm::SetWord(nvm, nvm::PowerOffTime, wanted);
            }
        }
    } else {
        ability = records.Ability();
        nvmRecord = records.Nvm();
    }
    if (!m_Settings->Init(ability, nvmRecord, m_strTwainVersion, m_strDriverVersion)) {
        LogError(L"GetScannerCfg", L"GetScannerCfg failed because m_Settings.Init() failed");
        return result_ = LLD_ERR_UNRESPONSIVE;
    }
    // Stored only after Init took the data, so a later open without the reservation does not start
    // from data that was refused.
    records.Store(ability, nvmRecord);
    // Replaces the serial taken from the device path; the semaphore's name keeps the path's.
    m_strSerial = Printable(reinterpret_cast<const char*>(nvmRecord.bytes + nvm::SN), nvm::SNLength);
    m_strFirmwareVersion = Printable(ability.Version, sizeof ability.Version);
    return result_ = LLD_ERR_NONE;
}

// The input is the wait in milliseconds and, from 8 bytes on, a second word whose bit 0 skips the
// configuration read. {3000, 0} waits up to 3 seconds and reads again; {3000, 1}, or 4 bytes
// alone, only reserves.
DWORD CKirnMerakOEMLLD::LockScanner(const void* pIn, size_t stSizeIn) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"LockScanner", result_);
    if (m_ulStatus != LLD_STATE_OPEN) {
        LogError(L"LockScanner", L"LockScanner failed because m_ulStatus=%d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    if (!pIn || stSizeIn < 4) return result_ = LLD_ERR_INVALID_PARAMETER;
    DWORD words[2] = {0, 0};
    std::memcpy(words, pIn, stSizeIn >= 8 ? 8 : 4);
    if (!IsDevicePresent(m_strDevicePath)) return result_ = LLD_ERR_CONNECT_FAILED;
    if (!m_hSemaphore) {
        const DWORD created = CreateDeviceSemaphore(m_strSemaphorePrefix);
        if (created) return result_ = created;
    }
    const DWORD waited = WaitDeviceSemaphore(words[0]);
    if (waited) return result_ = waited;
    if (stSizeIn >= 8 && !(words[1] & 1)) {
        const DWORD cfg = GetScannerCfg(true);
        if (cfg) {
            // Otherwise the scanner would stay reserved with the status still open, a status
            // UnlockScanner refuses.
            ReleaseDeviceSemaphore();
            return result_ = cfg;
        }
    }
    m_dwBoundaryState = 6;
    m_dwPagesFed = 0;
    m_ulStatus = LLD_STATE_LOCKED;
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::UnlockScanner() {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"UnlockScanner", result_);
    if (m_ulStatus < LLD_STATE_LOCKED) {
        LogError(L"UnlockScanner", L"UnlockScanner failed because is not locked");
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    // The scanner stays reserved while a calibration still drives it.
    JoinCalibrationThread();
    // Done while the scanner is still reserved; after the release another holder may be driving
    // it.
    CancelOperation();
    ReleaseDeviceSemaphore();
    m_ulStatus = LLD_STATE_OPEN;
    MerakOEM().ClearPageEndMark();
    return result_ = LLD_ERR_NONE;
}

DWORD CKirnMerakOEMLLD::CloseScanner() {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"CloseScanner", result_);
    if (m_ulStatus == LLD_STATE_CLOSED) {
        LogError(L"CloseScanner", L"CloseScanner failed because scanner is not open");
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    // Unlocking first ends a calibration while the engine is still loaded, and gives the count
    // back while the handle exists.
    if (m_ulStatus >= LLD_STATE_LOCKED) UnlockScanner();
    CMerakOEM& binding = MerakOEM();
    binding.ReleaseUser();
    binding.UnloadLLD(false);
    CloseDeviceSemaphore();
    m_ulStatus = LLD_STATE_CLOSED;
    return result_ = LLD_ERR_NONE;
}
