// The plug-in module as the Qt host and the property pages meet it: its
// interfaces and identity, the device settings and applications pages over a
// scripted HAL, and the sheet's growth rules.
#include "JqScannerQTModule.h"
#include "sheet_placement.h"
#include "support/modal_answerer.h"
#include "support/scripted_hal.h"
#include "test_machine.h"

#include <device_settings_file.h>

#include <win32_utils.h>
#include <shared/win32utils.h>
#include <platform/utf.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <memory>

extern "C" QObject* qt_plugin_instance();

namespace {

using namespace settingsui_test;

// One document answers both the current-settings and the information
// requests: the page finds the time-out range anywhere below the root.
const wchar_t kScannerDocument[] =
    L"<KirnScanner><SerialNumber>PX48-0001</SerialNumber><DriverVersion>1, 2, 3, 4</DriverVersion>"
    L"<DateOfFirstScan>0000 00 00</DateOfFirstScan><DateOfManufacture>2010 12 28</DateOfManufacture>"
    L"<TWAINDSVersion>5, 6, 7, 8</TWAINDSVersion><PowerOffTimeout>45</PowerOffTimeout>"
    L"<PadScanCount>1234</PadScanCount><RollerScanCount>567</RollerScanCount><ADFSimplexCount>89</ADFSimplexCount>"
    L"<ADFDuplexCount>10</ADFDuplexCount><ADFJamCount>3</ADFJamCount>"
    L"<HardwareSettings><OffTimeout><Range><Value Minimum=\"5\" Maximum=\"480\" Default=\"240\">45</Value>"
    L"</Range></OffTimeout></HardwareSettings></KirnScanner>";

class Module : public MachineTest {
protected:
    // The base machine has to exist before a scanner can be installed on it. The script is
    // assigned afresh because it is reached through a shared accessor, so recorded calls and
    // answers from an earlier test would otherwise leak into this one.
    void SetUp() override {
        MachineTest::SetUp();
        InstallScanner(L"0000", kHalClsid, L"Paxline 4820", L"PX4820");
        Script() = HalScript{};
    }
    // Builds a page the way a property sheet does, with a callback and a pointer to this fixture's
    // counter. The tests use index 0 for the device page and 2 for the applications page. The page
    // holds the address of changes_, so it must not outlive the fixture.
    std::unique_ptr<JqScannerQTModule> Page(int index, IKirnHAL* hal) {
        auto page = std::make_unique<JqScannerQTModule>(QTPropSheetConnector{}, nullptr, &changes_, index,
                                                        &CountChange);
        Bind(*page, hal);
        return page;
    }
    // Gives the module its class id first and its HAL second. A null HAL is a valid argument here
    // and stands for a page without a device.
    static void Bind(JqScannerQTModule& module, IKirnHAL* hal) {
        QString id = QString::fromWCharArray(kHalClsid);
        module.setGuid(id);
        module.setModule_Instance(hal);
    }
    // Reads one number from the model's section of its settings file. A missing key yields the
    // default text "absent" and so -1, which means a stored -1 cannot be told from a missing key.
    // Text that does not start with a number makes std::stoi throw and fails the test.
    static int Setting(const wchar_t* key) {
        wchar_t text[32] = {};
        DeviceSettingsFile file(L"Paxline 4820");
        GetPrivateProfileStringW(L"Paxline 4820", key, L"absent", text, 32, file.Path().c_str());
        return std::wstring(text) == L"absent" ? -1 : std::stoi(text);
    }
    static std::vector<LONG> Codes() {
        std::vector<LONG> codes;
        for (const HalCall& call : Script().calls) codes.push_back(call.code);
        return codes;
    }
    // The user pointer is the address of changes_ handed over in Page, so the cast must match that
    // type. The second argument plays no part in the count.
    static void CountChange(void* user, int) { ++*static_cast<int*>(user); }
    int changes_ = 0;
};

TEST_F(Module, TheHostFindsFourInterfacesOnOneModulePerProcess) {
    QObject* plugin = qt_plugin_instance();
    ASSERT_NE(plugin, nullptr);
    // Qt keeps the plug-in's root object and returns the same pointer for as long as that object
    // lives.
    EXPECT_EQ(qt_plugin_instance(), plugin);
    // qt_metacast takes interface ids as well as class names. A host looks the interfaces up by
    // these exact strings, version suffix included, so changing one breaks the lookup.
    for (const char* id : {"com.lumeran.QtPoC.IZafModule/1.1", "com.lumeran.QtPoC.IZafModuleScanner/1.2",
                           "com.lumeran.QtPoC.IZafModuleDocPanel/1.1", "com.lumeran.QtPoC.IZafModuleCfgPanel/1.1",
                           "JqScannerQTModule", "CJqScannerQTModuleBase"})
        EXPECT_NE(plugin->qt_metacast(id), nullptr) << id;
    auto* base = qobject_cast<IZafModuleBase*>(plugin);
    auto* scanner = qobject_cast<IZafModuleScanner*>(plugin);
    auto* docs = qobject_cast<IZafModuleDocPanel*>(plugin);
    auto* config = qobject_cast<IZafModuleCfgPanel*>(plugin);
    ASSERT_TRUE(base && scanner && docs && config);
    EXPECT_EQ(base->getModelCount(), 1);
    // There is one model, yet index 7 still gives its name: the index does not select anything
    // here.
    EXPECT_EQ(base->getModelName(7), QStringLiteral("PX4820"));
    EXPECT_EQ(base->getModelList(), QStringList{QStringLiteral("PX4820")});
    EXPECT_EQ(scanner->getScannerName(), QStringLiteral("Quorval Paxline 4820"));
    EXPECT_EQ(scanner->getFontName(), QStringLiteral("QuorvalSans-Bold.ttf"));
    // The length is pinned, so an edit to the style sheet that changes its number of characters
    // has to change this number too.
    EXPECT_EQ(scanner->getStyleSheet().size(), 430);
    // A text without a translation comes back unchanged.
    EXPECT_EQ(scanner->translateString(QStringLiteral("No such text")), QStringLiteral("No such text"));
    EXPECT_EQ(config->getCfgPanelTabName(3), QStringLiteral("&PX4820"));
    EXPECT_EQ(docs->getDocPanelUI(0), nullptr);
    QWidget* panel = config->getCfgPanelUI(9);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->objectName(), QStringLiteral("layoutWidget"));
    // Qt tracks the instance with a guarded pointer that becomes null on deletion, so the next
    // request builds a new module instead of handing out a dangling one.
    delete plugin;
    QObject* next = qt_plugin_instance();
    EXPECT_NE(next, nullptr);
    delete next;
}

