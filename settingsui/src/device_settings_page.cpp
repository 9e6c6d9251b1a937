// The device settings page: scanner information and counters from the HAL,
// the power-off time-out through the current-settings document, counter
// resets, the two options of DeviceSettings.set and the calibrator.
#include "JqScannerQTModule.h"

#include "win32_utils.h"

#include <device_settings_file.h>
#include <kirn_base_lld.h>

#include <shared/win32utils.h>
#include <shared/xmlstore.h>

#include <QMessageBox>

namespace {

// Fills the device page from two HAL documents, the current settings for the time-out range and
// the scanner information for labels and counters, and sends the user's changes back.
// GetScannerInfo does the loading, and the time-out and counter buttons run it again after a
// success, so the page shows what the scanner then reports. A time-out change edits the fetched
// settings document and returns it whole, while a counter reset is bracketed by a scanner lock.
// The calibrator runs as a separate process whose exit code is turned into a message.
const wchar_t kReadRangeXPath[] = L"/.//HardwareSettings/OffTimeout/Range/Value";
const wchar_t kEditRangeXPath[] = L"//OffTimeout/Range/Value";
// Positive, so SUCCEEDED would accept it; code that must notice a busy scanner compares with S_OK
// instead.
const HRESULT kBusy = 170;
// The calibrator's exit codes when it ends without a window: it could not
// take the scanner, or the scanner did not start the operation. A process's
// exit code arrives here in full or, from a program of this system, as its
// low byte.
constexpr DWORD kCalibratorBindFailed = static_cast<DWORD>(-2);
// -1 arrives as 4294967295 in full or as 255 in its low byte; -2 arrives as 4294967294 or 254.
constexpr DWORD kCalibratorStartFailed = static_cast<DWORD>(-1);

// A decimal integer from the document's text, or the fallback.
int ParseInt(const std::wstring& text, int fallback) {
    // std::stoi stops at the first character that does not belong to the number, so "240 min"
    // gives 240; empty text or a number too large for int throws and ends in the fallback.
    try {
        size_t used = 0;
        const int value = std::stoi(text, &used, 10);
        return used ? value : fallback;
    } catch (...) {
        return fallback;
    }
}

// A non-negative attribute of the selected element, or -1.
int NonNegativeAttribute(MSXML6StoreSTL& store, const wchar_t* name) {
    std::wstring text;
    if (!store.GetAttribute(name, text)) return -1;
    // Missing, non-numeric and negative all come out as -1, so 0 stays usable as a real limit or
    // default.
    const int value = ParseInt(text, -1);
    return value >= 0 ? value : -1;
}

}  // namespace

// Anything but kBusy reads as a lost connection, including the plain 1 that SetPowerOffTimeout
// returns when the settings document cannot be edited.
void JqScannerQTModule::ShowResultError(HRESULT outcome) {
    if (outcome == kBusy)
        ShowError(tr("The scanner is in use by another application."));
    else
        ShowError(tr("No connection with device"));
}

