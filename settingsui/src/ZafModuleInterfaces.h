// The host's plug-in interfaces that the module base carries: identity,
// images and translations for the Qt host and the calibrator.
#pragma once
#include <QtPlugin>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <platform/oleauto.h>

class QObject;

class IZafModuleBase {
public:
    virtual ~IZafModuleBase() {}
    virtual void setGuid(QString& halClsid) = 0;
    virtual void setModule_Instance(IDispatch* hal) = 0;
    virtual int getModelCount() = 0;
    virtual QStringList getModelList() = 0;
    virtual const QString& getModelName(unsigned index) = 0;
    virtual QPixmap* getImage(unsigned index) const = 0;
    virtual bool isModuleEnabled() = 0;
    virtual void notifyChanged() = 0;
    // Signals of the module class, declared here so that the host can reach them.
    virtual void moduleSettingsHaveChanged(QObject* module) = 0;
    virtual void invokeGlobalHelpTopic(QString& strTopic, QString& strSubtopic) = 0;
};

class IZafModuleScanner {
public:
    virtual ~IZafModuleScanner() {}
    virtual const QString& getScannerName() = 0;
    virtual const QString& getStyleSheet() = 0;
    virtual const QString& getFontName() = 0;
    virtual QString translateString(QString text) = 0;
    virtual void setScannerParameter(QString parameter) = 0;
    virtual int getScannerParameter() = 0;
};

Q_DECLARE_INTERFACE(IZafModuleBase, "com.lumeran.QtPoC.IZafModule/1.1")
Q_DECLARE_INTERFACE(IZafModuleScanner, "com.lumeran.QtPoC.IZafModuleScanner/1.2")

class QWidget;

// The host's panels: the document panel (this module has none) and the
// configuration panel.
class IZafModuleDocPanel {
public:
    virtual ~IZafModuleDocPanel() {}
    virtual QWidget* getDocPanelUI(unsigned index) const = 0;
    virtual const QString& getDocPanelTabName(unsigned index) const = 0;
};

class IZafModuleCfgPanel {
public:
    virtual ~IZafModuleCfgPanel() {}
    virtual QWidget* getCfgPanelUI(unsigned index) const = 0;
    virtual const QString& getCfgPanelTabName(unsigned index) const = 0;
};

Q_DECLARE_INTERFACE(IZafModuleDocPanel, "com.lumeran.QtPoC.IZafModuleDocPanel/1.1")
Q_DECLARE_INTERFACE(IZafModuleCfgPanel, "com.lumeran.QtPoC.IZafModuleCfgPanel/1.1")