TEST_F(Module, PicturesComeFromTheModelWhereItHasThem) {
    JqScannerQTModule module;
    // Indexes 0 to 5 have pictures, with 1 and 2 sharing one. From 6 on the module still returns a
    // pixmap object, but an empty one.
    const struct {
        unsigned index;
        bool present;
        const char* same;
    } cases[] = {{0, true, ":/images/PX4820.png"},       {1, true, ":/images/AppIcon2.png"},
                 {2, true, ":/images/AppIcon2.png"},     {3, true, ":/images/WzConnector.png"},
                 {4, true, ":/images/WzLogo.png"},       {5, true, ":/images/CalibratePX4820.png"},
                 {6, false, nullptr},                    {100, false, nullptr}};
    for (const auto& c : cases) {
        // The caller owns the returned pixmap, hence the unique_ptr around each call.
        std::unique_ptr<QPixmap> image(module.getImage(c.index));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(!image->isNull(), c.present) << c.index;
        if (c.same) {
            // Pixmaps have no comparison by content, so both are turned into images first. The
            // presence check above keeps two empty images from passing as equal.
            EXPECT_EQ(image->toImage(), QPixmap(QString::fromLatin1(c.same)).toImage()) << c.index;
        }
    }
}

TEST_F(Module, OnlyTheHelpLinkAsksTheHostForHelp) {
    JqScannerQTModule module;
    QStringList help;
    QObject::connect(&module, &JqScannerQTModule::invokeGlobalHelpTopic,
                     [&](QString& topic, QString& subtopic) { help << topic << subtopic; });
    // The first text is the subtopic of the help page, not the link itself, so it must not raise
    // the signal. The slot is called by name through the meta-object, and a renamed slot would
    // only show up at run time.
    QMetaObject::invokeMethod(&module, "slotOnLinkActivated", Q_ARG(QString, QStringLiteral("docset_scanner_panel")));
    EXPECT_TRUE(help.isEmpty());
    QMetaObject::invokeMethod(&module, "slotOnLinkActivated", Q_ARG(QString, QStringLiteral("panel_doc_scnr_help")));
    EXPECT_EQ(help, (QStringList{QStringLiteral("Scanner_Help_CSH.htm"), QStringLiteral("docset_scanner_panel")}));
}

