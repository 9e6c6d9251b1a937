// Calibration on a client's request: a worker thread runs the engine's
// calibration steps while the caller polls the maintenance status.
#include "kirn_merak_oem_lld.h"
#include "merak_oem.h"

#include <shared/win32utils.h>

namespace {

// Runs a calibration on its own thread and reports it to pollers as XML. StartCalibration takes a
// locked device into the calibrating state and starts CalibrationBody, which drives the engine and
// publishes status, error and progress in member fields. GetCalibrationStatus reads those fields,
// and the poll that finds the run ended joins the thread, which puts the device back into the
// locked state. The helpers at the top turn status codes into the wording and elements of the
// answers.
struct StatusTexts {
    const wchar_t* status;
    const wchar_t* text;
};

// The default branch serves CAL_STATUS_COMPLETE_WITH_ERROR and would also take a code not listed
// here, so a new status needs its own case or it reads as a failed calibration.
StatusTexts TextsOf(DWORD status) {
    switch (status) {
        case CAL_STATUS_UNCALIBRATED: return {L"Not Calibrated", L"Not Calibrated"};
        case CAL_STATUS_CALIBRATED: return {L"Calibrated", L"Calibrated"};
        case CAL_STATUS_STARTED: return {L"Calibration Started", L"Initializing calibration ..."};
        case CAL_STATUS_IN_PROGRESS:
            return {L"Calibration In Progress", L"Waiting for scanner calibration to complete ..."};
        case CAL_STATUS_COMPLETE: return {L"Calibration Complete", L"Calibration completed successfully"};
        default:
            return {L"Calibration Complete With Error",
                    L"An error occurred during the calibration.\nPlease run the calibration again."};
    }
}

std::wstring Element(const wchar_t* name, const std::wstring& text) {
    return std::wstring(L"<") + name + L">" + text + L"</" + name + L">\n";
}

// How long a join waits before it says so in the log; it then goes on
// waiting, as a thread inside the engine cannot be ended safely.
constexpr DWORD kJoinFactor = 30;

}  // namespace

// Code is a fixed 2 here, while the poll answers of BuildCalibrationStatusXml carry the status
// they are given.
std::wstring BuildCalibrationStartedXml(const std::wstring& scannerName) {
    return L"<KirnMaintenanceStatus Code=\"2\">" + Element(L"CancelAbility", L"Off") +
           Element(L"ScannerName", scannerName) + Element(L"OperationText", L"Scanner Calibration") +
           Element(L"MaintenanceText",
                   L"The scanner needs to be calibrated.\nThe calibration process has started automatically.\n"
                   L"Calibration is finished when the status light is blue.") +
           Element(L"StatusText", L"Waiting for scanner initialization to complete ...") +
           L"</KirnMaintenanceStatus>";
}

std::wstring BuildCalibrationStatusXml(DWORD status, BYTE progress, DWORD error, const std::wstring& errorText) {
    const StatusTexts texts = TextsOf(status);
    std::wstring xml = L"<KirnMaintenanceStatus Code=\"" + std::to_wstring(status) + L"\">\n";
    xml += Element(L"Status", texts.status);
    // The error elements appear only for a failed run and Progress only for a running one; the
    // other statuses give just Status and StatusText.
    if (status == CAL_STATUS_COMPLETE_WITH_ERROR) {
        xml += Element(L"ErrorCode", std::to_wstring(error));
        xml += Element(L"ErrorDescription", errorText);
    }
    // to_wstring promotes the BYTE to int, so a progress of 40 is written as the digits 40 and not
    // as a character.
    if (status == CAL_STATUS_IN_PROGRESS) xml += Element(L"Progress", std::to_wstring(progress));
    xml += Element(L"StatusText", texts.text);
    return xml + L"</KirnMaintenanceStatus>";
}

