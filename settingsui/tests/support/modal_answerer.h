// Answers the next modal message box the code under test opens, and keeps
// what it showed.
#pragma once
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <vector>

namespace settingsui_test {

// A zero-interval timer polls from inside the event loop that a modal box runs, so a box is
// answered while the call that opened it is still blocked. Polling goes on as long as the answerer
// lives, so later boxes are recorded and answered as well.
struct ShownBox {
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

class ModalAnswerer {
public:
    explicit ModalAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
        timer_.start();
    }
    const std::vector<ShownBox>& shown() const { return shown_; }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QAbstractButton* def = box->defaultButton();
        // Copied before the box is closed, since its owner may destroy it right after.
        shown_.push_back({box->windowTitle(), box->text(), box->standardButtons(),
                          def ? box->standardButton(def) : QMessageBox::NoButton});
        if (QAbstractButton* button = box->button(answer_)) {
            button->click();
        } else {
            // Without the wanted button the box is still closed, or the blocked caller would never
            // return.
            box->reject();
        }
    }

    QMessageBox::StandardButton answer_;
    QTimer timer_;
    std::vector<ShownBox> shown_;
};

}  // namespace settingsui_test
