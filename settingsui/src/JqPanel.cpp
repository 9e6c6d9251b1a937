// The panel's notifications follow Qt's own handling of each event.
#include "JqPanel.h"

JqPanel::JqPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void JqPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit shown();
    emit viewChanged(true);
}

void JqPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit hidden();
    emit viewChanged(false);
}

void JqPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit resized();
}