TEST_F(Module, TheDevicePageShowsTheScannerAndItsCounters) {
    ScriptedHalConnection hal;
    ASSERT_NE(hal.InProc(), nullptr);
    // The answer has to be in the script before Bind, because the page asks the HAL for its
    // document when it is bound.
    Script().answer = kScannerDocument;
    JqScannerQTModule module;
    Bind(module, hal.InProc());
    const Ui::JqScannerQTModuleConfigPanel& ui = *module.ConfigUi();
    EXPECT_EQ(ui.m_panelCfgAboutSerNumVal->text(), QStringLiteral("PX48-0001"));
    EXPECT_EQ(ui.m_panelCfgAboutDrvVersionVal->text(), QStringLiteral("1, 2, 3, 4"));
    EXPECT_EQ(ui.m_panelCfgAboutTwainVersionVal->text(), QStringLiteral("5, 6, 7, 8"));
    // The document's date of first scan is all zeros, so the field shows the date of manufacture,
    // 2010 12 28.
    EXPECT_EQ(ui.m_panelCfgAboutDofsVal->text(), QStringLiteral("2010 12 28"));
    EXPECT_EQ(ui.m_panelCfgAboutPadCtVal->text(), QStringLiteral("1234"));
    EXPECT_EQ(ui.m_panelCfgAboutRollerCtVal->text(), QStringLiteral("567"));
    EXPECT_EQ(ui.m_panelCfgAboutSxCtVal->text(), QStringLiteral("89"));
    EXPECT_EQ(ui.m_panelCfgAboutDxCtVal->text(), QStringLiteral("10"));
    EXPECT_EQ(ui.m_panelCfgAboutJamCtVal->text(), QStringLiteral("3"));
    // The limits come from the Minimum and Maximum attributes, 5 and 480. The value is the
    // element's text, 45, and not the Default attribute, 240.
    EXPECT_EQ(ui.m_panelCfgAboutPwrOffVal->minimum(), 5);
    EXPECT_EQ(ui.m_panelCfgAboutPwrOffVal->maximum(), 480);
    EXPECT_EQ(ui.m_panelCfgAboutPwrOffVal->value(), 45);
    EXPECT_TRUE(ui.m_panelCfgAboutBtnSetOffTimeout->isEnabled());
    // Loading the options wrote their defaults back.
    EXPECT_EQ(Setting(L"EnableSkewDetect"), 0);
    EXPECT_EQ(Setting(L"EjectFFBack"), 0);
}

