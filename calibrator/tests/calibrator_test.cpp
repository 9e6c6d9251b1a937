// The calibrator against the HAL service, the real adapter and an
// uncalibrated simulated scanner: the wrapper and the dialog in this process
// (progress, texts, cancel, a server that dies), and the program itself in a
// child process (exit codes for each way it can end).
#include "HALWrapper.h"
#include "KirnScannerCalibrator.h"
#include "ZafModuleInterfaces.h"
#include "calibrator_machine.h"
#include "launcher_support.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QLibraryInfo>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace calibratortest {
namespace {

constexpr int kCalibrated = 1;
constexpr int kComplete = 5;

// What the dialog showed while it ran.
struct Watched {
    std::vector<int> progress;
    std::set<QString> statusTexts;
    QString buttonAtEnd;
    bool buttonEnabledAtEnd = false;
    int result = -1;
};

// Runs the dialog to its own close, recording what it shows at each poll.
Watched RunDialog(KirnScannerCalibrator& dialog, const std::function<void()>& onFirstProgress = {}) {
    Watched w;
    bool firstProgressSeen = false;
    QObject::connect(dialog.ui().m_progressBar, &QProgressBar::valueChanged, [&](int value) {
        w.progress.push_back(value);
        if (!firstProgressSeen && value > 0 && value < 100 && onFirstProgress) {
            firstProgressSeen = true;
            onFirstProgress();
        }
    });
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        w.statusTexts.insert(dialog.ui().m_labelStatusText->text());
        w.buttonAtEnd = dialog.ui().m_pushButton->text();
        w.buttonEnabledAtEnd = dialog.ui().m_pushButton->isEnabled();
    });
    watcher.start(50);
    // Every wait in the program has its time-out; this one guards the test.
    QTimer::singleShot(120000, &dialog, [&] { dialog.done(-99); });
    w.result = dialog.exec();
    return w;
}

// The maintenance state the device reports to a fresh client.
int ReportedStatus(const std::wstring& path) {
    CHALWrapper wrapper(false);
    if (wrapper.Initialize(path) != S_OK) return -1;
    int status = -1;
    return wrapper.GetOperationStatus(false, status) == S_OK ? status : -1;
}

using Calibrator = CalibratorMachine;

TEST_F(Calibrator, CalibratesAnUncalibratedScannerToTheEndWithProgressAndTexts) {
    StartUncalibrated("CALFULL");
    ASSERT_EQ(ReportedStatus(path_), 0);
    {
        CHALWrapper wrapper(false);
        ASSERT_EQ(wrapper.Initialize(path_), S_OK) << wrapper.MessageText().toStdString();
        EXPECT_EQ(wrapper.FriendlyName(), L"Quorval PX4820");
        ASSERT_EQ(wrapper.StartOperation(), S_OK) << wrapper.MessageText().toStdString();
        EXPECT_TRUE(wrapper.IsOperationRunning());
        EXPECT_FALSE(wrapper.IsCancelAllowed());  // the adapter's calibration cannot be cancelled
        EXPECT_EQ(wrapper.MaintenanceText(),
                  "The scanner needs to be calibrated.\nThe calibration process has started automatically.\n"
                  "Calibration is finished when the status light is blue.");
        EXPECT_EQ(wrapper.StatusText(), "Waiting for scanner initialization to complete ...");

        KirnScannerCalibrator dialog(&wrapper);
        EXPECT_EQ(dialog.windowTitle(), "Quorval PX4820 Scanner Calibration");
        // The plug-in's calibration picture, and no placeholder text.
        const QPixmap shown = dialog.ui().m_labelIcon->pixmap(Qt::ReturnByValue);
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.toImage(), QPixmap(":/images/CalibratePX4820.png").toImage());
        EXPECT_TRUE(dialog.ui().m_labelIcon->text().isEmpty());
        EXPECT_FALSE(dialog.windowIcon().isNull());
        EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(dialog.ui().m_pushButton->text(), "Close");
        EXPECT_FALSE(dialog.ui().m_pushButton->isEnabled());
        EXPECT_EQ(dialog.ui().m_labelMaintenanceText->text(), wrapper.MaintenanceText());
        // Every line of the device's wrapped texts shows.
        dialog.show();
        QApplication::processEvents();
        for (QLabel* text : {dialog.ui().m_labelMaintenanceText, dialog.ui().m_labelStatusText})
            EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->objectName().toStdString();

        const Watched w = RunDialog(dialog);
        EXPECT_EQ(w.result, QDialog::Rejected);
        ASSERT_FALSE(w.progress.empty());
        EXPECT_EQ(w.progress.back(), 100);
        EXPECT_TRUE(std::is_sorted(w.progress.begin(), w.progress.end()));
        EXPECT_TRUE(std::any_of(w.progress.begin(), w.progress.end(), [](int p) { return p > 0 && p < 100; }))
            << "no progress between start and end";
        EXPECT_TRUE(w.statusTexts.count("Waiting for scanner calibration to complete ..."));
        EXPECT_TRUE(w.statusTexts.count("Calibration completed successfully"));
        EXPECT_EQ(w.buttonAtEnd, "Close");
        EXPECT_TRUE(w.buttonEnabledAtEnd);
        EXPECT_FALSE(wrapper.IsOperationRunning());
    }
    EXPECT_EQ(ReportedStatus(path_), kCalibrated);
}

