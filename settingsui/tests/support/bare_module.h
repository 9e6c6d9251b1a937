// A module object with only what the module base leaves to its subclass:
// the HAL binding and the host's signals, which it records.
#pragma once
#include "JqScannerQTModuleBase.h"

class BareModule : public CJqScannerQTModuleBase {
public:
    using CJqScannerQTModuleBase::CJqScannerQTModuleBase;
    using CJqScannerQTModuleBase::m_driversUi;
    using CJqScannerQTModuleBase::m_friendlyName;
    using CJqScannerQTModuleBase::m_model;
    using CJqScannerQTModuleBase::m_modelFolder;
    using CJqScannerQTModuleBase::m_deviceKeyPath;
    using CJqScannerQTModuleBase::m_modernWindows;
    using CJqScannerQTModuleBase::m_changed;
    using CJqScannerQTModuleBase::m_emulateWia1AtLoad;

    void setModule_Instance(IDispatch* hal) override {
        m_pHAL.Reset();
        if (hal) hal->QueryInterface(IID_IKirnHAL, reinterpret_cast<void**>(m_pHAL.GetAddressOf()));
    }
    void notifyChanged() override {}
    void moduleSettingsHaveChanged(QObject*) override {}
    void invokeGlobalHelpTopic(QString&, QString&) override {}
};