TEST_F(Module, WithoutAPowerOffTimeOutItsRowIsHiddenButCalibrateStays) {
    ScriptedHalConnection hal;
    Script().answer = L"<KirnScanner><SerialNumber>S</SerialNumber></KirnScanner>";
    JqScannerQTModule module;
    module.show();
    Bind(module, hal.InProc());
    const Ui::JqScannerQTModuleConfigPanel& ui = *module.ConfigUi();
    // isHidden reports whether a widget itself was hidden, not whether a parent happens to be off
    // screen, so these checks prove that the row was taken away on purpose.
    for (QWidget* widget : {static_cast<QWidget*>(ui.m_panelCfgAboutPwrOffVal),
                            static_cast<QWidget*>(ui.m_panelCfgAboutPwrOffHdr), static_cast<QWidget*>(ui.line_2),
                            static_cast<QWidget*>(ui.m_panelCfgAboutBtnSetOffTimeout),
                            static_cast<QWidget*>(ui.m_panelCfgAboutBtnResetOffTimeout)})
        EXPECT_TRUE(widget->isHidden()) << widget->objectName().toStdString();
    EXPECT_FALSE(ui.m_pushButtonCalibrate->isHidden());
    // The answer has no PadScanCount element, so the label shows "XXXX" in place of a number.
    EXPECT_EQ(ui.m_panelCfgAboutPadCtVal->text(), QStringLiteral("XXXX"));
}

TEST_F(Module, SetSendsTheEditedDocumentAndResetCountersAreFramedByTheLock) {
    ScriptedHalConnection hal;
    Script().answer = kScannerDocument;
    JqScannerQTModule module;
    Bind(module, hal.InProc());
    QSignalSpy changed(&module, &JqScannerQTModule::moduleSettingsHaveChanged);
    // 120 lies inside the 5 to 480 range taken from the document, so the box keeps it as given.
    module.ConfigUi()->m_panelCfgAboutPwrOffVal->setValue(120);
    // Binding has already made HAL calls. Clearing them lets the indexes below count from the
    // click.
    Script().calls.clear();
    module.ConfigUi()->m_panelCfgAboutBtnSetOffTimeout->click();
    ASSERT_GE(Script().calls.size(), 2u);
    EXPECT_EQ(Script().calls[1].code, KIRNHAL_CC_SET_CURRENT);
    // The whole document is sent back with the new number in place of the old: the Value element
    // that held 45 now ends in ">120</Value>".
    EXPECT_NE(Script().calls[1].text.find(L">120</Value>"), std::wstring::npos) << Script().calls[1].text;
    EXPECT_EQ(changed.count(), 1);

    Script().calls.clear();
    module.ConfigUi()->m_panelCfgAboutPadCtBtnReset->click();
    ASSERT_FALSE(Script().calls.empty());
    EXPECT_EQ(Script().calls[0].code, KIRNHAL_CC_RESET_SCANNER_COUNTER);
    // The counter to reset is named by its path in the scanner document. The signal count goes on
    // from the first action, so it reaches 2.
    EXPECT_EQ(Script().calls[0].text, L"/KirnScanner/PadScanCount");
    EXPECT_EQ(changed.count(), 2);
}

// The Calibrate button on a page bound to a HAL: the calibrator where the page
// looks for it (the 32-bit programs' Common Files on a 64-bit system) is a
// program that runs while a file exists beside it.
class CalibrateButton : public Module {
protected:
    // Turns the Windows folder into a path on the host. substr(3) drops the drive prefix such as
    // "C:\", drive_c() takes its place, and backslashes become slashes. File names are appended
    // directly, so the folder must end in a separator. A failed assertion here makes the test body
    // be skipped.
    void SetUp() override {
        Module::SetUp();
        std::wstring folder;
        ASSERT_TRUE(IsWow64());  // the machine stands for 64-bit Windows
        ASSERT_TRUE(GetCommonFilesX86Path(folder));
        folder_ = drive_c() + "/" + platform::to_utf8(folder.substr(3));
        for (char& c : folder_)
            if (c == '\\') c = '/';
        program_ = folder_ + "KirnScannerCalibrator";
    }
    void InstallCalibrator() {
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(CHILD_PROGRAM, program_, std::filesystem::copy_options::overwrite_existing);
    }
    int Starts() {
        std::ifstream in(folder_ + "starts.txt");
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        return lines;
    }
    std::string folder_, program_;
};