TEST_F(Calibrator, ACancelWhileTheCalibrationRunsIsSentAndTheAdapterFinishesAnyway) {
    StartUncalibrated("CALCANCEL");
    CHALWrapper wrapper(false);
    ASSERT_EQ(wrapper.Initialize(path_), S_OK) << wrapper.MessageText().toStdString();
    ASSERT_EQ(wrapper.StartOperation(), S_OK);
    KirnScannerCalibrator dialog(&wrapper);
    bool stayedOpen = false;
    const Watched w = RunDialog(dialog, [&] {
        // Escape reaches reject even with the button disabled.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        stayedOpen = dialog.isVisible() && dialog.CancelRequested();
    });
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(w.result, QDialog::Rejected);
    EXPECT_EQ(w.progress.back(), 100);
    EXPECT_TRUE(w.statusTexts.count("Calibration completed successfully"));
    int status = -1;
    EXPECT_EQ(wrapper.GetOperationStatus(true, status), S_OK);
    EXPECT_EQ(status, kCalibrated);
}

TEST_F(Calibrator, AHalServerThatDiesMidCalibrationEndsTheDialogWithTheFailure) {
    StartUncalibrated("CALDIES");
    CHALWrapper wrapper(false);
    ASSERT_EQ(wrapper.Initialize(path_), S_OK) << wrapper.MessageText().toStdString();
    ASSERT_EQ(wrapper.StartOperation(), S_OK);
    KirnScannerCalibrator dialog(&wrapper);
    const Watched w = RunDialog(dialog, [&] { KillHalService(); });
    EXPECT_EQ(w.result, QDialog::Rejected);
    EXPECT_EQ(wrapper.MessageText(), "SendHALControl failed");
    // The failed call's name, and what it means in words.
    EXPECT_TRUE(w.statusTexts.count("SendHALControl failed\nThe scanner stopped answering, so the end of the "
                                    "calibration cannot be shown: check that it is connected and switched on."))
        << [&] {
               std::string all;
               for (const QString& t : w.statusTexts) all += t.toStdString() + " | ";
               return all;
           }();
    EXPECT_EQ(w.buttonAtEnd, "Close");
    EXPECT_TRUE(w.buttonEnabledAtEnd);
    wrapper.UnInitialize();  // against a dead server: returns, does not hang
}

