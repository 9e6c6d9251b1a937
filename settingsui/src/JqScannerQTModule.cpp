// The module object: its two constructions, identity strings and fonts,
// pictures, translations of host texts, the help link and the HAL binding.
#include "JqScannerQTModule.h"

#include <QVBoxLayout>

#include "HWPropPageManager.h"
#include "JqPanel.h"

#include <shared/functrace.h>

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPointer>

namespace {

// Builds a module object in one of two forms and gives its host names, pictures, translated texts
// and help topics. The plug-in form, made by qt_plugin_instance, puts the configuration form on a
// JqPanel child; the page form sets up the form its page index asks for. Both run Construct first,
// then set up widgets, then run InitVars. When a HAL arrives through setModule_Instance, a module
// with the configuration form reads the scanner's data again.
const char kStyleSheet[] =
    "{                            border-bottom: 2px solid #E67600;                            background-color:"
    "                              qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #EF7D2D,stop:1 #F8B029);"
    "                              background-image: url(:/images/WzConnector.png);"
    "                              background-repeat: no-repeat;"
    "                              background-position: top left;                            }";

}  // namespace

// The panel is a child of this object and is deleted with it; m_configUi owns only the struct of
// widget pointers. The page index of -1 means no property page, so HasDriverSettings is false.
JqScannerQTModule::JqScannerQTModule() : CJqScannerQTModuleBase(nullptr) {
    Construct();
    m_immediateWrite = true;
    auto* panel = new JqPanel(this);
    m_configHost = panel;
    m_configUi = std::make_unique<Ui::JqScannerQTModuleConfigPanel>();
    m_configUi->setupUi(panel);
    ConnectConfigPanel();
    InitVars();
    m_parentWidget = nullptr;
    m_pageIndex = -1;
    m_changedCallback = nullptr;
    m_userData = nullptr;
    m_changed = 0;
}

JqScannerQTModule::JqScannerQTModule(QTPropSheetConnector connector, QWidget* parentWidget, void* userData,
                                     int pageIndex, PageChangedCallback changedCallback)
    : CJqScannerQTModuleBase(connector, parentWidget, userData, pageIndex, changedCallback) {
    Construct();
    m_immediateWrite = false;
    if (pageIndex == 0) {
        m_configHost = this;
        m_configUi = std::make_unique<Ui::JqScannerQTModuleConfigPanel>();
        m_configUi->setupUi(this);
        ConnectConfigPanel();
        // The form places its grid at a fixed spot; a page laid out round it
        // asks its host for the room the grid needs, so no value is cut off
        // at the edge of a narrow page.
        auto* pageLayout = new QVBoxLayout(this);
        // The position is read before the layout takes the widget over and moves it. A grid at
        // (10, 20) gives margins of 10 left and right and 20 above and below.
        const QPoint at = m_configUi->layoutWidget->pos();
        pageLayout->setContentsMargins(at.x(), at.y(), at.x(), at.y());
        pageLayout->addWidget(m_configUi->layoutWidget);
        AdjustChildSizes(this);
    } else if (pageIndex == 2) {
        m_appsUi = std::make_unique<Ui::AppsConfig>();
        m_appsUi->setupUi(this);
        SetupAppsUI();
        ConnectAppsPage();
        AdjustChildSizes(this);
    }
    InitVars();
}

void JqScannerQTModule::ConnectConfigPanel() {
    Ui::JqScannerQTModuleConfigPanel& ui = *m_configUi;
    using M = JqScannerQTModule;
    connect(ui.m_panelCfgAboutPadCtBtnReset, &QAbstractButton::clicked, this,
            &M::on_m_panelCfgAboutPadCtBtnReset_clicked);
    connect(ui.m_panelCfgAboutRollerCtBtnReset, &QAbstractButton::clicked, this,
            &M::on_m_panelCfgAboutRollerCtBtnReset_clicked);
    connect(ui.m_panelCfgChkSkew, &QCheckBox::stateChanged, this, &M::on_m_panelCfgChkSkew_stateChanged);
    connect(ui.m_panelCfgChkEject, &QCheckBox::stateChanged, this, &M::on_m_panelCfgChkEject_stateChanged);
    connect(ui.m_pushButtonCalibrate, &QAbstractButton::clicked, this, &M::on_m_pushButtonCalibrate_clicked);
    connect(ui.m_panelCfgAboutPwrOffVal, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &M::on_m_panelCfgAboutPwrOffVal_valueChanged);
    connect(ui.m_panelCfgAboutBtnSetOffTimeout, &QAbstractButton::clicked, this,
            &M::on_m_panelCfgAboutBtnSetOffTimeout_clicked);
    connect(ui.m_panelCfgAboutBtnResetOffTimeout, &QAbstractButton::clicked, this,
            &M::on_m_panelCfgAboutBtnResetOffTimeout_clicked);
}

void JqScannerQTModule::ConnectAppsPage() {
    Ui::AppsConfig& ui = *m_appsUi;
    connect(ui.m_cbxFeedwakeFunc, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &JqScannerQTModule::on_m_cbxFeedwakeFunc_currentIndexChanged);
    connect(ui.m_chkFeedwake, &QCheckBox::stateChanged, this, &JqScannerQTModule::on_m_chkFeedwake_stateChanged);
}