TEST_F(CalibrateButton, QtEventsFlowWhileTheCalibratorRunsAndASecondClickStartsItOnce) {
    InstallCalibrator();
    ScriptedHalConnection hal;
    Script().answer = kScannerDocument;
    JqScannerQTModule module;
    Bind(module, hal.InProc());
    const std::string hold = folder_ + "hold";
    // The empty file keeps the calibrator running. It must exist before the click, or the first
    // run could end before the second click arrives.
    std::ofstream(hold).close();
    // Qt's own events (a timer here, a click) are served during the wait: the
    // second click meets the running calibrator, then the calibrator is let go.
    int served = 0;
    bool busyAtSecondClick = false;
    // A zero timer fires as soon as an event loop runs, which here is the one inside the first
    // click's wait. The captured locals are therefore still alive. Removing the file at the end is
    // what lets the calibrator finish and the outer click return.
    QTimer::singleShot(0, [&] {
        ++served;
        busyAtSecondClick = module.MaintenanceBusy();
        module.ConfigUi()->m_pushButtonCalibrate->click();
        std::filesystem::remove(hold);
    });
    module.ConfigUi()->m_pushButtonCalibrate->click();
    // The click returned with the timer already served, so events did flow during the wait. One
    // start for two clicks shows that the nested click was turned away.
    EXPECT_EQ(served, 1);
    EXPECT_TRUE(busyAtSecondClick);
    EXPECT_FALSE(module.MaintenanceBusy());
    EXPECT_EQ(Starts(), 1);
    // Run again once the first run ended.
    module.ConfigUi()->m_pushButtonCalibrate->click();
    EXPECT_EQ(Starts(), 2);
}

TEST_F(CalibrateButton, AMissingCalibratorIsToldInWords) {
    ScriptedHalConnection hal;
    Script().answer = kScannerDocument;
    JqScannerQTModule module;
    Bind(module, hal.InProc());
    // The message box is modal and would block the click, so something has to press Ok while it is
    // open. InstallCalibrator is left out on purpose, which leaves the folder without the program.
    ModalAnswerer answerer(QMessageBox::Ok);
    module.ConfigUi()->m_pushButtonCalibrate->click();
    ASSERT_EQ(answerer.shown().size(), 1u);
    EXPECT_TRUE(answerer.shown()[0].text.contains(QStringLiteral("The calibrator cannot be started")))
        << answerer.shown()[0].text.toStdString();
    EXPECT_TRUE(answerer.shown()[0].text.contains(QStringLiteral("KirnScannerCalibrator.exe is missing")))
        << answerer.shown()[0].text.toStdString();
    EXPECT_FALSE(module.MaintenanceBusy());
}