TEST_F(Calibrator, TheWrapperRefusesUnknownNamesABusyScannerAndACleaningRequest) {
    StartUncalibrated("CALREFUSE");
    {
        CHALWrapper wrapper(false);
        std::wstring otherCase = path_;
        for (auto& c : otherCase) c = static_cast<wchar_t>(towupper(c));
        EXPECT_EQ(wrapper.Initialize(otherCase), E_FAIL);
        EXPECT_EQ(wrapper.MessageText(), "Scanner could not be found in the registry");
        EXPECT_EQ(wrapper.FailureWords(), "The scanner is not installed on this computer: reinstall the scanner's "
                                          "software.");
    }
    {
        CHALWrapper holder(false);
        ASSERT_EQ(holder.Initialize(path_), S_OK);
        // The lock is the device's, held per client; a second client waits
        // its 5000 ms and is refused with the success-coded busy answer.
        ProgramRun busy = RunCalibrator({platform::to_utf8(path_)});
        EXPECT_EQ(busy.code, -2) << busy.output;
    }
    {
        // The adapter implements no cleaning: the start is refused.
        CHALWrapper cleaner(true);
        ASSERT_EQ(cleaner.Initialize(path_), S_OK);
        EXPECT_NE(cleaner.StartOperation(), S_OK);
        EXPECT_EQ(cleaner.MessageText(), "SendHALControl failed");
        EXPECT_EQ(cleaner.FailureWords(), "The scanner did not start the cleaning: check that it is connected and "
                                          "switched on, then try again. If it fails again, this scanner does not "
                                          "offer the cleaning.");
        EXPECT_FALSE(cleaner.IsOperationRunning());
        // The plug-in ships no cleaning picture: the dialog leaves the place
        // empty, as it does with no plug-in at all.
        CHALWrapper unbound(false);
        for (CHALWrapper* wrapper : {&cleaner, &unbound}) {
            KirnScannerCalibrator dialog(wrapper);
            EXPECT_TRUE(dialog.ui().m_labelIcon->pixmap(Qt::ReturnByValue).isNull()) << wrapper->IsCleanMode();
            EXPECT_TRUE(dialog.ui().m_labelIcon->text().isEmpty()) << dialog.ui().m_labelIcon->text().toStdString();
            EXPECT_TRUE(dialog.windowIcon().isNull() || dialog.windowIcon().availableSizes().isEmpty());
        }
    }
    {
        // A Qt plug-in that is not the settings module: refused, and the
        // scanner it had locked is let go again.
        const std::string folder = drive_c() + "/Program Files/Lumeran/PX4820";
        std::filesystem::copy_file(
            QLibraryInfo::location(QLibraryInfo::PluginsPath).toStdString() + "/platforms/libqoffscreen.so",
            folder + "/Other.so", std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, classKey_.c_str(), L"CONFIG_UI", REG_SZ, L"Other.dll",
                                  10 * sizeof(wchar_t)),
                  ERROR_SUCCESS);
        CHALWrapper other(false);
        EXPECT_EQ(other.Initialize(path_), E_FAIL);
        EXPECT_EQ(other.MessageText(), "ScannerModule could not be loaded");
        EXPECT_EQ(other.FailureWords(), "The scanner's settings module is damaged: reinstall the scanner's software.");
        other.UnInitialize();
        // Without HAL_MODEL the reading stops before CONFIG_UI: no plug-in,
        // found once the scanner is already locked.
        HKEY entry = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey_.c_str(), 0, KEY_SET_VALUE, &entry), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteValueW(entry, L"HAL_MODEL"), ERROR_SUCCESS);
        RegCloseKey(entry);
        CHALWrapper noModel(false);
        EXPECT_EQ(noModel.Initialize(path_), E_FAIL);
        EXPECT_EQ(noModel.MessageText(), "ScannerModule does not exist");
        EXPECT_EQ(noModel.FailureWords(), "The scanner's settings module is missing: reinstall the scanner's software.");
        EXPECT_TRUE(noModel.PluginPath().empty());
        noModel.UnInitialize();
        ProgramRun refused = RunCalibrator({platform::to_utf8(path_)});
        EXPECT_EQ(refused.code, -2) << refused.output;
    }
}

