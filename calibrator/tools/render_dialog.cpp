// Draws the calibrator's dialog, as it looks while a calibration runs, to a
// PNG file for a person to look at. Arguments: the output file, and "clean"
// for the cleaning dialog.
#include "HALWrapper.h"
#include "KirnScannerCalibrator.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [clean]\n", argv[0]);
        return 2;
    }
    const bool clean = argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("clean");
    // A wrapper bound to nothing: the texts a running calibration shows are
    // put in place by hand.
    CHALWrapper wrapper(clean);
    KirnScannerCalibrator dialog(&wrapper);
    dialog.setWindowTitle(QStringLiteral("Quorval PX4820 ") +
                          (clean ? KirnScannerCalibrator::tr("Scanner Cleaning")
                                 : KirnScannerCalibrator::tr("Scanner Calibration")));
    dialog.ui().m_labelMaintenanceText->setText(
        QStringLiteral("The scanner needs to be calibrated.\nThe calibration process has started automatically.\n"
                       "Calibration is finished when the status light is blue."));
    dialog.ui().m_labelStatusText->setText(QStringLiteral("Waiting for scanner calibration to complete ..."));
    dialog.ui().m_progressBar->setValue(40);
    dialog.ui().m_pushButton->setText(KirnScannerCalibrator::tr("Close"));
    dialog.show();
    QApplication::processEvents();
    if (!dialog.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
