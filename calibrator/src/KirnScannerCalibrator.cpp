#include "KirnScannerCalibrator.h"

#include "HALWrapper.h"
#include "ZafModuleInterfaces.h"

#include <QPixmap>
#include <QTimer>
#include <QTimerEvent>

namespace {
// Maintenance status codes of the device.
constexpr int kComplete = 5;
constexpr int kCompleteWithError = 6;
constexpr int kCancelled = 7;
}  // namespace

KirnScannerCalibrator::KirnScannerCalibrator(CHALWrapper* wrapper, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_wrapper(wrapper) {
    m_ui.setupUi(this);
    if (IZafModuleBase* module = wrapper->ModuleBase())
        m_picture.reset(module->getImage(wrapper->IsCleanMode() ? 6 : 5));
    // The form's placeholder never shows: a mode the plug-in has no picture
    // for (cleaning), or no plug-in at all, leaves the place empty.
    if (m_picture && !m_picture->isNull()) {
        setWindowIcon(QIcon(*m_picture));
        m_ui.m_labelIcon->setPixmap(*m_picture);
    } else {
        m_ui.m_labelIcon->clear();
    }
    setWindowTitle(QString::fromStdWString(wrapper->FriendlyName()) + QLatin1Char(' ') +
                   (wrapper->IsCleanMode() ? tr("Scanner Cleaning") : tr("Scanner Calibration")));
    m_ui.m_labelMaintenanceText->setText(wrapper->MaintenanceText());
    m_ui.m_labelStatusText->setText(wrapper->StatusText());
    m_ui.m_progressBar->setValue(0);
    m_ui.m_pushButton->setText(wrapper->IsCancelAllowed() ? tr("Cancel") : tr("Close"));
    m_ui.m_pushButton->setEnabled(wrapper->IsCancelAllowed());
    connect(m_ui.m_pushButton, &QPushButton::clicked, this, &KirnScannerCalibrator::reject);
    m_pollTimer = startTimer(kPollMs);
}

KirnScannerCalibrator::~KirnScannerCalibrator() = default;

void KirnScannerCalibrator::FitTexts() {
    // The device's texts wrap over more lines than the form's height holds:
    // the dialog grows downwards until every line shows.
    if (!layout()) return;
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
    if (needed > height()) resize(width(), needed);
}

void KirnScannerCalibrator::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FitTexts();
}

void KirnScannerCalibrator::Finish(int closeAfterMs) {
    m_wrapper->SetOperationRunning(false);
    QTimer::singleShot(closeAfterMs, this, &KirnScannerCalibrator::reject);
    m_ui.m_pushButton->setText(tr("Close"));
    m_ui.m_pushButton->setEnabled(true);
}

void KirnScannerCalibrator::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_pollTimer) {
        QDialog::timerEvent(event);
        return;
    }
    int status = 0;
    if (m_wrapper->GetOperationStatus(m_cancelRequested, status) != S_OK) {
        // The poll goes on: a scanner that answers again still shows its end.
        // The failed call's name, and below it what it means for the user.
        m_ui.m_labelStatusText->setText(m_wrapper->MessageText() + QLatin1Char('\n') + m_wrapper->FailureWords());
        Finish(kCloseAfterEndMs);
        FitTexts();
        return;
    }
    if (status == kComplete || status == kCompleteWithError || status == kCancelled) {
        killTimer(m_pollTimer);
        m_pollTimer = 0;
        m_wrapper->SetProgress(100);
        Finish(status == kCancelled ? kCloseAfterCancelMs : kCloseAfterEndMs);
    }
    m_ui.m_labelStatusText->setText(status == kCompleteWithError ? m_wrapper->MessageText()
                                                                  : m_wrapper->StatusText());
    m_ui.m_progressBar->setValue(m_wrapper->Progress());
    FitTexts();
}

void KirnScannerCalibrator::reject() {
    // A running operation is asked to stop; the dialog closes once it has.
    if (m_wrapper->IsOperationRunning()) {
        m_cancelRequested = true;
        return;
    }
    QDialog::reject();
}