// An in-process HAL bound to the scanner's HAL server, as the settings host
// and the calibrator bind theirs.
platform::ComPtr<IKirnHAL> BoundHal(const std::wstring& classKey) {
    wchar_t inproc[64] = {}, hal[64] = {};
    DWORD size = sizeof inproc;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, classKey.c_str(), L"INPROC_CLSID", RRF_RT_REG_SZ, nullptr, inproc, &size),
              ERROR_SUCCESS);
    size = sizeof hal;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, classKey.c_str(), L"HAL_CLSID", RRF_RT_REG_SZ, nullptr, hal, &size),
              ERROR_SUCCESS);
    CLSID clsid = {};
    platform::ComPtr<IKirnHAL> bound;
    if (FAILED(CLSIDFromString(inproc, &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKirnHAL,
                                reinterpret_cast<void**>(bound.GetAddressOf()))))
        return nullptr;
    BSTR connect = SysAllocString((L"<HAL_CLSID>\r\n\t" + std::wstring(hal) + L"\r\n</HAL_CLSID>").c_str());
    BSTR out = nullptr;
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    const HRESULT hr = bound->Control(KIRNHAL_CC_CONNECT, connect, &out, &a, &b);
    SysFreeString(connect);
    SysFreeString(out);
    return hr == S_OK ? bound : nullptr;
}

// The calibrator program where the HAL service's button thread and the
// settings page start it, under the machine root drive_c.
void InstallCalibratorWhereServicesStartIt(const std::string& drive_c) {
    std::wstring folder;
    ASSERT_TRUE(GetCommonFilesX86Path(folder));
    std::string target = drive_c + "/" + platform::to_utf8(folder.substr(3)) + "KirnScannerCalibrator";
    for (auto& c : target)
        if (c == '\\') c = '/';
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::filesystem::copy_file(CALIBRATOR_PROGRAM, target, std::filesystem::copy_options::overwrite_existing);
}

// The device settings page of the plug-in as a settings host shows it, bound
// through its own HAL, with the calibrator installed where the page starts it.
class CalibratorFromThePage : public CalibratorMachine {
protected:
    void SetUp() override {
        CalibratorMachine::SetUp();
        ASSERT_NO_FATAL_FAILURE(InstallCalibratorWhereServicesStartIt(drive_c()));
    }
    // Clicks Calibrate on the page (after beforeClick) and gives the texts of
    // the message boxes it showed before the click returned.
    std::vector<QString> ClickCalibrate(const std::function<void()>& beforeClick = {}) {
        HMODULE library = LoadLibraryW(L"PX4820Wz.dll");
        EXPECT_NE(library, nullptr);
        using InstanceEntry = QObject* (*)();
        auto entry = library ? reinterpret_cast<InstanceEntry>(GetProcAddress(library, "qt_plugin_instance")) : nullptr;
        std::unique_ptr<QObject> root(entry ? entry() : nullptr);
        auto* base = qobject_cast<IZafModuleBase*>(root.get());
        auto* panels = qobject_cast<IZafModuleCfgPanel*>(root.get());
        std::vector<QString> shown;
        if (!base || !panels) {
            ADD_FAILURE() << "the plug-in gave no settings module";
            return shown;
        }
        platform::ComPtr<IKirnHAL> hal = BoundHal(classKey_);
        EXPECT_TRUE(hal);
        wchar_t guid[64] = {};
        DWORD size = sizeof guid;
        RegGetValueW(HKEY_LOCAL_MACHINE, classKey_.c_str(), L"HAL_CLSID", RRF_RT_REG_SZ, nullptr, guid, &size);
        QString id = QString::fromWCharArray(guid);
        base->setGuid(id);
        base->setModule_Instance(hal.Get());
        QWidget* panel = panels->getCfgPanelUI(0);
        auto* button = panel ? panel->findChild<QPushButton*>(QStringLiteral("m_pushButtonCalibrate")) : nullptr;
        if (!button) {
            ADD_FAILURE() << "the page has no Calibrate button";
            return shown;
        }
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.push_back(box->text());
                box->accept();
            }
        });
        answerer.start(10);
        if (beforeClick) beforeClick();
        button->click();
        QApplication::processEvents();
        base->setModule_Instance(nullptr);
        return shown;
    }
};

