// The applications page: the front-feed trigger of the one-button
// application and the function it runs, kept in DeviceSettings.set.
#include "JqScannerQTModule.h"

#include <device_settings_file.h>

void JqScannerQTModule::SetupAppsUI() {
    QComboBox* combo = m_appsUi->m_cbxFeedwakeFunc;
    const bool blocked = combo->blockSignals(true);
    combo->addItem(tr("Current"));
    for (int function = 1; function <= 6; ++function) combo->addItem(QString::number(function));
    combo->setCurrentIndex(0);
    combo->blockSignals(blocked);
}

void JqScannerQTModule::UpdateAppsSettings() {
    if (!m_appsUi) return;
    DeviceSettingsFile settings(m_friendlyName);
    // Loading fires the slots, so a value that differs marks the page changed.
    m_appsUi->m_chkFeedwake->setChecked(settings.GetInt(L"EnablePaperIn", 0) != 0);
    // A number outside the list would select nothing and be stored back as
    // -1; the button's own function is the safe reading of it.
    int function = settings.GetInt(L"PaperInFuncNumber", 0);
    if (function < 0 || function >= m_appsUi->m_cbxFeedwakeFunc->count()) function = 0;
    m_appsUi->m_cbxFeedwakeFunc->setCurrentIndex(function);
    ShowFeedwakeState();
}

void JqScannerQTModule::ShowFeedwakeState() {
    Ui::AppsConfig& ui = *m_appsUi;
    const bool on = ui.m_chkFeedwake->isChecked();
    ui.m_cbxFeedwakeFunc->setEnabled(on);
    ui.m_labelFeedwakeFunc->setEnabled(on);
    if (on) {
        ui.m_cbxFeedwakeFunc->setToolTip(
            tr("The Tapflow function to be used for the scan. \"Current\" uses the function number displayed on the "
               "scanner."));
    } else {
        QString name = ui.m_chkFeedwake->text();
        name.remove(QLatin1Char('&')).remove(QLatin1Char(':'));
        ui.m_cbxFeedwakeFunc->setToolTip(tr("Select \"%1\" to enable this option").arg(name));
    }
}

void JqScannerQTModule::on_m_chkFeedwake_stateChanged(int) {
    NotifyPageChanged();
    ShowFeedwakeState();
}

void JqScannerQTModule::on_m_cbxFeedwakeFunc_currentIndexChanged(int) { NotifyPageChanged(); }

int JqScannerQTModule::ApplyChanges() {
    if (!m_changed) return 1;
    if (m_pageIndex == 0) {
        DeviceSettingsFile settings(m_friendlyName);
        settings.WriteInt(L"EnableSkewDetect", m_configUi->m_panelCfgChkSkew->isChecked() ? 1 : 0);
        settings.WriteInt(L"EjectFFBack", m_configUi->m_panelCfgChkEject->isChecked() ? 1 : 0);
    } else if (m_pageIndex == 2) {
        DeviceSettingsFile settings(m_friendlyName);
        settings.WriteInt(L"EnablePaperIn", m_appsUi->m_chkFeedwake->isChecked() ? 1 : 0);
        settings.WriteInt(L"PaperInFuncNumber", m_appsUi->m_cbxFeedwakeFunc->currentIndex());
        settings.WriteInt(L"PaperInDelay", 500);
    } else {
        ApplyDriverSettings();
    }
    return 1;
}
