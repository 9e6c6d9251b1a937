// The driver settings page: HWProps.ini's "TWAIN" section and the driver
// presets shown on the DriversConfig form, with the administrator lock and
// the WIA 1.0 questions.
#include "JqScannerQTModuleBase.h"

#include <shared/xmlstore.h>

#include <utility>

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <array>

namespace {

const wchar_t kSection[] = L"TWAIN";
const wchar_t kProfileKey[] = L"DriversProfile";
const wchar_t kDefaultPreset[] = L"_";
// Stored for the "Last used settings" entry, and assumed when the file names no preset.
const wchar_t kLastUsedPreset[] = L"@Last@used@";

using CheckBoxMember = QCheckBox* Ui_DriversConfig::*;
// The box is a pointer to a member of the form rather than to a widget, so the table can be a
// constant that exists before setupUi has made any control.
struct IntKey {
    const wchar_t* name;
    CheckBoxMember box;
};

// The on/off keys after EMULATE_WIA_1_0, in the order the page reads them.
const std::array<IntKey, 10> kReadKeys{{
    {L"DEFAULT_WIA_UI", &Ui_DriversConfig::m_chkDriversDefaultWIAUI},
    {L"TWAIN_AutoXfer", &Ui_DriversConfig::m_chkDriversTWAINAutoXfer},
    {L"TWAIN_AutoClose", &Ui_DriversConfig::m_chkDriversTWAINAutoClose},
    {L"TWAIN_ForceUILess", &Ui_DriversConfig::m_chkDriversTWAINForceUILess},
    {L"TWAIN_ProfileOverrides", &Ui_DriversConfig::m_chkDriversTWAINProfileOverrides},
    {L"TWAIN_EndUserCompression", &Ui_DriversConfig::m_chkDriversTWAINEndUserCompression},
    {L"TWAIN_RememberCompression", &Ui_DriversConfig::m_chkDriversTWAINRememberCompression},
    {L"TWAIN_FailOpenNotPresent", &Ui_DriversConfig::m_chkDriversTWAINFailOpenNotPresent},
    {L"TWAIN_Seq_Unsupport", &Ui_DriversConfig::m_chkDriversTWAINUnsupportedErr},
    {L"DriversSettingsLock", &Ui_DriversConfig::m_chkDriversLock},
}};
// The drivers' readers expect the lock before TWAIN_Seq_Unsupport when writing.
const std::array<size_t, 10> kWriteOrder{0, 1, 2, 3, 4, 5, 6, 7, 9, 8};

// A partly checked box counts as off.
bool FullyChecked(const QCheckBox* box) { return box->checkState() == Qt::Checked; }

const wchar_t kPresetXPath[] =
    L"/Scanner/DocumentSources/List/Item[@Name=\"DocumentSource\"]      /ImageSources/List/Item[@Name=\"ImageSource\"]"
    L"/Streams/List/Item[@Name=\"Stream\"]";

}  // namespace

// Returns the form's pointers, so call it after setupUi. The lock for non-administrators and the
// one for an unknown model both use this list, so a control missing from it would stay editable in
// both cases.
QList<QWidget*> CJqScannerQTModuleBase::AdminLockedControls() {
    const Ui::DriversConfig& ui = m_driversUi;
    return {ui.m_chkDriversDefaultWIAUI,           ui.m_chkDriversWIA1,
            ui.m_chkDriversTWAINAutoXfer,          ui.m_chkDriversTWAINAutoClose,
            ui.m_chkDriversTWAINForceUILess,       ui.m_chkDriversTWAINProfileOverrides,
            ui.m_chkDriversTWAINEndUserCompression, ui.m_chkDriversTWAINRememberCompression,
            ui.m_chkDriversTWAINFailOpenNotPresent, ui.m_chkDriversTWAINUnsupportedErr,
            ui.m_chkDriversLock,                   ui.m_cbxDriversProfile};
}