TEST_F(CalibratorFromThePage, ACalibratorThatCannotTakeTheScannerIsExplainedOnThePage) {
    StartUncalibrated("CALPAGE");
    {
        // Another program holds the scanner past the calibrator's wait.
        platform::ComPtr<IKirnHAL> holder = BoundHal(classKey_);
        ASSERT_TRUE(holder);
        LONG status = 0;
        ASSERT_EQ(holder->LockScanner(LONG(GetCurrentProcessId()), &status, 5000), S_OK);
        const std::vector<QString> shown = ClickCalibrate();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].startsWith("The scanner is busy with another program, so the calibration cannot start"))
            << shown[0].toStdString();
        holder->UnlockScanner(&status);
    }
    EXPECT_EQ(ReportedStatus(path_), 0) << "nothing calibrated";
    {
        // The HAL service gone and kept from coming back: neither the
        // calibrator nor the page reaches the scanner.
        const std::vector<QString> shown = ClickCalibrate([&] {
            SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
            SC_HANDLE service = manager ? OpenServiceW(manager, halName_.c_str(), SERVICE_CHANGE_CONFIG) : nullptr;
            EXPECT_TRUE(service && ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
            if (service) CloseServiceHandle(service);
            if (manager) CloseServiceHandle(manager);
            KillHalService();
        });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(shown[0].startsWith("The scanner cannot be reached, so the calibration cannot start"))
            << shown[0].toStdString();
    }
}

TEST_F(Calibrator, TheProgramsExitCodes) {
    StartUncalibrated("CALEXIT");
    const std::string path = platform::to_utf8(path_);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{}, -1},                                // no symbolic name
        {{"\\\\?\\usb#vid_0000#nothing"}, -2},   // no such device
        {{""}, -2},                              // an empty name names no device
        {{path, "Clean"}, -1},                   // cleaning refused by the adapter: no dialog
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.back());
        const ProgramRun run = RunCalibrator(c.args);
        EXPECT_EQ(run.code, c.code) << run.output;
    }
    // "clean" in lower case is a calibration, run to the end.
    const ProgramRun calibrated = RunCalibrator({path, "clean"});
    EXPECT_EQ(calibrated.code, 0) << calibrated.output;
    EXPECT_EQ(ReportedStatus(path_), kCalibrated);
}

TEST_F(Calibrator, TheHalServicesButtonThreadStartsTheCalibratorThatCalibratesTheScanner) {
    // The session launcher registered and the calibrator where the button
    // thread's command line names it.
    ASSERT_TRUE(launchertest::RegisterLauncher());
    ASSERT_NO_FATAL_FAILURE(InstallCalibratorWhereServicesStartIt(drive_c()));

    StartUncalibrated("CALBUTTON");
    // The calibrator holds the lock while it runs: a look in between waits
    // for it, and succeeds once the calibrator has let go.
    EXPECT_TRUE(mstest::Eventually([&] { return ReportedStatus(path_) == kCalibrated; }, 120000))
        << launchertest::LauncherLog(drive_c());
    EXPECT_NE(launchertest::LauncherLog(drive_c()).find("KirnScannerCalibrator"), std::string::npos)
        << launchertest::LauncherLog(drive_c());
    // The calibrator's dialog waits for its user after the calibration: it
    // is ended here by the process id the launcher logged, as closing it would.
    const std::string log = launchertest::LauncherLog(drive_c());
    const std::string mark = "\" as process ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, DWORD(std::stoul(log.substr(at + mark.size()))));
        if (!process) continue;
        if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) TerminateProcess(process, 0);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    launchertest::EndLaunchers(drive_c());
}

}  // namespace
}  // namespace calibratortest
