// The settings plug-in's root object as the calibrator loads it: the module
// base with both module interfaces and the plug-in metadata, nothing of the
// host's side.
#include "JqScannerQTModuleBase.h"

#include <QtPlugin>

class CalibratorSettingsModule : public CJqScannerQTModuleBase {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.lumeran.QtPoC.IZafModule/1.1")
    Q_INTERFACES(IZafModuleBase IZafModuleScanner)

public:
    void setModule_Instance(IDispatch*) override {}
    void notifyChanged() override {}
    void moduleSettingsHaveChanged(QObject*) override {}
    void invokeGlobalHelpTopic(QString&, QString&) override {}
};

#include "settings_plugin_root.moc"