void CJqScannerQTModuleBase::BuildDriverSettingsPage() {
    m_driversUi.setupUi(this);
    Ui::DriversConfig& ui = m_driversUi;
    using B = CJqScannerQTModuleBase;
    const std::pair<QCheckBox*, void (B::*)(int)> boxes[] = {
        {ui.m_chkDriversDefaultWIAUI, &B::on_m_chkDriversDefaultWIAUI_stateChanged},
        {ui.m_chkDriversWIA1, &B::on_m_chkDriversWIA1_stateChanged},
        {ui.m_chkDriversTWAINAutoXfer, &B::on_m_chkDriversTWAINAutoXfer_stateChanged},
        {ui.m_chkDriversTWAINAutoClose, &B::on_m_chkDriversTWAINAutoClose_stateChanged},
        {ui.m_chkDriversTWAINForceUILess, &B::on_m_chkDriversTWAINForceUILess_stateChanged},
        {ui.m_chkDriversTWAINProfileOverrides, &B::on_m_chkDriversTWAINProfileOverrides_stateChanged},
        {ui.m_chkDriversTWAINEndUserCompression, &B::on_m_chkDriversTWAINEndUserCompression_stateChanged},
        {ui.m_chkDriversTWAINRememberCompression, &B::on_m_chkDriversTWAINRememberCompression_stateChanged},
        {ui.m_chkDriversTWAINFailOpenNotPresent, &B::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged},
        {ui.m_chkDriversTWAINUnsupportedErr, &B::on_m_chkDriversTWAINUnsupportedErr_stateChanged},
        {ui.m_chkDriversLock, &B::on_m_chkDriversLock_stateChanged},
    };
    for (const auto& [box, slot] : boxes) connect(box, &QCheckBox::stateChanged, this, slot);
    connect(ui.m_cbxDriversProfile, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &B::on_m_cbxDriversProfile_currentIndexChanged);
    AdjustChildSizes(this);
    // Has to run before CheckAutoTransferSupport, which builds on the enabled state it finds on
    // its box.
    LockDriverSettingsForNonAdmins();
    // The drivers still read and write this option; the page does not offer it.
    m_driversUi.m_chkDriversTWAINFailOpenNotPresent->hide();
}

void CJqScannerQTModuleBase::LockDriverSettingsForNonAdmins() {
    if (IsUserAdmin()) return;
    // A user who belongs to the group but does not run elevated is told how to open the page; one
    // outside it is told that the rights are missing.
    QString tip = IsUserInAdminGroup()
                      ? QCoreApplication::translate("JqScannerQTModuleConfigPanel",
                                                    "This option can only be changed when the scanner properties "
                                                    "windows are opened from the Windows Control Panel.")
                      : QCoreApplication::translate("JqScannerQTModuleConfigPanel",
                                                    "You need administrative privileges to change this setting.");
    for (QWidget* control : AdminLockedControls()) {
        control->setEnabled(false);
        control->setToolTip(tip);
    }
}

// Decides how the auto-transfer box appears. No usable answer leaves it visible but disabled; an
// answer without a Media sensor item, or with On among the AutoTransferDisabled values, hides it;
// otherwise it keeps its enabled state.
void CJqScannerQTModuleBase::CheckAutoTransferSupport() {
    QCheckBox* box = m_driversUi.m_chkDriversTWAINAutoXfer;
    bool visible = true;
    bool enabled = false;
    BSTR answer = nullptr;
    if (SUCCEEDED(SendHALControl(KIRNHAL_CC_GET_SUPPORTED, nullptr, &answer, nullptr, nullptr)) && answer) {
        MSXML6StoreSTL store;
        if (store.Initialize() && store.LoadXML(answer) && store.MoveToRoot()) {
            if (store.Select(L"/.//Item[@Name=\"Sensor\"][@Type=\"Media\"]")) {
                // Taking over the present state keeps the box disabled for users locked out
                // earlier instead of enabling it again.
                enabled = box->isEnabled();
                if (store.Select(L"/.//AutoTransferDisabled/Enum/Value[.='On']")) visible = false;
            } else {
                visible = false;
            }
        }
    }
    SysFreeString(answer);
    box->setVisible(visible);
    box->setEnabled(visible && enabled);
}

QString CJqScannerQTModuleBase::PresetFolder() const {
    return QStandardPaths::writableLocation(QStandardPaths::DataLocation) + QStringLiteral("/Lumeran/TWAIN/") +
           QString::fromStdWString(m_model);
}

// A file counts as a preset by its content, not its extension: it has to load as XML and contain
// the node kPresetXPath selects.
bool CJqScannerQTModuleBase::IsPresetFile(const std::wstring& path) {
    MSXML6StoreSTL store;
    return store.Initialize() && store.LoadFromFile(path.c_str()) && store.Select(kPresetXPath);
}

void CJqScannerQTModuleBase::FillPresetList() {
    std::wstring stored = ReadHWPropsString(kSection, kProfileKey, kLastUsedPreset);
    QString folder = PresetFolder();
    QDir().mkpath(folder);

    QComboBox* list = m_driversUi.m_cbxDriversProfile;
    // A page loaded again starts its list afresh instead of repeating it.
    {
        QSignalBlocker quiet(list);
        list->clear();
    }
    list->addItem(tr("Default settings"), QVariant());
    list->addItem(tr("Last used settings"), QVariant());
    // Starting at 1 covers a stored name with no file behind it: if the loop finds no match, "Last
    // used settings" stays selected, and applying the page stores that.
    list->setCurrentIndex(stored == kDefaultPreset ? 0 : 1);

    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QFileInfo& file : files) {
        if (file.fileName().startsWith(QStringLiteral("LastUsed"))) continue;
        if (!IsPresetFile(file.absoluteFilePath().toStdWString())) continue;
        QString name = file.fileName();
        int dot = name.lastIndexOf(QLatin1Char('.'));
        // Only the last extension goes: Letter.v2.xml is listed as Letter.v2, and that is the form
        // the stored name is compared with.
        if (dot >= 0) name.truncate(dot);
        list->addItem(name, QVariant());
        if (name.toStdWString() == stored) list->setCurrentIndex(list->count() - 1);
    }
}

