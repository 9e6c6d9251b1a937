// Draws the calibrator's dialog to a PNG file for a person to look at, as a
// user sees it: bound to the scanner of the symbolic name given, with the
// plug-in's picture, the device's texts and its friendly name in the title,
// once the running calibration (or cleaning) has shown its first progress.
// Arguments: the output file, the scanner's symbolic name, and "Clean" for
// the cleaning dialog. The operation is cancelled after the picture.
#include "CalibratorTranslation.h"
#include "HALWrapper.h"
#include "KirnScannerCalibrator.h"

#include <platform/objbase.h>
#include <shared/win32utils.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QTranslator>

#include <cstdio>

namespace {

// Dispatches the dialog's events until done() holds or limitMs passed.
template <typename Done>
void RunUntil(Done done, qint64 limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) QApplication::processEvents(QEventLoop::AllEvents, 50);
}

int Render(CHALWrapper& wrapper, const char* output) {
    QTranslator translator;
    if (LoadCalibratorTranslation(translator, wrapper.Vendor(), QLocale::system().name()))
        QCoreApplication::installTranslator(&translator);
    if (wrapper.StartOperation() != S_OK) {
        std::fprintf(stderr, "the operation did not start: %s\n", wrapper.FailureWords().toLocal8Bit().constData());
        return 1;
    }
    KirnScannerCalibrator dialog(&wrapper);
    dialog.show();
    // The first poll brings the device's own status text and progress.
    RunUntil([&] { return wrapper.Progress() > 0 || !wrapper.IsOperationRunning(); }, 5000);
    const bool saved = dialog.grab().save(QString::fromLocal8Bit(output));
    if (!saved) std::fprintf(stderr, "cannot write %s\n", output);
    // The picture holds the dialog without its frame: the title goes beside it.
    std::printf("%s: %s\n", output, dialog.windowTitle().toUtf8().constData());
    dialog.reject();
    RunUntil([&] { return !dialog.isVisible(); }, 120000);
    return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    AddCommonFilesToPath(L"Lumeran2010_KirnScannerCalibrator");
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png SYMBOLIC_NAME [Clean]\n", argv[0]);
        return 2;
    }
    const bool clean = argc > 3 && QString::fromLocal8Bit(argv[3]) == QLatin1String("Clean");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int code = 1;
    {
        CHALWrapper wrapper(clean);
        if (wrapper.Initialize(QString::fromLocal8Bit(argv[2]).toStdWString()) != S_OK) {
            std::fprintf(stderr, "cannot reach the scanner: %s\n", wrapper.FailureWords().toLocal8Bit().constData());
        } else {
            code = Render(wrapper, argv[1]);
            wrapper.UnInitialize();
        }
    }
    CoUninitialize();
    return code;
}