// The calibrator ends without a window when it cannot take the scanner or
// the scanner does not start the operation: the page tells the user why. The
// stand-in calibrator exits with the number it gets as the symbolic name.
TEST_F(CalibrateButton, ACalibratorThatEndsWithoutItsWindowIsExplainedInWords) {
    InstallCalibrator();
    // Exit -2 makes the page try the lock itself to find the reason: 170 reads as busy, another
    // failure as out of reach, and success as a calibrator that could not prepare. Exit -1 has its
    // own text, unless the symbolic name is absent, which is reported instead. In the last row
    // exit 0 stays silent even with a lock result of 170.
    const struct {
        const wchar_t* symbolicName;  // absent when null
        HRESULT lock;                 // the page's own look at the scanner
        const char* words;            // in the message shown; none shown when null
    } cases[] = {
        {L"-2", 170, "The scanner is busy with another program, so the calibration cannot start"},
        {L"-2", HRESULT(0x800706BA), "The scanner cannot be reached, so the calibration cannot start"},
        {L"-2", E_FAIL, "The scanner cannot be reached, so the calibration cannot start"},
        {L"-2", S_OK, "The calibrator could not prepare the scanner for the calibration"},
        {L"-1", S_OK, "The scanner did not start the calibration: check that it is connected and switched on"},
        {nullptr, S_OK, "the scanner's installation names no device"},
        {L"0", 170, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbolicName ? platform::to_utf8(c.symbolicName) : std::string("(none)"));
        // This is the entry that SetUp installed as "0000", so the change hits the scanner the
        // page is bound to.
        std::wstring key = std::wstring(kClassKey) + L"\\0000";
        if (c.symbolicName) {
            SetString(HKEY_LOCAL_MACHINE, key, L"SymbolicName", c.symbolicName);
        } else {
            HKEY entry = nullptr;
            // Deleting a value needs the set-value right. The rows before this one have written
            // the name, so there is a value to delete.
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &entry), ERROR_SUCCESS);
            RegDeleteValueW(entry, L"SymbolicName");
            RegCloseKey(entry);
        }
        // Without a name, the way the calibrator ends then: -1.
        std::ofstream(folder_ + "exitcode") << (c.symbolicName ? 0 : -1);
        ScriptedHalConnection hal;
        // The reset comes before the two assignments, which it would wipe, and before Bind, which
        // already uses the answer. It also clears the lock count of the previous row.
        Script() = HalScript{};
        Script().answer = kScannerDocument;
        Script().lockResult = c.lock;
        JqScannerQTModule module;
        Bind(module, hal.InProc());
        ModalAnswerer answerer(QMessageBox::Ok);
        module.ConfigUi()->m_pushButtonCalibrate->click();
        if (!c.words) {
            // The text after the check is evaluated only on failure, when at least one box exists,
            // so indexing the empty list does not happen.
            EXPECT_TRUE(answerer.shown().empty()) << answerer.shown()[0].text.toStdString();
        } else {
            ASSERT_EQ(answerer.shown().size(), 1u);
            EXPECT_EQ(answerer.shown()[0].title, QStringLiteral("Error Occurred"));
            EXPECT_TRUE(answerer.shown()[0].text.contains(QString::fromUtf8(c.words)))
                << answerer.shown()[0].text.toStdString();
        }
        // A look that took the scanner gives it back.
        EXPECT_EQ(Script().locks, 0);
        EXPECT_FALSE(module.MaintenanceBusy());
    }
}

TEST_F(Module, ActionsWithoutAHalSayThereIsNoConnection) {
    JqScannerQTModule module;
    Bind(module, nullptr);
    ModalAnswerer answerer(QMessageBox::Ok);
    module.ConfigUi()->m_panelCfgAboutBtnSetOffTimeout->click();
    module.ConfigUi()->m_panelCfgAboutBtnResetOffTimeout->click();
    // Called directly with the bare element name, so the same refusal is checked without going
    // through a button.
    module.ResetButton(L"RollerScanCount");
    ASSERT_EQ(answerer.shown().size(), 3u);
    for (const ShownBox& box : answerer.shown()) {
        EXPECT_EQ(box.title, QStringLiteral("Error Occurred"));
        EXPECT_EQ(box.text, QStringLiteral("No connection with device"));
        EXPECT_EQ(box.buttons, QMessageBox::Ok);
    }
}

// Every message Qt prints while the object lives.
class QtMessages {
public:
    // The list is static and outlives each object, so it is emptied here. The handler is a plain
    // function pointer and its lambda cannot capture, which is why the list is reached through
    // seen(). Messages are collected and not passed on to the previous handler.
    QtMessages() {
        seen().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { seen().push_back(text); });
    }
    // Puts the earlier handler back, so objects that overlap must end in the reverse order of
    // their creation.
    ~QtMessages() { qInstallMessageHandler(previous_); }
    static QStringList& seen() {
        static QStringList list;
        return list;
    }

private:
    QtMessageHandler previous_ = nullptr;
};

