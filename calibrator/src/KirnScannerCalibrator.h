// The always-on-top progress dialog: polls the running calibration or
// cleaning, shows its texts and progress, and closes itself once it ends.
#pragma once
#include "ui_KirnScannerCalibrator.h"

#include <QDialog>

#include <memory>

class CHALWrapper;
class QPixmap;

class KirnScannerCalibrator : public QDialog {
    Q_OBJECT

public:
    // How often the operation is asked for its state, and how long the
    // finished dialog stays up.
    static constexpr int kPollMs = 500;
    static constexpr int kCloseAfterEndMs = 5000;
    static constexpr int kCloseAfterCancelMs = 1000;

    KirnScannerCalibrator(CHALWrapper* wrapper, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                                                  Qt::WindowStaysOnTopHint);
    ~KirnScannerCalibrator() override;

    Ui::KirnScannerCalibratorClass& ui() { return m_ui; }
    bool CancelRequested() const { return m_cancelRequested; }

public slots:
    void reject() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void Finish(int closeAfterMs);
    void FitTexts();

    Ui::KirnScannerCalibratorClass m_ui;
    CHALWrapper* m_wrapper;
    std::unique_ptr<QPixmap> m_picture;
    int m_pollTimer = 0;
    bool m_cancelRequested = false;
};