// Returns true once the information document has been parsed, even if single values are missing
// from it. A failed range query does not stop the load, and the two options are filled in even
// when the information query fails.
bool JqScannerQTModule::GetScannerInfo() {
    if (!m_pHAL || !m_configUi) return false;
    Ui::JqScannerQTModuleConfigPanel& ui = *m_configUi;
    int maximum = 4320;
    int minimum = 0;
    BSTR out = nullptr;
    if (SendHALControl(KIRNHAL_CC_GET_CURRENT, nullptr, &out, nullptr, nullptr) == S_OK) {
        MSXML6StoreSTL store;
        const bool loaded = out && store.LoadXML(out);
        SysFreeString(out);
        // Cleared so that the free after this block, which covers a call that did not return S_OK,
        // cannot release the string twice; SysFreeString ignores null.
        out = nullptr;
        if (loaded && store.MoveToRoot() && store.Select(kReadRangeXPath)) {
            if (int value = NonNegativeAttribute(store, L"Maximum"); value >= 0) maximum = value;
            if (int value = NonNegativeAttribute(store, L"Minimum"); value >= 0) minimum = value;
        }
        store.Close();
    }
    SysFreeString(out);
    out = nullptr;

    bool result = false;
    if (SUCCEEDED(SendHALControl(KIRNHAL_CC_INFO, nullptr, &out, nullptr, nullptr))) {
        MSXML6StoreSTL store;
        if (out && store.LoadXML(out) && store.MoveToRoot()) {
            std::wstring text;
            auto fill = [&](const wchar_t* xpath, QLabel* label) {
                if (store.GetValue(xpath, text)) label->setText(QString::fromStdWString(text));
            };
            fill(L"/KirnScanner/SerialNumber", ui.m_panelCfgAboutSerNumVal);
            fill(L"/KirnScanner/DriverVersion", ui.m_panelCfgAboutDrvVersionVal);
            if (store.GetValue(L"/KirnScanner/DateOfFirstScan", text)) {
                // An all-zero date of first scan gives way to the date of manufacture, which then
                // appears in the same label.
                if (text == L"0000 00 00") store.GetValue(L"/KirnScanner/DateOfManufacture", text);
                ui.m_panelCfgAboutDofsVal->setText(QString::fromStdWString(text));
            }
            fill(L"/KirnScanner/TWAINDSVersion", ui.m_panelCfgAboutTwainVersionVal);

            QWidget* powerControls[] = {ui.m_panelCfgAboutPwrOffVal, ui.m_panelCfgAboutPwrOffHdr,
                                        ui.m_panelCfgAboutBtnSetOffTimeout, ui.m_panelCfgAboutBtnResetOffTimeout};
            // Three cases: a scanner that reports no time-out loses the controls and their line, a
            // disabled power-off shows a greyed 0, and otherwise the value can be edited within
            // the range read above.
            if (!store.GetValue(L"/KirnScanner/PowerOffTimeout", text)) {
                for (QWidget* widget : powerControls) widget->hide();
                ui.line_2->hide();
            } else if (CKirnBaseLLD::IsPowerOffDisabled()) {
                // The minimum drops first, because a spin box raises a value below its minimum and
                // might not show 0.
                ui.m_panelCfgAboutPwrOffVal->setMinimum(0);
                ui.m_panelCfgAboutPwrOffVal->setValue(0);
                for (QWidget* widget : powerControls) widget->setEnabled(false);
                ui.m_panelCfgAboutPwrOffVal->setToolTip(tr("This value cannot be adjusted"));
                ui.m_panelCfgAboutBtnSetOffTimeout->setToolTip(tr("This value cannot be set"));
                ui.m_panelCfgAboutBtnResetOffTimeout->setToolTip(tr("This value cannot be reset"));
            } else {
                const int timeout = ParseInt(text, 240);
                // The range goes in before the value, since a spin box clamps what it is given:
                // with a range still at 0 to 99, 240 would become 99.
                ui.m_panelCfgAboutPwrOffVal->setMaximum(maximum);
                ui.m_panelCfgAboutPwrOffVal->setMinimum(minimum);
                ui.m_panelCfgAboutPwrOffVal->setValue(timeout);
                for (QWidget* widget : powerControls) widget->setEnabled(true);
                ui.m_panelCfgAboutPwrOffVal->setToolTip(
                    tr("Input the number of minutes you want the scanner to wait before it turns itself off"));
                ui.m_panelCfgAboutBtnSetOffTimeout->setToolTip(tr("Save any changes in the power off field"));
                ui.m_panelCfgAboutBtnResetOffTimeout->setToolTip(tr("Reset to the default power off timeout"));
            }

            const std::pair<const wchar_t*, QLabel*> counters[] = {
                {L"/KirnScanner/PadScanCount", ui.m_panelCfgAboutPadCtVal},
                {L"/KirnScanner/RollerScanCount", ui.m_panelCfgAboutRollerCtVal},
                {L"/KirnScanner/ADFSimplexCount", ui.m_panelCfgAboutSxCtVal},
                {L"/KirnScanner/ADFDuplexCount", ui.m_panelCfgAboutDxCtVal},
                {L"/KirnScanner/ADFJamCount", ui.m_panelCfgAboutJamCtVal}};
            for (const auto& [xpath, label] : counters) {
                if (store.GetValue(xpath, text))
                    label->setText(QString::number(static_cast<unsigned>(ParseInt(text, 0))));
            }
            result = true;
        }
        store.Close();
    }
    SysFreeString(out);

    if (IsUserAdmin()) {
        ui.m_panelCfgAboutPadCtBtnReset->setToolTip(
            tr("Reset the scan count back to 0 after the pad has been replaced"));
        ui.m_panelCfgAboutRollerCtBtnReset->setToolTip(
            tr("Reset the scan count back to 0 after the rollers have been replaced"));
    } else {
        // The text is looked up in the form's translation context; tr() would search under this
        // class's own name.
        const QString tip = QCoreApplication::translate("JqScannerQTModuleConfigPanel",
                                                        "You need administrative privileges to reset this counter.");
        for (QPushButton* button : {ui.m_panelCfgAboutPadCtBtnReset, ui.m_panelCfgAboutRollerCtBtnReset}) {
            button->setEnabled(false);
            button->setToolTip(tip);
        }
    }

    // Putting a box into a different state fires its slot and so WriteOption, which stores the
    // setting again or marks the page changed, depending on m_immediateWrite.
    DeviceSettingsFile settings(m_friendlyName);
    ui.m_panelCfgChkSkew->setChecked(settings.GetInt(L"EnableSkewDetect", 0) != 0);
    ui.m_panelCfgChkEject->setChecked(settings.GetInt(L"EjectFFBack", 0) != 0);
    return result;
}