TEST_F(Module, ThePlugInAndEveryPageConnectTheirWidgetsWithoutAWord) {
    // Must come before the modules: Qt connects slots by name while a form is being set up, and
    // complaints made then would be missed otherwise.
    QtMessages messages;
    {
        JqScannerQTModule plugin;
        Bind(plugin, nullptr);
        // Each page is a temporary, so it is built, bound and destroyed within one turn of the
        // loop.
        for (int index : {0, 1, 2}) Page(index, nullptr);
    }
    EXPECT_TRUE(QtMessages::seen().filter(QStringLiteral("connectSlotsByName")).isEmpty())
        << QtMessages::seen().join(QLatin1Char('\n')).toStdString();
}

TEST_F(Module, ThePlugInWritesOptionsAtOnceAndThePageOnApply) {
    JqScannerQTModule plugin;
    Bind(plugin, nullptr);
    plugin.ConfigUi()->m_panelCfgChkSkew->setChecked(true);
    // No ApplyChanges is called on the plug-in, yet the file already holds the new value.
    EXPECT_EQ(Setting(L"EnableSkewDetect"), 1);

    auto page = Page(0, nullptr);
    page->ConfigUi()->m_panelCfgChkEject->setChecked(true);
    // -1 is the mark for a missing key: ticking the box told the sheet about a change, which
    // changes_ counts, but stored nothing yet.
    EXPECT_EQ(Setting(L"EjectFFBack"), -1);
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(page->ApplyChanges(), 1);
    EXPECT_EQ(Setting(L"EjectFFBack"), 1);
}

TEST_F(Module, TheApplicationsPageLoadsDefaultsAndAppliesTheFrontFeedTrigger) {
    auto page = Page(2, nullptr);
    EXPECT_EQ(page->getCfgPanelUI(0), nullptr);
    EXPECT_TRUE(page->IsAppsPanelUI());
    page->UpdateAppsSettings();
    Ui::AppsConfig& ui = *page->AppsUi();
    // Loading alone has written these two defaults to the file, before any ApplyChanges.
    EXPECT_EQ(Setting(L"EnablePaperIn"), 0);
    EXPECT_EQ(Setting(L"PaperInFuncNumber"), 0);
    EXPECT_EQ(ui.m_cbxFeedwakeFunc->count(), 7);
    EXPECT_EQ(ui.m_cbxFeedwakeFunc->currentText(), QStringLiteral("Current"));
    EXPECT_FALSE(ui.m_cbxFeedwakeFunc->isEnabled());
    EXPECT_FALSE(ui.m_labelFeedwakeFunc->isEnabled());
    EXPECT_EQ(ui.m_cbxFeedwakeFunc->toolTip(),
              QStringLiteral("Select \"Turn on Feedwake™ for front-feed scanning\" to enable this option"));
    EXPECT_EQ(page->ApplyChanges(), 1);
    // With the trigger off, applying leaves the delay out of the file. It appears further down as
    // 500 once the trigger is on.
    EXPECT_EQ(Setting(L"PaperInDelay"), -1);

    ui.m_chkFeedwake->setChecked(true);
    // The position in the list is also the number stored, so entry 4 is written as 4 and
    // reordering the list would change what stored numbers mean.
    ui.m_cbxFeedwakeFunc->setCurrentIndex(4);
    EXPECT_TRUE(ui.m_cbxFeedwakeFunc->isEnabled());
    EXPECT_EQ(page->ApplyChanges(), 1);
    EXPECT_EQ(Setting(L"EnablePaperIn"), 1);
    EXPECT_EQ(Setting(L"PaperInFuncNumber"), 4);
    EXPECT_EQ(Setting(L"PaperInDelay"), 500);
}