// Must run before any setupUi, which fills in the form's texts through the translators installed
// here. The log object is set first, as InitVars traces through m_log.
void JqScannerQTModule::Construct() {
    m_log.SetLogObject2(GetGlobalLogObject());
    CHWPropPageManager::LoadTranslations();
    m_maintenanceBusy = false;
}

JqScannerQTModule::~JqScannerQTModule() {
    // The next module of the process loads the translators afresh.
    CHWPropPageManager::ClearTranslationsLoaded();
    CHWPropPageManager::UnregisterDriverPageTranslations();
}

void JqScannerQTModule::InitVars() {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"JqScannerQTModule::InitVars"));
    m_modelShortName = QStringLiteral("PX4820");
    // The ampersand makes the next letter the keyboard shortcut where Qt shows the name as a tab
    // label.
    m_tabName = QStringLiteral("&") + m_modelShortName;
    m_scannerName = QStringLiteral("Quorval Paxline 4820");
    m_styleSheet = QString::fromLatin1(kStyleSheet);
    const QDir fonts(QStringLiteral(":/fonts"), QStringLiteral("*"), QDir::NoSort, QDir::Files);
    for (const QFileInfo& font : fonts.entryInfoList()) {
        // A result of -1 means the font did not load. The user is warned and the loop goes on, so
        // one bad font stops neither the others nor the construction.
        if (QFontDatabase::addApplicationFont(font.absoluteFilePath()) != -1) continue;
        QMessageBox::warning(this, QStringLiteral("Error In Driver UI Module"),
                             QStringLiteral("Unable to load font \"") + font.fileName() +
                                 QStringLiteral("\" from the resources."),
                             QMessageBox::Ok);
    }
    m_fontName = QStringLiteral("QuorvalSans-Bold.ttf");
}

void JqScannerQTModule::setModule_Instance(IDispatch* hal) {
    // Both sides are compared as IUnknown because the pointers have different interface types. For
    // a new object the old reference is held in a local until the block ends, so it is released
    // after the new one is asked for. A null hal just drops the binding. The same object again
    // keeps its reference but still refreshes the data below.
    if (static_cast<IUnknown*>(hal) != static_cast<IUnknown*>(m_pHAL.Get())) {
        platform::ComPtr<IKirnHAL> old = std::move(m_pHAL);
        if (hal) hal->QueryInterface(IID_IKirnHAL, reinterpret_cast<void**>(m_pHAL.GetAddressOf()));
    }
    if (getCfgPanelUI(0)) GetScannerInfo();
}

// Each picture made here is a new object that the module keeps no pointer to, so the caller must
// delete it.
QPixmap* JqScannerQTModule::getImage(unsigned index) const {
    if (index == 0) return new QPixmap(QStringLiteral(":/images/PX4820.png"));
    if (index == 5) return new QPixmap(QStringLiteral(":/images/CalibratePX4820.png"));
    return CJqScannerQTModuleBase::getImage(index);
}

QString JqScannerQTModule::translateString(QString text) {
    const QByteArray source = text.toUtf8();
    // Text without a translation comes back unchanged. The named byte array keeps the source bytes
    // alive for the call.
    const QString translated = QCoreApplication::translate("JqScannerQTModule", source.constData());
    return translated;
}

void JqScannerQTModule::slotOnLinkActivated(QString link) {
    CFuncTraceHolder trace;
    trace.Reset(m_log.NewFuncTrace(L"slotOnLinkActivated"));
    const std::wstring text = link.toStdWString();
    if (trace) trace->LogParams(L"link = %s", text.c_str());
    if (link == QLatin1String("panel_doc_scnr_help")) {
        // Named variables are needed because the signal takes non-const references, which cannot
        // bind to temporaries.
        QString topic = QStringLiteral("Scanner_Help_CSH.htm");
        QString subtopic = QStringLiteral("docset_scanner_panel");
        emit invokeGlobalHelpTopic(topic, subtopic);
        return;
    }
    if (m_log._getFeatureFlag() & LEC_WARNING)
        m_log.Log(LEC_WARNING, false, L"slotOnLinkActivated", L"There is no handler implemented for the link \"%s\".",
                  text.c_str());
}

// Covers the applications page and page 1, the driver settings. A configuration form gets nothing
// here; setModule_Instance and notifyChanged fill it through GetScannerInfo.
void JqScannerQTModule::InitControls() {
    if (m_appsUi) UpdateAppsSettings();
    if (HasDriverSettings()) LoadDriverSettings();
}

void JqScannerQTModule::ShowError(const QString& text) {
    QMessageBox::critical(this, QStringLiteral("Error Occurred"), text, QMessageBox::Ok);
}

// One module per process for the Qt host; a new one once the old is gone.
extern "C" Q_DECL_EXPORT QObject* qt_plugin_instance() {
    // QPointer turns null when the object is deleted but does not own it, so whoever unloads the
    // module deletes it.
    static QPointer<QObject> instance;
    if (!instance) instance = new JqScannerQTModule();
    return instance;
}

// What a Qt 4.7 release host checks before it takes the plug-in.
extern "C" Q_DECL_EXPORT const char* qt_plugin_query_verification_data() {
    // Static, so the pointer stays valid after the return. The values are fixed text and do not
    // follow the Qt headers used for the build.
    static const char data[] =
        "pattern=QT_PLUGIN_VERIFICATION_DATA\n"
        "version=4.7.0\n"
        "debug=false\n"
        "buildkey=x86_64 linux g++-4 full-config";
    return data;
}
