// The driver settings page: its form, HWProps.ini read and written, the preset
// list, the auto-transfer capability, the WIA 1.0 questions and bad files.
#include "support/bare_module.h"
#include "support/modal_answerer.h"
#include "support/scripted_hal.h"
#include "test_machine.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace settingsui_test;

// Drives the driver settings page on a prepared test machine and checks what it shows and what it
// writes back. The fixture installs one scanner; a test then lays down an HWProps.ini or preset
// files, makes the page, and compares its check boxes, its preset list or the rewritten file.
// Anything the page reads must be in place before MakePage, because that call already loads. The
// pages it makes report changes into one shared counter, which loading raises too. Tests that
// touch a question or notice keep a ModalAnswerer in scope to answer it and record what was shown.
const char kPreset[] =
    "<Scanner><DocumentSources><List><Item Name=\"DocumentSource\"><ImageSources><List>"
    "<Item Name=\"ImageSource\"><Streams><List><Item Name=\"Stream\"/></List></Streams></Item>"
    "</List></ImageSources></Item></List></DocumentSources></Scanner>";

// Gives a test one installed scanner with an empty model folder, so a test that writes no
// HWProps.ini sees the page's defaults. The class id installed here is the one MakePage binds to.
class DriverPage : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        InstallScanner(L"0000", kHalClsid, L"Paxline 4820", L"PX4820");
        // WriteIni opens a plain file stream, which creates no folders; without this one its text
        // would be lost silently.
        std::filesystem::create_directories(ModelFolder("PX4820"));
    }
    // The driver page as the property-page entry makes it: built, bound, loaded.
    std::unique_ptr<BareModule> MakePage(IKirnHAL* hal = nullptr) {
        // The 1 selects the driver page, whose form the constructor builds; a page made with 0 has
        // no such form.
        auto page = std::make_unique<BareModule>(QTPropSheetConnector{}, nullptr, &changes_, 1, &CountChange);
        QString id = QString::fromWCharArray(kHalClsid);
        // Binding comes before loading because the model folder, and with it the path of
        // HWProps.ini, is derived from the class id.
        page->setGuid(id);
        // The HAL has to be set before loading, since the load asks the scanner for its
        // capabilities. A null HAL stands for a page without a connected scanner.
        page->setModule_Instance(hal);
        page->LoadDriverSettings();
        return page;
    }
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is on disk before a page reads it.
    void WriteIni(const std::string& text) { std::ofstream(ModelFolder("PX4820") + "/HWProps.ini") << text; }
    // Returns the file's text unparsed, so that a test can compare the order of keys as well as
    // their values; a missing file gives an empty string.
    std::string ReadIni() {
        std::ifstream in(ModelFolder("PX4820") + "/HWProps.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts the notices and ignores the value passed; user must point at an int, which for
    // MakePage is changes_.
    static void CountChange(void* user, int) { ++*static_cast<int*>(user); }
    static QStringList Entries(BareModule& page) {
        QStringList entries;
        for (int i = 0; i < page.m_driversUi.m_cbxDriversProfile->count(); ++i)
            entries << page.m_driversUi.m_cbxDriversProfile->itemText(i);
        return entries;
    }
    // The order matters: the expected values in ReadsEachKeyIntoItsBoxAndTheStoredPreset are
    // matched by position, with WIA 1.0 at index 0 and the lock at index 10. A new box needs
    // another value in each of those eleven-element vectors. The order differs from the one in
    // which the keys are written.
    static std::vector<QCheckBox*> Boxes(BareModule& page) {
        const Ui::DriversConfig& ui = page.m_driversUi;
        return {ui.m_chkDriversWIA1, ui.m_chkDriversDefaultWIAUI, ui.m_chkDriversTWAINAutoXfer,
                ui.m_chkDriversTWAINAutoClose, ui.m_chkDriversTWAINForceUILess,
                ui.m_chkDriversTWAINProfileOverrides, ui.m_chkDriversTWAINEndUserCompression,
                ui.m_chkDriversTWAINRememberCompression, ui.m_chkDriversTWAINFailOpenNotPresent,
                ui.m_chkDriversTWAINUnsupportedErr, ui.m_chkDriversLock};
    }
    // Pages hold a pointer to this counter. A page local to a test body is destroyed before the
    // fixture, so the pointer stays valid.
    int changes_ = 0;
};

// Needs neither a class id nor a load, because the constructor alone builds the form.
TEST_F(DriverPage, TheFormIsBuiltOnTheModuleWithItsNamesTextsAndFocusOrder) {
    BareModule page(QTPropSheetConnector{}, nullptr, nullptr, 1, nullptr);
    EXPECT_EQ(page.objectName(), QStringLiteral("DriversConfig"));
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Form"));
    const Ui::DriversConfig& ui = page.m_driversUi;
    ASSERT_NE(ui.verticalLayout, nullptr);
    EXPECT_EQ(ui.m_chkDriversLock->text(), QStringLiteral("Lock settings"));
    EXPECT_EQ(ui.m_chkDriversTWAINUnsupportedErr->toolTip(),
              QStringLiteral("Return default value if there is a TWCC_CAPSEQERROR error"));
    EXPECT_EQ(ui.m_lblDriversProfile->text(), QStringLiteral("Default preset:"));
    EXPECT_EQ(ui.m_cbxDriversProfile->minimumWidth(), 200);
    // Hidden by the form itself, yet still part of the settings: its key is loaded into the box
    // and written on apply like the others.
    EXPECT_TRUE(ui.m_chkDriversTWAINFailOpenNotPresent->isHidden());
    // Rows as the drivers' options are grouped; the last check box still
    // stands in row 12.
    int row = -1, column, rowSpan, columnSpan;
    // Rows count from zero. If the box were not in the grid, row would keep its -1 and the check
    // below would fail.
    ui.m_glytDriverSettings->getItemPosition(ui.m_glytDriverSettings->indexOf(ui.m_chkDriversTWAINUnsupportedErr),
                                             &row, &column, &rowSpan, &columnSpan);
    EXPECT_EQ(row, 12);
    EXPECT_EQ(ui.m_glytDriverSettings->rowCount(), 18);
    // Focus moves in creation order.
    auto nextControl = [](QWidget* from) {
        // Skips widgets that do not take focus by Tab, such as labels. The focus chain is a ring,
        // so a search that starts at a control taking Tab focus ends there at the latest.
        QWidget* next = from->nextInFocusChain();
        while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
        return next;
    };
    EXPECT_EQ(nextControl(ui.m_chkDriversLock), ui.m_cbxDriversProfile);
    EXPECT_EQ(nextControl(ui.m_cbxDriversProfile), ui.m_chkDriversTWAINAutoXfer);
    EXPECT_EQ(nextControl(ui.m_chkDriversWIA1), ui.m_chkDriversTWAINUnsupportedErr);

    // A page widget that already has a name keeps it.
    BareModule named;
    // The name has to be set before setupUi, which fills in its own name only on a widget without
    // one; the title is set in both cases.
    named.setObjectName(QStringLiteral("Page1"));
    Ui::DriversConfig form{};
    form.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("Page1"));
    EXPECT_EQ(named.windowTitle(), QStringLiteral("Form"));

    // Only the driver page's property-page object builds the form.
    BareModule devicePage(QTPropSheetConnector{}, nullptr, nullptr, 0, nullptr);
    // The form's pointers stay null while the form is not built, so code shared by the page kinds
    // can't use them unchecked.
    EXPECT_EQ(devicePage.m_driversUi.verticalLayout, nullptr);
}