// Reads the whole current-settings document, changes the one time-out node and sends everything
// back, so the other settings travel along. The result is the code of a failed read, 1 when the
// document cannot be edited, or the code of the write. Since 1 would pass SUCCEEDED, the caller
// tests for S_OK.
HRESULT JqScannerQTModule::SetPowerOffTimeout() {
    BSTR out = nullptr;
    HRESULT outcome = SendHALControl(KIRNHAL_CC_GET_CURRENT, nullptr, &out, nullptr, nullptr);
    if (outcome != S_OK) {
        SysFreeString(out);
        return outcome;
    }
    outcome = 1;
    MSXML6StoreSTL store;
    if (out && store.LoadXML(out) && store.MoveToRoot() && store.Select(kEditRangeXPath)) {
        const unsigned minutes = m_configUi->m_panelCfgAboutPwrOffVal->cleanText().toUInt();
        wchar_t text[16] = {};
        swprintf(text, 16, L"%d", static_cast<int>(minutes));
        store.SetNodeText(text);
        std::wstring document;
        if (store.GetXML(document)) {
            BSTR in = SysAllocString(document.c_str());
            outcome = SendHALControl(KIRNHAL_CC_SET_CURRENT, in, nullptr, nullptr, nullptr);
            SysFreeString(in);
        }
    }
    store.Close();
    SysFreeString(out);
    return outcome;
}

void JqScannerQTModule::on_m_panelCfgAboutBtnSetOffTimeout_clicked(bool) {
    if (!m_pHAL) {
        ShowError(tr("No connection with device"));
        return;
    }
    m_configUi->m_panelCfgAboutBtnSetOffTimeout->setEnabled(false);
    const HRESULT outcome = SetPowerOffTimeout();
    if (outcome != S_OK)
        ShowResultError(outcome);
    else
        GetScannerInfo();
    m_configUi->m_panelCfgAboutBtnSetOffTimeout->setEnabled(true);
    // Sent after a failure too; only the early return without a HAL skips it.
    emit moduleSettingsHaveChanged(this);
}

// Takes the default from the Default attribute of the range element, puts it in the spin box and
// lets the Set handler send it, so both buttons share one write path.
void JqScannerQTModule::on_m_panelCfgAboutBtnResetOffTimeout_clicked(bool) {
    if (!m_pHAL) {
        ShowError(tr("No connection with device"));
        return;
    }
    bool applied = false;
    BSTR out = nullptr;
    if (SendHALControl(KIRNHAL_CC_GET_CURRENT, nullptr, &out, nullptr, nullptr) == S_OK) {
        MSXML6StoreSTL store;
        if (out && store.LoadXML(out) && store.MoveToRoot() && store.Select(kEditRangeXPath)) {
            const int defaultTimeout = NonNegativeAttribute(store, L"Default");
            if (defaultTimeout >= 0) {
                m_configUi->m_panelCfgAboutPwrOffVal->setValue(defaultTimeout);
                applied = true;
            }
        }
        store.Close();
    }
    SysFreeString(out);
    if (applied)
        on_m_panelCfgAboutBtnSetOffTimeout_clicked(false);
    else
        ShowError(tr("No connection with device"));
    emit moduleSettingsHaveChanged(this);
}

// counterName is an element name under /KirnScanner: PadScanCount gives /KirnScanner/PadScanCount,
// the same path GetScannerInfo reads the count from.
void JqScannerQTModule::ResetButton(const std::wstring& counterName) {
    if (!m_pHAL) {
        ShowError(tr("No connection with device"));
        return;
    }
    LONG status = 0;
    // The lock is taken in this process's name with a wait of 5000, whereas CalibratorBindFailure
    // passes 0 and does not wait; without the lock nothing is reset.
    HRESULT hr = m_pHAL->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 5000);
    if (hr != S_OK) {
        ShowResultError(hr);
        return;
    }
    const std::wstring path = L"/KirnScanner/" + counterName;
    BSTR in = SysAllocString(path.c_str());
    BSTR out = nullptr;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 0;
    SendHALControl(KIRNHAL_CC_RESET_SCANNER_COUNTER, in, &out, &value, nullptr);
    SysFreeString(in);
    SysFreeString(out);
    // The lock goes whatever the reset did.
    hr = m_pHAL->UnlockScanner(&status);
    if (hr == S_OK)
        GetScannerInfo();
    else
        ShowError(tr("No connection with device"));
}

