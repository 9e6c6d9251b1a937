// The plug-in's module: one object per Qt host or per property page, with
// the device settings page, the applications page and the host's panels.
#pragma once
#include "JqScannerQTModuleBase.h"
#include "ui_AppsConfig.h"
#include "ui_JqScannerQTModuleConfigPanel.h"

#include <memory>
#include <string>

class Q_DECL_EXPORT JqScannerQTModule : public CJqScannerQTModuleBase,
                                        public IZafModuleDocPanel,
                                        public IZafModuleCfgPanel {
    Q_OBJECT
    Q_INTERFACES(IZafModuleBase IZafModuleScanner IZafModuleDocPanel IZafModuleCfgPanel)

public:
    JqScannerQTModule();
    JqScannerQTModule(QTPropSheetConnector connector, QWidget* parentWidget, void* userData, int pageIndex,
                      PageChangedCallback changedCallback);
    ~JqScannerQTModule() override;

    CLogMethods& _getLogMethods() override { return m_log; }
    bool IsAppsPanelUI() override { return m_appsUi != nullptr; }
    void UpdateAppsSettings() override;

    // IZafModuleBase.
    void setModule_Instance(IDispatch* hal) override;
    QPixmap* getImage(unsigned index) const override;
    void notifyChanged() override { GetScannerInfo(); }
    // IZafModuleScanner.
    QString translateString(QString text) override;
    // IZafModuleDocPanel and IZafModuleCfgPanel.
    QWidget* getDocPanelUI(unsigned) const override { return nullptr; }
    const QString& getDocPanelTabName(unsigned) const override { return m_tabName; }
    QWidget* getCfgPanelUI(unsigned) const override { return m_configUi ? m_configUi->layoutWidget : nullptr; }
    const QString& getCfgPanelTabName(unsigned) const override { return m_tabName; }

    int ApplyChanges();
    void DoMaintenance(bool clean);
    bool GetScannerInfo();
    void InitControls();
    void InitVars();
    void ResetButton(const std::wstring& counterName);
    void SetupAppsUI();
    void UpdateDocSettings() {}

    // Which forms this object carries.
    bool HasConfigPanel() const { return m_configUi != nullptr; }
    bool HasDriverSettings() const { return m_pageIndex == 1; }
    bool MaintenanceBusy() const { return m_maintenanceBusy; }
    Ui::JqScannerQTModuleConfigPanel* ConfigUi() const { return m_configUi.get(); }
    Ui::AppsConfig* AppsUi() const { return m_appsUi.get(); }
    int PageIndex() const { return m_pageIndex; }

signals:
    void moduleSettingsHaveChanged(QObject* module) override;
    void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) override;

protected slots:
    void on_m_panelCfgAboutPadCtBtnReset_clicked(bool checked = false);
    void on_m_panelCfgAboutRollerCtBtnReset_clicked(bool checked = false);
    void on_m_panelCfgChkSkew_stateChanged(int state);
    void on_m_panelCfgChkEject_stateChanged(int state);
    void on_m_pushButtonCalibrate_clicked(bool checked = false);
    void on_m_panelCfgAboutPwrOffVal_valueChanged(int) {}
    void on_m_panelCfgAboutBtnSetOffTimeout_clicked(bool checked = false);
    void on_m_panelCfgAboutBtnResetOffTimeout_clicked(bool checked = false);
    void on_m_cbxFeedwakeFunc_currentIndexChanged(int index);
    void on_m_chkFeedwake_stateChanged(int state);
    void slotOnLinkActivated(QString link);

private:
    void Construct();
    // The forms' widgets to the module's slots, for the form that was set up.
    void ConnectConfigPanel();
    void ConnectAppsPage();
    void ShowError(const QString& text);
    // Why the calibrator could not take the scanner, in words.
    QString CalibratorBindFailure(bool clean);
    void ShowResultError(HRESULT outcome);
    void WriteOption(const wchar_t* key, int state);
    void ShowFeedwakeState();
    // Code 7 with the time-out element selected; the document text with the new value sent by code 8.
    HRESULT SetPowerOffTimeout();

    CLogMethods m_log{L"Scanner Driver UI"};
    std::unique_ptr<Ui::JqScannerQTModuleConfigPanel> m_configUi;
    std::unique_ptr<Ui::AppsConfig> m_appsUi;
    QWidget* m_configHost = nullptr;
    bool m_immediateWrite = false;
    bool m_maintenanceBusy = false;
};