TEST_F(DriverPage, WithoutHWPropsEveryOptionIsOffAndLastUsedIsChosen) {
    auto page = MakePage();
    for (QCheckBox* box : Boxes(*page)) EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
    EXPECT_EQ(Entries(*page), (QStringList{"Default settings", "Last used settings"}));
    // A missing DriversProfile key selects entry 1, not the first entry of the list.
    EXPECT_EQ(page->m_driversUi.m_cbxDriversProfile->currentIndex(), 1);
    // Loading again does not repeat the list.
    page->LoadDriverSettings();
    EXPECT_EQ(Entries(*page).size(), 2);
    // The test did not create this folder; it exists after loading even though there are no
    // presets.
    EXPECT_TRUE(QDir(page->PresetFolder()).exists());
    EXPECT_TRUE(page->PresetFolder().endsWith(QStringLiteral("/Lumeran/TWAIN/PX4820")));
    // The folder has to lie under the test's own root, so that presets of the account running the
    // tests can't slip into the list.
    EXPECT_TRUE(page->PresetFolder().startsWith(QString::fromStdString(root() + "/xdg/")));
}

TEST_F(DriverPage, ReadsEachKeyIntoItsBoxAndTheStoredPreset) {
    struct Case {
        const char* ini;
        std::vector<bool> checked;  // in Boxes() order
        int profileIndex;
    };
    // The first case mixes on and off, so a key wired to the wrong box is likely to show.
    // TWAIN_AutoClose=5 expects a checked box: a value other than 1 can still mean on. A stored
    // "_" selects entry 0, while an empty profile selects entry 1, as a missing key does.
    const Case cases[] = {
        {"[TWAIN]\nEMULATE_WIA_1_0=1\nDEFAULT_WIA_UI=1\nTWAIN_AutoXfer=0\nTWAIN_AutoClose=5\nTWAIN_ForceUILess=1\n"
         "TWAIN_ProfileOverrides=0\nTWAIN_EndUserCompression=1\nTWAIN_RememberCompression=1\n"
         "TWAIN_FailOpenNotPresent=1\nTWAIN_Seq_Unsupport=1\nDriversSettingsLock=1\nDriversProfile=_\n",
         {true, true, false, true, true, false, true, true, true, true, true},
         0},
        {"[TWAIN]\nDriversSettingsLock=1\nDriversProfile=\n",
         {false, false, false, false, false, false, false, false, false, false, true},
         1},
        // Not an INI file at all: every key reads as its default.
        {"\x01\x02 garbage \xff\xfe\n==\n[[[\n", std::vector<bool>(11, false), 1},
        // Another section does not count.
        {"[WIA]\nDEFAULT_WIA_UI=1\n", std::vector<bool>(11, false), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(c.ini);
        auto page = MakePage();
        auto boxes = Boxes(*page);
        for (size_t i = 0; i < boxes.size(); ++i)
            EXPECT_EQ(boxes[i]->isChecked(), c.checked[i]) << boxes[i]->objectName().toStdString();
        EXPECT_EQ(page->m_driversUi.m_cbxDriversProfile->currentIndex(), c.profileIndex);
        // The page keeps the loaded WIA 1.0 value apart from the check box, which the user can
        // change afterwards.
        EXPECT_EQ(page->m_emulateWia1AtLoad, c.checked[0] ? 1 : 0);
    }
}

TEST_F(DriverPage, ListsOnlyPresetFilesAndSelectsTheStoredOne) {
    WriteIni("[TWAIN]\nDriversProfile=Office scans\n");
    // This page serves to learn the preset folder, which needs a class id but no load; the page
    // under test is made after the files are there.
    BareModule probe;
    QString id = QString::fromWCharArray(kHalClsid);
    probe.setGuid(id);
    const std::string folder = probe.PresetFolder().toStdString();
    // A directory with a preset's name, which must not be listed.
    std::filesystem::create_directories(folder + "/Nested.xml");
    // Three of these get listed: "Office scans", "NoDot" without an extension, and "a.b", which
    // loses just its last suffix. The two LastUsed files have valid content and are left out by
    // name. Broken.xml is cut-off XML, and Other.xml is well formed but lacks the document
    // sources.
    const std::pair<const char*, const char*> files[] = {
        {"Office scans.xml", kPreset}, {"NoDot", kPreset},        {"LastUsed.xml", kPreset},
        {"LastUsedOld.xml", kPreset},  {"Broken.xml", "<Scanner"}, {"Other.xml", "<Scanner><List/></Scanner>"},
        {"a.b.xml", kPreset},
    };
    for (auto [name, text] : files) std::ofstream(folder + "/" + name) << text;
    // The link leads to a preset that is listed itself, so Link is missing from the result because
    // it is a link and not because of its content.
    std::filesystem::create_symlink(folder + "/NoDot", folder + "/Link.xml");

    auto page = MakePage();
    QStringList entries = Entries(*page);
    EXPECT_EQ(entries.mid(0, 2), (QStringList{"Default settings", "Last used settings"}));
    QStringList presets = entries.mid(2);
    // Directory order is not fixed, so the names are sorted before comparing; capitals sort ahead
    // of "a.b".
    presets.sort();
    EXPECT_EQ(presets, (QStringList{"NoDot", "Office scans", "a.b"}));
    EXPECT_EQ(page->m_driversUi.m_cbxDriversProfile->currentText(), QStringLiteral("Office scans"));
    // IsPresetFile judges the content, so LastUsed.xml passes here although the list leaves it
    // out.
    EXPECT_TRUE(page->IsPresetFile(QString::fromStdString(folder + "/LastUsed.xml").toStdWString()));
    EXPECT_FALSE(page->IsPresetFile(QString::fromStdString(folder + "/Broken.xml").toStdWString()));
}

TEST_F(DriverPage, ApplyWritesEveryKeyInTheDriversOrderWithoutLeavingTemporaryFiles) {
    // DriversProfile is the one key in the file beforehand; its value has to be replaced and the
    // other keys added.
    WriteIni("[TWAIN]\nDriversProfile=_\n");
    auto page = MakePage();
    const Ui::DriversConfig& ui = page->m_driversUi;
    ui.m_chkDriversDefaultWIAUI->setChecked(true);
    ui.m_chkDriversTWAINAutoClose->setChecked(true);
    ui.m_chkDriversTWAINUnsupportedErr->setChecked(true);
    ui.m_chkDriversTWAINRememberCompression->setTristate(true);
    // A partly checked box is neither on nor off; the expected text shows that it is stored as 0.
    ui.m_chkDriversTWAINRememberCompression->setCheckState(Qt::PartiallyChecked);
    ui.m_cbxDriversProfile->setCurrentIndex(1);
    EXPECT_EQ(page->ApplyDriverSettings(), 1);
    EXPECT_EQ(ReadIni(),
              "[TWAIN]\nDriversProfile=@Last@used@\nEMULATE_WIA_1_0=0\nDEFAULT_WIA_UI=1\nTWAIN_AutoXfer=0\n"
              "TWAIN_AutoClose=1\nTWAIN_ForceUILess=0\nTWAIN_ProfileOverrides=0\n"
              "TWAIN_EndUserCompression=0\nTWAIN_RememberCompression=0\nTWAIN_FailOpenNotPresent=0\n"
              "DriversSettingsLock=0\nTWAIN_Seq_Unsupport=1\n");
    // A temporary file left beside HWProps.ini would turn up in this listing and fail the
    // comparison.
    for (const auto& entry : std::filesystem::directory_iterator(ModelFolder("PX4820")))
        EXPECT_EQ(entry.path().filename(), "HWProps.ini");

    // The fixed entries are stored by their place in the list, and a preset
    // by its own name even when it looks like one of them.
    ui.m_cbxDriversProfile->addItem(QStringLiteral("Default settings"));
    // Entries 0 and 2 now both read "Default settings". Entry 2 is stored under that text and
    // entry 0 as "_", so saving by text alone would mix them up.
    ui.m_cbxDriversProfile->setCurrentIndex(2);
    page->ApplyDriverSettings();
    EXPECT_EQ(page->ReadHWPropsString(L"TWAIN", L"DriversProfile", L""), L"Default settings");
    ui.m_cbxDriversProfile->setCurrentIndex(0);
    page->ApplyDriverSettings();
    EXPECT_EQ(page->ReadHWPropsString(L"TWAIN", L"DriversProfile", L""), L"_");
}

TEST_F(DriverPage, EmulateWia1AsksBeforeChangingAndAfterApplyingAsksForAPowerCycle) {
    auto page = MakePage();
    QCheckBox* wia1 = page->m_driversUi.m_chkDriversWIA1;
    // Loading has already reported changes, so the count starts again here to cover the clicks
    // alone.
    changes_ = 0;
    {
        ModalAnswerer no(QMessageBox::No);
        wia1->setChecked(true);
        // Answering No makes the page uncheck the box again. A count of one shows that this second
        // change does not ask once more.
        ASSERT_EQ(no.shown().size(), 1u);
        EXPECT_EQ(no.shown()[0].title, QStringLiteral("Attention!"));
        EXPECT_EQ(no.shown()[0].text, QStringLiteral("This will change WIA driver behaviour. Do you want to continue?"));
        EXPECT_EQ(no.shown()[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(no.shown()[0].defaultButton, QMessageBox::No);
    }
    EXPECT_FALSE(wia1->isChecked());
    // Neither the refused check nor its reversal reaches the host as a change.
    EXPECT_EQ(changes_, 0);
    {
        ModalAnswerer yes(QMessageBox::Yes);
        wia1->setChecked(true);
        EXPECT_EQ(yes.shown().size(), 1u);
    }
    EXPECT_TRUE(wia1->isChecked());
    EXPECT_EQ(changes_, 1);
    // The second apply follows no further change and must still show the notice.
    for (int apply = 0; apply < 2; ++apply) {
        ModalAnswerer ok(QMessageBox::Ok);
        page->ApplyDriverSettings();
        ASSERT_EQ(ok.shown().size(), 1u);
        EXPECT_EQ(ok.shown()[0].text, QStringLiteral("Power cycle the scanner and click OK."));
        EXPECT_EQ(ok.shown()[0].buttons, QMessageBox::Ok);
    }
    EXPECT_EQ(page->ReadHWPropsInt(L"TWAIN", L"EMULATE_WIA_1_0", 0), 1);
}

TEST_F(DriverPage, BeforeWindows6TheWia1OptionIsHiddenAndAlwaysWrittenOff) {
    WriteIni("[TWAIN]\nEMULATE_WIA_1_0=1\n");
    auto page = std::make_unique<BareModule>(QTPropSheetConnector{}, nullptr, nullptr, 1, nullptr);
    // Has to be set between construction and loading, which is why this test does not use
    // MakePage.
    page->m_modernWindows = 0;
    QString id = QString::fromWCharArray(kHalClsid);
    page->setGuid(id);
    page->LoadDriverSettings();
    EXPECT_TRUE(page->m_driversUi.m_chkDriversWIA1->isHidden());
    // The hidden box still shows the 1 from the file, so apply can't simply store the box's state.
    EXPECT_TRUE(page->m_driversUi.m_chkDriversWIA1->isChecked());
    ModalAnswerer ok(QMessageBox::Ok);
    page->ApplyDriverSettings();
    // No power cycle is asked for, although the stored value goes from 1 to 0.
    EXPECT_TRUE(ok.shown().empty());
    // The default of 7 tells a written 0 from a missing key, which would read as 7.
    EXPECT_EQ(page->ReadHWPropsInt(L"TWAIN", L"EMULATE_WIA_1_0", 7), 0);
}

TEST_F(DriverPage, LoadingReportsChangesFromEveryOptionButEmulateWia1) {
    WriteIni("[TWAIN]\nEMULATE_WIA_1_0=1\nDEFAULT_WIA_UI=1\n");
    changes_ = 0;
    // Would record a question raised during loading; answering No would also undo the option just
    // loaded.
    ModalAnswerer none(QMessageBox::No);
    auto page = MakePage();
    EXPECT_TRUE(none.shown().empty());
    // DEFAULT_WIA_UI and the first entry of the preset list.
    EXPECT_GE(changes_, 2);
    // A page counts as changed straight after loading, before the user has touched it.
    EXPECT_EQ(page->m_changed, 1);
}

TEST_F(DriverPage, AutoTransferFollowsTheScannersSensorCapability) {
    struct Case {
        HRESULT result;
        const wchar_t* answer;
        bool visible;
        bool enabled;
    };
    // A media sensor shows and enables the option. AutoTransferDisabled with the value On, or a
    // sensor of another type, hides and disables it. When the answer can't be parsed or the call
    // fails, the option stays visible but disabled.
    const Case cases[] = {
        {S_OK, L"<Caps><Item Name=\"Sensor\" Type=\"Media\"/></Caps>", true, true},
        {S_OK,
         L"<Caps><Item Name=\"Sensor\" Type=\"Media\"/><AutoTransferDisabled><Enum><Value>On</Value></Enum>"
         L"</AutoTransferDisabled></Caps>",
         false, false},
        {S_OK, L"<Caps><Item Name=\"Sensor\" Type=\"Flatbed\"/></Caps>", false, false},
        {S_OK, L"<Caps><Item", true, false},
        {E_FAIL, L"", true, false},
    };
    ScriptedHalConnection hal;
    ASSERT_NE(hal.InProc(), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer);
        // The script is set before the page is made, because loading sends the query.
        Script().result = c.result;
        Script().answer = c.answer;
        auto page = MakePage(hal.InProc());
        QCheckBox* box = page->m_driversUi.m_chkDriversTWAINAutoXfer;
        // The page is not shown on screen, so isVisible would be false in all cases; isHidden
        // tells whether the box itself was hidden.
        EXPECT_EQ(!box->isHidden(), c.visible);
        EXPECT_EQ(box->isEnabled(), c.enabled);
        ASSERT_FALSE(Script().calls.empty());
        EXPECT_EQ(Script().calls.back().code, KIRNHAL_CC_GET_SUPPORTED);
    }
    // The script outlives this test, so it is reset to keep the last failing answer out of the
    // next one.
    Script() = HalScript{};
}

TEST_F(DriverPage, WithoutTheScannersModelTheOptionsStayLockedAndNothingIsWritten) {
    auto page = std::make_unique<BareModule>(QTPropSheetConnector{}, nullptr, nullptr, 1, nullptr);
    // No installed scanner has this class id, so the page ends up without a model name and without
    // a model folder.
    QString id = QStringLiteral("{00000000-0000-0000-0000-000000000000}");
    page->setGuid(id);
    page->LoadDriverSettings();
    for (QCheckBox* box : Boxes(*page)) EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(page->m_driversUi.m_cbxDriversProfile->isEnabled());
    // The result is 1 although nothing is written, so it does not tell a caller that the settings
    // were stored.
    EXPECT_EQ(page->ApplyDriverSettings(), 1);
    // With an empty model name the path shrinks to the maker's own folder, so a stray file would
    // appear here.
    EXPECT_FALSE(std::filesystem::exists(drive_c() + "/Program Files/Lumeran/HWProps.ini"));
}

// Run as an ordinary account (the test list runs these under setpriv).
TEST_F(DriverPage, NonAdministratorsSeeTheOptionsLockedWithTheReason) {
    // Root counts as an administrator, for whom the options are not locked this way.
    if (geteuid() == 0) GTEST_SKIP() << "runs as an ordinary account";
    // The wording of the tip comes from whoever starts the test, so a missing variable fails it
    // instead of comparing with nothing.
    const char* expected = getenv("SETTINGSUI_EXPECTED_LOCK_TIP");
    ASSERT_NE(expected, nullptr);
    WriteIni("[TWAIN]\nTWAIN_AutoXfer=1\n");
    auto page = MakePage();
    const Ui::DriversConfig& ui = page->m_driversUi;
    for (QCheckBox* box : Boxes(*page)) {
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
        EXPECT_EQ(box->toolTip(), QString::fromUtf8(expected));
    }
    EXPECT_FALSE(ui.m_cbxDriversProfile->isEnabled());
    // Locking must not stop the load: the stored 1 still shows in the disabled box.
    EXPECT_TRUE(ui.m_chkDriversTWAINAutoXfer->isChecked());
}

}  // namespace