void JqScannerQTModule::on_m_panelCfgAboutPadCtBtnReset_clicked(bool) {
    ResetButton(L"PadScanCount");
    emit moduleSettingsHaveChanged(this);
}

void JqScannerQTModule::on_m_panelCfgAboutRollerCtBtnReset_clicked(bool) {
    ResetButton(L"RollerScanCount");
    emit moduleSettingsHaveChanged(this);
}

// With m_immediateWrite the option goes straight to the file; otherwise the page is only marked
// changed and ApplyChanges stores it later. Any state but Qt::Unchecked counts as on.
void JqScannerQTModule::WriteOption(const wchar_t* key, int state) {
    if (m_immediateWrite)
        DeviceSettingsFile(m_friendlyName).WriteInt(key, state != Qt::Unchecked ? 1 : 0);
    else
        NotifyPageChanged();
}

void JqScannerQTModule::on_m_panelCfgChkSkew_stateChanged(int state) { WriteOption(L"EnableSkewDetect", state); }
void JqScannerQTModule::on_m_panelCfgChkEject_stateChanged(int state) { WriteOption(L"EjectFFBack", state); }

void JqScannerQTModule::on_m_pushButtonCalibrate_clicked(bool) { DoMaintenance(false); }

void JqScannerQTModule::DoMaintenance(bool clean) {
    // CalibratorBindFailure uses m_pHAL without a check of its own, so this test covers it as
    // well.
    if (m_maintenanceBusy || !m_pHAL) return;
    m_maintenanceBusy = true;
    std::wstring folder;
    if (IsWow64())
        GetCommonFilesX86Path(folder);
    else
        GetCommonFilesPath(folder);
    // The folder must already end in a separator, since the file name is appended directly.
    const std::wstring program = folder + L"KirnScannerCalibrator.exe";
    std::wstring arguments = ReadDeviceKeyString(L"SymbolicName");
    // The leading space parts the word from the device name. With an empty name the arguments
    // become " Clean", which is why the check further down also tests for a space in front.
    if (clean) arguments += L" Clean";
    const std::wstring working = program.substr(0, program.find_last_of(L'\\'));
    // The calibrator shows its own outcome once its dialog is up and ends
    // with 0 then; it ends with -1 or -2 without a window, and the start
    // errors below cannot be its exit codes. Each of these would otherwise
    // leave the click unanswered.
    const DWORD result = RunProcessAndWait(program, working, arguments, 0, -1);
    // A result that matches none of the cases below, 0 among them, shows no message.
    const QString shown = QString::fromStdWString(program);
    if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND)
        ShowError(tr("The calibrator cannot be started: %1 is missing.").arg(shown));
    else if (result == ERROR_BAD_EXE_FORMAT)
        ShowError(tr("The calibrator cannot be started: %1 is not a program this computer runs.").arg(shown));
    else if (result == kCalibratorBindFailed || result == (kCalibratorBindFailed & 0xFF))
        ShowError(CalibratorBindFailure(clean));
    else if (result == kCalibratorStartFailed || result == (kCalibratorStartFailed & 0xFF))
        ShowError(arguments.empty() || arguments.front() == L' '
                      ? tr("The calibrator cannot be started: the scanner's installation names no device. "
                           "Reinstall the scanner's software.")
                      : tr("The scanner did not start the %1: check that it is connected and switched on, "
                           "then try again.")
                            .arg(clean ? tr("cleaning") : tr("calibration")));
    m_maintenanceBusy = false;
}

QString JqScannerQTModule::CalibratorBindFailure(bool clean) {
    // The calibrator could not take the scanner for itself. Whether another
    // program holds it or the scanner does not answer at all, the page's own
    // connection tells: a lock that is not waited for.
    const QString operation = clean ? tr("cleaning") : tr("calibration");
    LONG status = 0;
    const HRESULT lock = m_pHAL->LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0);
    // The trial lock is released at once, or this page would itself keep the scanner from the next
    // calibrator run.
    if (lock == S_OK) {
        m_pHAL->UnlockScanner(&status);
        return tr("The calibrator could not prepare the scanner for the %1, although the scanner answers: "
                  "try again; if it fails again, reinstall the scanner's software.")
            .arg(operation);
    }
    if (lock == kBusy)
        return tr("The scanner is busy with another program, so the %1 cannot start: try again when that "
                  "program has finished.")
            .arg(operation);
    return tr("The scanner cannot be reached, so the %1 cannot start: check that it is connected and switched "
              "on, and that the scanner service is running.")
        .arg(operation);
}
