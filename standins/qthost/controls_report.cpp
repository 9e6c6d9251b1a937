/*
 * Puts a widget tree into words and takes a picture of a window. DescribeControls goes through the
 * root and its descendants and asks Value for each one's text; a null string means the widget gets
 * no line, while an empty one still does. SaveShownWindow stands apart: it waits for the window to
 * appear, captures it and falls back to drawing the window alone.
 */
#include "controls_report.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QWidget>

namespace {

QString CheckState(const QAbstractButton* button) {
    // A partly checked box also answers true to isChecked(), so this state is asked for first.
    if (auto* box = qobject_cast<const QCheckBox*>(button); box && box->checkState() == Qt::PartiallyChecked)
        return QStringLiteral("partly checked");
    return button->isChecked() ? QStringLiteral("checked") : QStringLiteral("unchecked");
}

// The value a control shows, or a null string for a widget that is no control.
QString Value(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        const QString text = button->text().isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(button->text());
        // A checkable push button falls through and is told by its state, like a check box.
        if (qobject_cast<const QPushButton*>(widget) && !button->isCheckable())
            return QStringLiteral("button") + text;
        return CheckState(button) + text;
    }
    // QSpinBox comes before its base class because only it has whole-number limits to tell, as in
    // "45 (1 to 60)".
    if (auto* spin = qobject_cast<const QSpinBox*>(widget))
        return QStringLiteral("%1 (%2 to %3)").arg(spin->text()).arg(spin->minimum()).arg(spin->maximum());
    if (auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
        return QStringLiteral("\"%1\" (one of: %2)").arg(combo->currentText(), items.join(QStringLiteral(", ")));
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        // A field inside a spin or combo box is told with its box.
        if (qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) ||
            qobject_cast<const QComboBox*>(widget->parentWidget()))
            return QString();
        return QStringLiteral("\"%1\"").arg(edit->text());
    }
    return QString();
}

}  // namespace

QStringList DescribeControls(const QWidget* root) {
    QStringList lines;
    if (!root) return lines;
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<QWidget*>()) widgets << child;
    for (const QWidget* widget : widgets) {
        QString value = Value(widget);
        if (value.isNull()) continue;
        QString name = widget->objectName();
        if (name.isEmpty()) name = QString::fromLatin1(widget->metaObject()->className());
        // Visibility is measured against the root, so a panel that has not been shown yet does not
        // report everything as hidden. Hidden wins over disabled.
        if (widget != root && !widget->isVisibleTo(root)) value += QStringLiteral(" [hidden]");
        else if (!widget->isEnabled()) value += QStringLiteral(" [disabled]");
        // Keeps a label of several lines on one line of the report.
        value.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
        lines << name + QStringLiteral(": ") + value;
    }
    return lines;
}

bool SaveShownWindow(QWidget* window, const QString& path) {
    window->show();
    window->raise();
    // Until the window system has put the window on the screen; a platform
    // that never does is given a few seconds, and the window alone is drawn.
    QTimer wake;
    // WaitForMoreEvents sleeps until an event comes; the timer wakes it every 50 ms so the
    // deadline is noticed even when nothing else happens.
    wake.start(50);
    const QDeadlineTimer deadline(5000);
    while (!(window->windowHandle() && window->windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    window->repaint();
    QCoreApplication::processEvents();
    QPixmap picture;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect at = window->geometry();
        picture = screen->grabWindow(0, at.x(), at.y(), at.width(), at.height());
    }
    // The size is compared in pixels: at a scale of 2, an 800 by 600 window is captured as 1600 by
    // 1200 and drawn by itself instead.
    if (picture.isNull() || picture.size() != window->size()) picture = window->grab();
    return picture.save(path, "PNG");
}
