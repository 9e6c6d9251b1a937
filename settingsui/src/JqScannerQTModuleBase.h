// The module base: ties one module object to one installed scanner (its class
// key, model folder and HAL), holds the administrator checks and carries the
// driver settings page with its HWProps.ini and presets.
#pragma once
#include "ZafModuleInterfaces.h"
#include "ui_DriversConfig.h"

#include <KirnHAL.h>
#include <platform/comhelpers.h>
#include <shared/logmethods.h>

#include <QWidget>

#include <string>

// What the property sheet hands each page; the pages take it and need nothing from it.
struct QTPropSheetConnector {};

// The host's "page changed" notification: its user value and 1.
using PageChangedCallback = void (*)(void* userData, int changed);

class CJqScannerQTModuleBase : public QWidget, public IZafModuleBase, public IZafModuleScanner {
    Q_OBJECT
    Q_INTERFACES(IZafModuleBase IZafModuleScanner)

public:
    // The Qt plug-in form.
    explicit CJqScannerQTModuleBase(QWidget* parent = nullptr);
    // The property-page form: page 0 device, 1 driver, 2 application settings.
    CJqScannerQTModuleBase(QTPropSheetConnector connector, QWidget* parentWidget, void* userData, int pageIndex,
                           PageChangedCallback changedCallback);
    ~CJqScannerQTModuleBase() override;

    // The log-method set; the module class puts its own in place of this one.
    virtual CLogMethods& _getLogMethods() { return m_baseLog; }

    // The slot order of these operations is the module's contract with its
    // callers through the class: add no virtual operation in between.
    virtual bool IsAppsPanelUI() { return false; }
    // The FileVersion text of a file (a path or a library name), read as the
    // adapter reads its own; "X, X, X, X" when the file has no version or
    // cannot be read.
    virtual std::wstring GetFileVersionString(const std::wstring& file);
    virtual bool IsUserAdmin();
    virtual bool IsUserInAdminGroup();
    virtual HRESULT SendHALControl(long lControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, VARIANT* pvBufIn,
                                   VARIANT* pvBufOut);
    virtual bool getNotAsking();
    virtual void setNotAsking(int value);
    virtual void UpdateAppsSettings() {}

    // IZafModuleBase, the parts every module shares.
    void setGuid(QString& halClsid) override;
    int getModelCount() override { return 1; }
    QStringList getModelList() override { return QStringList() << m_modelShortName; }
    const QString& getModelName(unsigned) override { return m_modelShortName; }
    QPixmap* getImage(unsigned index) const override;
    bool isModuleEnabled() override { return true; }

    // IZafModuleScanner.
    const QString& getScannerName() override { return m_scannerName; }
    const QString& getStyleSheet() override { return m_styleSheet; }
    const QString& getFontName() override { return m_fontName; }
    QString translateString(QString text) override { return text; }
    void setScannerParameter(QString) override {}
    int getScannerParameter() override { return 0; }

    std::wstring FindDeviceKeyPath();
    std::wstring ReadDeviceKeyString(const std::wstring& valueName);
    void NotifyPageChanged();
    void AdjustChildSizes(QWidget* page);

    // The driver settings page.
    void LoadDriverSettings();
    int ApplyDriverSettings();
    bool IsPresetFile(const std::wstring& path);
    int ReadHWPropsInt(const std::wstring& section, const std::wstring& key, int defaultValue);
    std::wstring ReadHWPropsString(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& defaultValue);
    bool WriteHWPropsString(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    bool WriteHWPropsInt(const std::wstring& section, const std::wstring& key, int value);
    std::wstring HWPropsPath() const { return m_modelFolder + L"HWProps.ini"; }
    QString PresetFolder() const;

    // The firmware updater's key for this scanner under HKEY_CURRENT_USER.
    std::wstring FirmwareUpdaterKey();

protected slots:
    void on_m_chkDriversDefaultWIAUI_stateChanged(int state);
    void on_m_chkDriversWIA1_stateChanged(int state);
    void on_m_chkDriversTWAINAutoXfer_stateChanged(int state);
    void on_m_chkDriversTWAINAutoClose_stateChanged(int state);
    void on_m_chkDriversTWAINForceUILess_stateChanged(int state);
    void on_m_chkDriversTWAINProfileOverrides_stateChanged(int state);
    void on_m_chkDriversTWAINEndUserCompression_stateChanged(int state);
    void on_m_chkDriversTWAINRememberCompression_stateChanged(int state);
    void on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int state);
    void on_m_chkDriversTWAINUnsupportedErr_stateChanged(int state);
    void on_m_chkDriversLock_stateChanged(int state);
    void on_m_cbxDriversProfile_currentIndexChanged(int nIndex);

protected:
    QString m_modelShortName;
    QString m_scannerName;
    QString m_tabName;
    QString m_styleSheet;
    QString m_fontName;
    std::wstring m_halClsidText;
    platform::ComPtr<IKirnHAL> m_pHAL;
    QWidget* m_parentWidget = nullptr;
    void* m_userData = nullptr;
    PageChangedCallback m_changedCallback = nullptr;
    std::wstring m_friendlyName;
    std::wstring m_model;
    std::wstring m_deviceKeyPath;
    std::wstring m_modelFolder;
    int m_emulateWia1AtLoad = 0;
    int m_pageIndex = -1;
    int m_changed = 0;
    int m_modernWindows = 0;
    Ui::DriversConfig m_driversUi{};

private:
    void BuildDriverSettingsPage();
    void LockDriverSettingsForNonAdmins();
    void CheckAutoTransferSupport();
    void FillPresetList();
    QList<QWidget*> AdminLockedControls();

    CLogMethods m_baseLog{L"Base Scanner Driver UI"};
};