void CJqScannerQTModuleBase::LoadDriverSettings() {
    // setupUi sets verticalLayout, so null means the page has not been built.
    if (!m_driversUi.verticalLayout) return;
    // Without the scanner's model there is no model folder to read or write:
    // the options stay locked rather than land in the maker's own folder.
    if (m_model.empty()) {
        for (QWidget* control : AdminLockedControls()) control->setEnabled(false);
        return;
    }
    CheckAutoTransferSupport();
    if (!m_modernWindows) m_driversUi.m_chkDriversWIA1->hide();
    // Known before the box changes, so that loading never asks its question.
    m_emulateWia1AtLoad = ReadHWPropsInt(kSection, L"EMULATE_WIA_1_0", 0) != 0 ? 1 : 0;
    m_driversUi.m_chkDriversWIA1->setChecked(m_emulateWia1AtLoad == 1);
    // Any non-zero number ticks the box, and applying the page then stores it as 1.
    for (const IntKey& key : kReadKeys) (m_driversUi.*key.box)->setChecked(ReadHWPropsInt(kSection, key.name, 0) != 0);
    FillPresetList();
}

// Returns 1 in every case; a failed write is logged, not returned. ApplyChanges calls this for any
// page other than 0 and 2, and the index test lets only page 1 through.
int CJqScannerQTModuleBase::ApplyDriverSettings() {
    if (m_pageIndex != 1 || !m_driversUi.verticalLayout || m_model.empty()) return 1;
    // With m_modernWindows false the box is hidden and 0 is stored whatever it holds.
    int emulate = FullyChecked(m_driversUi.m_chkDriversWIA1) && m_modernWindows ? 1 : 0;
    bool written = WriteHWPropsInt(kSection, L"EMULATE_WIA_1_0", emulate);
    for (size_t index : kWriteOrder) {
        const IntKey& key = kReadKeys[index];
        // The write stands before "&& written" so that it runs even after an earlier failure;
        // turned round, the first failure would skip the keys that follow.
        written = WriteHWPropsInt(kSection, key.name, FullyChecked(m_driversUi.*key.box) ? 1 : 0) && written;
    }
    // The fixed entries are told apart by place, so a preset that happens to
    // carry their translated name is still stored as itself.
    QComboBox* list = m_driversUi.m_cbxDriversProfile;
    std::wstring preset = list->currentIndex() == 0   ? std::wstring(kDefaultPreset)
                          : list->currentIndex() == 1 ? std::wstring(kLastUsedPreset)
                                                      : list->currentText().toStdWString();
    written = WriteHWPropsString(kSection, kProfileKey, preset) && written;
    if (!written)
        _getLogMethods().Log(LEC_ERROR, false, L"ApplyDriverSettings", L"Could not write the driver settings to %s",
                             HWPropsPath().c_str());
    // Shown only if the stored value differs from the loaded one, for example 0 at load and 1 now.
    if (m_modernWindows && emulate != m_emulateWia1AtLoad)
        QMessageBox::information(this, tr("Attention!"), tr("Power cycle the scanner and click OK."), QMessageBox::Ok);
    return 1;
}

// Asks only when the new state departs from the loaded one. Example: 0 was loaded and the user
// ticks the box, so 1 differs and the question appears; No unticks it, which enters this slot
// again with 0, equal to the loaded value, so it returns without asking twice. Going back to the
// loaded state by hand likewise returns early, without NotifyPageChanged.
void CJqScannerQTModuleBase::on_m_chkDriversWIA1_stateChanged(int state) {
    if ((state == Qt::Checked ? 1 : 0) == m_emulateWia1AtLoad) return;
    QMessageBox::StandardButton answer = QMessageBox::information(
        this, tr("Attention!"), tr("This will change WIA driver behaviour. Do you want to continue?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::No) {
        m_driversUi.m_chkDriversWIA1->setChecked(state != Qt::Checked);
        return;
    }
    NotifyPageChanged();
}

// This slot and those below only mark the page changed; nothing is stored before
// ApplyDriverSettings.
void CJqScannerQTModuleBase::on_m_chkDriversDefaultWIAUI_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINAutoXfer_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINAutoClose_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINForceUILess_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINProfileOverrides_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINEndUserCompression_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINRememberCompression_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINFailOpenNotPresent_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversTWAINUnsupportedErr_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_chkDriversLock_stateChanged(int) { NotifyPageChanged(); }
void CJqScannerQTModuleBase::on_m_cbxDriversProfile_currentIndexChanged(int) { NotifyPageChanged(); }