TEST_F(Module, AStoredFunctionOutsideTheListShowsAndAppliesAsCurrent) {
    // The list has seven entries, 0 to 6. The values are the first one past the end, one below
    // zero and one far outside.
    for (const wchar_t* stored : {L"7", L"-2", L"99"}) {
        SCOPED_TRACE(QString::fromWCharArray(stored).toStdString());
        DeviceSettingsFile file(L"Paxline 4820");
        // Stored before the page is created, since the page reads the file when its settings are
        // updated.
        ASSERT_TRUE(WritePrivateProfileStringW(L"Paxline 4820", L"PaperInFuncNumber", stored, file.Path().c_str()));
        auto page = Page(2, nullptr);
        page->UpdateAppsSettings();
        EXPECT_EQ(page->AppsUi()->m_cbxFeedwakeFunc->currentIndex(), 0);
        page->AppsUi()->m_chkFeedwake->setChecked(true);
        EXPECT_EQ(page->ApplyChanges(), 1);
        EXPECT_EQ(Setting(L"PaperInFuncNumber"), 0);
    }
}

TEST_F(Module, TheDevicePageKeepsEveryValueInsideANarrowPage) {
    auto page = Page(0, nullptr);
    // A host that offers less room than the form needs.
    page->resize(307, 387);
    page->show();
    // Lets pending layout work run, so the positions read below are the final ones.
    QApplication::processEvents();
    const QRect inside = page->rect();
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        // Invisible widgets have no place to check, and unnamed ones could not be identified in a
        // failure.
        if (!widget->isVisible() || widget->objectName().isEmpty()) continue;
        // A child's own position is relative to its direct parent, so it is mapped to the page
        // before the comparison.
        const QRect at(widget->mapTo(page.get(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(inside.contains(at)) << widget->objectName().toStdString() << " at " << at.x() << "," << at.y()
                                         << " " << at.width() << "x" << at.height() << " in " << inside.width()
                                         << "x" << inside.height();
    }
}

TEST(SheetPlacement, TheSheetGrowsOnlyWhenThePageDoesNotFit) {
    // All rows use a 300 by 200 container, and the page starts 4 right of and 22 below the tab.
    // The tab must then measure 300 + 12 + 3 - 4 = 311 by 200 + 12 + 3 - 22 = 193. A tab 300 wide
    // grows to 311 and keeps its height of 400. One of exactly 311 by 193 stays as it is.
    const struct {
        const char* what;
        RECT tab, container, page;
        bool grow;
        SIZE tabSize;
    } cases[] = {
        {"fits", {10, 30, 510, 430}, {0, 0, 300, 200}, {14, 52, 504, 422}, false, {500, 400}},
        {"too wide", {10, 30, 310, 430}, {0, 0, 300, 200}, {14, 52, 304, 422}, true, {300 + 12 + 3 - 4, 400}},
        {"too tall", {10, 30, 510, 220}, {0, 0, 300, 200}, {14, 52, 504, 222}, true, {500, 200 + 12 + 3 - 22}},
        {"exactly fits", {10, 30, 321, 223}, {0, 0, 300, 200}, {14, 52, 304, 222}, false, {311, 193}},
        {"both", {0, 0, 100, 100}, {0, 0, 300, 200}, {4, 22, 94, 92}, true, {311, 193}},
    };
    for (const auto& c : cases) {
        const SheetPlacement placement = PlaceInSheet(c.tab, c.container, c.page, SIZE{3, 3});
        // The page window is the container plus 6 on each side: 300 + 12 = 312 and 200 + 12 = 212.
        EXPECT_EQ(placement.pageWindowSize.cx, 312) << c.what;
        EXPECT_EQ(placement.pageWindowSize.cy, 212) << c.what;
        EXPECT_EQ(placement.containerAt.x, 6) << c.what;
        EXPECT_EQ(placement.containerAt.y, 6) << c.what;
        EXPECT_EQ(placement.grow, c.grow) << c.what;
        EXPECT_EQ(placement.tabSize.cx, c.tabSize.cx) << c.what;
        EXPECT_EQ(placement.tabSize.cy, c.tabSize.cy) << c.what;
    }
    // The tab goes from 300 by 400 to 340 by 425, so the sheet has to grow by 40 and 25.
    const POINT growth = SheetGrowth(RECT{10, 30, 310, 430}, RECT{10, 30, 350, 455});
    EXPECT_EQ(growth.x, 40);
    EXPECT_EQ(growth.y, 25);
}

}  // namespace
