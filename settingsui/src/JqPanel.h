// The panel the module hands its host: a plain widget that tells when it is
// shown, hidden or resized.
#pragma once
#include <QWidget>

class JqPanel : public QWidget {
    Q_OBJECT

public:
    explicit JqPanel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

signals:
    void shown();
    void hidden();
    void resized();
    void viewChanged(bool bIsDisplayed);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