DWORD CKirnMerakOEMLLD::StartCalibration(BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"StartCalibration", result_);
    if (pstrOut) *pstrOut = nullptr;
    // A thread handle stays set until JoinCalibrationThread closes it, so a run that has ended but
    // was not yet joined still refuses a new start.
    if (m_ulStatus != LLD_STATE_LOCKED || m_hCalibrationThread) {
        LogError(L"StartCalibration", L"StartCalibration failed because m_ulStatus is %d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    // The fields are reset before the thread exists. Done after CreateThread, the reset could wipe
    // out values the worker had already written.
    m_dwCalibrationStatus = CAL_STATUS_STARTED;
    m_dwCalibrationError = 0;
    m_byCalibrationProgress = 0;
    if (!m_hCalibrationStarted) m_hCalibrationStarted = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The event is reused between runs. A worker that signalled after its start wait had timed out
    // leaves it set, and that old signal would end this run's wait at once.
    ResetEvent(m_hCalibrationStarted);
    m_hCalibrationThread = CreateThread(nullptr, 0, CalibrationThreadProc, this, 0, nullptr);
    if (!m_hCalibrationThread || !m_hCalibrationStarted) {
        LogError(L"StartCalibration", L"StartCalibration failed because could not create the calibration thread");
        // The thread can be running even though the event is missing, so it is joined before the
        // error return; a handle left behind would block later starts.
        if (m_hCalibrationThread) JoinCalibrationThread();
        return result_ = LLD_ERR_OUT_OF_MEMORY;
    }
    // A thread slow to signal is still calibrating; it cannot be ended from
    // outside, so the device counts as calibrating either way.
    if (WaitWithMessagePump(m_hCalibrationStarted, m_dwBaseWaitTimeout) == WAIT_TIMEOUT)
        LogInfo(L"StartCalibration", L"StartCalibration: the calibration thread did not signal within %d ms",
                int(m_dwBaseWaitTimeout));
    // The worker does not touch m_ulStatus. The device therefore stays calibrating after the
    // engine has finished, until a join sets it back.
    m_ulStatus = LLD_STATE_CALIBRATING;
    if (pstrOut) *pstrOut = SysAllocString(BuildCalibrationStartedXml(kProductName).c_str());
    return result_ = LLD_ERR_NONE;
}

// CreateThread takes a plain function, so the object travels as the thread parameter and has to
// stay alive until the thread is joined.
DWORD WINAPI CKirnMerakOEMLLD::CalibrationThreadProc(LPVOID device) {
    return static_cast<CKirnMerakOEMLLD*>(device)->CalibrationBody() ? 0 : 0xFFFFFFFF;
}

bool CKirnMerakOEMLLD::CalibrationBody() {
    SetEvent(m_hCalibrationStarted);
    CMerakOEM& binding = MerakOEM();
    WORD steps = 0;
    // The engine fills in how many DoCalibrationData calls make up the run. With a count of zero
    // the loop is skipped and the run completes at 100 percent.
    bool ok = binding.ResetCalibrationData(steps);
    if (ok) {
        m_dwCalibrationStatus = CAL_STATUS_IN_PROGRESS;
        for (WORD i = 0; i < steps && ok; ++i) {
            ok = binding.DoCalibrationData();
            // The arithmetic is done in int and ends at 100, so it fits the BYTE: with 8 steps,
            // finishing the third (i = 2) gives 3 * 100 / 8 = 37.
            if (ok) m_byCalibrationProgress = BYTE((i + 1) * 100 / steps);
        }
    }
    if (!ok) {
        const DWORD error = binding.GetLastErr();
        LogError(L"CalibrationThread", L"Calibration failed with %d", int(error));
        // The status is written last, so that once it says the run has ended, the error code that
        // goes with it is already in place.
        m_dwCalibrationError = error;
        m_dwCalibrationStatus = CAL_STATUS_COMPLETE_WITH_ERROR;
        return false;
    }
    m_byCalibrationProgress = 100;
    m_dwCalibrationStatus = CAL_STATUS_COMPLETE;
    return true;
}

// Does nothing without a thread, so callers need not check first. The first wait pumps messages
// for 30 times the base timeout, for example 30000 ms for a base of 1000; the wait after it has no
// limit and does not pump. Only a calibrating device is moved to locked, other states are left as
// they are.
void CKirnMerakOEMLLD::JoinCalibrationThread() {
    if (!m_hCalibrationThread) return;
    if (WaitWithMessagePump(m_hCalibrationThread, m_dwBaseWaitTimeout * kJoinFactor) == WAIT_TIMEOUT) {
        LogError(L"JoinCalibrationThread", L"The calibration thread did not end within %d ms; waiting for it",
                 int(m_dwBaseWaitTimeout * kJoinFactor));
        WaitForSingleObject(m_hCalibrationThread, INFINITE);
    }
    CloseHandle(m_hCalibrationThread);
    m_hCalibrationThread = nullptr;
    if (m_ulStatus == LLD_STATE_CALIBRATING) m_ulStatus = LLD_STATE_LOCKED;
}

DWORD CKirnMerakOEMLLD::GetCalibrationStatus(const void*, DWORD* pULOut, size_t stOutBuffSize, BSTR* pstrOut) {
    DWORD result_ = LLD_ERR_NONE;
    LLD_TRACE(L"GetCalibrationStatus", result_, L"pULOut = 0x%X, stOutBuffSize = %d, pstrOut = 0x%X",
              unsigned(uintptr_t(pULOut)), int(stOutBuffSize), unsigned(uintptr_t(pstrOut)));
    if (!pULOut) {
        LogError(L"GetCalibrationStatus", L"IsCalibrated failed because pULOut is NULL ");
        return result_ = LLD_ERR_INVALID_PARAMETER;
    }
    *pULOut = 0;
    if (m_ulStatus != LLD_STATE_CALIBRATING && m_ulStatus != LLD_STATE_LOCKED) {
        LogError(L"GetCalibrationStatus", L"GetCalibrationStatus failed because m_ulStatus is %d", int(m_ulStatus));
        return result_ = LLD_ERR_WRONG_SEQUENCE;
    }
    if (stOutBuffSize < 4) {
        LogError(L"GetCalibrationStatus", L"GetCalibrationStatus failed because stOutBuffSize = %d",
                 int(stOutBuffSize));
        return result_ = LLD_ERR_INVALID_PARAMETER;
    }
    if (!pstrOut) {
        LogError(L"GetCalibrationStatus", L"GetCalibrationStatus failed because pstrOut is NULL ");
        return result_ = LLD_ERR_INVALID_PARAMETER;
    }
    *pstrOut = nullptr;
    // One reading of the worker's status serves the whole answer.
    DWORD status = m_dwCalibrationStatus;
    // While calibrating, the answer comes from the worker's fields and the engine is not queried.
    // The poll that sees the end joins the thread but still reports the completed status; the next
    // one finds the device locked, takes the other branch and reports calibrated or uncalibrated.
    if (m_ulStatus == LLD_STATE_CALIBRATING) {
        if (status == CAL_STATUS_COMPLETE || status == CAL_STATUS_COMPLETE_WITH_ERROR) JoinCalibrationThread();
    } else {
        JoinCalibrationThread();
        CMerakOEM& binding = MerakOEM();
        DWORD calibrated = 0;
        if (!binding.IsCalibrated(&calibrated)) {
            LogError(L"GetCalibrationStatus",
                     L"GetCalibrationStatus failed because g_MerakOEMScanner.IsCalibrated failed with %d",
                     int(binding.GetLastErr()));
            return result_ = binding.GetLastErr();
        }
        // The previous run's progress and error are dropped here, since from now on the status
        // describes the scanner and not that run.
        m_byCalibrationProgress = 0;
        m_dwCalibrationError = 0;
        m_dwCalibrationStatus = status = calibrated ? CAL_STATUS_CALIBRATED : CAL_STATUS_UNCALIBRATED;
    }
    const DWORD error = m_dwCalibrationError;
    const std::wstring errorText = status == CAL_STATUS_COMPLETE_WITH_ERROR ? GetLastErrorString(error) : L"";
    *pstrOut = SysAllocString(BuildCalibrationStatusXml(status, m_byCalibrationProgress, error, errorText).c_str());
    *pULOut = status;
    return result_ = LLD_ERR_NONE;
}
